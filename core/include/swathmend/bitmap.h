// In-memory image that keeps a file's own pixel layout: the pixel format,
// the palette exactly as stored, channel masks and the declared significant
// bits, with the image's metadata (swathmend/image_metadata.h), all survive
// a decode/encode round trip unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "swathmend/image_metadata.h"
#include "swathmend/zeroed_allocator.h"

namespace swathmend {

// How the samples of one image are arranged. BMP's and PNG's layouts share
// one description; the codecs and the resampling choose by it.
enum class SampleKind : std::uint8_t {
  kIndex,      // palette indices (BMP 1/4/8-bit, PNG palette 1/2/4/8-bit)
  kGrey,       // PNG grey, 1, 2, 4, 8 or 16 bits
  kGreyAlpha,  // PNG grey then alpha, 8 or 16 bits each
  kRgb,        // PNG red, green, blue, 8 or 16 bits each
  kRgba,       // PNG red, green, blue, alpha, 8 or 16 bits each
  kBgr,        // BMP 24-bit: blue, green, red bytes
  kPacked,     // BMP 16/32-bit: one little-endian word, channels by mask
};

// What a sample's bits hold.
enum class SampleType : std::uint8_t { kUnsigned, kFloat };

// One pixel layout: the kind and the bits of each index or sample (for
// kPacked the bits of the whole pixel, 16 or 32). Samples of 16 bits are held
// as native-endian std::uint16_t, so the resampling reads them as numbers;
// the PNG codec converts from and to the file's big-endian order. Indices and
// samples below 8 bits are packed from the high bits of each byte, as both
// file formats store them.
struct PixelFormat {
  SampleKind kind = SampleKind::kBgr;
  std::uint8_t bits = 8;
  // kFloat: 32-bit IEEE samples (TIFF grey or RGB), native-endian floats.
  SampleType type = SampleType::kUnsigned;

  // BMP's own formats, named by their bits per pixel.
  static const PixelFormat k1Bit;
  static const PixelFormat k4Bit;
  static const PixelFormat k8Bit;
  static const PixelFormat k16Bit;
  static const PixelFormat k24Bit;
  static const PixelFormat k32Bit;

  friend bool operator==(const PixelFormat&, const PixelFormat&) = default;
};

inline constexpr PixelFormat PixelFormat::k1Bit{SampleKind::kIndex, 1};
inline constexpr PixelFormat PixelFormat::k4Bit{SampleKind::kIndex, 4};
inline constexpr PixelFormat PixelFormat::k8Bit{SampleKind::kIndex, 8};
inline constexpr PixelFormat PixelFormat::k16Bit{SampleKind::kPacked, 16};
inline constexpr PixelFormat PixelFormat::k24Bit{SampleKind::kBgr, 8};
inline constexpr PixelFormat PixelFormat::k32Bit{SampleKind::kPacked, 32};

// Samples per pixel (1 for indices and packed pixels).
constexpr int Channels(PixelFormat format) noexcept {
  switch (format.kind) {
    case SampleKind::kGreyAlpha:
      return 2;
    case SampleKind::kRgb:
    case SampleKind::kBgr:
      return 3;
    case SampleKind::kRgba:
      return 4;
    default:
      return 1;
  }
}

constexpr int BitsPerPixel(PixelFormat format) noexcept { return Channels(format) * format.bits; }

// True for the combinations of kind and bits the formats above define.
[[nodiscard]] bool IsValidFormat(PixelFormat format) noexcept;

// One colour table entry in file order (blue, green, red, reserved).
struct PaletteEntry {
  std::uint8_t blue = 0;
  std::uint8_t green = 0;
  std::uint8_t red = 0;
  std::uint8_t reserved = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

inline constexpr std::size_t kMaxPaletteEntries = 256;

// Channel masks of a 16- or 32-bit image. All zero means "the format's
// defaults" (5-5-5 for 16-bit, 8-8-8 for 32-bit), as BI_RGB implies.
struct ChannelMasks {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  std::uint32_t alpha = 0;
  friend bool operator==(const ChannelMasks&, const ChannelMasks&) = default;
};

// The masks a packed pixel's channels are read with: `masks` when set, else
// BMP's defaults for BI_RGB (5-5-5 for 16-bit pixels, 8-8-8 for 32-bit).
[[nodiscard]] ChannelMasks EffectiveMasks(PixelFormat format, const ChannelMasks& masks) noexcept;

// "24-bit", "8-bit palette", "16-bit grey", "16-bit RGBA": what a result
// line calls the layout. Packed layouts name their channel depths ("16-bit
// 5-6-5", "32-bit 10-10-10-2"), except 32-bit without masks ("32-bit").
[[nodiscard]] std::string DescribeFormat(PixelFormat format, const ChannelMasks& masks);

// The bits of each sample that carry the value (PNG's sBIT): grey, red,
// green, blue, alpha (those the layout has). The resampling keeps results on
// the levels those bits can take.
using SignificantBits = std::array<std::uint8_t, 5>;

// Rows are stored top row first, each padded to a multiple of 4 bytes (the BMP
// row layout), so a row can go to a file as it is. Copying a Bitmap copies
// everything (pixels, palette, masks, significant bits, metadata).
class Bitmap {
 public:
  Bitmap() = default;  // 0 x 0, 24-bit, no palette
  // Throws std::invalid_argument for a format IsValidFormat refuses.
  Bitmap(PixelFormat format, std::int32_t width, std::int32_t height);

  [[nodiscard]] PixelFormat pixel_format() const noexcept { return format_; }
  [[nodiscard]] std::int32_t width() const noexcept { return width_; }
  [[nodiscard]] std::int32_t height() const noexcept { return height_; }

  // Bytes per stored row including padding, and bytes of pixel data in it.
  [[nodiscard]] std::size_t stride() const noexcept { return stride_; }
  [[nodiscard]] std::size_t row_bytes() const noexcept;

  // Row `y` (0 = top), stride() bytes long. Throws std::out_of_range for a
  // row outside the image.
  [[nodiscard]] std::span<std::byte> row(std::int32_t y);
  [[nodiscard]] std::span<const std::byte> row(std::int32_t y) const;

  // All rows, top first, stride() bytes each.
  [[nodiscard]] std::span<std::byte> pixels() noexcept { return pixels_; }
  [[nodiscard]] std::span<const std::byte> pixels() const noexcept { return pixels_; }

  // Changing the size or the pixel format keeps palette, masks and
  // metadata; pixel content afterwards is unspecified (zero for new rows).
  // Throws std::invalid_argument for negative sizes and std::length_error
  // for sizes whose byte count does not fit in memory arithmetic.
  void SetSize(std::int32_t width, std::int32_t height);
  void SetPixelFormat(PixelFormat format);

  [[nodiscard]] const std::vector<PaletteEntry>& palette() const noexcept { return palette_; }
  // Entries in BMP order; a PNG palette leaves `reserved` zero and keeps its
  // alpha among the PNG codec's extras. Throws std::length_error beyond kMaxPaletteEntries
  // entries.
  void SetPalette(std::vector<PaletteEntry> palette);
  void ClearPalette() noexcept { palette_.clear(); }

  [[nodiscard]] const ChannelMasks& masks() const noexcept { return masks_; }
  void SetMasks(const ChannelMasks& masks) noexcept { masks_ = masks; }

  [[nodiscard]] const std::optional<SignificantBits>& significant_bits() const noexcept {
    return significant_bits_;
  }
  void SetSignificantBits(const std::optional<SignificantBits>& bits) noexcept {
    significant_bits_ = bits;
  }

  [[nodiscard]] const ImageMetadata& metadata() const noexcept { return metadata_; }
  [[nodiscard]] ImageMetadata& metadata() noexcept { return metadata_; }
  void SetMetadata(ImageMetadata metadata) noexcept { metadata_ = std::move(metadata); }

  // The metadata's resolution.
  [[nodiscard]] const Resolution& resolution() const noexcept { return metadata_.resolution; }
  void SetResolution(const Resolution& resolution) noexcept { metadata_.resolution = resolution; }

  friend bool operator==(const Bitmap&, const Bitmap&) = default;

 private:
  void Reshape(PixelFormat format, std::int32_t width, std::int32_t height);
  [[nodiscard]] std::size_t RowOffset(std::int32_t y) const;

  PixelFormat format_ = PixelFormat::k24Bit;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::size_t stride_ = 0;
  ByteBuffer pixels_;  // zeroed when allocated, without a pass over it
  std::vector<PaletteEntry> palette_;
  ChannelMasks masks_;
  std::optional<SignificantBits> significant_bits_;
  ImageMetadata metadata_;
};

// Bytes in one BMP row of `width` pixels, padded to 4 bytes. Throws
// std::length_error when the count would not fit in 64 bits.
[[nodiscard]] std::uint64_t PaddedRowBytes(PixelFormat format, std::int64_t width);

}  // namespace swathmend
