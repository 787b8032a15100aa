// TIFF inputs from GDAL through the conversion, read back by GDAL: every
// page resampled as the program resamples GDAL's own reading of the input,
// ground control points moved with their scan positions, map grids and
// impossible sizes refused before the work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "run_program.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry.h"
#include "swathmend/number_text.h"
#include "swathmend/resample.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Contents(const fs::path& path) {
  const ByteBuffer bytes = ReadFile(path);
  return {bytes.begin(), bytes.end()};
}

class TiffConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(SWATHMEND_TIFF_PYTHON).empty()) {
      GTEST_SKIP() << "no Python with GDAL's bindings and numpy: no TIFF inputs";
    }
    map_ = BuildPositionMap(ConversionGeometry({}, kWidth), kWidth);
    // A control point on the first output pixel's centre: its source
    // position, as a pixel-is-area column.
    if (Run("make " + folder_.path().string() + " " + ShortestText(map_.front() + 0.5F)) == 77) {
      GTEST_SKIP() << "GDAL's bindings, numpy or tiffcp are missing";
    }
  }

  int Run(const std::string& arguments, std::string* output = nullptr) {
    const std::string command = test::Quoted(SWATHMEND_TIFF_PYTHON) + " " +
                                test::Quoted(SWATHMEND_TIFF_CONVERSION_SCRIPT) + " " + arguments;
    const test::RunResult run = test::RunShell(command, folder_.path());
    if (output != nullptr) *output = run.out;
    EXPECT_TRUE(run.status == 0 || run.status == 77) << command << "\n" << run.out << run.err;
    return run.status;
  }

  // GDAL's reading of `file`: the "size" line and after; page P's samples in
  // file.P.raw.
  std::string Dump(const fs::path& file) {
    std::string text;
    Run("dump " + file.string(), &text);
    return text;
  }

  static constexpr std::int32_t kWidth = 2048;
  test::TempFolder folder_;
  std::vector<float> map_;
};

TEST_F(TiffConversion, EveryPageIsCorrectedAsTheProgramResamplesGdalsReading) {
  const struct {
    const char* name;
    PixelFormat format;
    std::int32_t height;
    int pages;
  } kCases[] = {
      {"grey16", {SampleKind::kGrey, 16}, 7, 1},
      {"rgb", {SampleKind::kRgb, 8}, 5, 1},  // LZW
      {"float", {SampleKind::kGrey, 32, SampleType::kFloat}, 5, 1},
      {"pages", {SampleKind::kGrey, 8}, 4, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path input = folder_ / (std::string(c.name) + ".tif");
    NullObserver observer;
    const ConversionResult result = ConvertImageFile(input, observer);
    EXPECT_EQ(result.output, folder_ / (std::string(c.name) + "-corrected.tif"));
    EXPECT_EQ(result.output_format, ImageFormat::kTiff);
    EXPECT_EQ(Dump(input),
              "size 2048 " + std::to_string(c.height) + " " + std::to_string(c.pages) + "\n");
    EXPECT_EQ(Dump(result.output), "size " + std::to_string(map_.size()) + " " +
                                       std::to_string(c.height) + " " + std::to_string(c.pages) +
                                       "\n");
    for (int page = 0; page < c.pages; ++page) {
      const std::string suffix = "." + std::to_string(page) + ".raw";
      const std::vector<std::byte> source = Contents(input.string() + suffix);
      Bitmap expected(c.format, kWidth, c.height);
      ASSERT_EQ(source.size(), expected.row_bytes() * static_cast<std::size_t>(c.height));
      for (std::int32_t y = 0; y < c.height; ++y) {
        std::memcpy(expected.row(y).data(),
                    source.data() + static_cast<std::size_t>(y) * expected.row_bytes(),
                    expected.row_bytes());
      }
      NullObserver ignored;
      ResampleRows(expected, map_, ignored);
      const std::vector<std::byte> corrected = Contents(result.output.string() + suffix);
      ASSERT_EQ(corrected.size(), expected.row_bytes() * static_cast<std::size_t>(c.height));
      for (std::int32_t y = 0; y < c.height; ++y) {
        // Byte for byte: NaN (no data) must stay NaN where the resampling
        // gives it.
        EXPECT_EQ(std::memcmp(corrected.data() + static_cast<std::size_t>(y) * expected.row_bytes(),
                              expected.row(y).data(), expected.row_bytes()),
                  0)
            << "page " << page << " row " << y;
      }
    }
  }
}

TEST_F(TiffConversion, ControlPointsFollowTheirScanPositionsAndKeepTheirKeys) {
  const double width = static_cast<double>(map_.size());
  for (const bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "as recorded");
    ConversionOptions options;
    options.resample.flip = flip;
    NullObserver observer;
    const ConversionResult result = ConvertImageFile(folder_ / "gcp.tif", observer, options);
    std::istringstream lines(Dump(result.output));
    std::string word;
    std::vector<std::array<double, 4>> points;
    std::string srs;
    while (lines >> word) {
      if (word == "gcp") {
        std::array<double, 4> point{};
        lines >> point[0] >> point[1] >> point[2] >> point[3];
        points.push_back(point);
      } else if (word == "gcp_srs") {
        lines >> srs;
      } else {
        std::getline(lines, word);
      }
    }
    EXPECT_EQ(srs, "EPSG:4326");
    ASSERT_EQ(points.size(), 3U);
    // The raw centre stays at the output's centre; the point at the first
    // output pixel's source position lands on that pixel's centre.
    const double six_rows = 6;
    EXPECT_NEAR(points[0][0], width / 2, 1e-3);
    EXPECT_EQ(points[0][1], flip ? six_rows - 0.5 : 0.5);
    EXPECT_NEAR(points[1][0], flip ? width - 0.5 : 0.5, 1e-4);
    EXPECT_EQ(points[1][1], flip ? six_rows - 2.5 : 2.5);
    EXPECT_EQ(points[1][2], 5.0);  // the ground position is kept
    EXPECT_EQ(points[1][3], 46.0);
    // Columns keep their order across the swath (reversed when turned).
    EXPECT_TRUE(flip ? points[2][0] < points[0][0] : points[2][0] > points[0][0]);
  }
}

TEST_F(TiffConversion, RefusesMapGridsAndPagesAFormatCannotHold) {
  NullObserver observer;
  test::ExpectRefusal<ImageError>(
      [&] { static_cast<void>(ConvertImageFile(folder_ / "grid.tif", observer)); },
      ImageErrorKind::kNothingToCorrect,
      ::testing::HasSubstr("already on a map grid; nothing to correct"));
  EXPECT_FALSE(fs::exists(folder_ / "grid-corrected.tif"));

  ConversionOptions to_png;
  to_png.format = OutputFormat::kPng;
  const ImageInput pages(folder_ / "pages.tif");
  EXPECT_EQ(pages.layout().pages, 3);
  test::ExpectRefusal<ImageError>(
      [&] { static_cast<void>(EstimateConversion(pages.layout(), pages.file_size(), to_png)); },
      ImageErrorKind::kUnsupported, "3 pages; PNG holds one image: write TIFF");
  test::ExpectRefusal<ImageError>(
      [&] { static_cast<void>(ConvertImageFile(folder_ / "pages.tif", observer, to_png)); },
      ImageErrorKind::kUnsupported, "3 pages; PNG holds one image: write TIFF");
  test::ExpectRefusal<ImageError>(
      [&] { static_cast<void>(ConvertImageFile(folder_ / "float.tif", observer, to_png)); },
      ImageErrorKind::kUnsupported, "32-bit float samples; PNG holds integers: write TIFF");
  EXPECT_FALSE(fs::exists(folder_ / "pages-corrected.png"));
  EXPECT_FALSE(fs::exists(folder_ / "float-corrected.png"));
}

}  // namespace

// A classic little-endian TIFF whose one directory claims 100000 x 100000
// 8-bit grey pixels in a file of a few hundred bytes.
TEST(TiffHeaders, AnImpossibleSizeIsRefusedBeforeAnyPixelIsRead) {
  std::vector<std::byte> file;
  const auto put = [&file](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(std::byte(value >> (8 * i)));
  };
  put('I' | 'I' << 8, 2);
  put(42, 2);
  put(8, 4);  // the directory follows
  const std::uint16_t entries[][2] = {
      {256, 4},  // ImageWidth, LONG
      {257, 4},  // ImageLength, LONG
      {258, 3},  // BitsPerSample, SHORT
      {259, 3},  // Compression, SHORT: none
      {262, 3},  // PhotometricInterpretation, SHORT: min-is-black
      {273, 4},  // StripOffsets, LONG
      {277, 3},  // SamplesPerPixel, SHORT
      {278, 4},  // RowsPerStrip, LONG
      {279, 4},  // StripByteCounts, LONG
  };
  const std::uint32_t values[] = {100000, 100000, 8, 1, 1, 200, 1, 100000, 4000000000U};
  put(9, 2);
  for (std::size_t i = 0; i < 9; ++i) {
    put(entries[i][0], 2);
    put(entries[i][1], 2);
    put(1, 4);
    put(values[i], 4);
  }
  put(0, 4);  // no next directory
  file.resize(2048);
  test::TempFolder folder;
  const fs::path path = folder / "huge.tif";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  test::ExpectRefusal<ImageError>([&] { const ImageInput input(path); }, ImageErrorKind::kTooLarge,
                                  ::testing::HasSubstr("100000"));
}

}  // namespace swathmend
