// The PNG encoder's own image data: the filter chosen for each row, rows
// compressed in bands on several threads into one zlib stream, and files
// that other readers (pngcheck, when installed) accept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/png_filter.h"
#include "codec/png_image_data.h"
#include "corpus_folders.h"
#include "swathmend/file_io.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using png::FilterBit;
using png::RowFilter;

struct ChoiceCase {
  const char* name;
  std::vector<std::uint8_t> previous;
  std::vector<std::uint8_t> row;
  std::size_t pixel_bytes;
  png::FilterSet allowed;
  RowFilter expected;
};

TEST(PngRowFilter, ChoosesTheFilterWithTheSmallestResiduals) {
  const std::vector<std::uint8_t> ramp = {10, 20, 30, 40, 50, 60, 70, 80};
  const std::vector<std::uint8_t> zeros(8, 0);
  const ChoiceCase cases[] = {
      {"ramp along the row: Sub", zeros, ramp, 1, png::kAllFilters, RowFilter::kSub},
      {"same as the row above: Up", ramp, ramp, 1, png::kAllFilters, RowFilter::kUp},
      {"flat zeros: None wins the tie", zeros, zeros, 1, png::kAllFilters, RowFilter::kNone},
      // Average of left and above predicts a row halfway between both.
      {"halfway: Average",
       {0, 0, 0, 0, 0, 0, 0, 0},
       {100, 50, 25, 12, 6, 3, 1, 0},
       1,
       png::kAllFilters,
       RowFilter::kAverage},
      // Vertical stripes with Up left out: Sub misses every edge, Paeth
      // takes the byte above there.
      {"stripe: Paeth",
       {0, 0, 200, 200, 0, 0, 200, 200},
       {0, 0, 200, 200, 0, 0, 200, 200},
       2,
       FilterBit(RowFilter::kNone) | FilterBit(RowFilter::kSub) | FilterBit(RowFilter::kPaeth),
       RowFilter::kPaeth},
      {"only one allowed", zeros, ramp, 1, FilterBit(RowFilter::kUp), RowFilter::kUp},
  };
  png::RowFilterChooser chooser;
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> out(c.row.size() + 1);
    EXPECT_EQ(chooser.FilterRow(c.allowed, c.previous, c.row, c.pixel_bytes, out.data()),
              c.expected);
    EXPECT_EQ(out[0], static_cast<std::uint8_t>(c.expected));
  }
}

// Undoes one filter the way a decoder does, to check every filter on
// every pixel size against its definition.
std::vector<std::uint8_t> Unfilter(RowFilter filter, const std::vector<std::uint8_t>& previous,
                                   const std::vector<std::uint8_t>& filtered, std::size_t bpp) {
  std::vector<std::uint8_t> row(filtered.size());
  for (std::size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = previous[i];
    const int c = i >= bpp ? previous[i - bpp] : 0;
    int predictor = 0;
    switch (filter) {
      case RowFilter::kNone:
        break;
      case RowFilter::kSub:
        predictor = a;
        break;
      case RowFilter::kUp:
        predictor = b;
        break;
      case RowFilter::kAverage:
        predictor = (a + b) / 2;
        break;
      case RowFilter::kPaeth: {
        const int p = a + b - c;
        const int pa = std::abs(p - a);
        const int pb = std::abs(p - b);
        const int pc = std::abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
        break;
      }
    }
    row[i] = static_cast<std::uint8_t>(filtered[i] + predictor);
  }
  return row;
}

TEST(PngRowFilter, EveryFilterInvertsOnEveryPixelSize) {
  std::uint32_t state = 7;
  const auto next = [&state] {
    state = state * 1664525U + 1013904223U;
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (const unsigned bpp_value : {1U, 2U, 3U, 4U, 6U, 8U}) {
    const std::size_t bpp = bpp_value;
    // Odd lengths, shorter than one pixel too, leave a tail for vector loops.
    for (const std::size_t size : {std::size_t{1}, bpp, 37 * bpp, std::size_t{1001}}) {
      std::vector<std::uint8_t> previous(size);
      std::vector<std::uint8_t> row(size);
      std::generate(previous.begin(), previous.end(), next);
      std::generate(row.begin(), row.end(), next);
      for (const RowFilter filter : {RowFilter::kNone, RowFilter::kSub, RowFilter::kUp,
                                     RowFilter::kAverage, RowFilter::kPaeth}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp) + ", size " + std::to_string(size) + ", filter " +
                     std::to_string(static_cast<int>(filter)));
        std::vector<std::uint8_t> filtered(size);
        png::ApplyFilter(filter, previous, row, bpp, filtered.data());
        EXPECT_EQ(Unfilter(filter, previous, filtered, bpp), row);
      }
    }
  }
}

// A scene smooth along and across the rows, with noise, so that every
// filter wins somewhere; large enough for several bands.
Bitmap Scene(PixelFormat format, std::int32_t width, std::int32_t height) {
  Bitmap bitmap(format, width, height);
  if (format.kind == SampleKind::kIndex) {
    std::vector<PaletteEntry> palette(std::size_t{1} << format.bits);
    for (std::size_t i = 0; i < palette.size(); ++i) {
      palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i * 3), 7, 0};
    }
    bitmap.SetPalette(palette);
  }
  std::uint32_t state = 99;
  for (std::int32_t y = 0; y < height; ++y) {
    const auto row = bitmap.row(y).first(bitmap.row_bytes());
    for (std::size_t i = 0; i < row.size(); ++i) {
      state = state * 1664525U + 1013904223U;
      const std::size_t value = (i / 3) + static_cast<std::size_t>(y) * 2 + (state >> 30);
      row[i] = std::byte{static_cast<unsigned char>(value)};
    }
    const auto bits =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsPerPixel(format));
    if (bits % 8 != 0) {
      row.back() &= std::byte{static_cast<unsigned char>(0xFF00U >> (bits % 8))};
    }
  }
  return bitmap;
}

struct BandCase {
  PixelFormat format;
  std::int32_t width;
  std::int32_t height;
};

// Several bands each (a row longer than a band as well), so the segments,
// their dictionaries and the combined checksum are all exercised.
const BandCase kBandCases[] = {
    {{SampleKind::kGrey, 16}, 1361, 301}, {{SampleKind::kRgba, 16}, 20011, 5},
    {{SampleKind::kRgb, 8}, 1023, 333},   {{SampleKind::kGreyAlpha, 8}, 777, 700},
    {{SampleKind::kIndex, 8}, 1001, 613}, {{SampleKind::kGrey, 1}, 4099, 1500},
    {{SampleKind::kRgb, 16}, 3, 1},
};

TEST(PngEncoder, BandedImagesDecodeToTheirSamples) {
  for (const BandCase& c : kBandCases) {
    const PixelFormat format = c.format;
    SCOPED_TRACE(DescribeFormat(format, {}) + " " + std::to_string(c.width) + " x " +
                 std::to_string(c.height));
    const Bitmap bitmap = Scene(format, c.width, c.height);
    EXPECT_EQ(DecodePng(EncodePng(bitmap)), bitmap);
    // Every filter setting and zlib level gives the same samples.
    for (const PngCompression compression :
         {PngCompression{1, 8, 0}, PngCompression{3, 248, 1}, PngCompression{0, 32, 0}}) {
      EXPECT_EQ(DecodePng(EncodePng(bitmap, compression)), bitmap);
    }
  }
}

// Runs pngcheck on `file`; true when it reports no error.
bool PngcheckAccepts(const fs::path& file) {
  const std::string command = "pngcheck -q '" + file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool HavePngcheck() { return std::system("command -v pngcheck >/dev/null 2>&1") == 0; }

class PngcheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePngcheck()) {
      GTEST_SKIP() << "skipped: pngcheck is not installed (Debian package: pngcheck)";
    }
    dir_ = fs::temp_directory_path() / ("png_encoder_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(PngcheckTest, AcceptsBandedImagesAndTheRewrittenPngSuite) {
  for (const BandCase& c : kBandCases) {
    const fs::path file = dir_ / "banded.png";
    SavePng(Scene(c.format, c.width, c.height), file);
    EXPECT_TRUE(PngcheckAccepts(file)) << DescribeFormat(c.format, {});
  }
  const fs::path suite = test::PngSuiteFolder();
  if (!fs::is_directory(suite)) {
    return;  // the banded images alone
  }
  int written = 0;
  for (const auto& entry : fs::directory_iterator(suite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png" || name[0] == 'x') {
      continue;  // the corrupt files
    }
    const fs::path file = dir_ / name;
    SavePng(DecodePng(ReadFile(entry.path())), file);
    EXPECT_TRUE(PngcheckAccepts(file)) << name;
    ++written;
  }
  EXPECT_GT(written, 100);
}

}  // namespace
}  // namespace swathmend
