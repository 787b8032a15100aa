#include "codec/layout_conversion.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/byte_order.h"
#include "swathmend/image_error.h"
#include "swathmend/jpeg_info.h"
#include "swathmend/png_info.h"
#include "swathmend/tiff_info.h"

namespace swathmend {
namespace {

// Resolutions a BMP decoder accepts (see bmp/bmp_codec.cpp).
constexpr std::uint32_t kMaxPixelsPerMeter = 1'000'000;

std::uint32_t LoadPixel(std::span<const std::byte> row, std::size_t x, int bytes) {
  const auto count = static_cast<std::size_t>(bytes);
  return byte_order::LoadLe(row, x * count, count);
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

// A new bitmap of `format` with the old one's size, palette and resolution
// (the rest of its metadata is the caller's to carry or drop).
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
    SetPngChunks(to.metadata(), std::move(chunks));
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
      byte_order::SetPacked(target, x, to_bits, byte_order::GetPacked(source, x, from_bits));
    }
  }
}

// A PNG layout as a BMP one (palette indices of 1, 4 and 8 bits excepted).
Bitmap ToBmp(const Bitmap& from) {
  const PixelFormat format = from.pixel_format();
  if (format.bits == 16) {
    throw ImageError(ImageErrorKind::kUnsupported, "BMP",
                     "a " + DescribeFormat(format, from.masks()) +
                         " image cannot be saved as BMP, which holds at most 8 bits per sample; "
                         "save it as PNG")
        .SetFittingFormat(ImageFormat::kPng);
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
  if (const auto& scale = PngChunksOf(from.metadata()).physical_scale;
      scale && scale->unit == 1 && scale->x_pixels_per_unit <= kMaxPixelsPerMeter &&
      scale->y_pixels_per_unit <= kMaxPixelsPerMeter) {
    to.SetResolution({static_cast<std::int32_t>(scale->x_pixels_per_unit),
                      static_cast<std::int32_t>(scale->y_pixels_per_unit)});
  }
  return to;
}

// One 16-bit sample (held native-endian) reduced to 8 bits:
// round(v * 255 / 65535).
std::uint8_t Reduced16(std::span<const std::byte> row, std::size_t sample) {
  std::uint16_t value = 0;
  std::memcpy(&value, row.data() + sample * 2, sizeof value);
  return static_cast<std::uint8_t>((std::uint32_t{value} * 255 + 32767) / 65535);
}

// Sample `channel` of pixel `x` of a grey, grey+alpha, RGB or RGBA row, as
// 8 bits (grey of 1, 2 and 4 bits scaled to the full range).
std::uint8_t Sample8(std::span<const std::byte> row, PixelFormat format, std::size_t x,
                     std::size_t channel) {
  const auto channels = static_cast<std::size_t>(Channels(format));
  if (format.bits == 16) {
    return Reduced16(row, x * channels + channel);
  }
  if (format.bits == 8) {
    return std::to_integer<std::uint8_t>(row[x * channels + channel]);
  }
  const std::uint32_t top = (1U << format.bits) - 1;
  return static_cast<std::uint8_t>(byte_order::GetPacked(row, x, format.bits) * 255 / top);
}

bool IsGreyPalette(const std::vector<PaletteEntry>& palette) {
  for (const PaletteEntry& entry : palette) {
    if (entry.red != entry.green || entry.green != entry.blue) {
      return false;
    }
  }
  return true;
}

// Any layout as 8-bit grey (grey kinds and grey palettes) or 8-bit RGB:
// palettes expanded, alpha dropped, 16-bit samples reduced, packed channels
// scaled as for PNG.
Bitmap ToJpeg(const Bitmap& from) {
  const PixelFormat format = from.pixel_format();
  const bool palette = format.kind == SampleKind::kIndex;
  const bool grey = format.kind == SampleKind::kGrey || format.kind == SampleKind::kGreyAlpha ||
                    (palette && IsGreyPalette(from.palette()));
  Bitmap to({grey ? SampleKind::kGrey : SampleKind::kRgb, 8}, from.width(), from.height());
  const ChannelMasks masks = EffectiveMasks(format, from.masks());
  const int packed_bytes = format.bits / 8;
  const std::size_t out_channels = grey ? 1 : 3;
  for (std::int32_t y = 0; y < from.height(); ++y) {
    const std::span<const std::byte> source = from.row(y);
    std::byte* out = to.row(y).data();
    for (std::size_t x = 0; x < static_cast<std::size_t>(from.width()); ++x, out += out_channels) {
      std::array<std::uint8_t, 3> rgb{};
      switch (format.kind) {
        case SampleKind::kIndex: {
          const std::size_t index = byte_order::GetPacked(source, x, format.bits);
          // Indices past the palette show black, as the resampling reads them.
          const PaletteEntry entry =
              index < from.palette().size() ? from.palette()[index] : PaletteEntry{};
          rgb = {entry.red, entry.green, entry.blue};
          break;
        }
        case SampleKind::kBgr:
          rgb = {std::to_integer<std::uint8_t>(source[x * 3 + 2]),
                 std::to_integer<std::uint8_t>(source[x * 3 + 1]),
                 std::to_integer<std::uint8_t>(source[x * 3])};
          break;
        case SampleKind::kPacked: {
          const std::uint32_t pixel = LoadPixel(source, x, packed_bytes);
          rgb = {ScaledChannel(pixel, masks.red), ScaledChannel(pixel, masks.green),
                 ScaledChannel(pixel, masks.blue)};
          break;
        }
        case SampleKind::kGrey:
        case SampleKind::kGreyAlpha:
          rgb[0] = Sample8(source, format, x, 0);
          break;
        default:  // RGB or RGBA
          rgb = {Sample8(source, format, x, 0), Sample8(source, format, x, 1),
                 Sample8(source, format, x, 2)};
      }
      for (std::size_t c = 0; c < out_channels; ++c) {
        out[c] = std::byte{rgb[c]};
      }
    }
  }
  return to;
}

// The JFIF density of an image that did not come from a JPEG file, from a
// BMP's resolution or a PNG's pHYs in metres, in dots per centimetre.
std::optional<JpegDensity> DensityOf(const Bitmap& from) {
  std::int64_t x = from.resolution().x_pixels_per_meter;
  std::int64_t y = from.resolution().y_pixels_per_meter;
  if (const auto& scale = PngChunksOf(from.metadata()).physical_scale; scale && scale->unit == 1) {
    x = scale->x_pixels_per_unit;
    y = scale->y_pixels_per_unit;
  }
  const std::int64_t x_per_cm = (x + 50) / 100;
  const std::int64_t y_per_cm = (y + 50) / 100;
  constexpr std::int64_t kMaxDensity = std::numeric_limits<std::uint16_t>::max();
  if (x_per_cm < 1 || y_per_cm < 1 || x_per_cm > kMaxDensity || y_per_cm > kMaxDensity) {
    return std::nullopt;
  }
  return JpegDensity{2, static_cast<std::uint16_t>(x_per_cm), static_cast<std::uint16_t>(y_per_cm)};
}

// Floats have no place in the integer formats; only TIFF holds them.
void RefuseFloatSamples(const Bitmap& bitmap, std::string_view format) {
  if (bitmap.pixel_format().type == SampleType::kFloat) {
    throw ImageError(ImageErrorKind::kUnsupported, std::string(format),
                     "32-bit float samples; " + std::string(format) + " holds integers: write TIFF")
        .SetFittingFormat(ImageFormat::kTiff);
  }
}

// Pixels per metre as TIFF's resolution in pixels per centimetre.
std::optional<TiffResolution> TiffResolutionOf(std::uint32_t x, std::uint32_t y) {
  if (x == 0 || y == 0) {
    return std::nullopt;
  }
  return TiffResolution{static_cast<float>(x) / 100, static_cast<float>(y) / 100, 3};
}

// The resolution a TIFF or JPEG input declared, in pixels per metre, for a
// BMP header or PNG's pHYs; none when it declared none (or only an aspect
// ratio). BMP and PNG inputs carry theirs by their own fields.
Resolution DeclaredResolution(const Bitmap& bitmap) {
  if (TiffInfoOf(bitmap.metadata()).resolution) {
    return bitmap.resolution();  // the TIFF decoder converted it
  }
  const std::optional<JpegDensity>& density = JpegInfoOf(bitmap.metadata()).density;
  if (!density || (density->unit != 1 && density->unit != 2)) {
    return {};
  }
  const double per_metre = density->unit == 1 ? 100.0 / 2.54 : 100.0;
  const long x = std::lround(density->x * per_metre);
  const long y = std::lround(density->y * per_metre);
  if (x > kMaxPixelsPerMeter || y > kMaxPixelsPerMeter) {
    return {};  // no device's; a BMP reader would refuse it
  }
  return {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

// What only a TIFF fills and PNG has no place for: its description and
// software tags, its no-data value, its ground control points and its
// profile (PNG's iCCP needs the name a TIFF's profile does not have).
void DropTiffOnlyMetadata(ImageMetadata& metadata) {
  metadata.description.reset();
  metadata.software.reset();
  metadata.no_data.reset();
  metadata.ground_control = {};
  if (metadata.icc_profile && metadata.icc_profile->name.empty()) {
    metadata.icc_profile.reset();
  }
}

}  // namespace

bool JpegStores(PixelFormat format) noexcept {
  return format == PixelFormat{SampleKind::kGrey, 8} || format == PixelFormat{SampleKind::kRgb, 8};
}

Bitmap ConvertToJpegLayout(Bitmap bitmap) {
  RefuseFloatSamples(bitmap, "JPEG");
  JpegInfo jpeg = JpegInfoOf(bitmap.metadata());
  if (jpeg.quality == 0 && !jpeg.density) {
    jpeg.density = DensityOf(bitmap);
  }
  if (!JpegStores(bitmap.pixel_format())) {
    bitmap = ToJpeg(bitmap);
  }
  // JPEG keeps its writer's choices and markers; it has no place for the
  // rest (its ICC profile and comments are among the markers).
  bitmap.ClearPalette();
  bitmap.SetSignificantBits(std::nullopt);
  ImageMetadata kept;
  SetJpegInfo(kept, std::move(jpeg));
  bitmap.SetMetadata(std::move(kept));
  return bitmap;
}

bool BmpStores(PixelFormat format) noexcept {
  return format.kind == SampleKind::kBgr || format.kind == SampleKind::kPacked ||
         format == PixelFormat::k1Bit || format == PixelFormat::k4Bit ||
         format == PixelFormat::k8Bit;
}

bool PngStores(PixelFormat format) noexcept {
  return format.kind != SampleKind::kBgr && format.kind != SampleKind::kPacked &&
         format.type == SampleType::kUnsigned;
}

bool TiffStores(PixelFormat format) noexcept {
  // BMP's 24-bit pixels are written as RGB by the encoder itself.
  return format.kind != SampleKind::kPacked;
}

Bitmap ConvertToPngLayout(Bitmap bitmap) {
  RefuseFloatSamples(bitmap, "PNG");
  const Resolution declared = DeclaredResolution(bitmap);
  if (!PngStores(bitmap.pixel_format())) {
    return ToPng(bitmap);
  }
  ImageMetadata& metadata = bitmap.metadata();
  DropTiffOnlyMetadata(metadata);
  // A PNG's own chunks stay; a JPEG's writer choices and markers and a
  // TIFF's other tags have no place in PNG.
  PngChunks chunks = PngChunksOf(metadata);
  if (declared.x_pixels_per_meter > 0 && declared.y_pixels_per_meter > 0 &&
      !chunks.physical_scale) {
    chunks.physical_scale =
        PhysicalScale{static_cast<std::uint32_t>(declared.x_pixels_per_meter),
                      static_cast<std::uint32_t>(declared.y_pixels_per_meter), 1};
  }
  SetPngChunks(metadata, std::move(chunks));
  return bitmap;
}

Bitmap ConvertToTiffLayout(Bitmap bitmap) {
  // A TIFF's own tags stay; a JPEG's writer choices and markers and a PNG's
  // other chunks have no place in TIFF.
  ImageMetadata& metadata = bitmap.metadata();
  TiffInfo info = TiffInfoOf(metadata);
  if (info.resolution == std::nullopt) {
    // A BMP's resolution, or a PNG's pHYs in metres, as TIFF's.
    const Resolution& resolution = metadata.resolution;
    const std::optional<PhysicalScale>& scale = PngChunksOf(metadata).physical_scale;
    if (resolution.x_pixels_per_meter > 0 && resolution.y_pixels_per_meter > 0) {
      info.resolution = TiffResolutionOf(static_cast<std::uint32_t>(resolution.x_pixels_per_meter),
                                         static_cast<std::uint32_t>(resolution.y_pixels_per_meter));
    } else if (scale && scale->unit == 1) {
      info.resolution = TiffResolutionOf(scale->x_pixels_per_unit, scale->y_pixels_per_unit);
    }
  }
  SetTiffInfo(metadata, std::move(info));
  if (TiffStores(bitmap.pixel_format())) {
    return bitmap;
  }
  Bitmap to = PackedToPng(bitmap);  // RGB or RGBA of 8 bits, as PNG has them
  to.SetMetadata(bitmap.metadata());
  return to;
}

Bitmap ConvertToBmpLayout(Bitmap bitmap) {
  RefuseFloatSamples(bitmap, "BMP");
  if (JpegInfoOf(bitmap.metadata()).density) {
    bitmap.SetResolution(DeclaredResolution(bitmap));
  }
  if (BmpStores(bitmap.pixel_format())) {
    // BMP holds the resolution and nothing else of the metadata.
    ImageMetadata kept;
    kept.resolution = bitmap.resolution();
    bitmap.SetMetadata(std::move(kept));
    bitmap.SetSignificantBits(std::nullopt);
    return bitmap;
  }
  return ToBmp(bitmap);
}

}  // namespace swathmend
