#include "swathmend/geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "expect_throw.h"
#include "geometry/geometry_test_support.h"
#include "geometry/position_map.h"
#include "noise_image.h"
#include "resample/gather_plan.h"
#include "resample/layout_reference.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

using test::FillNoise;
using test::GreyPalette;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::BuiltInMap;
using testing_support::OnEveryKernelTarget;
using testing_support::PlainReference;

class RecordingProgress : public ProgressSink {
 public:
  void SetMaximum(int maximum) override { maxima.push_back(maximum); }
  void SetPosition(int position) override { positions.push_back(position); }
  std::vector<int> maxima;
  std::vector<int> positions;
};

void SetRow(Bitmap& bitmap, std::int32_t r, const std::vector<int>& bytes) {
  const std::span<std::byte> row = bitmap.row(r);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    row[i] = static_cast<std::byte>(bytes[i]);
  }
}

std::vector<int> RowOf(const Bitmap& bitmap, std::int32_t r) {
  std::vector<int> bytes;
  for (const std::byte value : bitmap.row(r).first(bitmap.row_bytes())) {
    bytes.push_back(std::to_integer<int>(value));
  }
  return bytes;
}

TEST(SwathGeometry, BuiltInSetsHoldTheExactConstants) {
  struct Expected {
    double altitude;
    std::uint64_t angle_bits;
    double spacing;
  };
  const Expected expected[] = {
      {848.0, 0x3FEEF0F249056CFE, 1.1},
      {705.0, 0x3FEEB7C166FDFE3A, 0.5},
      {705.0, 0x3FEEB7C166FDFE3A, 0.25},
  };
  ASSERT_GE(kNamedGeometries.size(), 3U);
  for (std::size_t mode = 0; mode < 3; ++mode) {
    const SwathGeometry& geometry = BuiltInGeometry(static_cast<SwathMode>(mode));
    EXPECT_EQ(geometry.altitude_km, expected[mode].altitude) << mode;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(geometry.max_scan_angle_rad), expected[mode].angle_bits)
        << mode;
    EXPECT_EQ(geometry.sample_spacing_km, expected[mode].spacing) << mode;
  }
  EXPECT_THROW(static_cast<void>(BuiltInGeometry(static_cast<SwathMode>(kNamedGeometries.size()))),
               std::invalid_argument);
}

TEST(SwathGeometry, WidthSelectsSwathMode) {
  const std::pair<std::int32_t, int> cases[] = {
      {2708, 1}, {5416, 2},  {2048, 0}, {2707, 0}, {2709, 0},  {5415, 0},
      {5417, 0}, {10832, 0}, {0, 0},    {1, 0},    {-2708, 0},
  };
  for (const auto& [width, mode] : cases) {
    EXPECT_EQ(SelectSwathMode(width), static_cast<SwathMode>(mode)) << width;
  }
}

TEST(PositionMap, LengthDependsOnTheParameterSetOnly) {
  const std::pair<std::int32_t, std::size_t> cases[] = {
      {2048, 2722}, {2047, 2722},  {100, 2722},  {1, 2722},
      {0, 2722},    {12000, 2722}, {2708, 4662}, {5416, 9320},
  };
  for (const auto& [width, length] : cases) {
    EXPECT_EQ(BuiltInMap(width).size(), length) << width;
  }
}

TEST(PositionMap, EndsAndCentreEntries) {
  struct Case {
    std::int32_t width;
    std::size_t entry;
    double expected;  // to the three decimals worked out for these widths
  };
  const Case cases[] = {
      {2048, 0, 0.411},       {2048, 1360, 1022.814}, {2048, 1361, 1024.186},
      {2048, 2721, 2046.589}, {2047, 2719, 2046.122}, {2047, 2720, 2046.356},
      {2047, 2721, 2046.589}, {2708, 0, 0.305},       {2708, 4661, 2706.695},
      {5416, 0, 0.420},       {5416, 9319, 5414.580},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(BuiltInMap(c.width)[c.entry], c.expected, 0.0005)
        << "width " << c.width << ", entry " << c.entry;
  }
  // The first width whose map starts left of column 0.
  EXPECT_EQ(BuiltInMap(11490)[0], 0.0F);
  EXPECT_LT(BuiltInMap(11491)[0], 0.0F);
}

TEST(PositionMap, OddWidthGivesTheMapOfTheNextEvenWidth) {
  EXPECT_EQ(BuiltInMap(2047), BuiltInMap(2048));
  EXPECT_EQ(BuiltInMap(99), BuiltInMap(100));
}

TEST(PositionMap, IsSymmetricAndIncreasing) {
  for (const std::int32_t width : {2048, 2047, 100, 12000, 2708, 5416}) {
    SCOPED_TRACE(width);
    const std::vector<float> map = BuiltInMap(width);
    const std::int32_t half = (width + (width & 1)) / 2;
    const double centre = half - 0.5;
    // Both entries are rounded to float on their own: one unit in the last
    // place at 2 * centre bounds the difference.
    const double tolerance = 2 * centre * std::numeric_limits<float>::epsilon();
    for (std::size_t j = 0; j < map.size(); ++j) {
      ASSERT_NEAR(double{map[j]} + double{map[map.size() - 1 - j]}, 2 * centre, tolerance) << j;
      if (j > 0) {
        ASSERT_LT(map[j - 1], map[j]) << j;
      }
    }
  }
}

// Maps of different widths are the same curve scaled by half - 1.
TEST(PositionMap, ScalesWithTheHalfWidth) {
  const std::vector<float> reference = BuiltInMap(2048);
  for (const std::int32_t width : {100, 12000, 6}) {
    SCOPED_TRACE(width);
    const std::vector<float> map = BuiltInMap(width);
    ASSERT_EQ(map.size(), reference.size());
    const double half = width / 2.0;  // even widths
    // Each map is rounded to float twice (before and after the shift).
    const double tolerance = 2 * std::numeric_limits<float>::epsilon() * (1 + half / (half - 1));
    for (std::size_t j = 0; j < map.size(); ++j) {
      const double scaled = (map[j] - (half - 0.5)) / (half - 1);
      const double expected = (reference[j] - 1023.5) / 1023.0;
      ASSERT_NEAR(scaled, expected, tolerance) << j;
    }
  }
}

// Plain double precision in place of long double gives the same maps.
TEST(PositionMap, DoublePrecisionGivesTheSameMap) {
  for (const std::int32_t width : {2048, 2047, 2708, 5416, 100, 12000, 11491}) {
    const SwathGeometry& geometry = BuiltInGeometry(SelectSwathMode(width));
    EXPECT_EQ(detail::BuildPositionMapIn<double>(geometry, width),
              detail::BuildPositionMapIn<long double>(geometry, width))
        << width;
  }
}

TEST(PositionMap, RejectsUnusableGeometries) {
  const double hrpt_angle = BuiltInGeometry(SwathMode::kHrpt).max_scan_angle_rad;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    SwathGeometry geometry;
    const char* message = nullptr;
  };
  const Case cases[] = {
      {{0.0, hrpt_angle, 1.1}, "needs a positive altitude"},
      {{-848.0, hrpt_angle, 1.1}, "needs a positive altitude"},
      {{nan, hrpt_angle, 1.1}, "needs a positive altitude"},
      {{infinity, hrpt_angle, 1.1}, "needs a positive altitude"},
      {{848.0, 0.0, 1.1}, "needs a positive altitude"},
      {{848.0, hrpt_angle, 0.0}, "needs a positive altitude"},
      {{848.0, hrpt_angle, -1.1}, "needs a positive altitude"},
      {{848.0, std::numbers::pi / 2, 1.1}, "below pi/2"},
      {{848.0, 2.0, 1.1}, "below pi/2"},
      // The horizon is seen at 1.08 rad from 848 km.
      {{848.0, 1.2, 1.1}, "beyond the horizon"},
      {{848.0, hrpt_angle, 1e-4}, "more than 524288 samples per half row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(detail::DescribeGeometry(c.geometry));
    test::ExpectThrowMessage<std::invalid_argument>(
        [&] { static_cast<void>(BuildPositionMap(c.geometry, 2048)); }, HasSubstr(c.message));
  }
  EXPECT_THROW(static_cast<void>(BuildPositionMap(BuiltInGeometry(SwathMode::kHrpt), -1)),
               std::invalid_argument);
}

TEST(PositionMap, CustomGeometryWithBuiltInValuesGivesTheBuiltInMap) {
  const SwathGeometry custom{848.0, 55.4 * std::numbers::pi / 180.0, 1.1};
  EXPECT_EQ(BuildPositionMap(custom, 2048), BuiltInMap(2048));
  // A spacing wider than the swath still ends after its first sample.
  EXPECT_EQ(BuildPositionMap({848.0, 0.1, 500.0}, 2048).size(), 2U);
}

TEST(ColumnTables, TruncateInsideTheRowAndTakeTheEdgeSampleOutside) {
  const std::vector<float> map{0.41F, 1023.5F, 2047.3F, -0.25F,  0.0F,
                               5.0F,  -3.75F,  1e30F,   2046.0F, 2047.0F};
  const detail::ColumnTables tables = detail::BuildColumnTables(map, 2048);
  EXPECT_THAT(tables.index, ElementsAre(0, 1023, 2046, 0, 0, 5, 0, 2046, 2046, 2046));
  EXPECT_THAT(tables.fraction,
              ElementsAre(0.41F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F));
  // From the last sample on (2047 and beyond) the resampler copies it over.
  EXPECT_THAT(tables.last_sample, ElementsAre(2, 7, 9));
  EXPECT_EQ(tables.weight[1], std::int64_t{1} << 31);
  EXPECT_EQ(tables.weight[3], 0);

  const std::vector<float> not_finite{1.0F, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_THROW(static_cast<void>(detail::BuildColumnTables(not_finite, 2048)),
               std::invalid_argument);
  EXPECT_THROW(static_cast<void>(detail::BuildColumnTables(map, 1)), std::invalid_argument);
}

TEST(ColumnTables, OddWidthTakesTheLastSampleBeyondIt) {
  const std::vector<float> map = BuiltInMap(2047);
  const detail::ColumnTables tables = detail::BuildColumnTables(map, 2047);
  const std::size_t last = map.size() - 1;
  // 2046.12, 2046.36 and 2046.59 lie past sample 2046.
  EXPECT_GT(map[last - 2], 2046.0F);
  const auto last_column = static_cast<std::int32_t>(last);
  EXPECT_THAT(tables.last_sample, ElementsAre(last_column - 2, last_column - 1, last_column));
  EXPECT_EQ(tables.index[last - 3], 2045);  // 2045.9: inside the row
  EXPECT_LT(map[last - 3], 2046.0F);
  EXPECT_GT(tables.fraction[last - 3], 0.85F);
}

TEST(ResampleRows, InterpolatesHandWorkedEightBitRows) {
  Bitmap bitmap(PixelFormat::k8Bit, 4, 2);
  SetRow(bitmap, 0, {0, 100, 200, 255});
  SetRow(bitmap, 1, {255, 0, 10, 20});
  const std::vector<float> map{0.0F, 0.5F, 1.25F, 2.75F, 3.0F, 0.7F, -0.25F, 3.5F};
  NullProgress progress;
  ResampleRows(bitmap, map, progress);
  ASSERT_EQ(bitmap.width(), 8);
  ASSERT_EQ(bitmap.height(), 2);
  // 3.0 is the last sample itself; 3.5 and -0.25 lie outside the row and
  // take the edge sample.
  EXPECT_THAT(RowOf(bitmap, 0), ElementsAre(0, 50, 125, 241, 255, 69, 0, 255));
  EXPECT_THAT(RowOf(bitmap, 1), ElementsAre(255, 127, 2, 17, 20, 76, 255, 20));
}

TEST(ResampleRows, InterpolatesEachByteOfTwentyFourBitPixels) {
  Bitmap bitmap(PixelFormat::k24Bit, 2, 1);
  SetRow(bitmap, 0, {10, 20, 30, 110, 220, 0});
  const std::vector<float> map{0.5F, 0.25F, 1.0F, -0.5F};
  NullProgress progress;
  ResampleRows(bitmap, map, progress);
  ASSERT_EQ(bitmap.width(), 4);
  EXPECT_THAT(RowOf(bitmap, 0), ElementsAre(60, 120, 15, 35, 70, 22, 110, 220, 0, 10, 20, 30));
}

struct ImageCase {
  PixelFormat format;
  std::int32_t width;
  std::int32_t height;
  SwathMode swath_mode;
  std::int32_t corrected_width;
};

void PrintTo(const ImageCase& c, std::ostream* out) {
  *out << BitsPerPixel(c.format) << "-bit " << c.width << " x " << c.height;
}

class RectifyImage : public testing::TestWithParam<ImageCase> {};

// The whole image against the formula evaluated pixel by pixel, with the
// vector kernel on each instruction set this processor runs. The widths
// cover the three sets, positions past the last sample (2047), positions
// left of sample 0 (12000), weights only the wide form holds (100), rows just too narrow for
// the vector kernel and just wide enough (16 and 17 bytes of 8-bit pixels,
// 18 and 21 bytes of 24-bit ones), and no pair at all (2).
TEST_P(RectifyImage, MatchesThePlainFormulaAndKeepsFormatAndPalette) {
  const ImageCase& c = GetParam();
  Bitmap original(c.format, c.width, c.height);
  FillNoise(original);
  if (c.format == PixelFormat::k8Bit) {
    original.SetPalette(GreyPalette());
  }
  original.SetResolution({2835, 2834});
  const Bitmap expected = PlainReference(original, BuiltInMap(c.width));

  OnEveryKernelTarget([&] {
    Bitmap bitmap = original;
    RecordingProgress progress;
    EXPECT_EQ(RectifyBitmap(bitmap, progress), c.swath_mode);
    EXPECT_EQ(bitmap.width(), c.corrected_width);
    EXPECT_EQ(bitmap.height(), c.height);
    EXPECT_EQ(bitmap.pixel_format(), c.format);
    EXPECT_EQ(bitmap.palette(), original.palette());
    EXPECT_EQ(bitmap.resolution(), original.resolution());
    EXPECT_EQ(bitmap.pixels().size(), bitmap.stride() * static_cast<std::size_t>(c.height));
    EXPECT_TRUE(std::equal(bitmap.pixels().begin(), bitmap.pixels().end(),
                           expected.pixels().begin(), expected.pixels().end()));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Images, RectifyImage,
    testing::Values(ImageCase{PixelFormat::k8Bit, 2048, 1000, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 2047, 3, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 2708, 3, SwathMode::k705Km500M, 4662},
                    ImageCase{PixelFormat::k24Bit, 5416, 3, SwathMode::k705Km250M, 9320},
                    ImageCase{PixelFormat::k8Bit, 12000, 3, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 12000, 2, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 100, 3, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k8Bit, 100, 3, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k8Bit, 16, 2, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k8Bit, 17, 2, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 6, 2, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 7, 2, SwathMode::kHrpt, 2722},
                    ImageCase{PixelFormat::k24Bit, 2, 2, SwathMode::kHrpt, 2722}));

// Maps no built-in geometry makes, which a caller may still pass: a row
// shorter than one vector block, a map that skips several columns at each
// step (a coarser output), one running backwards and one jumping back and
// forth, with negative positions and positions past the row. The vector
// kernel cuts such rows into many short blocks; each must still give the
// plain formula's bytes.
TEST(ResampleRows, UnusualMapsMatchThePlainFormulaOnEveryTarget) {
  std::vector<float> coarse;
  for (int j = 0; j < 40; ++j) {
    coarse.push_back(0.37F + 7.3F * static_cast<float>(j));
  }
  std::vector<float> backwards;
  for (int j = 0; j < 300; ++j) {
    backwards.push_back(299.5F - 0.8125F * static_cast<float>(j));
  }
  std::vector<float> jumping;
  for (int j = 0; j < 500; ++j) {
    jumping.push_back(static_cast<float>((j * 7919) % 313) * 0.96875F - 2.75F);
  }
  const std::vector<std::vector<float>> maps = {{5.25F, 0.5F, 2.75F}, coarse, backwards, jumping};
  for (const PixelFormat format : {PixelFormat::k8Bit, PixelFormat::k24Bit}) {
    for (std::size_t m = 0; m < maps.size(); ++m) {
      SCOPED_TRACE(testing::Message() << BitsPerPixel(format) << "-bit, map " << m);
      Bitmap original(format, 300, 3);
      FillNoise(original, static_cast<std::uint32_t>(m + 1));
      const Bitmap expected = PlainReference(original, maps[m]);
      OnEveryKernelTarget([&] {
        Bitmap bitmap = original;
        NullProgress progress;
        ResampleRows(bitmap, maps[m], progress);
        EXPECT_EQ(bitmap, expected);
      });
    }
  }
}

TEST(ResampleRows, SingleColumnIsRepeatedAndNoColumnGivesZeros) {
  Bitmap grey(PixelFormat::k8Bit, 1, 2);
  SetRow(grey, 0, {7});
  SetRow(grey, 1, {200});
  Bitmap colour(PixelFormat::k24Bit, 1, 1);
  SetRow(colour, 0, {1, 2, 3});
  Bitmap empty(PixelFormat::k24Bit, 0, 3);
  NullProgress progress;
  ASSERT_EQ(RectifyBitmap(grey, progress), SwathMode::kHrpt);
  ASSERT_EQ(RectifyBitmap(colour, progress), SwathMode::kHrpt);
  ASSERT_EQ(RectifyBitmap(empty, progress), SwathMode::kHrpt);

  ASSERT_EQ(grey.width(), 2722);
  EXPECT_EQ(RowOf(grey, 0), std::vector<int>(2722, 7));
  EXPECT_EQ(RowOf(grey, 1), std::vector<int>(2722, 200));
  ASSERT_EQ(colour.width(), 2722);
  std::vector<int> pixels;
  for (int j = 0; j < 2722; ++j) {
    pixels.insert(pixels.end(), {1, 2, 3});
  }
  EXPECT_EQ(RowOf(colour, 0), pixels);
  ASSERT_EQ(empty.width(), 2722);
  ASSERT_EQ(empty.height(), 3);
  for (std::int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(RowOf(empty, r), std::vector<int>(std::size_t{3} * 2722, 0));
  }
}

TEST(ResampleRows, ReportsProgressEveryHundredRows) {
  const std::pair<std::int32_t, std::vector<int>> cases[] = {
      {350, {0, 100, 200, 300}},
      {301, {0, 100, 200, 300}},
      {1, {0}},
      {0, {}},
  };
  for (const auto& [height, positions] : cases) {
    Bitmap bitmap(PixelFormat::k8Bit, 16, height);
    RecordingProgress progress;
    RectifyBitmap(bitmap, progress);
    EXPECT_THAT(progress.maxima, ElementsAre(height - 1)) << height;
    EXPECT_EQ(progress.positions, positions) << height;
    EXPECT_EQ(bitmap.width(), 2722);
    EXPECT_EQ(bitmap.height(), height);
  }
}

// Ground control points belong to the image whatever its format: a PNG's
// (pixel-is-point here, centres at whole numbers) move with the map, turned
// with the image, while the rest of its metadata stays as it was.
TEST(ResampleRows, MovesAPngsGroundControlPointsAndKeepsTheRestOfItsMetadata) {
  Bitmap png = DecodePng(EncodePng(Bitmap({SampleKind::kGrey, 8}, 47, 33)));
  ImageMetadata& metadata = png.metadata();
  metadata.text = {{TextKind::kPlain, "Title", "pass", "", "", false}};
  metadata.ground_control = {{{20.5, 10.5, 11.0, 49.0, 0.0}}, {1, 1, 0, 1, 1025, 0, 1, 2}};
  // Twice the width: output column j takes source position j / 2 - 0.25.
  std::vector<float> map;
  for (int j = 0; j < 94; ++j) {
    map.push_back(static_cast<float>(j) / 2.0F - 0.25F);
  }
  const struct {
    bool flip;
    double column;
    double line;
  } cases[] = {{false, 41.5, 10.5}, {true, 94.0 - 41.5 - 1.0, 33.0 - 10.5 - 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flip);
    Bitmap bitmap = png;
    RecordingProgress progress;
    ResampleRows(bitmap, map, progress, {.flip = c.flip});
    const std::vector<ControlPoint>& points = bitmap.metadata().ground_control.points;
    ASSERT_EQ(points.size(), 1U);
    EXPECT_DOUBLE_EQ(points[0].column, c.column);
    EXPECT_DOUBLE_EQ(points[0].line, c.line);
    EXPECT_EQ(points[0].x, 11.0);
    ImageMetadata rest = bitmap.metadata();
    rest.ground_control = metadata.ground_control;
    EXPECT_EQ(rest, metadata);
  }
}

TEST(RectifyBitmap, EveryPixelFormatIsCorrected) {
  for (const PixelFormat format :
       {PixelFormat::k1Bit, PixelFormat::k4Bit, PixelFormat::k16Bit, PixelFormat::k32Bit,
        PixelFormat{SampleKind::kGrey, 16}, PixelFormat{SampleKind::kIndex, 2}}) {
    SCOPED_TRACE(DescribeFormat(format, {}));
    Bitmap bitmap(format, 2048, 3);
    FillNoise(bitmap);
    if (format.kind == SampleKind::kIndex) {
      bitmap.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    }
    const Bitmap expected = testing_support::LayoutReference(bitmap, BuiltInMap(2048));
    RecordingProgress progress;
    EXPECT_EQ(RectifyBitmap(bitmap, progress), SwathMode::kHrpt);
    EXPECT_EQ(bitmap.pixel_format(), format);
    EXPECT_EQ(bitmap.width(), 2722);
    EXPECT_TRUE(std::equal(bitmap.pixels().begin(), bitmap.pixels().end(),
                           expected.pixels().begin(), expected.pixels().end()));
    EXPECT_EQ(progress.maxima, std::vector<int>{2});
  }
}

TEST(ResampleRows, BadMapFailsBeforeAnythingChanges) {
  const std::vector<float> map{1.0F, std::numeric_limits<float>::infinity()};
  for (const std::int32_t width : {8, 1}) {
    Bitmap bitmap(PixelFormat::k8Bit, width, 2);
    FillNoise(bitmap);
    const Bitmap original = bitmap;
    RecordingProgress progress;
    EXPECT_THROW(ResampleRows(bitmap, map, progress), std::invalid_argument) << width;
    EXPECT_EQ(bitmap, original);
    EXPECT_TRUE(progress.maxima.empty());
  }
}

TEST(RectifyBitmap, CustomGeometrySetsTheWidth) {
  Bitmap bitmap(PixelFormat::k24Bit, 2708, 2);
  FillNoise(bitmap);
  const Bitmap original = bitmap;
  NullProgress progress;
  // The HRPT set on a width that alone would select set 1.
  RectifyBitmap(bitmap, BuiltInGeometry(SwathMode::kHrpt), progress);
  EXPECT_EQ(bitmap.width(), 2722);
  const Bitmap expected =
      PlainReference(original, BuildPositionMap(BuiltInGeometry(SwathMode::kHrpt), 2708));
  EXPECT_TRUE(std::equal(bitmap.pixels().begin(), bitmap.pixels().end(), expected.pixels().begin(),
                         expected.pixels().end()));
  Bitmap again = original;
  EXPECT_THROW(RectifyBitmap(again, {848.0, 2.0, 1.1}, progress), std::invalid_argument);
  EXPECT_EQ(again, original);
}

}  // namespace
}  // namespace swathmend
