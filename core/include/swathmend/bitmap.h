// In-memory bitmap that keeps a BMP file's own pixel layout: the pixel format,
// the palette exactly as stored, channel masks and resolution all survive a
// decode/encode round trip unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "swathmend/zeroed_allocator.h"

namespace swathmend {

// Bits per pixel; the enumerator values are the bit counts themselves.
enum class PixelFormat : std::uint8_t {
  k1Bit = 1,
  k4Bit = 4,
  k8Bit = 8,
  k16Bit = 16,
  k24Bit = 24,
  k32Bit = 32,
};

constexpr int BitsPerPixel(PixelFormat format) noexcept { return static_cast<int>(format); }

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

// Pixels per metre, as stored in the info header.
struct Resolution {
  std::int32_t x_pixels_per_meter = 0;
  std::int32_t y_pixels_per_meter = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// Rows are stored top row first, each padded to a multiple of 4 bytes (the BMP
// row layout), so a row can go to a file as it is. Copying a Bitmap copies
// everything (pixels, palette, masks, resolution).
class Bitmap {
 public:
  Bitmap() = default;  // 0 x 0, 24-bit, no palette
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
  // resolution; pixel content afterwards is unspecified (zero for new rows).
  // Throws std::invalid_argument for negative sizes and std::length_error
  // for sizes whose byte count does not fit in memory arithmetic.
  void SetSize(std::int32_t width, std::int32_t height);
  void SetPixelFormat(PixelFormat format);

  [[nodiscard]] const std::vector<PaletteEntry>& palette() const noexcept { return palette_; }
  // Throws std::length_error beyond kMaxPaletteEntries entries.
  void SetPalette(std::vector<PaletteEntry> palette);
  void ClearPalette() noexcept { palette_.clear(); }

  [[nodiscard]] const ChannelMasks& masks() const noexcept { return masks_; }
  void SetMasks(const ChannelMasks& masks) noexcept { masks_ = masks; }

  [[nodiscard]] const Resolution& resolution() const noexcept { return resolution_; }
  void SetResolution(const Resolution& resolution) noexcept { resolution_ = resolution; }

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
  Resolution resolution_;
};

// Bytes in one BMP row of `width` pixels, padded to 4 bytes. Throws
// std::length_error when the count would not fit in 64 bits.
[[nodiscard]] std::uint64_t PaddedRowBytes(PixelFormat format, std::int64_t width);

}  // namespace swathmend
