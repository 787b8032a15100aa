#include "swathmend/image_io.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "swathmend/bmp_codec.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

// Resolutions a BMP decoder accepts (see bmp_codec.cpp).
constexpr std::uint32_t kMaxPixelsPerMeter = 1'000'000;

std::uint8_t ByteAt(std::span<const std::byte> row, std::size_t at) {
  return std::to_integer<std::uint8_t>(row[at]);
}

std::uint32_t LoadPixel(std::span<const std::byte> row, std::size_t x, int bytes) {
  std::uint32_t pixel = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    pixel = (pixel << 8U) |
            ByteAt(row, x * static_cast<std::size_t>(bytes) + static_cast<std::size_t>(i));
  }
  return pixel;
}

// One masked channel scaled to 8 bits: round(v * 255 / top).
std::uint8_t ScaledChannel(std::uint32_t pixel, std::uint32_t mask) {
  if (mask == 0) {
    return 0;
  }
  const int shift = std::countr_zero(mask);
  const std::uint64_t top = mask >> shift;
  const std::uint64_t value = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
}

std::vector<PaletteEntry> GreyRamp(int bits) {
  const int entries = 1 << bits;
  const int step = 255 / (entries - 1);
  std::vector<PaletteEntry> ramp;
  for (int i = 0; i < entries; ++i) {
    const auto level = static_cast<std::uint8_t>(i * step);
    ramp.push_back({level, level, level, 0});
  }
  return ramp;
}

// A new bitmap of `format` with the old one's size, palette and resolution.
Bitmap Reshaped(const Bitmap& from, PixelFormat format) {
  Bitmap to(format, from.width(), from.height());
  to.SetPalette(from.palette());
  to.SetResolution(from.resolution());
  return to;
}

Bitmap PackedToPng(const Bitmap& from) {
  const ChannelMasks masks = EffectiveMasks(from.pixel_format(), from.masks());
  const bool alpha = masks.alpha != 0;
  Bitmap to = Reshaped(from, {alpha ? SampleKind::kRgba : SampleKind::kRgb, 8});
  to.ClearPalette();
  const int bytes = from.pixel_format().bits / 8;
  const std::size_t channels = alpha ? 4 : 3;
  for (std::int32_t y = 0; y < from.height(); ++y) {
    const std::span<const std::byte> source = from.row(y);
    const std::span<std::byte> target = to.row(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(from.width()); ++x) {
      const std::uint32_t pixel = LoadPixel(source, x, bytes);
      std::byte* out = target.data() + x * channels;
      out[0] = std::byte{ScaledChannel(pixel, masks.red)};
      out[1] = std::byte{ScaledChannel(pixel, masks.green)};
      out[2] = std::byte{ScaledChannel(pixel, masks.blue)};
      if (alpha) {
        out[3] = std::byte{ScaledChannel(pixel, masks.alpha)};
      }
    }
  }
  return to;
}

// Three-byte pixels with the first and last byte swapped: BMP's blue, green,
// red as PNG's red, green, blue and back.
void SwapRedAndBlue(const Bitmap& from, Bitmap& to) {
  for (std::int32_t y = 0; y < from.height(); ++y) {
    const std::span<const std::byte> source = from.row(y);
    const std::span<std::byte> target = to.row(y);
    for (std::size_t i = 0; i + 2 < from.row_bytes(); i += 3) {
      target[i] = source[i + 2];
      target[i + 1] = source[i + 1];
      target[i + 2] = source[i];
    }
  }
}

// 24-bit or packed pixels as PNG samples.
Bitmap ToPng(const Bitmap& from) {
  Bitmap to;
  if (from.pixel_format().kind == SampleKind::kBgr) {
    to = Reshaped(from, {SampleKind::kRgb, 8});
    to.ClearPalette();
    SwapRedAndBlue(from, to);
  } else {
    to = PackedToPng(from);
  }
  const Resolution& resolution = from.resolution();
  if (resolution.x_pixels_per_meter > 0 && resolution.y_pixels_per_meter > 0) {
    PngChunks chunks;
    chunks.physical_scale =
        PhysicalScale{static_cast<std::uint32_t>(resolution.x_pixels_per_meter),
                      static_cast<std::uint32_t>(resolution.y_pixels_per_meter), 1};
    to.SetPngChunks(std::move(chunks));
  }
  return to;
}

// Indices or grey levels of `from_bits` repacked as `to_bits` indices.
void RepackIndices(const Bitmap& from, Bitmap& to) {
  const std::size_t from_bits = from.pixel_format().bits;
  const std::size_t to_bits = to.pixel_format().bits;
  for (std::int32_t y = 0; y < from.height(); ++y) {
    const std::span<const std::byte> source = from.row(y);
    const std::span<std::byte> target = to.row(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(from.width()); ++x) {
      const std::size_t from_bit = x * from_bits;
      const unsigned value = (ByteAt(source, from_bit / 8) >> (8 - from_bits - from_bit % 8)) &
                             ((1U << from_bits) - 1);
      const std::size_t to_bit = x * to_bits;
      target[to_bit / 8] |=
          std::byte{static_cast<unsigned char>(value << (8 - to_bits - to_bit % 8))};
    }
  }
}

// A PNG layout as a BMP one (palette indices of 1, 4 and 8 bits excepted).
Bitmap ToBmp(const Bitmap& from) {
  const PixelFormat format = from.pixel_format();
  if (format.bits == 16) {
    throw BmpError(BmpErrorKind::kUnsupported,
                   "a " + DescribeFormat(format, from.masks()) +
                       " image cannot be saved as BMP, which holds at most 8 bits per sample; "
                       "save it as PNG (--format png)");
  }
  Bitmap to;
  switch (format.kind) {
    case SampleKind::kIndex:  // 2-bit
      to = Reshaped(from, PixelFormat::k4Bit);
      RepackIndices(from, to);
      break;
    case SampleKind::kGrey: {
      const PixelFormat indices = format.bits == 1   ? PixelFormat::k1Bit
                                  : format.bits == 8 ? PixelFormat::k8Bit
                                                     : PixelFormat::k4Bit;
      to = Reshaped(from, indices);
      to.SetPalette(GreyRamp(format.bits));
      RepackIndices(from, to);
      break;
    }
    case SampleKind::kRgb:
      to = Reshaped(from, PixelFormat::k24Bit);
      SwapRedAndBlue(from, to);
      break;
    default: {  // grey+alpha or RGBA, 8 bits
      to = Reshaped(from, PixelFormat::k32Bit);
      to.SetMasks({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
      const bool grey = format.kind == SampleKind::kGreyAlpha;
      const std::size_t channels = grey ? 2 : 4;
      for (std::int32_t y = 0; y < from.height(); ++y) {
        const std::span<const std::byte> source = from.row(y);
        const std::span<std::byte> target = to.row(y);
        for (std::size_t x = 0; x < static_cast<std::size_t>(from.width()); ++x) {
          const std::byte* in = source.data() + x * channels;
          std::byte* out = target.data() + x * 4;
          out[0] = in[grey ? 0 : 2];
          out[1] = in[grey ? 0 : 1];
          out[2] = in[0];
          out[3] = in[grey ? 1 : 3];
        }
      }
    }
  }
  if (const auto& scale = from.png_chunks().physical_scale;
      scale && scale->unit == 1 && scale->x_pixels_per_unit <= kMaxPixelsPerMeter &&
      scale->y_pixels_per_unit <= kMaxPixelsPerMeter) {
    to.SetResolution({static_cast<std::int32_t>(scale->x_pixels_per_unit),
                      static_cast<std::int32_t>(scale->y_pixels_per_unit)});
  }
  return to;
}

}  // namespace

std::string_view FormatName(ImageFormat format) noexcept {
  return format == ImageFormat::kPng ? "PNG" : "BMP";
}

ImageFormat SniffFormat(std::span<const std::byte> file) noexcept {
  return HasPngSignature(file) ? ImageFormat::kPng : ImageFormat::kBmp;
}

ImageLayout ReadImageLayout(std::span<const std::byte> file_start) {
  static_assert(kImageHeadersBytes >= kPngHeadersBytes);
  if (SniffFormat(file_start) == ImageFormat::kPng) {
    const PngLayout png = ReadPngLayout(file_start);
    return {ImageFormat::kPng, png.width, png.height, png.format};
  }
  const BmpLayout bmp = ReadBmpLayout(file_start);
  return {ImageFormat::kBmp, bmp.width, bmp.height, bmp.format};
}

Bitmap DecodeImage(std::span<const std::byte> file, const DecodeOptions& bmp_options) {
  if (SniffFormat(file) == ImageFormat::kPng) {
    return DecodePng(file);
  }
  return DecodeBmp(file, bmp_options);
}

Bitmap ConvertForFormat(Bitmap bitmap, ImageFormat target) {
  const PixelFormat format = bitmap.pixel_format();
  const bool bmp_only = format.kind == SampleKind::kBgr || format.kind == SampleKind::kPacked;
  if (target == ImageFormat::kPng) {
    return bmp_only ? ToPng(bitmap) : std::move(bitmap);
  }
  if (bmp_only || format == PixelFormat::k1Bit || format == PixelFormat::k4Bit ||
      format == PixelFormat::k8Bit) {
    bitmap.SetPngChunks({});  // BMP has no place for them
    return bitmap;
  }
  return ToBmp(bitmap);
}

void WriteImage(const Bitmap& bitmap, ImageFormat format, AtomicFileWriter& writer) {
  if (format == ImageFormat::kPng) {
    WritePng(bitmap, writer);
  } else {
    WriteBmp(bitmap, writer);
  }
}

void SaveImage(const Bitmap& bitmap, ImageFormat format, const std::filesystem::path& path) {
  if (format == ImageFormat::kPng) {
    SavePng(bitmap, path);
  } else {
    SaveBmp(bitmap, path);
  }
}

}  // namespace swathmend
