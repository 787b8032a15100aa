// The PNG encoder's own image data: the filter chosen for each row, rows
// compressed in bands on several threads into one zlib stream, and files
// that other readers (pngcheck, when installed) accept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/png/png_filter.h"
#include "codec/png/png_image_data.h"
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

// The sums of the chosen filters, computed without writing their bytes,
// pick what summing every filtered row does, on vector-sized rows with
// tails and on every pixel size.
TEST(PngRowFilter, ChoosesAsSummingEveryFilteredRowDoes) {
  std::uint32_t state = 11;
  const auto next = [&state] {
    state = state * 1664525U + 1013904223U;
    return state >> 24;
  };
  constexpr png::FilterSet kNoneSubUp =
      FilterBit(RowFilter::kNone) | FilterBit(RowFilter::kSub) | FilterBit(RowFilter::kUp);
  int chosen[5] = {};
  for (const std::size_t bpp : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{6}}) {
    for (const std::size_t size : {std::size_t{5}, std::size_t{67}, std::size_t{4099}}) {
      for (int trial = 0; trial < 30; ++trial) {
        // Smooth along the row, across rows or neither, with some noise.
        const unsigned along = trial % 3 == 0 ? 1 : 0;
        const unsigned across = trial % 3 == 1 ? 1 : 0;
        std::vector<std::uint8_t> previous(size);
        std::vector<std::uint8_t> row(size);
        for (std::size_t i = 0; i < size; ++i) {
          previous[i] =
              static_cast<std::uint8_t>(i * along * 7 + next() % 4 + (1 - along) * next());
          row[i] = static_cast<std::uint8_t>(
              across != 0 ? previous[i] + next() % 3 : i * along * 7 + next() % (along ? 4 : 256));
        }
        for (const png::FilterSet allowed : {kNoneSubUp, png::kAllFilters}) {
          RowFilter expected = RowFilter::kNone;
          std::uint64_t best = UINT64_MAX;
          for (unsigned type = 0; type < 5; ++type) {
            const auto filter = static_cast<RowFilter>(type);
            if ((allowed & FilterBit(filter)) == 0) {
              continue;
            }
            std::vector<std::uint8_t> filtered(size);
            png::ApplyFilter(filter, previous, row, bpp, filtered.data());
            std::uint64_t sum = 0;
            for (const std::uint8_t byte : filtered) {
              sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(byte)));
            }
            if (sum < best) {
              best = sum;
              expected = filter;
            }
          }
          png::RowFilterChooser chooser;
          std::vector<std::uint8_t> out(size + 1);
          ASSERT_EQ(chooser.FilterRow(allowed, previous, row, bpp, out.data()), expected)
              << "bpp " << bpp << ", size " << size << ", trial " << trial;
          std::vector<std::uint8_t> filtered(size);
          png::ApplyFilter(expected, previous, row, bpp, filtered.data());
          EXPECT_TRUE(std::equal(filtered.begin(), filtered.end(), out.begin() + 1));
          ++chosen[static_cast<int>(expected)];
        }
      }
    }
  }
  // The rows made each of None, Sub and Up win somewhere.
  EXPECT_GT(chosen[0], 0);
  EXPECT_GT(chosen[1], 0);
  EXPECT_GT(chosen[2], 0);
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

// The level flags of the zlib stream's header (the second byte's top two
// bits): 0 for run lengths, 1 for the default strategy at level 4.
int ZlibLevelFlags(const std::vector<std::byte>& file) {
  constexpr std::array<std::byte, 4> kIdat = {std::byte{'I'}, std::byte{'D'}, std::byte{'A'},
                                              std::byte{'T'}};
  const auto idat = std::search(file.begin(), file.end(), kIdat.begin(), kIdat.end());
  EXPECT_LT(idat + 5, file.end());
  return std::to_integer<int>(*(idat + 5)) >> 6;
}

// Images of enough bands choose the strategy from a few of them: noise
// takes run lengths, a smooth scene the default; both decode to their
// samples.
TEST(PngEncoder, StrategyChosenFromTheContent) {
  Bitmap noise(PixelFormat{SampleKind::kGrey, 16}, 1601, 2101);
  Bitmap smooth(PixelFormat{SampleKind::kGrey, 16}, 1601, 2101);
  std::uint32_t state = 5;
  for (std::int32_t y = 0; y < noise.height(); ++y) {
    auto* noisy = reinterpret_cast<std::uint16_t*>(noise.row(y).data());
    auto* calm = reinterpret_cast<std::uint16_t*>(smooth.row(y).data());
    std::uint32_t walk = 30000;
    for (std::int32_t x = 0; x < noise.width(); ++x) {
      state = state * 1664525U + 1013904223U;
      walk += (state >> 22) % 601;
      walk -= 300;
      noisy[x] = static_cast<std::uint16_t>(walk);
      calm[x] = static_cast<std::uint16_t>(40 * x + (x * y) % 7000);
    }
  }
  const PngCompression chosen = DefaultPngCompression();
  ASSERT_EQ(chosen.strategy, kPngStrategyFromContent);
  const std::vector<std::byte> noise_file = EncodePng(noise);
  const std::vector<std::byte> smooth_file = EncodePng(smooth);
  EXPECT_EQ(ZlibLevelFlags(noise_file), 0);
  EXPECT_EQ(ZlibLevelFlags(smooth_file), 1);
  EXPECT_EQ(DecodePng(noise_file), noise);
  EXPECT_EQ(DecodePng(smooth_file), smooth);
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
