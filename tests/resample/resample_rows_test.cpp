// Whole images resampled at a position map's positions, and corrected with
// a built-in or a caller's geometry.
#include "swathmend/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "noise_image.h"
#include "resample/column_tables.h"
#include "resample/layout_reference.h"
#include "resample/resample_test_support.h"
#include "swathmend/geometry.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

using test::FillNoise;
using test::GreyPalette;
using testing::ElementsAre;
using testing_support::BuiltInMap;
using testing_support::OnEveryKernelTarget;
using testing_support::PlainReference;

// Runs whole bitmaps through ResampleRows and RectifyBitmap and compares the resulting bytes with
// hand-worked rows or with a reference image computed pixel by pixel from the same map. Both calls
// rewrite the bitmap they are given, so a test that needs the source afterwards works on a copy or
// builds its reference first. The column tables behind the interpolation are also checked
// directly, for their edge rules and for the input they refuse. A progress sink that stores the
// values it receives lets the tests check what was reported, how often, and that a refused map
// reports no maximum.
class RecordingProgress : public ProgressSink {
 public:
  void SetMaximum(int maximum) override { maxima.push_back(maximum); }
  void SetPosition(int position) override { positions.push_back(position); }
  std::vector<int> maxima;
  std::vector<int> positions;
};

// Fills the row from its first byte and leaves bytes beyond the list untouched. The list must not
// be longer than the row, and a 24-bit pixel takes three entries.
void SetRow(Bitmap& bitmap, std::int32_t r, const std::vector<int>& bytes) {
  const std::span<std::byte> row = bitmap.row(r);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    row[i] = static_cast<std::byte>(bytes[i]);
  }
}

// Cuts the row to row_bytes(), so padding up to the stride never enters a comparison. The bytes
// become ints so that a failed match prints numbers.
std::vector<int> RowOf(const Bitmap& bitmap, std::int32_t r) {
  std::vector<int> bytes;
  for (const std::byte value : bitmap.row(r).first(bitmap.row_bytes())) {
    bytes.push_back(std::to_integer<int>(value));
  }
  return bytes;
}

// The index stops at width - 2, here 2046, so that index + 1 is still a column of the row.
// Position 2046.0 and the positions from 2047 on therefore share index 2046 and fraction 0; only
// last_sample tells them apart, which is why it lists columns 2, 7 and 9 but not 8.
TEST(ColumnTables, TruncateInsideTheRowAndTakeTheEdgeSampleOutside) {
  const std::vector<float> map{0.41F, 1023.5F, 2047.3F, -0.25F,  0.0F,
                               5.0F,  -3.75F,  1e30F,   2046.0F, 2047.0F};
  const detail::ColumnTables tables = detail::BuildColumnTables(map, 2048);
  EXPECT_THAT(tables.index, ElementsAre(0, 1023, 2046, 0, 0, 5, 0, 2046, 2046, 2046));
  EXPECT_THAT(tables.fraction,
              ElementsAre(0.41F, 0.5F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F));
  // From the last sample on (2047 and beyond) the resampler copies it over.
  EXPECT_THAT(tables.last_sample, ElementsAre(2, 7, 9));
  // The weight is the fraction scaled by 2^32: column 1 has fraction 0.5 and so 2^31. Column 3
  // lies at -0.25, is held at the first sample and gets no weight.
  EXPECT_EQ(tables.weight[1], std::int64_t{1} << 31);
  EXPECT_EQ(tables.weight[3], 0);

  // The bad value comes second, so looking at the first position alone would not be enough to
  // refuse the map.
  const std::vector<float> not_finite{1.0F, std::numeric_limits<float>::quiet_NaN()};
  EXPECT_THROW(static_cast<void>(detail::BuildColumnTables(not_finite, 2048)),
               std::invalid_argument);
  // The same map was accepted for width 2048 above, so the width alone is refused here: one column
  // has no right-hand neighbour to form a pair.
  EXPECT_THROW(static_cast<void>(detail::BuildColumnTables(map, 1)), std::invalid_argument);
}

// The built-in map for 2047 columns is laid out around the same half width, 1024, as the one for
// 2048, so its right end runs past the last real sample, 2046. Those columns must go to
// last_sample, since a pair starting at 2046 would read column 2047, which does not exist.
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

// Results are truncated, not rounded. In row 0, position 2.75 gives 200 + 0.75 * 55 = 241.25, so
// 241. In row 1, 0.5 gives 127.5, so 127, where the cubic kind would round up. 0.7F is slightly
// less than 0.7, so 100 * 0.7F falls just short of 70 and yields 69.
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

// The first three fields describe the input; swath_mode and corrected_width are what RectifyBitmap
// must derive from the width alone.
struct ImageCase {
  PixelFormat format;
  std::int32_t width;
  std::int32_t height;
  SwathMode swath_mode;
  std::int32_t corrected_width;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ImageCase. Without it, a failing case would be shown as raw bytes.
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
  // The two values differ so that swapping them would show up as well as losing them.
  original.SetResolution({2835, 2834});
  // Worked out once, outside the loop, because the reference does not depend on the instruction
  // set under test.
  const Bitmap expected = PlainReference(original, BuiltInMap(c.width));

  OnEveryKernelTarget([&] {
    // Each target needs a fresh copy: a second pass over the same bitmap would correct an image
    // that is already 2722 or more columns wide.
    Bitmap bitmap = original;
    RecordingProgress progress;
    EXPECT_EQ(RectifyBitmap(bitmap, progress), c.swath_mode);
    EXPECT_EQ(bitmap.width(), c.corrected_width);
    EXPECT_EQ(bitmap.height(), c.height);
    EXPECT_EQ(bitmap.pixel_format(), c.format);
    EXPECT_EQ(bitmap.palette(), original.palette());
    EXPECT_EQ(bitmap.resolution(), original.resolution());
    EXPECT_EQ(bitmap.pixels().size(), bitmap.stride() * static_cast<std::size_t>(c.height));
    // Only the pixel buffers are compared, since the reference carries neither palette nor
    // resolution. The buffer spans stride times height, so any row padding has to match too.
    EXPECT_TRUE(std::equal(bitmap.pixels().begin(), bitmap.pixels().end(),
                           expected.pixels().begin(), expected.pixels().end()));
  });
}

// The output width follows from the selected geometry, not from the source width: 2, 100 and 12000
// columns all become 2722 under the HRPT set.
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
  // Runs from 0.37 to about 285, so it stays inside the 300-column row while skipping about seven
  // columns a step.
  std::vector<float> coarse;
  for (int j = 0; j < 40; ++j) {
    coarse.push_back(0.37F + 7.3F * static_cast<float>(j));
  }
  // Starts at 299.5, past the last sample 299, and falls to 56.5625. The step 0.8125 is exact in
  // binary, so the positions carry no rounding error.
  std::vector<float> backwards;
  for (int j = 0; j < 300; ++j) {
    backwards.push_back(299.5F - 0.8125F * static_cast<float>(j));
  }
  // The remainder covers 0 to 312, so positions range from -2.75 to 312 * 0.96875 - 2.75 = 299.5
  // and reach beyond both ends of the row. Since 313 is prime and 500 exceeds it, each remainder
  // occurs at least once.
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
        // Neither side was given a palette or a resolution, so whole bitmaps can be compared here.
        EXPECT_EQ(bitmap, expected);
      });
    }
  }
}

// These widths have no pair to interpolate, and BuildColumnTables refuses width 1, so they need a
// path of their own. The output still gets the full HRPT width of 2722.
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
  // The parentheses matter: they build 2722 elements of value 7, while braces would make a list of
  // two.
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

// The maximum is the last row index, and a position is sent for each row index divisible by 100.
// With 301 rows, row 300 exists and is reported. With no rows the maximum is -1, no position
// follows, and the width still changes.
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
  // This reference stays bound to png, which is never resampled itself; the loop below works on
  // copies, so the metadata here remains the unmoved original to compare with.
  ImageMetadata& metadata = png.metadata();
  metadata.text = {{TextKind::kPlain, "Title", "pass", "", "", false}};
  metadata.ground_control = {
      {{20.5, 10.5, 11.0, 49.0, 0.0}}, {1, 1, 0, 1, 1025, 0, 1, 2}, {}, {}, {}};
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
    // The point's x is a ground coordinate, so it must not move with the pixels.
    EXPECT_EQ(points[0].x, 11.0);
    ImageMetadata rest = bitmap.metadata();
    // Putting the unmoved points back lets a single comparison cover everything else in the
    // metadata.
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
    // Has to come before RectifyBitmap, which replaces the source pixels this reference is
    // computed from.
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

// Width 8 takes the interpolating path, while width 1 only repeats its column and would not need
// the positions; the map must be refused in both cases. The empty maxima show that the check comes
// before the first progress report.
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
  // The map is built from the HRPT geometry explicitly, because BuiltInMap(2708) would select the
  // 705 km set and give 4662 columns.
  const Bitmap expected =
      PlainReference(original, BuildPositionMap(BuiltInGeometry(SwathMode::kHrpt), 2708));
  EXPECT_TRUE(std::equal(bitmap.pixels().begin(), bitmap.pixels().end(), expected.pixels().begin(),
                         expected.pixels().end()));
  // Starts from the untouched copy, since bitmap is already corrected. A refused geometry must
  // leave the image exactly as it was.
  Bitmap again = original;
  EXPECT_THROW(RectifyBitmap(again, {848.0, 2.0, 1.1}, progress), std::invalid_argument);
  EXPECT_EQ(again, original);
}

}  // namespace
}  // namespace swathmend
