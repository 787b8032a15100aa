#include "swathmend/bmp_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "bmp_test_support.h"
#include "expect_throw.h"
#include "noise_image.h"
#include "swathmend/file_io.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

using test::Bytes;
using test::FillNoise;
using test::GetU16;
using test::GetU32;
using test::PutU16;
using test::PutU32;

std::vector<std::byte> Raw(std::initializer_list<unsigned> values) {
  return Bytes().U8(values).Take();
}

std::span<const std::byte> RowOf(const Bitmap& bitmap, std::int32_t y) {
  return bitmap.row(y).first(bitmap.row_bytes());
}

std::vector<std::byte> RowBytes(const Bitmap& bitmap, std::int32_t y) {
  const auto row = RowOf(bitmap, y);
  return {row.begin(), row.end()};
}

// 3 x 2 pixels, 8-bit with a two-entry palette, rows bottom-up.
std::vector<std::byte> Pal8Fixture() {
  return Bytes()
      .Text("BM")        // bfType
      .U32(70)           // bfSize
      .U32(0)            // bfReserved1, bfReserved2
      .U32(62)           // bfOffBits: 14 + 40 + 2 * 4
      .U32(40)           // biSize
      .I32(3)            // biWidth
      .I32(2)            // biHeight: positive, so the bottom row comes first
      .U16(1)            // biPlanes
      .U16(8)            // biBitCount
      .U32(0)            // biCompression: BI_RGB
      .U32(8)            // biSizeImage: 2 rows of 4 bytes
      .I32(2835)         // biXPelsPerMeter
      .I32(1417)         // biYPelsPerMeter
      .U32(2)            // biClrUsed
      .U32(0)            // biClrImportant
      .U8({9, 8, 7, 0})  // palette[0]: blue, green, red, reserved
      .U8({1, 2, 3, 4})  // palette[1]
      .U8({0, 1, 0})     // bottom row
      .U8({0})           //   padding
      .U8({1, 1, 0})     // top row
      .U8({0})           //   padding
      .Take();
}

// Offsets of the info header fields patched below.
constexpr std::size_t kBfSize = 2;
constexpr std::size_t kBfOffBits = 10;
constexpr std::size_t kBiSize = 14;
constexpr std::size_t kBiWidth = 18;
constexpr std::size_t kBiHeight = 22;
constexpr std::size_t kBiPlanes = 26;
constexpr std::size_t kBiBitCount = 28;
constexpr std::size_t kBiCompression = 30;
constexpr std::size_t kBiSizeImage = 34;
constexpr std::size_t kBiXPelsPerMeter = 38;
constexpr std::size_t kBiClrUsed = 46;

// 5 x 3 pixels of RLE8 data: runs, a literal run, early ends of line, a
// delta and the end-of-bitmap code.
std::vector<std::byte> Rle8Fixture() {
  return Bytes()
      .Text("BM")              // bfType
      .U32(0)                  // bfSize: unknown
      .U32(0)                  // bfReserved1, bfReserved2
      .U32(62)                 // bfOffBits: 14 + 40 + 2 * 4
      .U32(40)                 // biSize
      .I32(5)                  // biWidth
      .I32(3)                  // biHeight
      .U16(1)                  // biPlanes
      .U16(8)                  // biBitCount
      .U32(1)                  // biCompression: BI_RLE8
      .U32(0)                  // biSizeImage: unknown
      .I32(0)                  // biXPelsPerMeter
      .I32(0)                  // biYPelsPerMeter
      .U32(2)                  // biClrUsed
      .U32(0)                  // biClrImportant
      .U32(0x000000)           // palette[0]
      .U32(0xFFFFFF)           // palette[1]
      .U8({3, 7})              // bottom row: three pixels of index 7
      .U8({0, 0})              //   end of line: the last two stay 0
      .U8({0, 3, 1, 2, 3, 0})  // middle row: literal run 1 2 3, padded to 16 bits
      .U8({0, 2, 1, 1})        //   delta: one right, one up, to column 4 of the top row
      .U8({1, 9})              // top row: one pixel of index 9
      .U8({0, 1})              // end of bitmap
      .Take();
}

// 5 x 2 pixels of RLE4 data: a run alternating two indices and an odd
// literal run.
std::vector<std::byte> Rle4Fixture() {
  return Bytes()
      .Text("BM")              // bfType
      .U32(0)                  // bfSize: unknown
      .U32(0)                  // bfReserved1, bfReserved2
      .U32(54)                 // bfOffBits: no palette
      .U32(40)                 // biSize
      .I32(5)                  // biWidth
      .I32(2)                  // biHeight
      .U16(1)                  // biPlanes
      .U16(4)                  // biBitCount
      .U32(2)                  // biCompression: BI_RLE4
      .U32(0)                  // biSizeImage: unknown
      .I32(0)                  // biXPelsPerMeter
      .I32(0)                  // biYPelsPerMeter
      .U32(0)                  // biClrUsed: 16 implied, none fit before the pixels
      .U32(0)                  // biClrImportant
      .U8({5, 0x12})           // bottom row: 1 2 1 2 1
      .U8({0, 0})              //   end of line
      .U8({0, 3, 0xAB, 0xC0})  // top row: literal run A B C, two bytes, already even
      .U8({0, 1})              // end of bitmap
      .Take();
}

// 2 x 1 pixels, 16-bit 5-6-5 with the masks after a 40-byte header.
std::vector<std::byte> BitFieldsFixture() {
  return Bytes()
      .Text("BM")   // bfType
      .U32(70)      // bfSize
      .U32(0)       // bfReserved1, bfReserved2
      .U32(66)      // bfOffBits: 14 + 40 + 3 * 4
      .U32(40)      // biSize
      .I32(2)       // biWidth
      .I32(1)       // biHeight
      .U16(1)       // biPlanes
      .U16(16)      // biBitCount
      .U32(3)       // biCompression: BI_BITFIELDS
      .U32(4)       // biSizeImage
      .I32(0)       // biXPelsPerMeter
      .I32(0)       // biYPelsPerMeter
      .U32(0)       // biClrUsed
      .U32(0)       // biClrImportant
      .U32(0xF800)  // red mask
      .U32(0x07E0)  // green mask
      .U32(0x001F)  // blue mask
      .U16(0xF800)  // pixel 0: pure red
      .U16(0x001F)  // pixel 1: pure blue
      .Take();
}

constexpr std::size_t kRedMask = 54;
constexpr std::size_t kGreenMask = 58;
constexpr std::size_t kBlueMask = 62;

// 2 x 2 pixels, 8-bit, OS/2 1.x core header with 3-byte palette entries;
// bfOffBits leaves room for two of the 256 implied entries.
std::vector<std::byte> Os2CoreFixture() {
  return Bytes()
      .Text("BM")        // bfType
      .U32(40)           // bfSize
      .U32(0)            // bfReserved1, bfReserved2
      .U32(32)           // bfOffBits: 14 + 12 + 2 * 3
      .U32(12)           // bcSize
      .U16(2)            // bcWidth
      .U16(2)            // bcHeight
      .U16(1)            // bcPlanes
      .U16(8)            // bcBitCount
      .U8({10, 20, 30})  // palette[0]: blue, green, red
      .U8({40, 50, 60})  // palette[1]
      .U8({0, 1, 0, 0})  // bottom row with padding
      .U8({1, 0, 0, 0})  // top row with padding
      .Take();
}

// An OS/2 2.x file with the 64-byte header and the given compression code.
std::vector<std::byte> Os2V2Fixture(std::uint32_t compression, std::uint16_t bit_count) {
  return Bytes()
      .Text("BM")        // bfType
      .U32(0)            // bfSize
      .U32(0)            // bfReserved1, bfReserved2
      .U32(78)           // bfOffBits: 14 + 64
      .U32(64)           // cbFix
      .I32(8)            // cx
      .I32(1)            // cy
      .U16(1)            // cPlanes
      .U16(bit_count)    // cBitCount
      .U32(compression)  // ulCompression: 3 Huffman 1D, 4 RLE24
      .U32(0)            // cbImage
      .Zeros(64 - 24)    // resolution, colours and OS/2 fields
      .Zeros(8)          // some data
      .Take();
}

struct Refusal {
  std::string what;
  std::vector<std::byte> file;
  ImageErrorKind kind;
  std::string message;
};

std::vector<std::byte> With32(std::vector<std::byte> file, std::size_t offset,
                              std::uint32_t value) {
  PutU32(file, offset, value);
  return file;
}

std::vector<std::byte> With16(std::vector<std::byte> file, std::size_t offset,
                              std::uint32_t value) {
  PutU16(file, offset, value);
  return file;
}

std::vector<std::byte> Cut(std::vector<std::byte> file, std::size_t size) {
  file.resize(size);
  return file;
}

std::vector<std::byte> WithRle(std::vector<std::byte> file, std::size_t offset,
                               std::initializer_list<unsigned> stream) {
  file.resize(offset);
  const auto bytes = Raw(stream);
  file.insert(file.end(), bytes.begin(), bytes.end());
  return file;
}

std::vector<Refusal> Refusals() {
  const auto pal8 = Pal8Fixture();
  const auto rle8 = Rle8Fixture();
  const auto rle4 = Rle4Fixture();
  const auto fields = BitFieldsFixture();
  using K = ImageErrorKind;
  return {
      {"empty file", {}, K::kNotThisFormat, "not a BMP file: it does not start with \"BM\""},
      {"wrong signature", With16(pal8, 0, 0x4142), K::kNotThisFormat,
       "not a BMP file: it does not start with \"BM\""},
      {"file header cut", Cut(pal8, 16), K::kTruncated,
       "truncated: BMP file ends inside its header after 16 bytes"},
      {"info header cut", Cut(pal8, 40), K::kTruncated,
       "truncated: BMP file ends inside its 40-byte info header after 40 bytes"},
      {"unknown header size", With32(pal8, kBiSize, 41), K::kNotThisFormat,
       "not a BMP header: unknown info header size 41"},
      {"zero width", With32(pal8, kBiWidth, 0), K::kInvalid,
       "invalid BMP: width 0 is not positive"},
      {"negative width", With32(pal8, kBiWidth, 0xFFFFFFFD), K::kInvalid,
       "invalid BMP: width -3 is not positive"},
      {"zero height", With32(pal8, kBiHeight, 0), K::kInvalid, "invalid BMP: height is 0"},
      {"two planes", With16(pal8, kBiPlanes, 2), K::kInvalid,
       "invalid BMP: 2 colour planes (must be 1)"},
      {"2-bit pixels", With16(pal8, kBiBitCount, 2), K::kUnsupported, "unsupported bit depth 2"},
      {"64-bit pixels", With16(pal8, kBiBitCount, 64), K::kUnsupported, "unsupported bit depth 64"},
      {"7-bit pixels", With16(pal8, kBiBitCount, 7), K::kInvalid, "invalid bit depth 7"},
      {"embedded JPEG", With32(With16(pal8, kBiBitCount, 0), kBiCompression, 4), K::kUnsupported,
       "unsupported compression: embedded JPEG"},
      {"embedded PNG", With32(With16(pal8, kBiBitCount, 0), kBiCompression, 5), K::kUnsupported,
       "unsupported compression: embedded PNG"},
      {"CMYK", With32(pal8, kBiCompression, 11), K::kUnsupported, "unsupported compression: CMYK"},
      {"unknown compression", With32(pal8, kBiCompression, 99), K::kUnsupported,
       "unsupported compression code 99"},
      {"OS/2 Huffman", Os2V2Fixture(3, 1), K::kUnsupported,
       "unsupported compression: OS/2 Huffman 1D"},
      {"OS/2 RLE24", Os2V2Fixture(4, 24), K::kUnsupported, "unsupported compression: OS/2 RLE24"},
      {"bit fields on 8-bit pixels", With32(pal8, kBiCompression, 3), K::kInvalid,
       "invalid BMP: bit-field compression with 8-bit pixels"},
      {"RLE8 on 4-bit pixels", With16(rle8, kBiBitCount, 4), K::kInvalid,
       "invalid BMP: RLE8 compression with 4-bit pixels"},
      {"palette past the end", With32(pal8, kBiClrUsed, 1000), K::kTruncated,
       "truncated: BMP header says the palette has 1000 entries but the file holds only 70 bytes"},
      {"palette into the pixels", With32(pal8, kBiClrUsed, 3), K::kInvalid,
       "invalid BMP: the palette of 3 entries runs into the pixel data at offset 62"},
      {"pixel offset inside the header", With32(pal8, kBfOffBits, 50), K::kInvalid,
       "invalid BMP: the pixel data offset 50 lies inside the headers, which end at 54"},
      {"pixel offset past the end", With32(pal8, kBfOffBits, 71), K::kTruncated,
       "truncated: BMP header puts the pixels at offset 71 but the file holds only 70 bytes"},
      {"last row cut", Cut(pal8, 69), K::kTruncated,
       "truncated: BMP header says 3 x 2 pixels at 8 bits per pixel but the file holds only 69 "
       "bytes"},
      {"height beyond the data", With32(pal8, kBiHeight, 0x7FFFFFFF), K::kTruncated,
       "truncated: BMP header says 3 x 2147483647 pixels at 8 bits per pixel but the file holds "
       "only 70 bytes"},
      {"byte count overflows 64 bits",
       With16(With32(With32(pal8, kBiWidth, 0x7FFFFFFF), kBiHeight, 0x7FFFFFFF), kBiBitCount, 32),
       K::kTruncated,
       "truncated: BMP header says 2147483647 x 2147483647 pixels at 32 bits per pixel but the "
       "file holds only 70 bytes"},
      {"height -2^31", With32(pal8, kBiHeight, 0x80000000), K::kTooLarge,
       "too large: BMP height -2147483648 is beyond what the program can hold"},
      {"file size field past the end", With32(pal8, kBfSize, 71), K::kTruncated,
       "truncated: BMP header says the file is 71 bytes but it holds only 70 bytes"},
      {"image size field past the end", With32(pal8, kBiSizeImage, 40000), K::kTruncated,
       "truncated: BMP header says the pixel data is 39 KiB but the whole file holds only 70 "
       "bytes"},
      {"implausible resolution", With32(pal8, kBiXPelsPerMeter, 30000000), K::kInvalid,
       "invalid BMP: implausible resolution of 30000000 x 1417 pixels per metre"},
      {"masks cut", Cut(fields, 60), K::kTruncated,
       "truncated: BMP file ends inside its channel masks"},
      {"mask with a gap", With32(fields, kRedMask, 0xF801), K::kInvalid,
       "invalid BMP: the red channel mask has gaps between its bits"},
      {"overlapping masks", With32(fields, kGreenMask, 0x0FE0), K::kInvalid,
       "invalid BMP: the green channel mask overlaps another channel"},
      {"empty mask", With32(fields, kBlueMask, 0), K::kInvalid,
       "invalid BMP: the blue channel mask is empty"},
      {"mask wider than the pixel", With32(fields, kBlueMask, 0x1F0000), K::kInvalid,
       "invalid BMP: the blue channel mask reaches past 16-bit pixels"},
      {"top-down RLE", With32(rle8, kBiHeight, 0xFFFFFFFD), K::kInvalid,
       "invalid BMP: RLE-compressed rows cannot be stored top-down"},
      {"RLE image too large", With32(With32(rle8, kBiWidth, 65536), kBiHeight, 4097), K::kTooLarge,
       "too large: BMP header says 65536 x 4097 pixels, whose rows take 256.1 MiB, more than the "
       "256 MiB "
       "this program decodes from RLE data"},
      // Few pixels, but each row is padded to 4 bytes: the memory counts.
      {"RLE rows too large once padded", With32(With32(rle8, kBiWidth, 1), kBiHeight, 1U << 27),
       K::kTooLarge,
       "too large: BMP header says 1 x 134217728 pixels, whose rows take 512 MiB, more than the "
       "256 MiB this "
       "program decodes from RLE data"},
      {"RLE8 run past the row", WithRle(rle8, 62, {6, 1}), K::kInvalid,
       "invalid BMP: an RLE run goes past the end of row 2"},
      {"RLE8 literal past the row", WithRle(rle8, 62, {2, 1, 0, 4, 1, 2, 3, 4}), K::kInvalid,
       "invalid BMP: an RLE run goes past the end of row 2"},
      {"RLE4 run past the row", WithRle(rle4, 54, {6, 0x12}), K::kInvalid,
       "invalid BMP: an RLE run goes past the end of row 1"},
      {"RLE delta past the right edge", WithRle(rle8, 62, {2, 1, 0, 2, 4, 0}), K::kInvalid,
       "invalid BMP: an RLE delta moves outside the image"},
      {"RLE delta past the top", WithRle(rle8, 62, {0, 2, 0, 4}), K::kInvalid,
       "invalid BMP: an RLE delta moves outside the image"},
      {"RLE rows past the top", WithRle(rle8, 62, {0, 0, 0, 0, 0, 0, 0, 0}), K::kInvalid,
       "invalid BMP: RLE data runs past the last row"},
      {"RLE pixels past the top", WithRle(rle8, 62, {0, 2, 0, 3, 1, 1}), K::kInvalid,
       "invalid BMP: RLE data runs past the last row"},
      {"RLE data without an end", WithRle(rle8, 62, {5, 1, 0, 0}), K::kTruncated,
       "truncated: BMP file ends inside its RLE data, at row 1"},
      {"RLE literal cut", WithRle(rle8, 62, {0, 4, 1, 2}), K::kTruncated,
       "truncated: BMP file ends inside an RLE literal run"},
      {"RLE delta cut", WithRle(rle8, 62, {0, 2, 1}), K::kTruncated,
       "truncated: BMP file ends inside an RLE delta code"},
  };
}

TEST(BmpDecoder, RefusesBrokenAndUnsupportedFilesWithAClearMessage) {
  for (const Refusal& refusal : Refusals()) {
    SCOPED_TRACE(refusal.what);
    const auto error = test::ExpectThrowMessage<ImageError>(
        [&] { static_cast<void>(DecodeBmp(refusal.file)); }, refusal.message);
    if (error) {
      EXPECT_EQ(error->kind(), refusal.kind);
    }
  }
}

// The headers alone are refused with DecodeBmp's message where they are the
// reason, and give the size and format DecodeBmp gives otherwise.
TEST(BmpDecoder, HeadersAloneGiveTheLayoutOrTheSameRefusal) {
  for (const Refusal& refusal : Refusals()) {
    SCOPED_TRACE(refusal.what);
    const std::span<const std::byte> file(refusal.file);
    try {
      static_cast<void>(ReadBmpLayout(file.first(std::min(file.size(), kBmpHeadersBytes))));
    } catch (const ImageError& error) {
      EXPECT_EQ(error.kind(), refusal.kind);
      EXPECT_EQ(std::string(error.what()), refusal.message);
    }
  }
  for (const PixelFormat format : {PixelFormat::k1Bit, PixelFormat::k8Bit, PixelFormat::k24Bit}) {
    const Bitmap bitmap(format, 47, 33);
    const std::vector<std::byte> file = EncodeBmp(bitmap);
    const BmpLayout layout = ReadBmpLayout(std::span(file).first(kBmpHeadersBytes));
    EXPECT_EQ(layout.width, 47);
    EXPECT_EQ(layout.height, 33);
    EXPECT_EQ(layout.format, format);
    EXPECT_FALSE(layout.run_length_encoded);
  }
}

// Every shorter prefix of a valid file is refused cleanly (under ASan this
// also shows that nothing reads past the end). RLE data may lack its final
// end-of-bitmap code once the last row is complete, so the RLE fixtures
// decode without their last two bytes.
TEST(BmpDecoder, RefusesEveryTruncationOfValidFiles) {
  const std::pair<std::vector<std::byte>, std::size_t> cases[] = {
      {Pal8Fixture(), 0},      {Rle8Fixture(), 2},    {Rle4Fixture(), 0},
      {BitFieldsFixture(), 0}, {Os2CoreFixture(), 0},
  };
  for (const auto& [file, optional_tail] : cases) {
    for (std::size_t size = 0; size < file.size() - optional_tail; ++size) {
      EXPECT_THROW(static_cast<void>(DecodeBmp(std::span(file).first(size))), ImageError)
          << "prefix of " << size << " of " << file.size() << " bytes";
    }
  }
}

TEST(BmpDecoder, ReadsAnUncompressedFileExactly) {
  const Bitmap bitmap = DecodeBmp(Pal8Fixture());
  EXPECT_EQ(bitmap.pixel_format(), PixelFormat::k8Bit);
  EXPECT_EQ(bitmap.width(), 3);
  EXPECT_EQ(bitmap.height(), 2);
  EXPECT_EQ(bitmap.palette(), (std::vector<PaletteEntry>{{9, 8, 7, 0}, {1, 2, 3, 4}}));
  EXPECT_EQ(bitmap.resolution(), (Resolution{2835, 1417}));
  EXPECT_EQ(bitmap.masks(), ChannelMasks{});
  EXPECT_EQ(RowBytes(bitmap, 0), Raw({1, 1, 0}));  // the file's last row is the top one
  EXPECT_EQ(RowBytes(bitmap, 1), Raw({0, 1, 0}));
}

TEST(BmpDecoder, TopDownRowsGiveTheSameBitmap) {
  auto top_down = Pal8Fixture();
  PutU32(top_down, kBiHeight, 0xFFFFFFFE);  // -2
  std::swap_ranges(top_down.begin() + 62, top_down.begin() + 66, top_down.begin() + 66);
  EXPECT_EQ(DecodeBmp(top_down), DecodeBmp(Pal8Fixture()));
}

TEST(BmpDecoder, HonoursAGapBeforeThePixels) {
  auto gapped = Pal8Fixture();
  gapped.insert(gapped.begin() + 62, 6, std::byte{0xEE});
  PutU32(gapped, kBfOffBits, 68);
  PutU32(gapped, kBfSize, 76);
  EXPECT_EQ(DecodeBmp(gapped), DecodeBmp(Pal8Fixture()));
}

TEST(BmpDecoder, IgnoresSizeFieldsThatUnderstateTheFile) {
  auto understated = Pal8Fixture();
  PutU32(understated, kBfSize, 26);
  PutU32(understated, kBiSizeImage, 1);
  EXPECT_EQ(DecodeBmp(understated), DecodeBmp(Pal8Fixture()));
}

TEST(BmpDecoder, ClearsRowPaddingAndBitsPastTheLastPixel) {
  auto noisy = Pal8Fixture();
  noisy[65] = std::byte{0xAB};  // padding of the bottom row
  noisy[69] = std::byte{0xCD};  // padding of the top row
  EXPECT_EQ(DecodeBmp(noisy), DecodeBmp(Pal8Fixture()));

  // 3 pixels of 4 bits: the low nibble of the second byte is not a pixel.
  auto four_bit = Pal8Fixture();
  PutU16(four_bit, kBiBitCount, 4);
  four_bit[62] = std::byte{0x12};
  four_bit[63] = std::byte{0x3F};
  const Bitmap bitmap = DecodeBmp(four_bit);
  EXPECT_EQ(RowBytes(bitmap, 1), Raw({0x12, 0x30}));
  EXPECT_EQ(bitmap.row(1)[2], std::byte{0});
}

TEST(BmpDecoder, KeepsIndicesBeyondAShortPalette) {
  auto file = Pal8Fixture();
  file[63] = std::byte{200};
  const Bitmap bitmap = DecodeBmp(file);
  EXPECT_EQ(bitmap.palette().size(), 2U);
  EXPECT_EQ(bitmap.row(1)[1], std::byte{200});
}

TEST(BmpDecoder, ImpliedPaletteLengthIsBoundedByThePixelOffset) {
  auto file = Pal8Fixture();
  PutU32(file, kBiClrUsed, 0);  // 256 implied, room for 2
  EXPECT_EQ(DecodeBmp(file).palette().size(), 2U);
}

TEST(BmpDecoder, KeepsTheFirst256OfALongerPalette) {
  Bytes bytes;
  bytes
      .Text("BM")         // bfType
      .U32(0)             // bfSize
      .U32(0)             // bfReserved1, bfReserved2
      .U32(54 + 300 * 4)  // bfOffBits
      .U32(40)            // biSize
      .I32(1)             // biWidth
      .I32(1)             // biHeight
      .U16(1)             // biPlanes
      .U16(8)             // biBitCount
      .U32(0)             // biCompression
      .U32(0)             // biSizeImage
      .I32(0)             // biXPelsPerMeter
      .I32(0)             // biYPelsPerMeter
      .U32(300)           // biClrUsed: more than 8 bits can index
      .U32(0);            // biClrImportant
  for (std::uint32_t i = 0; i < 300; ++i) {
    bytes.U32(i);  // palette[i]
  }
  bytes.U8({255, 0, 0, 0});  // the one pixel, padded
  const Bitmap bitmap = DecodeBmp(bytes.Take());
  ASSERT_EQ(bitmap.palette().size(), 256U);
  EXPECT_EQ(bitmap.palette()[255], (PaletteEntry{255, 0, 0, 0}));
}

TEST(BmpDecoder, ReadsOs2CoreHeadersWithThreeBytePaletteEntries) {
  const Bitmap bitmap = DecodeBmp(Os2CoreFixture());
  EXPECT_EQ(bitmap.pixel_format(), PixelFormat::k8Bit);
  EXPECT_EQ(bitmap.width(), 2);
  EXPECT_EQ(bitmap.height(), 2);
  EXPECT_EQ(bitmap.palette(), (std::vector<PaletteEntry>{{10, 20, 30, 0}, {40, 50, 60, 0}}));
  EXPECT_EQ(RowBytes(bitmap, 0), Raw({1, 0}));
  EXPECT_EQ(RowBytes(bitmap, 1), Raw({0, 1}));
}

TEST(BmpDecoder, DecodesRle8WithUnsetPixelsAtIndexZero) {
  const Bitmap bitmap = DecodeBmp(Rle8Fixture());
  EXPECT_EQ(bitmap.pixel_format(), PixelFormat::k8Bit);
  EXPECT_EQ(RowBytes(bitmap, 0), Raw({0, 0, 0, 0, 9}));
  EXPECT_EQ(RowBytes(bitmap, 1), Raw({1, 2, 3, 0, 0}));
  EXPECT_EQ(RowBytes(bitmap, 2), Raw({7, 7, 7, 0, 0}));
}

TEST(BmpDecoder, DecodesRle4RunsAndOddLiteralRuns) {
  const Bitmap bitmap = DecodeBmp(Rle4Fixture());
  EXPECT_EQ(bitmap.pixel_format(), PixelFormat::k4Bit);
  EXPECT_TRUE(bitmap.palette().empty());
  EXPECT_EQ(RowBytes(bitmap, 0), Raw({0xAB, 0xC0, 0x00}));
  EXPECT_EQ(RowBytes(bitmap, 1), Raw({0x12, 0x12, 0x10}));
}

TEST(BmpDecoder, AcceptsRleDataWhoseEndCodeIsMissingAfterTheLastRow) {
  // Every row written and closed, then the data stops.
  const auto file = WithRle(Rle8Fixture(), 62, {5, 1, 0, 0, 5, 2, 0, 0, 5, 3});
  const Bitmap bitmap = DecodeBmp(file);
  EXPECT_EQ(RowBytes(bitmap, 0), Raw({3, 3, 3, 3, 3}));
  EXPECT_EQ(RowBytes(bitmap, 2), Raw({1, 1, 1, 1, 1}));
}

TEST(BmpDecoder, ReadsMasksAfterA40ByteHeader) {
  const Bitmap bitmap = DecodeBmp(BitFieldsFixture());
  EXPECT_EQ(bitmap.pixel_format(), PixelFormat::k16Bit);
  EXPECT_EQ(bitmap.masks(), (ChannelMasks{0xF800, 0x07E0, 0x001F, 0}));
  EXPECT_EQ(RowBytes(bitmap, 0), Raw({0x00, 0xF8, 0x1F, 0x00}));
}

TEST(BmpDecoder, ReadsMasksInsideLongerHeaders) {
  struct Case {
    std::uint32_t header_size;
    std::uint32_t compression;
    ChannelMasks expected;
  };
  const Case cases[] = {
      {52, 3, {0xFF0000, 0xFF00, 0xFF, 0}},  // 52 bytes: no alpha mask
      {56, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {124, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
      {124, 0, {}},  // BI_RGB: the masks in the header mean nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header_size);
    Bytes bytes;
    bytes
        .Text("BM")               // bfType
        .U32(0)                   // bfSize
        .U32(0)                   // bfReserved1, bfReserved2
        .U32(14 + c.header_size)  // bfOffBits
        .U32(c.header_size)       // biSize
        .I32(1)                   // biWidth
        .I32(1)                   // biHeight
        .U16(1)                   // biPlanes
        .U16(32)                  // biBitCount
        .U32(c.compression)       // biCompression
        .U32(0)                   // biSizeImage
        .I32(0)                   // biXPelsPerMeter
        .I32(0)                   // biYPelsPerMeter
        .U32(0)                   // biClrUsed
        .U32(0)                   // biClrImportant
        .U32(0xFF0000)            // red mask
        .U32(0xFF00)              // green mask
        .U32(0xFF);               // blue mask
    if (c.header_size >= 56) {
      bytes
          .U32(0xFF000000)             // alpha mask
          .Zeros(c.header_size - 56);  // colour space fields
    }
    bytes.U32(0xFF000000);  // the pixel, which a 52-byte header must not read as a mask
    EXPECT_EQ(DecodeBmp(bytes.Take()).masks(), c.expected);
  }
}

// The conversion decodes ignoring the image-size field, which writers often
// get wrong. Only headers of 40 bytes and more have it: in a 12-byte OS/2
// header bytes 34..37 are pixels (here), and they are read as ever.
TEST(BmpDecoder, IgnoresTheImageSizeFieldOnRequest) {
  constexpr DecodeOptions kIgnore{.ignore_image_size_field = true};
  for (const auto& fixture : {Pal8Fixture(), Os2V2Fixture(0, 8)}) {
    const auto overstated = With32(fixture, kBiSizeImage, 0x7FFFFFFF);
    EXPECT_THROW(static_cast<void>(DecodeBmp(overstated)), ImageError);
    EXPECT_EQ(DecodeBmp(overstated, kIgnore), DecodeBmp(fixture));
  }

  const auto os2_core = With32(Os2CoreFixture(), 34, 0x01000000);  // top row: 0, 1
  const Bitmap decoded = DecodeBmp(os2_core, kIgnore);
  EXPECT_EQ(decoded, DecodeBmp(os2_core));
  EXPECT_EQ(RowBytes(decoded, 0), Raw({0, 1}));
}

// Round trips: every format, odd sizes so that row padding shows.

std::vector<PaletteEntry> SomePalette(std::size_t count) {
  std::vector<PaletteEntry> palette;
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 37);
    palette.push_back({v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i),
                       static_cast<std::uint8_t>(i % 3)});
  }
  return palette;
}

struct Variant {
  const char* name;
  PixelFormat format;
  std::size_t palette_size;
  ChannelMasks masks;
  std::uint32_t expected_header_size;
  std::uint32_t expected_compression;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const Variant kVariants[] = {
    {"1-bit", PixelFormat::k1Bit, 2, {}, 40, 0},
    {"1-bit one entry", PixelFormat::k1Bit, 1, {}, 40, 0},
    {"4-bit", PixelFormat::k4Bit, 11, {}, 40, 0},
    {"8-bit", PixelFormat::k8Bit, 256, {}, 40, 0},
    {"8-bit short palette", PixelFormat::k8Bit, 7, {}, 40, 0},
    {"8-bit no palette", PixelFormat::k8Bit, 0, {}, 40, 0},
    {"16-bit 5-5-5", PixelFormat::k16Bit, 0, {}, 40, 0},
    {"16-bit 5-6-5", PixelFormat::k16Bit, 0, {0xF800, 0x07E0, 0x001F, 0}, 40, 3},
    {"16-bit default masks spelled out",
     PixelFormat::k16Bit,
     0,
     {0x7C00, 0x03E0, 0x001F, 0},
     40,
     3},
    {"16-bit 4-4-4-4", PixelFormat::k16Bit, 0, {0x0F00, 0x00F0, 0x000F, 0xF000}, 108, 3},
    {"24-bit", PixelFormat::k24Bit, 0, {}, 40, 0},
    {"24-bit with palette", PixelFormat::k24Bit, 5, {}, 40, 0},
    {"32-bit", PixelFormat::k32Bit, 0, {}, 40, 0},
    {"32-bit 10-10-10", PixelFormat::k32Bit, 0, {0x3FF00000, 0x000FFC00, 0x000003FF, 0}, 40, 3},
    {"32-bit with alpha",
     PixelFormat::k32Bit,
     0,
     {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
     108,
     3},
};

class BmpRoundTrip
    : public ::testing::TestWithParam<std::tuple<Variant, std::pair<std::int32_t, std::int32_t>>> {
};

TEST_P(BmpRoundTrip, DecodingTheEncodedFileGivesTheBitmapBack) {
  const auto& [variant, size] = GetParam();
  Bitmap bitmap(variant.format, size.first, size.second);
  bitmap.SetPalette(SomePalette(variant.palette_size));
  bitmap.SetMasks(variant.masks);
  bitmap.SetResolution({3780, -2});
  FillNoise(bitmap, static_cast<std::uint32_t>(size.first * 7 + size.second));

  // The exact layout of the headers is pinned by the fixtures of
  // WritesTheHeadersFieldByField; here the fields agree with one another
  // and with the variant.
  const std::vector<std::byte> file = EncodeBmp(bitmap);
  const std::vector<std::byte> headers = EncodeBmpHeaders(bitmap);
  const std::uint32_t image_bytes =
      static_cast<std::uint32_t>(bitmap.stride()) * static_cast<std::uint32_t>(size.second);
  ASSERT_EQ(file.size(), headers.size() + image_bytes);
  EXPECT_TRUE(std::equal(headers.begin(), headers.end(), file.begin()));
  EXPECT_EQ(GetU16(file, 0), 0x4D42U);  // "BM"
  EXPECT_EQ(GetU32(file, kBfSize), file.size());
  EXPECT_EQ(GetU32(file, kBfOffBits), headers.size());
  EXPECT_EQ(GetU32(file, kBiSize), variant.expected_header_size);
  EXPECT_EQ(GetU32(file, kBiHeight), static_cast<std::uint32_t>(size.second));  // bottom-up
  EXPECT_EQ(GetU32(file, kBiCompression), variant.expected_compression);
  EXPECT_EQ(GetU32(file, kBiSizeImage), image_bytes);
  EXPECT_EQ(GetU32(file, kBiClrUsed), variant.palette_size);
  // The bottom row is written first, right after the headers.
  const auto bottom = bitmap.row(size.second - 1);
  EXPECT_TRUE(std::equal(bottom.begin(), bottom.end(), file.begin() + std::ssize(headers)));

  EXPECT_EQ(DecodeBmp(file), bitmap);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, BmpRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kVariants),
                                            ::testing::Values(std::pair{1, 1}, std::pair{3, 2},
                                                              std::pair{47, 33})),
                         [](const auto& test_info) {
                           std::string name = std::string(std::get<0>(test_info.param).name) + "_" +
                                              std::to_string(std::get<1>(test_info.param).first) +
                                              "x" +
                                              std::to_string(std::get<1>(test_info.param).second);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) {
                               c = '_';
                             }
                           }
                           return name;
                         });

// The headers the encoder writes for three layouts: a palette after the
// 40-byte header, masks after it, and the V4 header that holds the masks.
TEST(BmpEncoder, WritesTheHeadersFieldByField) {
  Bitmap four_bit(PixelFormat::k4Bit, 5, 3);
  four_bit.SetPalette({{.blue = 1, .green = 2, .red = 3, .reserved = 4},
                       {.blue = 5, .green = 6, .red = 7, .reserved = 8},
                       {.blue = 9, .green = 10, .red = 11, .reserved = 12}});
  four_bit.SetResolution({3780, 2835});

  Bitmap rgb565(PixelFormat::k16Bit, 3, 1);
  rgb565.SetMasks({0xF800, 0x07E0, 0x001F, 0});

  Bitmap rgba(PixelFormat::k32Bit, 2, 2);
  rgba.SetMasks({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
  rgba.SetResolution({3780, -2});

  struct Case {
    const char* what;
    const Bitmap& bitmap;
    std::vector<std::byte> headers;
  };
  const Case cases[] = {
      {"4-bit with a palette", four_bit,
       Bytes()
           .Text("BM")           // bfType
           .U32(78)              // bfSize: 66 + 3 rows of 4 bytes
           .U32(0)               // bfReserved1, bfReserved2
           .U32(66)              // bfOffBits: 14 + 40 + 3 * 4
           .U32(40)              // biSize
           .I32(5)               // biWidth
           .I32(3)               // biHeight: positive, bottom-up
           .U16(1)               // biPlanes
           .U16(4)               // biBitCount
           .U32(0)               // biCompression: BI_RGB
           .U32(12)              // biSizeImage: 5 pixels of 4 bits padded to 4 bytes, 3 rows
           .I32(3780)            // biXPelsPerMeter
           .I32(2835)            // biYPelsPerMeter
           .U32(3)               // biClrUsed
           .U32(0)               // biClrImportant: all
           .U8({1, 2, 3, 4})     // palette[0]: blue, green, red, reserved
           .U8({5, 6, 7, 8})     // palette[1]
           .U8({9, 10, 11, 12})  // palette[2]
           .Take()},
      {"16-bit 5-6-5", rgb565,
       Bytes()
           .Text("BM")   // bfType
           .U32(74)      // bfSize: 66 + 1 row of 8 bytes
           .U32(0)       // bfReserved1, bfReserved2
           .U32(66)      // bfOffBits: 14 + 40 + 3 masks of 4 bytes
           .U32(40)      // biSize
           .I32(3)       // biWidth
           .I32(1)       // biHeight
           .U16(1)       // biPlanes
           .U16(16)      // biBitCount
           .U32(3)       // biCompression: BI_BITFIELDS
           .U32(8)       // biSizeImage: 6 bytes padded to 8
           .I32(0)       // biXPelsPerMeter
           .I32(0)       // biYPelsPerMeter
           .U32(0)       // biClrUsed
           .U32(0)       // biClrImportant
           .U32(0xF800)  // red mask
           .U32(0x07E0)  // green mask
           .U32(0x001F)  // blue mask
           .Take()},
      {"32-bit with alpha", rgba,
       Bytes()
           .Text("BM")       // bfType
           .U32(138)         // bfSize: 122 + 2 rows of 8 bytes
           .U32(0)           // bfReserved1, bfReserved2
           .U32(122)         // bfOffBits: 14 + 108
           .U32(108)         // bV4Size: the V4 header, which has room for an alpha mask
           .I32(2)           // bV4Width
           .I32(2)           // bV4Height
           .U16(1)           // bV4Planes
           .U16(32)          // bV4BitCount
           .U32(3)           // bV4V4Compression: BI_BITFIELDS
           .U32(16)          // bV4SizeImage
           .I32(3780)        // bV4XPelsPerMeter
           .I32(-2)          // bV4YPelsPerMeter: kept as it is
           .U32(0)           // bV4ClrUsed
           .U32(0)           // bV4ClrImportant
           .U32(0x00FF0000)  // bV4RedMask
           .U32(0x0000FF00)  // bV4GreenMask
           .U32(0x000000FF)  // bV4BlueMask
           .U32(0xFF000000)  // bV4AlphaMask
           .U32(0x73524742)  // bV4CSType: LCS_sRGB, the letters "sRGB"
           .Zeros(36)        // bV4Endpoints: unused with sRGB
           .Zeros(12)        // bV4GammaRed, bV4GammaGreen, bV4GammaBlue: unused with sRGB
           .Take()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EncodeBmpHeaders(c.bitmap), c.headers);
    const std::vector<std::byte> file = EncodeBmp(c.bitmap);
    ASSERT_GE(file.size(), c.headers.size());
    EXPECT_EQ(std::vector<std::byte>(file.begin(), file.begin() + std::ssize(c.headers)),
              c.headers);
  }
}

TEST(BmpEncoder, RefusesWhatNoBmpFileCanHold) {
  struct Case {
    const char* what;
    Bitmap bitmap;
    ImageErrorKind kind;
    const char* message;
  };
  Bitmap empty(PixelFormat::k8Bit, 0, 3);
  Bitmap overlapping(PixelFormat::k16Bit, 1, 1);
  overlapping.SetMasks({0xF800, 0x0FE0, 0x001F, 0});
  Bitmap alpha_only(PixelFormat::k32Bit, 1, 1);
  alpha_only.SetMasks({0, 0, 0, 0xFF000000});
  const Case cases[] = {
      {"no pixels", empty, ImageErrorKind::kInvalid,
       "invalid: cannot write an empty bitmap (0 x 3 pixels) as BMP"},
      {"overlapping masks", overlapping, ImageErrorKind::kInvalid,
       "invalid BMP: the green channel mask overlaps another channel"},
      {"an alpha mask alone", alpha_only, ImageErrorKind::kInvalid,
       "invalid BMP: the red channel mask is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto error = test::ExpectThrowMessage<ImageError>(
        [&] { static_cast<void>(EncodeBmp(c.bitmap)); }, c.message);
    if (error) {
      EXPECT_EQ(error->kind(), c.kind);
    }
  }
}

TEST(BmpEncoder, WritesNoMasksForFormatsWithoutThem) {
  Bitmap bitmap(PixelFormat::k24Bit, 2, 2);
  bitmap.SetMasks({0xFF0000, 0xFF00, 0xFF, 0});
  const auto file = EncodeBmp(bitmap);
  EXPECT_EQ(GetU32(file, kBiCompression), 0U);
  EXPECT_EQ(DecodeBmp(file).masks(), ChannelMasks{});
}

class SaveBmpTest : public ::testing::Test {
 protected:
  test::TempFolder folder_;
};

TEST_F(SaveBmpTest, WritesExactlyWhatEncodeBmpReturns) {
  // Tall enough that the rows go out in three gathered writes (of up to
  // 1,024 rows each); an odd width, so that each row has padding.
  Bitmap bitmap(PixelFormat::k24Bit, 101, 2100);
  bitmap.SetResolution({2835, 2835});
  FillNoise(bitmap, 5);
  const auto path = folder_ / "out.bmp";
  SaveBmp(bitmap, path);
  EXPECT_TRUE(std::ranges::equal(ReadFile(path), EncodeBmp(bitmap)));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

TEST_F(SaveBmpTest, AFailedSaveLeavesTheOldFileAndNoOther) {
  const auto path = folder_ / "out.bmp";
  WriteFileAtomically(path, Raw({1, 2, 3}));
  EXPECT_THROW(SaveBmp(Bitmap(PixelFormat::k8Bit, 0, 0), path), ImageError);
  EXPECT_THROW(SaveBmp(Bitmap(PixelFormat::k8Bit, 2, 2), folder_ / "missing" / "out.bmp"),
               FileError);
  EXPECT_TRUE(std::ranges::equal(ReadFile(path), Raw({1, 2, 3})));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

}  // namespace
}  // namespace swathmend
