// PNG decoding and encoding on small hand-made images, and the layout
// changes between BMP and PNG.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/image_io.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;

// Fills every sample of every row with a pattern that differs by row,
// column and byte, palette indices included (kept below the palette size).
Bitmap Pattern(PixelFormat format, std::int32_t width, std::int32_t height) {
  Bitmap bitmap(format, width, height);
  if (format.kind == SampleKind::kIndex) {
    std::vector<PaletteEntry> palette;
    // One entry for each index the depth can hold, 16 at 4 bits. The multiplier 37 is odd, so i *
    // 37 taken modulo 256 gives no value twice, even over 256 entries: 6 gives 222 and 7 gives 259
    // - 256 = 3. A swapped or shifted entry therefore shows up.
    for (int i = 0; i < (1 << format.bits); ++i) {
      const auto v = static_cast<std::uint8_t>(i * 37);
      palette.push_back({v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i), 0});
    }
    bitmap.SetPalette(palette);
  }
  for (std::int32_t y = 0; y < height; ++y) {
    const auto row = bitmap.row(y).first(bitmap.row_bytes());
    for (std::size_t i = 0; i < row.size(); ++i) {
      // The sum wraps modulo 256 in the cast. Row 0 starts 5, 12, 19 and row 1 starts 18, 25, 32,
      // so neighbouring bytes and neighbouring rows differ.
      row[i] = std::byte{static_cast<unsigned char>(i * 7 + static_cast<std::size_t>(y) * 13 + 5)};
    }
    // The unused low bits of a partly filled last byte stay zero.
    const auto bits = static_cast<std::size_t>(width * BitsPerPixel(format));
    if (bits % 8 != 0) {
      // At 47 pixels of 1 bit, 47 % 8 = 7 bits of the last byte are used: 0xFF00 >> 7 is 0x1FE,
      // which the cast cuts to 0xFE, keeping the top seven. At 4 bits, 188 % 8 = 4 gives 0xF0.
      row.back() &= std::byte{static_cast<unsigned char>(0xFF00U >> (bits % 8))};
    }
  }
  return bitmap;
}

struct Layout {
  SampleKind kind;
  int bits;
};

// The fifteen pairs of colour type and bit depth that PNG allows. Depths below 8 exist only for
// grey and palette images, and a palette index has at most 8 bits.
const Layout kPngLayouts[] = {
    {SampleKind::kGrey, 1},       {SampleKind::kGrey, 2},  {SampleKind::kGrey, 4},
    {SampleKind::kGrey, 8},       {SampleKind::kGrey, 16}, {SampleKind::kRgb, 8},
    {SampleKind::kRgb, 16},       {SampleKind::kIndex, 1}, {SampleKind::kIndex, 2},
    {SampleKind::kIndex, 4},      {SampleKind::kIndex, 8}, {SampleKind::kGreyAlpha, 8},
    {SampleKind::kGreyAlpha, 16}, {SampleKind::kRgba, 8},  {SampleKind::kRgba, 16},
};

TEST(PngCodec, EveryColourTypeAndDepthRoundTripsOnAnOddSize) {
  for (const Layout& layout : kPngLayouts) {
    const PixelFormat format{layout.kind, static_cast<std::uint8_t>(layout.bits)};
    SCOPED_TRACE(DescribeFormat(format, {}));
    // A width of 47 ends each row inside a byte at 1, 2 and 4 bits per pixel (7, 6 and 4 bits
    // used), so the packing of partial bytes is tested too.
    const Bitmap original = Pattern(format, 47, 33);
    const std::vector<std::byte> encoded = EncodePng(original);
    EXPECT_EQ(DecodePng(encoded), original);
  }
}

TEST(PngCodec, SixteenBitSamplesAreNativeNumbersAndBigEndianInTheFile) {
  Bitmap bitmap(PixelFormat{SampleKind::kGrey, 16}, 1, 1);
  // The two bytes differ, so a missing or doubled byte swap changes the number.
  const std::uint16_t value = 0x1234;
  std::memcpy(bitmap.row(0).data(), &value, sizeof value);
  // Level 0 makes zlib store its input as it is, and without filtering the sample's bytes stay
  // unchanged, so they can be read straight from the file.
  const std::vector<std::byte> file = EncodePng(bitmap, {0, 8 /* no filter */, 0});
  // Signature (8), IHDR (25), then IDAT: length, type, a zlib stream whose
  // level-0 block holds the filter byte and the sample after its 2-byte
  // header and 5-byte stored-block header.
  std::size_t idat = 8 + 25;
  // An ASSERT, because the offsets below mean nothing unless IDAT directly follows IHDR. The 4
  // skips the chunk's length field.
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(file.data() + idat + 4), 4), "IDAT");
  // 33 + 8 + 2 + 5 + 1 = 49, the sample's high byte; the low byte is at 50.
  const std::size_t sample = idat + 8 + 2 + 5 + 1;
  EXPECT_EQ(std::to_integer<int>(file.at(sample)), 0x12);
  EXPECT_EQ(std::to_integer<int>(file.at(sample + 1)), 0x34);
  const Bitmap decoded = DecodePng(file);
  std::uint16_t read = 0;
  std::memcpy(&read, decoded.row(0).data(), sizeof read);
  EXPECT_EQ(read, 0x1234);
}

TEST(PngCodec, MetadataAncillaryChunksAndTransparencySurviveARoundTrip) {
  Bitmap bitmap = Pattern(PixelFormat{SampleKind::kRgb, 16}, 5, 3);
  ImageMetadata& metadata = bitmap.metadata();
  metadata.icc_profile = IccProfile{"scanner", std::vector<std::byte>(300, std::byte{7})};
  // The author's name is split after \x9f because a hex escape takes every hex digit that follows:
  // joined to it, the "e" would be read as part of the number.
  metadata.text = {{TextKind::kPlain, "Title", "NOAA 19 pass", "", "", false},
                   {TextKind::kCompressed, "Comment", std::string(500, 'x'), "", "", false},
                   {TextKind::kInternational, "Author",
                    "Stra\xc3\x9f"
                    "e",
                    "de", "Autor", true}};
  PngChunks chunks;
  chunks.transparent_sample = std::array<std::uint16_t, 3>{1, 2, 3};
  chunks.gamma = 45455;
  chunks.chromaticities =
      std::array<std::uint32_t, 8>{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
  chunks.physical_scale = PhysicalScale{3780, 3780, 1};
  SetPngChunks(metadata, chunks);
  bitmap.SetSignificantBits(SignificantBits{0, 10, 10, 10, 0});
  const Bitmap decoded = DecodePng(EncodePng(bitmap));
  EXPECT_EQ(decoded.metadata(), bitmap.metadata());
  EXPECT_EQ(PngChunksOf(decoded.metadata()), chunks);
  // The significant bits are set on the bitmap and not through its metadata, so they need a
  // comparison of their own.
  EXPECT_EQ(decoded.significant_bits(), bitmap.significant_bits());

  // sRGB (which excludes iCCP) and palette alpha on a palette image.
  Bitmap indexed = Pattern(PixelFormat{SampleKind::kIndex, 4}, 7, 2);
  PngChunks palette_chunks;
  palette_chunks.srgb_intent = 1;
  // Three alphas for a palette of 16: PNG lets the list be shorter than the palette, and the
  // remaining entries count as opaque.
  palette_chunks.palette_alpha = {0, 128, 255};
  SetPngChunks(indexed.metadata(), palette_chunks);
  EXPECT_EQ(DecodePng(EncodePng(indexed)), indexed);
}

// A valid 3 x 2 8-bit grey PNG, built here so that each fault below is one
// change to it.
std::vector<std::byte> SmallPng() {
  Bitmap bitmap = Pattern(PixelFormat{SampleKind::kGrey, 8}, 3, 2);
  return EncodePng(bitmap);
}

// Where IDAT starts: after the signature and the 25-byte IHDR chunk.
constexpr std::size_t IdatOffset(const std::vector<std::byte>& /*file*/) { return 8 + 25; }

// For refusals whose wording is not fixed here: the kind must match, and the message must merely
// say something.
void ExpectRefused(const std::vector<std::byte>& file, ImageErrorKind kind, const char* what) {
  SCOPED_TRACE(what);
  test::ExpectRefusal<ImageError>([&] { static_cast<void>(DecodePng(file)); }, kind,
                                  Not(IsEmpty()));
}

// `good` with the bytes at `at` replaced, IHDR's checksum made right again
// when `fix_header_crc` so that the header's values are judged.
std::vector<std::byte> Changed(std::vector<std::byte> file, std::size_t at,
                               std::vector<std::uint8_t> bytes, bool fix_header_crc = false) {
  // Overwrites in place without a bounds check, so at + bytes.size() must not exceed the file's
  // size. The length stays the same, so the offsets of later chunks still hold.
  for (std::size_t i = 0; i < bytes.size(); ++i) file[at + i] = std::byte{bytes[i]};
  if (fix_header_crc) {
    // A chunk's checksum covers its type and data but not its length field: for IHDR that is 4 +
    // 13 = 17 bytes from offset 12. It is stored right after them, at 12 + 17 = 29, highest byte
    // first.
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(file.data() + 12), 17));
    for (std::size_t i = 0; i < 4; ++i) {
      file[29 + i] = std::byte{static_cast<unsigned char>(crc >> (24 - 8 * i))};
    }
  }
  return file;
}

// `length` must not exceed the file's size, as the iterator would pass the end.
std::vector<std::byte> Cut(const std::vector<std::byte>& file, std::size_t length) {
  return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)};
}

TEST(PngCodec, RefusesDamagedFilesNamingTheFault) {
  const std::vector<std::byte> good = SmallPng();
  // The unchanged file has to decode, or the refusals below would prove nothing about their
  // faults.
  ASSERT_NO_THROW(static_cast<void>(DecodePng(good)));
  const std::string kChecksum = "invalid PNG: a chunk's checksum does not match its data";
  const std::string kEnds = "truncated: PNG file ends before its image data does";
  using K = ImageErrorKind;
  // Offsets count the 8-byte signature, then IHDR's 8 bytes of length and type: width is at 16,
  // bit depth at 24, checksum at 29. The two cases that alter header values repair the checksum,
  // or it would be reported instead. 0x40 at the start of IDAT's data is no valid zlib header,
  // since its low four bits must be 8 for deflate. IEND is 12 bytes long, so the last cut removes
  // exactly that chunk and must still count as truncated.
  const struct {
    const char* what;
    std::vector<std::byte> file;
    ImageErrorKind kind;
    std::string message;
  } kCases[] = {
      {"signature", Changed(good, 1, {'Q'}), K::kNotThisFormat, "not a PNG file: wrong signature"},
      {"IHDR checksum", Changed(good, 8 + 8 + 13, {0xFF}), K::kInvalid, kChecksum},
      {"IDAT data", Changed(good, IdatOffset(good) + 8, {0x40}), K::kInvalid,
       "invalid PNG: IDAT stream error"},
      {"bit depth 3", Changed(good, 8 + 8 + 8, {3}, true), K::kInvalid,
       "invalid PNG: invalid bit depth"},
      {"width 0", Changed(good, 16, {0, 0, 0, 0}, true), K::kInvalid,
       "invalid PNG: invalid image width"},
      {"cut inside the signature", Cut(good, 4), K::kNotThisFormat,
       "not a PNG file: wrong signature"},
      {"cut inside IHDR", Cut(good, 20), K::kTruncated, kEnds},
      {"cut inside IDAT", Cut(good, IdatOffset(good) + 10), K::kTruncated, kEnds},
      {"cut before IEND", Cut(good, good.size() - 12), K::kTruncated, kEnds},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::ExpectRefusal<ImageError>([&] { static_cast<void>(DecodePng(c.file)); }, c.kind,
                                    c.message);
    // The header reader, given what it reads, refuses damaged headers in
    // the same words.
    try {
      // The min keeps Cut within files shorter than the header size. Accepting the file is no
      // failure here, as the fault may lie beyond the headers, as in IDAT's data.
      static_cast<void>(ReadPngLayout(Cut(c.file, std::min(c.file.size(), kPngHeadersBytes))));
    } catch (const ImageError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST(PngCodec, RefusesImagesBeyondTheLimitBeforeAllocating) {
  const std::vector<std::byte> good = SmallPng();  // rows of 4 bytes, 2 rows
  // The limit is inclusive: 4 * 2 = 8 bytes pass at 8 and are refused at 7.
  EXPECT_NO_THROW(static_cast<void>(DecodePng(good, 8)));
  test::ExpectRefusal<ImageError>([&] { static_cast<void>(DecodePng(good, 7)); },
                                  ImageErrorKind::kTooLarge, ::testing::_);
  // A header claiming 2^31 - 1 x 2^31 - 1 pixels, checksum made right.
  std::vector<std::byte> huge = good;
  // Width is at offset 16 and height at 20, both big-endian, so 7F FF FF FF is 2^31 - 1, the
  // largest value PNG permits.
  for (const std::size_t field : {std::size_t{16}, std::size_t{20}}) {
    huge[field] = std::byte{0x7F};
    huge[field + 1] = huge[field + 2] = huge[field + 3] = std::byte{0xFF};
  }
  // With the old checksum the file would be refused as invalid, not as too large.
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17));
  for (int i = 0; i < 4; ++i) {
    huge[29 + static_cast<std::size_t>(i)] =
        std::byte{static_cast<unsigned char>(crc >> (24 - 8 * i))};
  }
  ExpectRefused(huge, ImageErrorKind::kTooLarge, "2^31 - 1 pixels square");
}

TEST(PngCodec, BmpLayoutsAreNotWrittenAsPng) {
  // Each encoder is given a layout that belongs to the other format, and must throw instead of
  // converting it.
  EXPECT_THROW(static_cast<void>(EncodePng(Bitmap(PixelFormat::k24Bit, 2, 2))), ImageError);
  EXPECT_THROW(static_cast<void>(EncodeBmp(Bitmap(PixelFormat{SampleKind::kGrey, 16}, 2, 2))),
               ImageError);
}

TEST(PngCodec, SaveIsAtomicAndReadableBack) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("png_save_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bitmap bitmap = Pattern(PixelFormat{SampleKind::kRgba, 16}, 47, 33);
  SavePng(bitmap, dir / "a.png");
  EXPECT_EQ(DecodePng(ReadFile(dir / "a.png")), bitmap);
  // The refused save must leave nothing under the target name.
  EXPECT_THROW(SavePng(Bitmap(PixelFormat::k24Bit, 1, 1), dir / "b.png"), ImageError);
  EXPECT_FALSE(fs::exists(dir / "b.png"));
  // Only a.png may remain, so a temporary file left behind by either the finished or the refused
  // save would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace swathmend
