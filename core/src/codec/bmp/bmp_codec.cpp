#include "swathmend/bmp_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "image/byte_order.h"
#include "swathmend/byte_size.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
constexpr std::uint64_t kInfoHeaderBytes = 40;         // BITMAPINFOHEADER
constexpr std::uint64_t kV4InfoHeaderBytes = 108;      // BITMAPV4HEADER, for alpha masks
constexpr std::uint32_t kSrgbColorSpace = 0x73524742;  // 'sRGB'

// Compression codes of the info header. OS/2 2.x headers give 3 and 4
// other meanings, resolved in ReadCompression.
enum class Compression : std::uint8_t {
  kNone,
  kRle8,
  kRle4,
  kBitFields,
};

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitFields = 3;
constexpr std::uint32_t kBiJpeg = 4;
constexpr std::uint32_t kBiPng = 5;
constexpr std::uint32_t kBiAlphaBitFields = 6;

// Resolutions beyond this many pixels per metre (25 400 dpi) are not a real
// device's; a header carrying one is corrupt.
constexpr std::int64_t kMaxPixelsPerMeter = 1'000'000;

[[noreturn]] void Fail(ImageErrorKind kind, const std::string& message) {
  throw ImageError(kind, "BMP", message);
}

std::uint16_t ReadU16(std::span<const std::byte> data, std::uint64_t offset) {
  return byte_order::LoadLe16(data, static_cast<std::size_t>(offset));
}

std::uint32_t ReadU32(std::span<const std::byte> data, std::uint64_t offset) {
  return byte_order::LoadLe32(data, static_cast<std::size_t>(offset));
}

std::int32_t ReadI32(std::span<const std::byte> data, std::uint64_t offset) {
  return std::bit_cast<std::int32_t>(ReadU32(data, offset));
}

// The header fields the decoder needs, whatever header they came from.
struct Header {
  std::uint64_t file_size_field = 0;
  std::uint64_t pixel_offset = 0;
  std::uint32_t info_size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top-down
  std::uint32_t planes = 0;
  std::uint32_t bit_count = 0;
  std::uint32_t compression_code = kBiRgb;
  std::uint64_t image_size_field = 0;
  Resolution resolution;
  std::uint64_t colors_used = 0;
  bool core_header = false;    // OS/2 1.x: 3-byte palette entries, 16-bit sizes
  bool os2_v2_header = false;  // OS/2 2.x: compression codes 3 and 4 differ
};

bool IsKnownInfoHeaderSize(std::uint32_t size) {
  switch (size) {
    case 12:   // OS/2 1.x BITMAPCOREHEADER
    case 16:   // OS/2 2.x, shortest form
    case 40:   // BITMAPINFOHEADER
    case 52:   // with RGB masks
    case 56:   // with RGBA masks
    case 64:   // OS/2 2.x, full form
    case 108:  // BITMAPV4HEADER
    case 124:  // BITMAPV5HEADER
      return true;
    default:
      return false;
  }
}

Header ReadHeader(std::span<const std::byte> file, const DecodeOptions& options) {
  if (!HasBmpSignature(file)) {
    Fail(ImageErrorKind::kNotThisFormat, "not a BMP file: it does not start with \"BM\"");
  }
  if (file.size() < kFileHeaderBytes + 4) {
    Fail(ImageErrorKind::kTruncated,
         "truncated: BMP file ends inside its header after " + DescribeBytes(file.size()));
  }
  Header header;
  header.file_size_field = ReadU32(file, 2);
  header.pixel_offset = ReadU32(file, 10);
  header.info_size = ReadU32(file, 14);
  if (!IsKnownInfoHeaderSize(header.info_size)) {
    Fail(ImageErrorKind::kNotThisFormat,
         "not a BMP header: unknown info header size " + std::to_string(header.info_size));
  }
  if (file.size() < kFileHeaderBytes + header.info_size) {
    Fail(ImageErrorKind::kTruncated, "truncated: BMP file ends inside its " +
                                         std::to_string(header.info_size) +
                                         "-byte info header after " + DescribeBytes(file.size()));
  }
  if (header.info_size == 12) {
    header.core_header = true;
    header.width = ReadU16(file, 18);
    header.height = ReadU16(file, 20);
    header.planes = ReadU16(file, 22);
    header.bit_count = ReadU16(file, 24);
    return header;
  }
  header.os2_v2_header = header.info_size == 16 || header.info_size == 64;
  header.width = ReadI32(file, 18);
  header.height = ReadI32(file, 22);
  header.planes = ReadU16(file, 26);
  header.bit_count = ReadU16(file, 28);
  if (header.info_size >= 40) {
    header.compression_code = ReadU32(file, 30);
    if (!options.ignore_image_size_field) {
      header.image_size_field = ReadU32(file, 34);
    }
    header.resolution.x_pixels_per_meter = ReadI32(file, 38);
    header.resolution.y_pixels_per_meter = ReadI32(file, 42);
    header.colors_used = ReadU32(file, 46);
  }
  return header;
}

// Maps the compression code to what the decoder does with it, refusing the
// variants it does not read. Checked before the bit depth: embedded JPEG
// and PNG images carry a bit count of 0.
Compression ReadCompression(const Header& header) {
  const std::uint32_t code = header.compression_code;
  if (header.os2_v2_header && code == 3) {
    Fail(ImageErrorKind::kUnsupported, "unsupported compression: OS/2 Huffman 1D");
  }
  if (header.os2_v2_header && code == 4) {
    Fail(ImageErrorKind::kUnsupported, "unsupported compression: OS/2 RLE24");
  }
  if (header.os2_v2_header && code > kBiRle4) {
    Fail(ImageErrorKind::kUnsupported,
         "unsupported compression code " + std::to_string(code) + " in an OS/2 header");
  }
  switch (code) {
    case kBiRgb:
      return Compression::kNone;
    case kBiRle8:
      return Compression::kRle8;
    case kBiRle4:
      return Compression::kRle4;
    case kBiBitFields:
    case kBiAlphaBitFields:
      return Compression::kBitFields;
    case kBiJpeg:
      Fail(ImageErrorKind::kUnsupported, "unsupported compression: embedded JPEG");
    case kBiPng:
      Fail(ImageErrorKind::kUnsupported, "unsupported compression: embedded PNG");
    case 11:
    case 12:
    case 13:
      Fail(ImageErrorKind::kUnsupported, "unsupported compression: CMYK");
    default:
      Fail(ImageErrorKind::kUnsupported, "unsupported compression code " + std::to_string(code));
  }
}

PixelFormat ReadPixelFormat(const Header& header, Compression compression) {
  PixelFormat format{};
  switch (header.bit_count) {
    case 1:
      format = PixelFormat::k1Bit;
      break;
    case 4:
      format = PixelFormat::k4Bit;
      break;
    case 8:
      format = PixelFormat::k8Bit;
      break;
    case 16:
      format = PixelFormat::k16Bit;
      break;
    case 24:
      format = PixelFormat::k24Bit;
      break;
    case 32:
      format = PixelFormat::k32Bit;
      break;
    case 2:
    case 64:
      Fail(ImageErrorKind::kUnsupported,
           "unsupported bit depth " + std::to_string(header.bit_count));
    default:
      Fail(ImageErrorKind::kInvalid, "invalid bit depth " + std::to_string(header.bit_count));
  }
  const int bits = BitsPerPixel(format);
  if ((compression == Compression::kRle8 && bits != 8) ||
      (compression == Compression::kRle4 && bits != 4) ||
      (compression == Compression::kBitFields && bits != 16 && bits != 32)) {
    const char* name = compression == Compression::kRle8   ? "RLE8"
                       : compression == Compression::kRle4 ? "RLE4"
                                                           : "bit-field";
    Fail(ImageErrorKind::kInvalid, std::string("invalid BMP: ") + name + " compression with " +
                                       std::to_string(bits) + "-bit pixels");
  }
  return format;
}

void CheckGeometry(const Header& header, Compression compression) {
  if (header.width <= 0) {
    Fail(ImageErrorKind::kInvalid,
         "invalid BMP: width " + std::to_string(header.width) + " is not positive");
  }
  if (header.height == 0) {
    Fail(ImageErrorKind::kInvalid, "invalid BMP: height is 0");
  }
  if (header.height == std::numeric_limits<std::int32_t>::min()) {
    Fail(ImageErrorKind::kTooLarge, "too large: BMP height " + std::to_string(header.height) +
                                        " is beyond what the program can hold");
  }
  if (header.height < 0 && compression != Compression::kNone &&
      compression != Compression::kBitFields) {
    Fail(ImageErrorKind::kInvalid, "invalid BMP: RLE-compressed rows cannot be stored top-down");
  }
  if (header.planes != 1) {
    Fail(ImageErrorKind::kInvalid,
         "invalid BMP: " + std::to_string(header.planes) + " colour planes (must be 1)");
  }
  const auto implausible = [](std::int32_t value) {
    return std::abs(std::int64_t{value}) > kMaxPixelsPerMeter;
  };
  if (implausible(header.resolution.x_pixels_per_meter) ||
      implausible(header.resolution.y_pixels_per_meter)) {
    Fail(ImageErrorKind::kInvalid,
         "invalid BMP: implausible resolution of " +
             std::to_string(header.resolution.x_pixels_per_meter) + " x " +
             std::to_string(header.resolution.y_pixels_per_meter) + " pixels per metre");
  }
}

// A mask is usable when its set bits are one contiguous run.
bool IsContiguous(std::uint32_t mask) {
  if (mask == 0) {
    return true;
  }
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

// Throws unless the masks can describe pixels of `format`: red, green and
// blue each one non-empty run of bits, alpha empty or one run, no two
// overlapping, all within the pixel.
void CheckMasks(const ChannelMasks& masks, PixelFormat format) {
  const std::uint64_t pixel_bits =
      BitsPerPixel(format) == 16 ? std::uint64_t{0xFFFF} : std::uint64_t{0xFFFFFFFF};
  const std::array<std::pair<const char*, std::uint32_t>, 4> channels = {{
      {"red", masks.red},
      {"green", masks.green},
      {"blue", masks.blue},
      {"alpha", masks.alpha},
  }};
  std::uint32_t seen = 0;
  for (const auto& [name, mask] : channels) {
    const std::string channel = name;
    if (mask == 0 && channel != "alpha") {
      Fail(ImageErrorKind::kInvalid, "invalid BMP: the " + channel + " channel mask is empty");
    }
    if (!IsContiguous(mask)) {
      Fail(ImageErrorKind::kInvalid,
           "invalid BMP: the " + channel + " channel mask has gaps between its bits");
    }
    if ((mask & ~pixel_bits) != 0) {
      Fail(ImageErrorKind::kInvalid, "invalid BMP: the " + channel + " channel mask reaches past " +
                                         std::to_string(BitsPerPixel(format)) + "-bit pixels");
    }
    if ((mask & seen) != 0) {
      Fail(ImageErrorKind::kInvalid,
           "invalid BMP: the " + channel + " channel mask overlaps another channel");
    }
    seen |= mask;
  }
}

// Where the colour table starts and how its entries are laid out.
struct PaletteLayout {
  std::uint64_t start = 0;
  std::uint64_t entry_bytes = 4;
};

std::vector<PaletteEntry> ReadPalette(std::span<const std::byte> file_start,
                                      std::uint64_t file_size, const Header& header,
                                      const PaletteLayout& layout) {
  const std::uint64_t bits = header.bit_count;
  std::uint64_t count = 0;
  const std::uint64_t room =
      header.pixel_offset > layout.start ? (header.pixel_offset - layout.start) : 0;
  if (header.colors_used != 0) {
    count = header.colors_used;
    if (layout.start + count * layout.entry_bytes > file_size) {
      Fail(ImageErrorKind::kTruncated,
           "truncated: BMP header says the palette has " + std::to_string(count) +
               " entries but the file holds only " + DescribeBytes(file_size));
    }
    if (count * layout.entry_bytes > room) {
      Fail(ImageErrorKind::kInvalid, "invalid BMP: the palette of " + std::to_string(count) +
                                         " entries runs into the pixel data at offset " +
                                         std::to_string(header.pixel_offset));
    }
  } else if (bits <= 8) {
    // A full table is implied; writers of short tables say so only through
    // the pixel offset (OS/2 1.x headers have no count field at all).
    count = std::min<std::uint64_t>(std::uint64_t{1} << bits, room / layout.entry_bytes);
  }
  count = std::min<std::uint64_t>(count, kMaxPaletteEntries);
  if (layout.start + count * layout.entry_bytes > file_start.size()) {
    // The checks above keep the table inside the file and kBmpStartBytes.
    throw std::logic_error("BMP palette read past the bytes given");
  }
  const std::span<const std::byte> file = file_start;

  std::vector<PaletteEntry> palette(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::uint64_t at = layout.start + i * layout.entry_bytes;
    palette[i].blue = std::to_integer<std::uint8_t>(file[static_cast<std::size_t>(at)]);
    palette[i].green = std::to_integer<std::uint8_t>(file[static_cast<std::size_t>(at + 1)]);
    palette[i].red = std::to_integer<std::uint8_t>(file[static_cast<std::size_t>(at + 2)]);
    if (layout.entry_bytes == 4) {
      palette[i].reserved = std::to_integer<std::uint8_t>(file[static_cast<std::size_t>(at + 3)]);
    }
  }
  return palette;
}

// Clears what lies past the last pixel of a row (padding bytes and the
// unused low bits of a partly used last byte), so that equal images compare
// equal whatever a writer left there.
void ClearRowTail(std::span<std::byte> row, const Bitmap& bitmap) {
  const std::size_t used = bitmap.row_bytes();
  std::fill(row.begin() + static_cast<std::ptrdiff_t>(used), row.end(), std::byte{0});
  const std::uint64_t bits = static_cast<std::uint64_t>(bitmap.width()) *
                             static_cast<std::uint64_t>(BitsPerPixel(bitmap.pixel_format()));
  const auto spare_bits = static_cast<unsigned>((8 - bits % 8) % 8);
  if (spare_bits != 0 && used != 0) {
    row[used - 1] &= std::byte{static_cast<unsigned char>(0xFFU << spare_bits)};
  }
}

// Rows between two looks at the stop token: a band of rows is copied in
// far less than a millisecond.
constexpr std::uint64_t kStopCheckRows = 64;

void ReadUncompressedRows(std::span<const std::byte> file, const Header& header, Bitmap& bitmap,
                          const StopToken& stop) {
  const std::uint64_t stride = bitmap.stride();
  const std::uint64_t rows = static_cast<std::uint64_t>(bitmap.height());
  const bool top_down = header.height < 0;
  for (std::uint64_t i = 0; i < rows; ++i) {
    if (i % kStopCheckRows == 0) stop.ThrowIfRequested();
    const std::uint64_t at = header.pixel_offset + i * stride;
    const auto y = static_cast<std::int32_t>(top_down ? i : rows - 1 - i);
    const std::span<std::byte> row = bitmap.row(y);
    std::memcpy(row.data(), file.data() + at, static_cast<std::size_t>(stride));
    ClearRowTail(row, bitmap);
  }
}

// Decodes BI_RLE8 / BI_RLE4 data into a zeroed bitmap of 8- or 4-bit
// indices. Pixels the stream skips (delta, early end of line or bitmap)
// stay index 0. Any code that would write outside the image is refused.
void ReadRleRows(std::span<const std::byte> file, const Header& header, Bitmap& bitmap,
                 const StopToken& stop) {
  const bool four_bit = bitmap.pixel_format() == PixelFormat::k4Bit;
  const std::uint64_t width = static_cast<std::uint64_t>(bitmap.width());
  const std::uint64_t height = static_cast<std::uint64_t>(bitmap.height());
  std::uint64_t pos = header.pixel_offset;
  const std::uint64_t end = file.size();
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // counted from the bottom row, as stored

  const auto byte_at = [&](std::uint64_t at) {
    return std::to_integer<unsigned>(file[static_cast<std::size_t>(at)]);
  };
  const auto put = [&](std::uint64_t column, unsigned index) {
    const std::span<std::byte> row = bitmap.row(static_cast<std::int32_t>(height - 1 - y));
    if (four_bit) {
      std::byte& target = row[static_cast<std::size_t>(column / 2)];
      const unsigned shift = column % 2 == 0 ? 4U : 0U;
      target |= std::byte{static_cast<unsigned char>((index & 0x0FU) << shift)};
    } else {
      row[static_cast<std::size_t>(column)] = std::byte{static_cast<unsigned char>(index)};
    }
  };
  const auto check_room = [&](std::uint64_t count) {
    if (y >= height) {
      Fail(ImageErrorKind::kInvalid, "invalid BMP: RLE data runs past the last row");
    }
    if (count > width - x) {
      Fail(ImageErrorKind::kInvalid,
           "invalid BMP: an RLE run goes past the end of row " + std::to_string(height - 1 - y));
    }
  };

  for (;;) {
    if (end - pos < 2) {
      // Tolerate a missing end-of-bitmap code once every row is complete.
      if (y >= height || (y + 1 == height && x == width)) {
        return;
      }
      Fail(ImageErrorKind::kTruncated, "truncated: BMP file ends inside its RLE data, at row " +
                                           std::to_string(height - 1 - y));
    }
    const unsigned count = byte_at(pos);
    const unsigned value = byte_at(pos + 1);
    pos += 2;
    if (count > 0) {
      check_room(count);
      for (unsigned i = 0; i < count; ++i) {
        const unsigned index = four_bit ? (i % 2 == 0 ? value >> 4U : value & 0x0FU) : value;
        put(x + i, index);
      }
      x += count;
      continue;
    }
    switch (value) {
      case 0:  // end of line
        if (y >= height) {
          Fail(ImageErrorKind::kInvalid, "invalid BMP: RLE data runs past the last row");
        }
        x = 0;
        ++y;
        if (y % kStopCheckRows == 0) stop.ThrowIfRequested();
        break;
      case 1:  // end of bitmap
        return;
      case 2: {  // delta: move right and up
        if (end - pos < 2) {
          Fail(ImageErrorKind::kTruncated, "truncated: BMP file ends inside an RLE delta code");
        }
        const std::uint64_t dx = byte_at(pos);
        const std::uint64_t dy = byte_at(pos + 1);
        pos += 2;
        if (dx > width - x || dy > height - y || (dy == height - y && dx != 0)) {
          Fail(ImageErrorKind::kInvalid, "invalid BMP: an RLE delta moves outside the image");
        }
        x += dx;
        y += dy;
        break;
      }
      default: {  // absolute run of `value` literal pixels, padded to 16 bits
        const std::uint64_t bytes = four_bit ? (value + 1U) / 2U : value;
        const std::uint64_t padded = (bytes + 1) / 2 * 2;
        if (end - pos < padded) {
          Fail(ImageErrorKind::kTruncated, "truncated: BMP file ends inside an RLE literal run");
        }
        check_room(value);
        for (unsigned i = 0; i < value; ++i) {
          const unsigned packed = byte_at(pos + (four_bit ? i / 2 : i));
          const unsigned index = four_bit ? (i % 2 == 0 ? packed >> 4U : packed & 0x0FU) : packed;
          put(x + i, index);
        }
        x += value;
        pos += padded;
        break;
      }
    }
  }
}

void WriteU16(std::vector<std::byte>& out, std::uint32_t value) {
  byte_order::AppendLe(out, value, 2);
}

void WriteU32(std::vector<std::byte>& out, std::uint32_t value) {
  byte_order::AppendLe(out, value, 4);
}

// Whether the encoder writes BI_BITFIELDS masks: whenever a 16- or 32-bit
// image has masks set, even ones equal to the format's default, so that
// decoding gives the bitmap back unchanged. Other formats have no masks.
bool WritesBitFields(const Bitmap& bitmap) {
  const int bits = BitsPerPixel(bitmap.pixel_format());
  return (bits == 16 || bits == 32) && bitmap.masks() != ChannelMasks{};
}

// A 40-byte header has no room for an alpha mask, so an image with one gets
// the 108-byte V4 header instead, which every BMP reader knows.
bool WritesV4Header(const Bitmap& bitmap) {
  return WritesBitFields(bitmap) && bitmap.masks().alpha != 0;
}

struct EncodedLayout {
  std::uint32_t info_bytes = 0;
  std::uint32_t header_bytes = 0;  // everything before the rows
  std::uint32_t image_bytes = 0;
  std::uint32_t file_bytes = 0;
};

// The layout of the file for an image like `description` (its rows not
// looked at) that is `height` rows high.
EncodedLayout PlanEncoding(const Bitmap& description, std::int32_t height) {
  if (description.width() <= 0 || height <= 0) {
    Fail(ImageErrorKind::kInvalid, "invalid: cannot write an empty bitmap (" +
                                       std::to_string(description.width()) + " x " +
                                       std::to_string(height) + " pixels) as BMP");
  }
  const PixelFormat format = description.pixel_format();
  if (format != PixelFormat::k1Bit && format != PixelFormat::k4Bit &&
      format != PixelFormat::k8Bit && format != PixelFormat::k16Bit &&
      format != PixelFormat::k24Bit && format != PixelFormat::k32Bit) {
    Fail(ImageErrorKind::kUnsupported,
         "BMP has no pixel format for " + DescribeFormat(format, description.masks()) + " images");
  }
  if (WritesBitFields(description)) {
    CheckMasks(description.masks(), format);
  }
  const bool v4 = WritesV4Header(description);
  const std::uint64_t info_bytes = v4 ? kV4InfoHeaderBytes : kInfoHeaderBytes;
  // Masks follow a 40-byte header; the V4 header holds them itself.
  const std::uint64_t mask_bytes = WritesBitFields(description) && !v4 ? 12 : 0;
  const std::uint64_t header_bytes =
      kFileHeaderBytes + info_bytes + mask_bytes + 4 * std::uint64_t{description.palette().size()};
  const std::uint64_t image_bytes =
      PaddedRowBytes(format, description.width()) * static_cast<std::uint64_t>(height);
  const std::uint64_t file_bytes = header_bytes + image_bytes;
  if (file_bytes > std::numeric_limits<std::uint32_t>::max()) {
    Fail(ImageErrorKind::kTooLarge, TooLargeForBmp(description.width(), height, file_bytes));
  }
  return {static_cast<std::uint32_t>(info_bytes), static_cast<std::uint32_t>(header_bytes),
          static_cast<std::uint32_t>(image_bytes), static_cast<std::uint32_t>(file_bytes)};
}

// RLE data can describe far more pixels than the file holds, so the rows
// it decodes into are bounded by their padded bytes, which is what they take
// in memory.
void CheckRleSize(const Header& header, PixelFormat format) {
  const std::uint64_t height =
      static_cast<std::uint64_t>(header.height < 0 ? -header.height : header.height);
  const std::uint64_t stride = PaddedRowBytes(format, header.width);
  if (height > kMaxRleBytes / stride) {
    Fail(ImageErrorKind::kTooLarge,
         "too large: BMP header says " + std::to_string(header.width) + " x " +
             std::to_string(height) + " pixels, whose rows take " +
             DescribeLarger(stride * height, kMaxRleBytes).first + ", more than the " +
             DescribeBytes(kMaxRleBytes) + " this program decodes from RLE data");
  }
}

// The headers read and checked as far as they go without the rest of the
// file: ReadBmpLayout stops here and DecodeBmp goes on from here, so a file
// both refuse is refused with the same message.
struct CheckedHeader {
  Header header;
  Compression compression = Compression::kNone;
  PixelFormat format;
};

CheckedHeader ReadCheckedHeader(std::span<const std::byte> file, const DecodeOptions& options) {
  CheckedHeader checked;
  checked.header = ReadHeader(file, options);
  checked.compression = ReadCompression(checked.header);
  checked.format = ReadPixelFormat(checked.header, checked.compression);
  CheckGeometry(checked.header, checked.compression);
  if (checked.compression == Compression::kRle8 || checked.compression == Compression::kRle4) {
    CheckRleSize(checked.header, checked.format);
  }
  return checked;
}

// Bytes at the start of a file that hold everything the decoder reads
// before the rows: the longest headers (their masks within) and then a full
// palette. A 40-byte header's masks follow it but end before 14 + 124.
constexpr std::size_t kBmpStartBytes = kBmpHeadersBytes + 4 * kMaxPaletteEntries;

// What the decoder reads and checks before the rows, from the file's first
// bytes alone, so that the whole decoder and the row reader refuse the same
// files with the same messages.
struct DecodePlan {
  Header header;
  Compression compression = Compression::kNone;
  Bitmap description;  // format, width, palette, masks and resolution; no rows
  std::int32_t height = 0;
};

// `file_start` holds the first min(file_size, kBmpStartBytes) bytes of a
// file of `file_size` bytes (or more of them).
DecodePlan PlanDecoding(std::span<const std::byte> file_start, std::uint64_t file_size,
                        const DecodeOptions& options) {
  const auto [header, compression, format] = ReadCheckedHeader(file_start, options);

  // Masks: inside headers of 52 bytes and more, otherwise right after the
  // 40-byte header (three, or four for BI_ALPHABITFIELDS).
  ChannelMasks masks;
  std::uint64_t tables_start = kFileHeaderBytes + header.info_size;
  if (compression == Compression::kBitFields) {
    const bool with_alpha = header.compression_code == kBiAlphaBitFields;
    const std::uint64_t masks_at = kFileHeaderBytes + 40;
    if (header.info_size == 40) {
      const std::uint64_t mask_bytes = with_alpha ? 16 : 12;
      if (tables_start + mask_bytes > file_size) {
        Fail(ImageErrorKind::kTruncated, "truncated: BMP file ends inside its channel masks");
      }
      tables_start += mask_bytes;
    }
    masks.red = ReadU32(file_start, masks_at);
    masks.green = ReadU32(file_start, masks_at + 4);
    masks.blue = ReadU32(file_start, masks_at + 8);
    if ((with_alpha && header.info_size == 40) || header.info_size >= 56) {
      masks.alpha = ReadU32(file_start, masks_at + 12);
    }
    CheckMasks(masks, format);
  }

  if (header.pixel_offset < tables_start) {
    Fail(ImageErrorKind::kInvalid,
         "invalid BMP: the pixel data offset " + std::to_string(header.pixel_offset) +
             " lies inside the headers, which end at " + std::to_string(tables_start));
  }
  if (header.pixel_offset > file_size) {
    Fail(ImageErrorKind::kTruncated, "truncated: BMP header puts the pixels at offset " +
                                         std::to_string(header.pixel_offset) +
                                         " but the file holds only " + DescribeBytes(file_size));
  }
  std::vector<PaletteEntry> palette = ReadPalette(
      file_start, file_size, header, PaletteLayout{tables_start, header.core_header ? 3U : 4U});

  const std::uint64_t width = static_cast<std::uint64_t>(header.width);
  const std::uint64_t height =
      static_cast<std::uint64_t>(header.height < 0 ? -header.height : header.height);
  const std::string size_text = std::to_string(width) + " x " + std::to_string(height);
  if (compression != Compression::kRle8 && compression != Compression::kRle4) {
    // Every row must be present before anything is allocated. Dividing
    // instead of multiplying keeps the check free of overflow.
    const std::uint64_t stride = PaddedRowBytes(format, header.width);
    if (height > (file_size - header.pixel_offset) / stride) {
      Fail(ImageErrorKind::kTruncated, "truncated: BMP header says " + size_text + " pixels at " +
                                           std::to_string(BitsPerPixel(format)) +
                                           (format == PixelFormat::k1Bit ? " bit" : " bits") +
                                           " per pixel but the file holds only " +
                                           DescribeBytes(file_size));
    }
  }
  // Size fields claiming more than the file holds mean a damaged file;
  // smaller values are ignored. Checked last: the checks above say more.
  if (header.file_size_field > file_size) {
    Fail(ImageErrorKind::kTruncated, "truncated: BMP header says the file is " +
                                         DescribeBytes(header.file_size_field) +
                                         " but it holds only " + DescribeBytes(file_size));
  }
  if (header.image_size_field > file_size) {
    Fail(ImageErrorKind::kTruncated,
         "truncated: BMP header says the pixel data is " + DescribeBytes(header.image_size_field) +
             " but the whole file holds only " + DescribeBytes(file_size));
  }

  DecodePlan plan;
  plan.header = header;
  plan.compression = compression;
  plan.description = Bitmap(format, static_cast<std::int32_t>(width), 0);
  plan.description.SetPalette(std::move(palette));
  plan.description.SetMasks(masks);
  plan.description.SetResolution(header.resolution);
  plan.height = static_cast<std::int32_t>(height);
  return plan;
}

bool IsRunLengthEncoded(Compression compression) {
  return compression == Compression::kRle8 || compression == Compression::kRle4;
}

}  // namespace

bool HasBmpSignature(std::span<const std::byte> file) noexcept {
  return file.size() >= 2 && file[0] == std::byte{'B'} && file[1] == std::byte{'M'};
}

BmpLayout ReadBmpLayout(std::span<const std::byte> file_start) {
  const auto [header, compression, format] = ReadCheckedHeader(file_start, DecodeOptions{});
  return {static_cast<std::int32_t>(header.width),
          static_cast<std::int32_t>(header.height < 0 ? -header.height : header.height), format,
          compression == Compression::kRle8 || compression == Compression::kRle4};
}

std::uint64_t SmallestBmpFileBytes(PixelFormat format, std::int64_t width, std::int64_t height) {
  return kFileHeaderBytes + kInfoHeaderBytes +
         PaddedRowBytes(format, width) * static_cast<std::uint64_t>(height);
}

void CheckBmpFileSize(PixelFormat format, std::int64_t width, std::int64_t height) {
  // The rows of a BMP file are laid out as the rows in memory.
  const std::uint64_t file_bytes = SmallestBmpFileBytes(format, width, height);
  if (file_bytes > kMaxBmpFileBytes) {
    Fail(ImageErrorKind::kTooLarge, TooLargeForBmp(width, height, file_bytes));
  }
}

Bitmap DecodeBmp(std::span<const std::byte> file, const DecodeOptions& options) {
  DecodePlan plan = PlanDecoding(file, file.size(), options);
  Bitmap bitmap = std::move(plan.description);
  bitmap.SetSize(bitmap.width(), plan.height);
  if (IsRunLengthEncoded(plan.compression)) {
    ReadRleRows(file, plan.header, bitmap, options.stop);
  } else {
    ReadUncompressedRows(file, plan.header, bitmap, options.stop);
  }
  return bitmap;
}

std::vector<std::byte> EncodeBmpHeaders(const Bitmap& bitmap) {
  return EncodeBmpHeaders(bitmap, bitmap.height());
}

std::vector<std::byte> EncodeBmpHeaders(const Bitmap& description, std::int32_t height) {
  const EncodedLayout layout = PlanEncoding(description, height);
  const bool bit_fields = WritesBitFields(description);
  std::vector<std::byte> out;
  out.reserve(layout.header_bytes);
  // BITMAPFILEHEADER
  out.push_back(std::byte{'B'});
  out.push_back(std::byte{'M'});
  WriteU32(out, layout.file_bytes);
  WriteU32(out, 0);  // two reserved 16-bit fields
  WriteU32(out, layout.header_bytes);
  // BITMAPINFOHEADER; a positive height means bottom-up rows.
  WriteU32(out, layout.info_bytes);
  WriteU32(out, static_cast<std::uint32_t>(description.width()));
  WriteU32(out, static_cast<std::uint32_t>(height));
  WriteU16(out, 1);  // planes
  WriteU16(out, static_cast<std::uint32_t>(BitsPerPixel(description.pixel_format())));
  WriteU32(out, bit_fields ? kBiBitFields : kBiRgb);
  WriteU32(out, layout.image_bytes);
  WriteU32(out, static_cast<std::uint32_t>(description.resolution().x_pixels_per_meter));
  WriteU32(out, static_cast<std::uint32_t>(description.resolution().y_pixels_per_meter));
  WriteU32(out, static_cast<std::uint32_t>(description.palette().size()));
  WriteU32(out, 0);  // colours important: all
  if (bit_fields) {
    WriteU32(out, description.masks().red);
    WriteU32(out, description.masks().green);
    WriteU32(out, description.masks().blue);
  }
  if (layout.info_bytes == kV4InfoHeaderBytes) {
    WriteU32(out, description.masks().alpha);
    WriteU32(out, kSrgbColorSpace);
    out.resize(out.size() + 36 + 12);  // CIE endpoints and gamma: unused with sRGB
  }
  for (const PaletteEntry& entry : description.palette()) {
    out.push_back(std::byte{entry.blue});
    out.push_back(std::byte{entry.green});
    out.push_back(std::byte{entry.red});
    out.push_back(std::byte{entry.reserved});
  }
  return out;
}

std::vector<std::byte> EncodeBmp(const Bitmap& bitmap) {
  std::vector<std::byte> out = EncodeBmpHeaders(bitmap);
  out.reserve(out.size() + bitmap.pixels().size());
  for (std::int32_t y = bitmap.height() - 1; y >= 0; --y) {
    const std::span<const std::byte> row = bitmap.row(y);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

void SaveBmp(const Bitmap& bitmap, const std::filesystem::path& path) {
  // The headers are checked before the file is made.
  static_cast<void>(EncodeBmpHeaders(bitmap));
  AtomicFileWriter writer(path);
  WriteBmp(bitmap, writer);
  writer.Commit();
}

void WriteBmp(const Bitmap& bitmap, AtomicFileWriter& writer) {
  const std::vector<std::byte> headers = EncodeBmpHeaders(bitmap);
  writer.Write(headers);
  // Rows go out bottom-up straight from the bitmap, up to 1024 in one
  // gathered write: few system calls, no copy.
  constexpr std::size_t kRowsPerWrite = 1024;
  std::vector<std::span<const std::byte>> rows;
  rows.reserve(kRowsPerWrite);
  for (std::int32_t y = bitmap.height() - 1; y >= 0; --y) {
    rows.push_back(bitmap.row(y));
    if (rows.size() == kRowsPerWrite || y == 0) {
      writer.WriteGathered(rows);
      rows.clear();
    }
  }
}

namespace {

void CheckBand(const Bitmap& band, const Bitmap& description, std::int32_t next_row,
               std::int32_t height, const char* what) {
  if (band.pixel_format() != description.pixel_format() || band.width() != description.width()) {
    throw std::logic_error(std::string(what) + ": a band of another pixel format or width");
  }
  if (band.height() > height - next_row) {
    throw std::logic_error(std::string(what) + ": a band of " + std::to_string(band.height()) +
                           " rows from row " + std::to_string(next_row) + " runs past the " +
                           std::to_string(height) + " rows of the image");
  }
}

// The rows of an uncompressed file, one read a band: a band's rows lie
// together in the file, in reverse order when the file is bottom-up.
class BmpRowReader final : public ImageRowReader {
 public:
  BmpRowReader(FileReader& file, DecodePlan plan, const StopToken& stop)
      : file_(file),
        pixel_offset_(plan.header.pixel_offset),
        order_(plan.header.height < 0 ? RowOrder::kTopDown : RowOrder::kBottomUp),
        description_(std::move(plan.description)),
        height_(plan.height),
        stop_(stop) {}

  [[nodiscard]] const Bitmap& description() const noexcept override { return description_; }
  [[nodiscard]] std::int32_t height() const noexcept override { return height_; }

  void ReadRows(Bitmap& band) override {
    CheckBand(band, description_, next_row_, height_, "BMP row reader");
    stop_.ThrowIfRequested();
    const std::int32_t rows = band.height();
    if (rows == 0) {
      return;
    }
    const std::uint64_t stride = band.stride();
    const std::int32_t first_stored =
        order_ == RowOrder::kTopDown ? next_row_ : height_ - next_row_ - rows;
    const std::span<std::byte> pixels = band.pixels();
    const std::size_t read =
        file_.ReadAt(pixel_offset_ + static_cast<std::uint64_t>(first_stored) * stride, pixels);
    if (read != pixels.size()) {
      // The file was long enough when it was opened and checked.
      Fail(ImageErrorKind::kTruncated,
           "truncated: BMP file became shorter while it was read: rows " +
               std::to_string(next_row_) + " to " + std::to_string(next_row_ + rows - 1) +
               " are no longer all there");
    }
    if (order_ == RowOrder::kBottomUp) {
      for (std::int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        const std::span<std::byte> upper = band.row(top);
        std::swap_ranges(upper.begin(), upper.end(), band.row(bottom).begin());
      }
    }
    for (std::int32_t y = 0; y < rows; ++y) {
      ClearRowTail(band.row(y), band);
    }
    next_row_ += rows;
  }

  void Finish() override {
    if (next_row_ != height_) {
      throw std::logic_error("BMP row reader: finished after " + std::to_string(next_row_) +
                             " of " + std::to_string(height_) + " rows");
    }
  }

 private:
  enum class RowOrder : std::uint8_t { kTopDown, kBottomUp };

  FileReader& file_;
  std::uint64_t pixel_offset_;
  RowOrder order_;
  Bitmap description_;
  std::int32_t height_;
  StopToken stop_;
  std::int32_t next_row_ = 0;
};

// Bytes of rows turned into file order before one write: a band's rows
// go out in a few large writes without a copy of the whole band.
constexpr auto kWriteBufferBytes = static_cast<std::size_t>(kBmpRowWriterBytes);

// Writes each band where its rows go in the bottom-up file: one range, the
// band's last row first.
class BmpRowWriter final : public ImageRowWriter {
 public:
  BmpRowWriter(const Bitmap& description, std::int32_t height, AtomicFileWriter& writer)
      : writer_(writer),
        description_(description.pixel_format(), description.width(), 0),
        height_(height) {
    const std::vector<std::byte> headers = EncodeBmpHeaders(description, height);
    header_bytes_ = headers.size();
    stride_ = description_.stride();
    writer_.WriteAt(0, headers);
  }

  void WriteRows(const Bitmap& band) override {
    CheckBand(band, description_, next_row_, height_, "BMP row writer");
    const std::int32_t rows = band.height();
    const std::size_t rows_per_write =
        std::max<std::size_t>(1, kWriteBufferBytes / std::max<std::size_t>(1, stride_));
    // Rows are written from the band's bottom up, so each write continues
    // the previous one in the file.
    std::int32_t y = rows - 1;
    while (y >= 0) {
      const auto count = static_cast<std::int32_t>(
          std::min<std::size_t>(rows_per_write, static_cast<std::size_t>(y) + 1));
      const std::uint64_t stored = static_cast<std::uint64_t>(height_ - 1 - (next_row_ + y));
      const std::uint64_t at = header_bytes_ + stored * stride_;
      if (count == 1) {
        writer_.WriteAt(at, band.row(y));
      } else {
        buffer_.resize(static_cast<std::size_t>(count) * stride_);
        for (std::int32_t i = 0; i < count; ++i) {
          const std::span<const std::byte> row = band.row(y - i);
          std::copy(
              row.begin(), row.end(),
              buffer_.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(i) * stride_));
        }
        writer_.WriteAt(at, buffer_);
      }
      y -= count;
    }
    next_row_ += rows;
  }

  void Finish() override {
    if (next_row_ != height_) {
      throw std::logic_error("BMP row writer: finished after " + std::to_string(next_row_) +
                             " of " + std::to_string(height_) + " rows");
    }
  }

 private:
  AtomicFileWriter& writer_;
  Bitmap description_;  // pixel format and width, to check bands against
  std::int32_t height_;
  std::uint64_t header_bytes_ = 0;
  std::size_t stride_ = 0;
  std::int32_t next_row_ = 0;
  std::vector<std::byte> buffer_;
};

}  // namespace

bool BmpRowsInOrder(FileReader& file, const ImageLayout& /*layout*/) {
  const std::vector<std::byte> headers = file.ReadStart(kBmpHeadersBytes);
  try {
    return !ReadBmpLayout(headers).run_length_encoded;
  } catch (const ImageError&) {
    // Headers that no longer read (the file changed since its layout was
    // read): the whole decoder says what is wrong with them.
    return false;
  }
}

std::unique_ptr<ImageRowReader> ReadBmpRows(FileReader& file, const ImageLayout& /*layout*/,
                                            const DecodeOptions& options) {
  const std::vector<std::byte> start = file.ReadStart(
      static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kBmpStartBytes)));
  // A start shorter than asked for means the file is now that short.
  const std::uint64_t file_size = start.size() < kBmpStartBytes ? start.size() : file.size();
  DecodePlan plan = PlanDecoding(start, file_size, options);
  if (IsRunLengthEncoded(plan.compression)) {
    throw std::logic_error("BMP row reader: run-length encoded rows are not stored in order");
  }
  return std::make_unique<BmpRowReader>(file, std::move(plan), options.stop);
}

std::unique_ptr<ImageRowWriter> WriteBmpRows(const Bitmap& description, std::int32_t height,
                                             AtomicFileWriter& writer) {
  return std::make_unique<BmpRowWriter>(description, height, writer);
}

std::string TooLargeForBmp(std::int64_t width, std::int64_t height, std::uint64_t file_bytes) {
  // The limit is 4 GiB less one byte; a need of 4 GiB or more is shown with
  // the digits that make it more than 4 GiB, or as exactly 4 GiB.
  const std::uint64_t four_gib = kMaxBmpFileBytes + 1;
  const std::string needs = file_bytes > four_gib ? DescribeLarger(file_bytes, four_gib).first
                                                  : DescribeBytes(file_bytes);
  return "too large: a " + std::to_string(width) + " x " + std::to_string(height) +
         " pixel image needs " + needs + ", more than a BMP file can hold (4 GiB)";
}

}  // namespace swathmend
