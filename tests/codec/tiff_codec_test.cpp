// TIFF decoding and encoding, checked against GDAL on files written by
// GDAL, Pillow and tiffcp in every layout and compression the decoder reads
// (tiff_reference.py makes them at test time), and the refusals.
#include "swathmend/tiff_codec.h"
#include "tiff_reference_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/expect_throw.h"
#include "support/temp_folder.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::byte> Contents(const fs::path& path) {
  const ByteBuffer buffer = ReadFile(path);
  return {buffer.begin(), buffer.end()};
}

// The samples of a bitmap as the reference script dumps them: rows
// unpadded, one byte per sample below 8 bits.
std::vector<std::byte> Samples(const Bitmap& bitmap) {
  std::vector<std::byte> samples;
  const PixelFormat format = bitmap.pixel_format();
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    const auto row = bitmap.row(y);
    if (format.bits >= 8) {
      samples.insert(samples.end(), row.begin(),
                     row.begin() + static_cast<std::ptrdiff_t>(bitmap.row_bytes()));
      continue;
    }
    for (std::int32_t x = 0; x < bitmap.width(); ++x) {
      const auto bit = static_cast<std::size_t>(x) * format.bits;
      const auto byte = std::to_integer<unsigned>(row[bit / 8]);
      const unsigned shift = 8U - format.bits - bit % 8U;
      samples.push_back(
          std::byte(static_cast<std::uint8_t>((byte >> shift) & ((1U << format.bits) - 1U))));
    }
  }
  return samples;
}

// Samples of up to 8 bits turned upside down, as min-is-white stores them.
std::vector<std::byte> Inverted(std::vector<std::byte> samples, int bits) {
  const auto top = static_cast<std::uint8_t>((1U << bits) - 1U);
  for (std::byte& sample : samples) {
    sample = std::byte(static_cast<std::uint8_t>(top - std::to_integer<std::uint8_t>(sample)));
  }
  return samples;
}

// The fixtures, made once for the whole suite.
class TiffReference : public test::TiffReferenceFiles {
 protected:
  static std::vector<std::byte> Reference(const fs::path& prefix, int page) {
    return Contents(prefix.string() + "." + std::to_string(page) + ".raw");
  }
};

TEST_F(TiffReference, DecodesEveryLayoutAsGdalDoes) {
  ASSERT_GE(cases_.size(), 30U);
  for (const Case& entry : cases_) {
    SCOPED_TRACE(entry.name);
    const std::vector<std::byte> file = Contents(entry.file);
    EXPECT_TRUE(HasTiffSignature(file));
    std::vector<Bitmap> pages;
    ASSERT_NO_THROW(pages = DecodeTiffPages(file)) << entry.name;
    ASSERT_EQ(static_cast<int>(pages.size()), entry.pages);
    const TiffLayout layout = ReadTiffLayout(file);
    EXPECT_EQ(layout.width, pages[0].width());
    EXPECT_EQ(layout.height, pages[0].height());
    EXPECT_EQ(layout.format, pages[0].pixel_format());
    EXPECT_EQ(layout.pages, entry.pages);
    for (int page = 0; page < entry.pages; ++page) {
      // Byte for byte: float samples, NaN included, keep their bits.
      EXPECT_EQ(Samples(pages[static_cast<std::size_t>(page)]),
                Reference(folder_->path() / entry.name, page))
          << "page " << page;
    }
    EXPECT_EQ(DecodeTiff(file), pages[0]);
  }
}

TEST_F(TiffReference, GdalReadsOurOutputWithTheSameSamples) {
  std::string files;
  std::map<std::string, std::vector<Bitmap>> decoded;
  for (const Case& entry : cases_) {
    std::vector<Bitmap> pages = DecodeTiffPages(Contents(entry.file));
    const fs::path ours = folder_->path() / (entry.name + ".ours.tif");
    SaveTiff(pages, ours);
    // Our own decoder gives back exactly what was encoded, tags included.
    EXPECT_EQ(DecodeTiffPages(Contents(ours)), pages) << entry.name;
    files += " " + ours.string();
    decoded[entry.name] = std::move(pages);
  }
  Run("dump" + files);
  for (const Case& entry : cases_) {
    SCOPED_TRACE(entry.name);
    const fs::path ours = folder_->path() / (entry.name + ".ours.tif");
    for (int page = 0; page < entry.pages; ++page) {
      const Bitmap& bitmap = decoded[entry.name][static_cast<std::size_t>(page)];
      std::vector<std::byte> expected = Samples(bitmap);
      if (TiffInfoOf(bitmap.metadata()).polarity == GreyPolarity::kMinIsWhite) {
        // Written back min-is-white: GDAL gives the stored values.
        expected = Inverted(std::move(expected), bitmap.pixel_format().bits);
      }
      EXPECT_EQ(Reference(ours, page), expected) << "page " << page;
    }
  }
}

TEST_F(TiffReference, KeepsTagsAndGdalReadsThemBack) {
  const Bitmap bitmap = DecodeTiff(Contents(folder_->path() / "tagged.tif"));
  const ImageMetadata& metadata = bitmap.metadata();
  EXPECT_EQ(metadata.description, "pass 42");
  EXPECT_EQ(metadata.software, "writer 1.0");
  EXPECT_EQ(metadata.no_data, "65535");
  EXPECT_EQ(metadata.resolution, (Resolution{11811, 5906}));  // per inch as per metre
  const TiffInfo& info = TiffInfoOf(metadata);
  EXPECT_EQ(info.date_time, "2024:05:06 07:08:09");
  EXPECT_EQ(info.artist, "station");
  EXPECT_EQ(info.resolution, (TiffResolution{300, 150, 2}));
  ASSERT_TRUE(info.gdal_metadata.has_value());
  EXPECT_THAT(*info.gdal_metadata, HasSubstr("CHANNEL"));
  EXPECT_FALSE(info.xmp.empty());

  const fs::path ours = folder_->path() / "tagged.ours.tif";
  SaveTiff(bitmap, ours);
  const std::string tags = Run("tags " + ours.string());
  for (const char* line : {"TIFFTAG_IMAGEDESCRIPTION=pass 42\n", "TIFFTAG_SOFTWARE=writer 1.0\n",
                           "TIFFTAG_DATETIME=2024:05:06 07:08:09\n", "TIFFTAG_ARTIST=station\n",
                           "TIFFTAG_XRESOLUTION=300\n", "TIFFTAG_YRESOLUTION=150\n", "CHANNEL=4\n",
                           "NODATA=65535.0\n", "XMP=\"<x:xmpmeta"}) {
    EXPECT_THAT(tags, HasSubstr(line));
  }
}

TEST_F(TiffReference, KeepsGroundControlPointsAndMovesTheirColumns) {
  Bitmap bitmap = DecodeTiff(Contents(folder_->path() / "geo_gcps.tif"));
  const GroundControl& control = bitmap.metadata().ground_control;
  ASSERT_EQ(control.points.size(), 3U);
  EXPECT_EQ(control.points[1], (ControlPoint{20.5, 10.5, 11.0, 49.0, 0.0}));
  EXPECT_FALSE(control.key_directory.empty());

  // A map that doubles the width: source column c lands at 2c + 0.5 (centres).
  std::vector<float> map;
  for (int j = 0; j < 94; ++j) {
    map.push_back(static_cast<float>(j) / 2.0F - 0.25F);
  }
  GroundControl moved = control;
  MoveControlPoints(moved, map, bitmap.height());
  EXPECT_DOUBLE_EQ(moved.points[1].column, 41.0);  // centre 20 -> 40.5, edge +0.5
  EXPECT_DOUBLE_EQ(moved.points[1].line, 10.5);
  GroundControl turned = control;
  MoveControlPoints(turned, map, bitmap.height(), ControlPointTurn::kHalfway);
  EXPECT_DOUBLE_EQ(turned.points[1].column, 94.0 - 41.0);
  EXPECT_DOUBLE_EQ(turned.points[1].line, 33.0 - 10.5);

  // Written back, GDAL reads the moved points.
  bitmap.metadata().ground_control = moved;
  const fs::path ours = folder_->path() / "geo_gcps.ours.tif";
  SaveTiff(bitmap, ours);
  const std::string tags = Run("tags " + ours.string());
  EXPECT_THAT(tags, HasSubstr("GCPS=3\n"));
  EXPECT_THAT(tags, HasSubstr("GCP=41.0 10.5 11.0 49.0 0.0\n"));
}

TEST_F(TiffReference, RefusesWhatItCannotCorrect) {
  const struct {
    const char* file;
    const char* message;
  } kCases[] = {
      {"geo_map_grid.tif", "unsupported TIFF: already on a map grid; nothing to correct"},
      {"refuse_12bit.tif", "unsupported TIFF: 12-bit samples in page 1"},
      {"refuse_complex.tif", "unsupported TIFF: complex or untyped samples in page 1"},
      {"refuse_signed.tif", "unsupported TIFF: signed integer samples in page 1"},
  };
  for (const auto& entry : kCases) {
    const std::vector<std::byte> file = Contents(folder_->path() / entry.file);
    test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(file); }, entry.message);
    test::ExpectThrowMessage<ImageError>([&] { (void)ReadTiffLayout(file); }, entry.message);
  }
}

// What libtiff loses with no more than a warning is refused: JPEG strips
// damaged or cut short (libjpeg's corrupt-data warnings) and a tag libtiff
// ignores (more tie points than it reads), so that no output is partly
// made up or silently without its ground control points.
TEST_F(TiffReference, RefusesWhatLibtiffLosesWithAWarning) {
  for (const char* name : {"damaged_jpeg_data.tif", "jpeg_strip_count_short.tif"}) {
    SCOPED_TRACE(name);
    const std::vector<std::byte> file = Contents(folder_->path() / name);
    EXPECT_NO_THROW((void)ReadTiffLayout(file));
    test::ExpectThrowMessage<ImageError>(
        [&] { (void)DecodeTiff(file); },
        StartsWith("invalid TIFF: the image data of page 1 cannot be decoded (JPEGLib: "));
  }
  const std::vector<std::byte> tie_points = Contents(folder_->path() / "many_tie_points.tif");
  const std::string ignored =
      "invalid TIFF: page 1 has a tag libtiff could not read (TIFFFetchNormalTag: Incorrect "
      "count for \"GeoTiePoints\"; tag ignored)";
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(tie_points); }, ignored);
  test::ExpectThrowMessage<ImageError>([&] { (void)ReadTiffLayout(tie_points); }, ignored);
}

// `value`'s low `size` bytes appended, the least significant first.
void PutLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A little-endian classic TIFF of one page whose entries are given as
// (tag, type, count, value) with the value inline.
std::vector<std::byte> HandMadeTiff(const std::vector<std::array<std::uint32_t, 4>>& entries,
                                    std::size_t data_bytes) {
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const auto put16 = [&](std::uint32_t v) { PutLittleEndian(bytes, v, 2); };
  const auto put32 = [&](std::uint32_t v) { PutLittleEndian(bytes, v, 4); };
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [tag, type, count, value] : entries) {
    put16(tag);
    put16(type);
    put32(count);
    put32(value);  // SHORT values sit in the low bytes, little-endian
  }
  put32(0);  // no next page
  bytes.resize(bytes.size() + data_bytes, 0x55);
  std::vector<std::byte> file(bytes.size());
  std::memcpy(file.data(), bytes.data(), bytes.size());
  return file;
}

TEST(TiffCodec, RefusesHugeClaimsAndShortFilesBeforeReadingPixels) {
  constexpr std::uint32_t kShort = 3;
  constexpr std::uint32_t kLong = 4;
  // 100000 x 100000 8-bit grey in a file of about 2 KiB.
  const std::vector<std::byte> huge = HandMadeTiff({{256, kLong, 1, 100000},
                                                    {257, kLong, 1, 100000},
                                                    {258, kShort, 1, 8},
                                                    {259, kShort, 1, 8},  // Deflate
                                                    {262, kShort, 1, 1},
                                                    {273, kLong, 1, 100},
                                                    {277, kShort, 1, 1},
                                                    {278, kLong, 1, 100000},
                                                    {279, kLong, 1, 1900}},
                                                   1900);
  ASSERT_LT(huge.size(), 2100U);
  test::ExpectThrowMessage<ImageError>([&] { (void)ReadTiffLayout(huge); },
                                       StartsWith("too large: TIFF says 100000 x 100000 pixels"));
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(huge); }, StartsWith("too large"));

  // 16 x 16 uncompressed needs 256 bytes; the file holds 100 after the offset.
  const std::vector<std::byte> short_data = HandMadeTiff({{256, kLong, 1, 16},
                                                          {257, kLong, 1, 16},
                                                          {258, kShort, 1, 8},
                                                          {262, kShort, 1, 1},
                                                          {273, kLong, 1, 122},
                                                          {277, kShort, 1, 1},
                                                          {278, kLong, 1, 16},
                                                          {279, kLong, 1, 256}},
                                                         100);
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(short_data); },
                                       StartsWith("truncated: the TIFF file ends before the image "
                                                  "data of page 1 does"));

  // Our own file cut short: the directory, written last, is gone.
  Bitmap bitmap(PixelFormat{SampleKind::kGrey, 8}, 47, 33);
  const std::vector<std::byte> whole = EncodeTiff(bitmap);
  const std::span<const std::byte> cut = std::span(whole).first(whole.size() / 2);
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(cut); }, StartsWith("truncated: "));
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(std::span(whole).first(5)); },
                                       "truncated: the TIFF file ends inside its header");
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiff(std::span(whole).subspan(1)); },
                                       "not a TIFF file: wrong signature");
}

// Pages that share one strip table of a million entries: the survey stops
// once the strips of its pages so far pass its bound, long before the last
// of 500 pages.
TEST(TiffCodec, RefusesPagesSharingAHugeStripTableEarly) {
  constexpr std::uint32_t kStrips = 1U << 20;
  constexpr std::uint32_t kPages = 500;
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
  const auto put16 = [&](std::uint32_t v) { PutLittleEndian(bytes, v, 2); };
  const auto put32 = [&](std::uint32_t v) { PutLittleEndian(bytes, v, 4); };
  const auto set32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto data = static_cast<std::uint32_t>(bytes.size());
  put32(0);  // the one byte every strip holds, and padding
  const auto offsets = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t i = 0; i < kStrips; ++i) put32(data);
  const auto counts = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t i = 0; i < kStrips; ++i) put32(1);
  set32(4, static_cast<std::uint32_t>(bytes.size()));
  constexpr std::uint32_t kShort = 3;
  constexpr std::uint32_t kLong = 4;
  for (std::uint32_t page = 0; page < kPages; ++page) {
    const std::array<std::array<std::uint32_t, 4>, 9> entries = {{{256, kLong, 1, 1},
                                                                  {257, kLong, 1, kStrips},
                                                                  {258, kShort, 1, 8},
                                                                  {259, kShort, 1, 1},
                                                                  {262, kShort, 1, 1},
                                                                  {273, kLong, kStrips, offsets},
                                                                  {277, kShort, 1, 1},
                                                                  {278, kLong, 1, 1},
                                                                  {279, kLong, kStrips, counts}}};
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& [tag, type, count, value] : entries) {
      put16(tag);
      put16(type);
      put32(count);
      put32(value);
    }
    put32(page + 1 < kPages ? static_cast<std::uint32_t>(bytes.size()) + 4 : 0);
  }
  std::vector<std::byte> file(bytes.size());
  std::memcpy(file.data(), bytes.data(), bytes.size());
  const std::string refusal =
      "unsupported TIFF: more than 4194304 strips or tiles in its first 5 pages";
  test::ExpectThrowMessage<ImageError>([&] { (void)ReadTiffLayout(file); }, refusal);
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeTiffPages(file); }, refusal);
}

// A key libgeotiff finds wrong (a value past the end of its parameters)
// refuses the file in the refusal's own words, not in a line of its own on
// stderr.
TEST(TiffCodec, RefusesADamagedGeoKeyWithLibgeotiffsWordsInTheMessage) {
  Bitmap bitmap(PixelFormat{SampleKind::kGrey, 8}, 5, 3);
  GroundControl& control = bitmap.metadata().ground_control;
  control.points.push_back({0.5, 0.5, 10, 50, 0});
  // GTModelTypeGeoKey, then GeogSemiMajorAxisGeoKey at double 5 of 1.
  control.key_directory = {1, 1, 0, 2, 1024, 0, 1, 2, 2057, 34736, 1, 5};
  control.double_params = {6378137.0};
  const std::vector<std::byte> file = EncodeTiff(bitmap);
  testing::internal::CaptureStderr();
  test::ExpectThrowMessage<ImageError>(
      [&] { (void)DecodeTiff(file); },
      "invalid TIFF: the GeoTIFF key directory is damaged (Key GeogSemiMajorAxisGeoKey of type "
      "SHORT has offset=5 and count=1, but the GeoDoubleParams tag has only 1 values.)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TiffCodec, RoundTripsOddSizedLayoutsOfItsOwn) {
  for (const PixelFormat format :
       {PixelFormat{SampleKind::kGrey, 1}, PixelFormat{SampleKind::kGrey, 4},
        PixelFormat{SampleKind::kIndex, 2}, PixelFormat{SampleKind::kGreyAlpha, 16},
        PixelFormat{SampleKind::kRgb, 32, SampleType::kFloat}, PixelFormat::k24Bit}) {
    SCOPED_TRACE(DescribeFormat(format, {}));
    Bitmap bitmap(format, 47, 33);
    if (format.kind == SampleKind::kIndex) {
      bitmap.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}});
    }
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
      const auto row = bitmap.row(y).first(bitmap.row_bytes());
      for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = std::byte(static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y) * 13));
      }
    }
    const std::uint64_t used = static_cast<std::uint64_t>(BitsPerPixel(format)) * 47;
    if (used % 8 != 0) {
      for (std::int32_t y = 0; y < bitmap.height(); ++y) {
        bitmap.row(y)[used / 8] &= std::byte(static_cast<std::uint8_t>(0xFF00U >> (used % 8)));
      }
    }
    Bitmap decoded = DecodeTiff(EncodeTiff(bitmap));
    if (format == PixelFormat::k24Bit) {
      // BMP's blue, green, red rows come back as TIFF's red, green, blue.
      EXPECT_EQ(decoded.pixel_format(), (PixelFormat{SampleKind::kRgb, 8}));
      EXPECT_EQ(decoded.row(5)[0], bitmap.row(5)[2]);
      EXPECT_EQ(decoded.row(5)[2], bitmap.row(5)[0]);
      continue;
    }
    // The colour map the decoder keeps is the only new information.
    decoded.metadata().extras = bitmap.metadata().extras;
    EXPECT_EQ(decoded, bitmap);
  }
}

}  // namespace
}  // namespace swathmend
