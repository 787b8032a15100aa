// Built-in geometries and position maps.
#include "swathmend/geometry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "expect_throw.h"
#include "geometry/position_map.h"
#include "resample/resample_test_support.h"

namespace swathmend {
namespace {

using testing::HasSubstr;
using testing_support::BuiltInMap;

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

// VIIRS's zones: each column's unaggregated position, the mean of its own
// unaggregated samples', and back.
TEST(ScanAggregation, ColumnsSitAtTheirZonesMeanAndBack) {
  struct Case {
    const ScanAggregation* zones;
    double column;
    double unaggregated;
  };
  const Case cases[] = {
      {&kViirsMBand, 0, 0},          {&kViirsMBand, 639, 639},       {&kViirsMBand, 640, 640.5},
      {&kViirsMBand, 1007, 1374.5},  {&kViirsMBand, 1008, 1377},     {&kViirsMBand, 1599.5, 3151.5},
      {&kViirsMBand, 2191, 4926},    {&kViirsMBand, 2192, 4928.5},   {&kViirsMBand, 3199, 6303},
      {&kViirsMBand, 639.5, 639.75}, {&kViirsIBand, 0, 0},           {&kViirsIBand, 1279, 1279},
      {&kViirsIBand, 1280, 1280.5},  {&kViirsIBand, 3199.5, 6303.5}, {&kViirsIBand, 6399, 12607},
      {&kViirsMBand, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.zones->columns) + " " + std::to_string(c.column));
    EXPECT_DOUBLE_EQ(c.zones->UnaggregatedPosition(c.column), c.unaggregated);
    EXPECT_NEAR(c.zones->ColumnOf(c.unaggregated), c.column, 1e-9);
  }
  for (const ScanAggregation* zones : {&kViirsMBand, &kViirsIBand}) {
    EXPECT_NEAR(zones->AngleOfColumn(0), 56.06, 1e-9);
    EXPECT_NEAR(zones->AngleOfColumn(zones->columns - 1), -56.06, 1e-9);
    EXPECT_NEAR(zones->AngleOfColumn(0.5 * zones->columns - 0.5), 0, 1e-12);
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

}  // namespace
}  // namespace swathmend
