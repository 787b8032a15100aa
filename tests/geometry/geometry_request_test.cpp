// Geometry requests as a user types them: what each resolves to, and each
// refusal in the words the request was made in.
#include "swathmend/geometry_request.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "expect_throw.h"
#include "swathmend/conversion.h"
#include "swathmend/geometry.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace {

GeometryRequest Request(std::string name, std::optional<std::string> altitude = std::nullopt,
                        std::optional<std::string> angle = std::nullopt,
                        std::optional<std::string> spacing = std::nullopt) {
  return {std::move(name), std::move(altitude), std::move(angle), std::move(spacing), {}};
}

GeometryRequest WithSwath(GeometryRequest request, std::string swath) {
  request.swath = std::move(swath);
  return request;
}

// A swath is the angle whose ground distance from nadir is half of it: the
// map built with that angle spans the swath, and the named geometries'
// own swaths give back their own angles.
TEST(MaxScanAngleForSwath, InvertsTheGroundDistanceOfTheAngle) {
  for (const NamedGeometry& row : kNamedGeometries) {
    SCOPED_TRACE(row.name);
    const SwathGeometry& geometry = row.geometry;
    const auto radius = static_cast<double>(kEarthRadiusKm);
    const double ratio = (radius + geometry.altitude_km) / radius;
    const double half_swath = radius * (std::asin(ratio * std::sin(geometry.max_scan_angle_rad)) -
                                        geometry.max_scan_angle_rad);
    const std::optional<double> angle = MaxScanAngleForSwath(2 * half_swath, geometry.altitude_km);
    ASSERT_TRUE(angle.has_value());
    EXPECT_NEAR(*angle, geometry.max_scan_angle_rad, 1e-12);
  }
  EXPECT_EQ(MaxScanAngleForSwath(0, 848), std::nullopt);
  EXPECT_EQ(MaxScanAngleForSwath(MaxSwathKm(848), 848), std::nullopt);
  EXPECT_TRUE(MaxScanAngleForSwath(MaxSwathKm(848) - 1, 848).has_value());
}

// --swath stands for the angle: with a name at its altitude (given or the
// row's), with custom at the one given, and with auto at each geometry's.
TEST(ResolveGeometry, SwathStandsForTheMaximumScanAngle) {
  const ResolvedGeometry custom =
      ResolveGeometry(WithSwath(Request("custom", "848", {}, "1.1"), "2900"));
  ASSERT_TRUE(custom.geometry.has_value());
  EXPECT_EQ(custom.label, "custom H=848km swath=2900km 1.1km");
  EXPECT_EQ(custom.geometry->max_scan_angle_rad, MaxScanAngleForSwath(2900, 848));
  // About 2636 pixels of 1.1 km, as other correctors make of a 2900 km swath.
  const std::size_t width = BuildPositionMap(*custom.geometry, 2048).size();
  EXPECT_NEAR(static_cast<double>(width), 2900 / 1.1, 2);

  const ResolvedGeometry named = ResolveGeometry(WithSwath(Request("noaa19", "830"), "2900"));
  EXPECT_EQ(named.overrides.swath_km, 2900);
  EXPECT_EQ(named.overrides.max_scan_angle_rad, std::nullopt);
  EXPECT_EQ(named.overrides_label, "with H=830km swath=2900km");
  ConversionOptions options;
  options.geometry = named.geometry;
  options.overrides = named.overrides;
  EXPECT_EQ(ConversionGeometry(options, 2048).max_scan_angle_rad, MaxScanAngleForSwath(2900, 830));
  options.geometry.reset();  // by width: each geometry's own altitude
  EXPECT_EQ(ConversionGeometry(options, 2708).max_scan_angle_rad, MaxScanAngleForSwath(2900, 830));
  options.overrides.altitude_km.reset();
  EXPECT_EQ(ConversionGeometry(options, 2708).max_scan_angle_rad,
            MaxScanAngleForSwath(2900, BuiltInGeometry(SwathMode::k705Km500M).altitude_km));
}

TEST(ResolveGeometry, AutoLeavesTheChoiceToTheWidth) {
  for (const char* name : {"auto", ""}) {
    const ResolvedGeometry resolved = ResolveGeometry(Request(name));
    EXPECT_FALSE(resolved.geometry.has_value()) << name;
    EXPECT_EQ(resolved.label, "");
    EXPECT_EQ(resolved.overrides_label, "");
    EXPECT_FALSE(resolved.overrides.altitude_km || resolved.overrides.max_scan_angle_rad ||
                 resolved.overrides.sample_spacing_km || resolved.overrides.native_spacing);
  }
}

TEST(ResolveGeometry, EveryNameGivesItsRowToTheBit) {
  for (const NamedGeometry& row : kNamedGeometries) {
    const ResolvedGeometry resolved = ResolveGeometry(Request(std::string(row.name)));
    ASSERT_TRUE(resolved.geometry.has_value()) << row.name;
    EXPECT_EQ(*resolved.geometry, row.geometry) << row.name;
    EXPECT_EQ(resolved.label, row.name);
    EXPECT_EQ(resolved.overrides_label, "");
  }
}

// The numbers a row is listed with, given as a custom geometry, are that
// row's geometry to the bit (but for an aggregating scanner's zones, which
// no number gives).
TEST(ResolveGeometry, CustomWithARowsNumbersIsThatRow) {
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.geometry.aggregation != nullptr) continue;
    const std::string altitude = ShortestText(row.geometry.altitude_km);
    const std::string angle = ShortestText(row.max_scan_angle_deg);
    const std::string spacing = ShortestText(row.geometry.sample_spacing_km);
    const ResolvedGeometry resolved = ResolveGeometry(Request("custom", altitude, angle, spacing));
    ASSERT_TRUE(resolved.geometry.has_value()) << row.name;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(resolved.geometry->max_scan_angle_rad),
              std::bit_cast<std::uint64_t>(row.geometry.max_scan_angle_rad))
        << row.name;
    EXPECT_EQ(*resolved.geometry, row.geometry) << row.name;
    EXPECT_EQ(resolved.label, "custom H=" + altitude + "km " + angle + "deg " + spacing + "km");
  }
}

TEST(ResolveGeometry, NativeSpacingIsToldPerFileNotInTheLabel) {
  const ResolvedGeometry custom = ResolveGeometry(Request("custom", "848", "55.4", "native"));
  EXPECT_EQ(custom.label, "custom H=848km 55.4deg");
  EXPECT_TRUE(custom.overrides.native_spacing);
  EXPECT_FALSE(custom.overrides.sample_spacing_km.has_value());

  const ResolvedGeometry by_width = ResolveGeometry(Request("auto", {}, {}, "native"));
  EXPECT_TRUE(by_width.overrides.native_spacing);
  EXPECT_EQ(by_width.overrides_label, "");
}

// Values given with a name replace the row's one each; the label keeps them
// as typed.
TEST(ResolveGeometry, GivenValuesOverrideTheNamedOrChosenGeometry) {
  const ResolvedGeometry named = ResolveGeometry(Request("noaa19", "830", "55.2", "0.9"));
  EXPECT_EQ(named.geometry, BuiltInGeometry(SwathMode::kNoaa19));
  EXPECT_EQ(named.overrides.altitude_km, 830.0);
  EXPECT_EQ(named.overrides.max_scan_angle_rad, RadiansFromDegrees(55.2));
  EXPECT_EQ(named.overrides.sample_spacing_km, 0.9);
  EXPECT_FALSE(named.overrides.native_spacing);
  EXPECT_EQ(named.overrides_label, "with H=830km 55.2deg 0.9km");

  const ResolvedGeometry by_width = ResolveGeometry(Request("auto", "851.30"));
  EXPECT_FALSE(by_width.geometry.has_value());
  EXPECT_EQ(by_width.overrides.altitude_km, 851.3);
  EXPECT_EQ(by_width.overrides_label, "with H=851.30km");
}

// Each refusal, in the default words and in those a front end passes.
TEST(ResolveGeometry, RefusalsSayWhyInTheRequestsWords) {
  const GeometryValueNames options{"--geometry", "--altitude", "--max-scan-angle", "--spacing",
                                   "--swath"};
  struct Case {
    GeometryRequest request;
    std::string message;  // with the default words
    std::string option_message;
  };
  const Case cases[] = {
      {Request("wide"), "unknown geometry 'wide'; choose " + GeometryChoices(),
       "unknown geometry 'wide'; choose " + GeometryChoices()},
      {Request("custom", "848", "55.4"),
       "geometry custom needs altitude, maximum scan angle (or swath width) and spacing",
       "--geometry custom needs --altitude, --max-scan-angle (or --swath) and --spacing"},
      {Request("noaa19", "abc"), "altitude: 'abc' is not a number",
       "--altitude: 'abc' is not a number"},
      {Request("noaa19", "-5"), "altitude must be a positive number of km, not -5",
       "--altitude must be a positive number of km, not -5"},
      {Request("auto", {}, "inf"),
       "maximum scan angle must be a positive number of degrees, not inf",
       "--max-scan-angle must be a positive number of degrees, not inf"},
      {Request("auto", {}, "90"), "maximum scan angle must be below 90 degrees, not 90",
       "--max-scan-angle must be below 90 degrees, not 90"},
      {Request("auto", {}, {}, "nadir"), "spacing: 'nadir' is neither a number nor native",
       "--spacing: 'nadir' is neither a number nor native"},
      {Request("auto", {}, {}, "0"), "spacing must be a positive number of km, not 0",
       "--spacing must be a positive number of km, not 0"},
      // With auto, every geometry the width may choose: the HRPT set's
      // altitude is the one the angle fails with.
      {Request("auto", {}, "64"),
       "maximum scan angle 64: the scanner's view leaves the Earth before 64°; seen from 848 km "
       "the Earth's edge lies at 61.96°",
       "--max-scan-angle 64: the scanner's view leaves the Earth before 64°; seen from 848 km "
       "the Earth's edge lies at 61.96°"},
      {Request("custom", "848", "70", "native"),
       "maximum scan angle 70: the scanner's view leaves the Earth before 70°; seen from 848 km "
       "the Earth's edge lies at 61.96°",
       "--max-scan-angle 70: the scanner's view leaves the Earth before 70°; seen from 848 km "
       "the Earth's edge lies at 61.96°"},
      {Request("custom", "848", "1e-300", "1.1"),
       "maximum scan angle 1e-300: too small an angle to correct with",
       "--max-scan-angle 1e-300: too small an angle to correct with"},
      {Request("metop-b", {}, {}, "0.0002"),
       "spacing 0.0002: the corrected rows would be wider than 1048576 pixels; use a larger "
       "spacing",
       "--spacing 0.0002: the corrected rows would be wider than 1048576 pixels; use a larger "
       "spacing"},
      // Rows of 1000 km samples would end past the Earth's edge; the
      // spacing is taken for metres first.
      {Request("custom", "848", "61.9", "1000"),
       "spacing 1000 looks like metres; give it in km (1)",
       "--spacing 1000 looks like metres; give it in km (1)"},
      // Values that are surely metres are refused, not converted into
      // nonsense (1100 km between pixels, an orbit beyond the Moon's).
      {Request("auto", {}, {}, "1100"), "spacing 1100 looks like metres; give it in km (1.1)",
       "--spacing 1100 looks like metres; give it in km (1.1)"},
      {Request("noaa19", "854000"), "altitude 854000 looks like metres; give it in km (854)",
       "--altitude 854000 looks like metres; give it in km (854)"},
      {WithSwath(Request("custom", "848", {}, "1.1"), "2900000"),
       "swath width 2900000 looks like metres; give it in km (2900)",
       "--swath 2900000 looks like metres; give it in km (2900)"},
      {WithSwath(Request("auto", {}, "55.4"), "2900"),
       "give maximum scan angle or swath width, not both: the swath sets the angle",
       "give --max-scan-angle or --swath, not both: the swath sets the angle"},
      {WithSwath(Request("auto"), "-3"), "swath width must be a positive number of km, not -3",
       "--swath must be a positive number of km, not -3"},
      // From 845 km the Earth is 6232 km across from edge to edge.
      {WithSwath(Request("noaa19"), "7000"),
       "swath width 7000: wider than the Earth seen from 845 km, which is 6232 km from edge to "
       "edge",
       "--swath 7000: wider than the Earth seen from 845 km, which is 6232 km from edge to edge"},
      {WithSwath(Request("custom", "500", {}, "1"), "7000"),
       "swath width 7000: wider than the Earth seen from 500 km, which is 4894 km from edge to "
       "edge",
       "--swath 7000: wider than the Earth seen from 500 km, which is 4894 km from edge to edge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option_message);
    test::ExpectThrowMessage<GeometryRequestError>([&] { (void)ResolveGeometry(c.request); },
                                                   c.message);
    test::ExpectThrowMessage<GeometryRequestError>(
        [&] { (void)ResolveGeometry(c.request, options); }, c.option_message);
  }
}

}  // namespace
}  // namespace swathmend

namespace swathmend {
namespace {

// Under an instrument's own angles (sample k at (k - (W/2 - 0.5)) steps;
// an aggregating scanner's columns at their zones' angles), every output
// column's source position lies at the column's ground distance, within
// 0.05 output pixels.
TEST(InstrumentRows, SourcePositionsLieAtTheirColumnsGroundDistance) {
  const double radius = static_cast<double>(kEarthRadiusKm);
  for (const NamedGeometry& row : kNamedGeometries) {
    for (const std::int32_t width : row.sample_counts) {
      if (row.sample_step_deg == 0 || width == 0 || width % 2 != 0) continue;
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(width));
      const SwathGeometry geometry = GeometryForWidth(row, width);
      const std::vector<float> map = BuildPositionMap(geometry, width);
      const double half = static_cast<double>(map.size()) / 2;
      const double ratio = (radius + geometry.altitude_km) / radius;
      const ScanAggregation* const zones = geometry.aggregation;
      // The outermost column lies past the last angle; the others are checked.
      for (std::size_t j = 1; j + 1 < map.size(); ++j) {
        const double column = map[j];
        const double angle = RadiansFromDegrees(zones != nullptr ? -zones->AngleOfColumn(column)
                                                                 : (column - (width / 2 - 0.5)) *
                                                                       row.sample_step_deg);
        const double ground = std::copysign(
            radius * (std::asin(ratio * std::sin(std::abs(angle))) - std::abs(angle)), angle);
        const double intended = (static_cast<double>(j) - half + 0.5) * geometry.sample_spacing_km;
        ASSERT_NEAR(ground, intended, 0.05 * geometry.sample_spacing_km) << j;
      }
    }
  }
}

// No width the choice by width leaves alone is a scanner's own.
TEST(ChooseByWidth, LeftAloneWidthsAreNoScannersWidths) {
  std::vector<std::int32_t> alone(kAptWidths.begin(), kAptWidths.end());
  for (const CorrectedWidth& other : kOtherToolsCorrectedWidths) alone.push_back(other.width);
  for (const std::int32_t own : OwnOutputWidths()) alone.push_back(own);
  for (const std::int32_t width : alone) {
    EXPECT_TRUE(ChooseByWidth(width).LeftAlone()) << width;
    for (const NamedGeometry& row : kNamedGeometries) {
      EXPECT_NE(row.sample_counts[0], width) << row.name;
      EXPECT_NE(row.sample_counts[1], width) << row.name;
    }
  }
  const std::pair<std::int32_t, SwathMode> scanners[] = {
      {1572, SwathMode::kMeteorM24}, {1568, SwathMode::kMeteorM24Lrpt},
      {409, SwathMode::kAvhrrGac},   {8192, SwathMode::kFy3D250M},
      {1536, SwathMode::kFy3E},      {6144, SwathMode::kFy3E250M},
      {3144, SwathMode::kMetimage},  {3192, SwathMode::kMetimage},
      {3200, SwathMode::kViirsM},    {6400, SwathMode::kViirsI},
  };
  for (const auto& [width, mode] : scanners) {
    EXPECT_EQ(ChooseByWidth(width).mode, mode) << width;
    EXPECT_EQ(ChooseByWidth(width).fit, WidthFit::kScanner) << width;
  }
  EXPECT_EQ(ChooseByWidth(1000).fit, WidthFit::kUnknown);
  EXPECT_EQ(ChooseByWidth(2048).fit, WidthFit::kScanner);
}

}  // namespace
}  // namespace swathmend
