/*
 * Holds an image as one block of rows, each padded to a multiple of four bytes, together with its
 * sample format and palette. The free functions decide which formats exist, name them and compute
 * row sizes. Construction and every change of size or format go through Reshape, which checks the
 * format, works out the layout, allocates and only then replaces the members, so stride,
 * dimensions and buffer always agree. Row access relies on that agreement and checks only the row
 * number.
 */
#include "swathmend/bitmap.h"

#include <bit>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace swathmend {

// Bits are counted per sample, not per pixel, except for packed formats, where they cover the
// whole pixel.
bool IsValidFormat(PixelFormat format) noexcept {
  const int bits = format.bits;
  if (format.type == SampleType::kFloat) {
    return bits == 32 && (format.kind == SampleKind::kGrey || format.kind == SampleKind::kRgb);
  }
  switch (format.kind) {
    case SampleKind::kIndex:
      return bits == 1 || bits == 2 || bits == 4 || bits == 8;
    case SampleKind::kGrey:
      return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    case SampleKind::kGreyAlpha:
    case SampleKind::kRgb:
    case SampleKind::kRgba:
      return bits == 8 || bits == 16;
    case SampleKind::kBgr:
      return bits == 8;
    case SampleKind::kPacked:
      return bits == 16 || bits == 32;
  }
  // Reached only by a kind outside the cases above, such as a bad cast, which is thus refused.
  return false;
}

// Explicit masks win, and formats that are not packed get theirs back unchanged. Only a packed
// format with all masks zero receives defaults: five bits a channel at 16 bits, eight at 32, no
// alpha.
ChannelMasks EffectiveMasks(PixelFormat format, const ChannelMasks& masks) noexcept {
  if (masks != ChannelMasks{} || format.kind != SampleKind::kPacked) {
    return masks;
  }
  if (format.bits == 16) {
    return {0x7C00, 0x03E0, 0x001F, 0};
  }
  return {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
}

std::string DescribeFormat(PixelFormat format, const ChannelMasks& masks) {
  const std::string depth =
      std::to_string(format.bits) + (format.type == SampleType::kFloat ? "-bit float" : "-bit");
  switch (format.kind) {
    case SampleKind::kIndex:
      return depth + " palette";
    case SampleKind::kGrey:
      return depth + " grey";
    case SampleKind::kGreyAlpha:
      return depth + " grey+alpha";
    case SampleKind::kRgb:
      return depth + " RGB";
    case SampleKind::kRgba:
      return depth + " RGBA";
    case SampleKind::kBgr:
      // A fixed text suffices because IsValidFormat admits this kind with 8-bit samples only.
      return "24-bit";
    case SampleKind::kPacked:
      break;
  }
  if (masks == ChannelMasks{} && format.bits == 32) {
    return depth;  // BI_RGB: four bytes
  }
  // Packed formats are named by the width of each channel, counted from the set bits of its mask:
  // 16 bits without masks gives "16-bit 5-5-5", and a green mask of six bits would give "16-bit
  // 5-6-5". Channels with a zero mask are left out.
  const ChannelMasks effective = EffectiveMasks(format, masks);
  std::string text = depth + " ";
  for (const std::uint32_t mask :
       {effective.red, effective.green, effective.blue, effective.alpha}) {
    if (mask != 0) {
      text += std::to_string(std::popcount(mask)) + "-";
    }
  }
  // Drops the hyphen after the last channel.
  text.pop_back();
  return text;
}

std::uint64_t PaddedRowBytes(PixelFormat format, std::int64_t width) {
  if (width < 0) {
    throw std::invalid_argument("negative bitmap width " + std::to_string(width));
  }
  const auto bits_per_pixel = static_cast<std::uint64_t>(BitsPerPixel(format));
  const auto pixels = static_cast<std::uint64_t>(width);
  // width < 2^63 and bits_per_pixel <= 32, so only a width beyond 2^58 can
  // overflow the bit count; keep the check general anyway.
  if (pixels > (std::numeric_limits<std::uint64_t>::max() - 31) / bits_per_pixel) {
    throw std::length_error("a row of " + std::to_string(width) + " pixels at " +
                            std::to_string(bits_per_pixel) + " bits is too long");
  }
  const std::uint64_t bits = pixels * bits_per_pixel;
  // Rounds up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 is 3 words,
  // so 12 bytes. The limit above leaves room for the added 31.
  return (bits + 31) / 32 * 4;
}

Bitmap::Bitmap(PixelFormat format, std::int32_t width, std::int32_t height) {
  Reshape(format, width, height);
}

// The bytes that carry pixels, without the padding that stride_ includes: 3 pixels of 24 bits need
// 9 bytes in a 12-byte row. A partly used last byte counts whole.
std::size_t Bitmap::row_bytes() const noexcept {
  const auto bits =
      static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(BitsPerPixel(format_));
  return static_cast<std::size_t>((bits + 7) / 8);
}

std::size_t Bitmap::RowOffset(std::int32_t y) const {
  if (y < 0 || y >= height_) {
    throw std::out_of_range("row " + std::to_string(y) + " outside a bitmap of " +
                            std::to_string(height_) + " rows");
  }
  // The row is widened before multiplying; Layout has already made sure that the full product
  // fits.
  return static_cast<std::size_t>(y) * stride_;
}

// The span covers the whole stride, padding included, and points into pixels_, so it must not be
// used after a call that reshapes the bitmap.
std::span<std::byte> Bitmap::row(std::int32_t y) {
  return std::span<std::byte>(pixels_).subspan(RowOffset(y), stride_);
}

std::span<const std::byte> Bitmap::row(std::int32_t y) const {
  return std::span<const std::byte>(pixels_).subspan(RowOffset(y), stride_);
}

namespace {

// Row stride and total byte count for a bitmap of the given shape; throws
// before anything is allocated when the count does not fit.
std::pair<std::size_t, std::size_t> Layout(PixelFormat format, std::int32_t width,
                                           std::int32_t height) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("bitmap size " + std::to_string(width) + " x " +
                                std::to_string(height) + " is negative");
  }
  const std::uint64_t stride = PaddedRowBytes(format, width);
  const auto rows = static_cast<std::uint64_t>(height);
  const std::uint64_t limit = ByteBuffer().max_size();
  // Dividing the limit instead of multiplying the stride keeps the test itself from overflowing,
  // and the test for zero rows prevents a division by zero.
  if (stride > limit || (rows != 0 && stride > limit / rows)) {
    throw std::length_error("a bitmap of " + std::to_string(width) + " x " +
                            std::to_string(height) + " pixels at " +
                            std::to_string(BitsPerPixel(format)) + " bits is too large");
  }
  return {static_cast<std::size_t>(stride), static_cast<std::size_t>(stride * rows)};
}

}  // namespace

// Existing pixels are neither cropped nor copied: the bitmap comes back zeroed, even at an
// unchanged size. The palette stays.
void Bitmap::SetSize(std::int32_t width, std::int32_t height) { Reshape(format_, width, height); }

// Samples are not converted; the new format starts with zeroed rows of the same dimensions.
void Bitmap::SetPixelFormat(PixelFormat format) { Reshape(format, width_, height_); }

// The length is checked before the move, so a refused palette leaves the current one in place.
void Bitmap::SetPalette(std::vector<PaletteEntry> palette) {
  if (palette.size() > kMaxPaletteEntries) {
    throw std::length_error("a palette of " + std::to_string(palette.size()) +
                            " entries is longer than the 256 a bitmap can hold");
  }
  palette_ = std::move(palette);
}

// Fresh, zeroed rows (padding included, so equal images compare equal) for
// the new shape. Changes nothing when the size is refused or the allocation
// fails.
void Bitmap::Reshape(PixelFormat format, std::int32_t width, std::int32_t height) {
  // This comes first so that the layout arithmetic only sees bit depths that exist.
  if (!IsValidFormat(format)) {
    throw std::invalid_argument("no pixel format has " + std::to_string(format.bits) +
                                "-bit samples of that kind");
  }
  const auto [stride, total] = Layout(format, width, height);
  // Allocated into a local while the members still describe the old image; a throw here leaves
  // them untouched.
  ByteBuffer pixels(total);
  pixels_ = std::move(pixels);
  stride_ = stride;
  format_ = format;
  width_ = width;
  height_ = height;
}

}  // namespace swathmend
