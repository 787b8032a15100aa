#include "swathmend/ground_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "made_up_orbits.h"
#include "swathmend/earth_frames.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_table.h"
#include "swathmend/georeference.h"
#include "swathmend/image_metadata.h"
#include "swathmend/number_text.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr const char* kNoaa19 = test::kNoaa19ElementSet;

ScanModel Model(const char* start) {
  ScanSettings settings;
  settings.start = UtcTime::Parse(start);
  return ScanModel(ParseElementSets(kNoaa19)[0], settings);
}

double MetresApart(const GroundControlPoint& point, const GroundPoint& place) {
  return 1000 * Norm(EarthFixedFromGeodetic({point.latitude_deg, point.longitude_deg, 0}) -
                     EarthFixedFromGeodetic({place.latitude_deg, place.longitude_deg, 0}));
}

TEST(GroundControl, GridIncludesTheFirstAndLastPixel) {
  EXPECT_THAT(GridIndices(10, 4), ElementsAre(0, 4, 8, 9));
  EXPECT_THAT(GridIndices(10, 3), ElementsAre(0, 3, 6, 9));
  EXPECT_THAT(GridIndices(10, 100), ElementsAre(0, 9));
  EXPECT_THAT(GridIndices(1, 5), ElementsAre(0));
  EXPECT_THAT(GridIndices(3, 1), ElementsAre(0, 1, 2));
  for (const auto& [count, step] : {std::pair{0, 4}, std::pair{10, 0}, std::pair{10, -2}}) {
    EXPECT_THROW((void)GridIndices(count, step), std::invalid_argument) << count << " " << step;
  }
}

TEST(GroundControl, PointsSitAtPixelCentresAndFollowTheTurn) {
  const ScanModel model = Model("2026-12-15T10:41:18.250Z");
  // Five corrected columns from across the raw line; 13 lines, a point
  // every 4 pixels.
  const std::vector<float> map{0.0F, 400.25F, 1023.5F, 1700.0F, 2047.0F};
  const std::vector<GroundControlPoint> points =
      ComputeGroundControlPoints(model, map, 13, 4, ImageOrientation::kAsScanned);
  ASSERT_EQ(points.size(), 4u * 2u);  // rows 0 4 8 12, columns 0 4
  std::vector<double> pixels;
  std::vector<double> lines;
  for (const GroundControlPoint& p : points) {
    pixels.push_back(p.pixel);
    lines.push_back(p.line);
  }
  EXPECT_THAT(pixels, ElementsAreArray({0.5, 4.5, 0.5, 4.5, 0.5, 4.5, 0.5, 4.5}));
  EXPECT_THAT(lines, ElementsAreArray({0.5, 0.5, 4.5, 4.5, 8.5, 8.5, 12.5, 12.5}));
  // Within a millimetre of the exact positions (the grid interpolates the
  // orbit over each line).
  const GroundPoint first = model.Locate(0, model.ScanAngleOfSample(0.0));
  EXPECT_LT(MetresApart(points[0], first), 0.001);
  const GroundPoint last = model.Locate(12, model.ScanAngleOfSample(2047.0));
  EXPECT_LT(MetresApart(points.back(), last), 0.001);

  // Turned, the pixel at (c, r) is the one that was at (4 - c, 12 - r).
  const std::vector<GroundControlPoint> turned =
      ComputeGroundControlPoints(model, map, 13, 4, ImageOrientation::kTurnedHalfway);
  ASSERT_EQ(turned.size(), points.size());
  EXPECT_EQ(turned[0].pixel, 0.5);
  EXPECT_EQ(turned[0].line, 0.5);
  EXPECT_EQ(turned[0].longitude_deg, points.back().longitude_deg);
  EXPECT_EQ(turned[0].latitude_deg, points.back().latitude_deg);
  EXPECT_EQ(turned.back().longitude_deg, points[0].longitude_deg);
  EXPECT_EQ(turned.back().latitude_deg, points[0].latitude_deg);

  EXPECT_THROW((void)ComputeGroundControlPoints(model, {}, 13, 4, ImageOrientation::kAsScanned),
               std::invalid_argument);
}

// An odd width is corrected with the next even width's map, so its samples
// have that width's scan angles: the map's nadir (its centre entry) at 0.
TEST(GroundControl, OddWidthsHaveTheAnglesOfTheMapTheyAreCorrectedWith) {
  PassOrbit orbit;
  orbit.element_set = ParseElementSets(kNoaa19)[0];
  orbit.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  const SwathGeometry geometry{833.0, 55.37 * std::numbers::pi / 180.0};
  const ScanModel odd = PassScanModel(orbit, geometry, 2047);
  const ScanModel even = PassScanModel(orbit, geometry, 2048);
  for (const double sample : {0.0, 511.25, 1023.5, 2046.0}) {
    EXPECT_EQ(odd.ScanAngleOfSample(sample), even.ScanAngleOfSample(sample)) << sample;
  }
  EXPECT_EQ(odd.ScanAngleOfSample(1023.5), 0.0);
}

TEST(GroundControl, DirectionOfPassFollowsTheSatellite) {
  // Ten-minute passes every quarter orbit: the satellite's velocity says
  // which way it goes.
  int northbound = 0;
  for (int quarter = 0; quarter < 8; ++quarter) {
    const UtcTime start = UtcTime::Parse("2026-12-15T10:41:18.250Z") + quarter * 25.5 * 60;
    const ScanModel model = Model(start.ToIso8601().c_str());
    const Vector3 velocity = model.SatelliteAt(start + 300).velocity_km_s;
    const PassDirection expected =
        velocity.z > 0 ? PassDirection::kNorthbound : PassDirection::kSouthbound;
    EXPECT_EQ(DirectionOfPass(model, 3600), expected) << start.ToIso8601();
    northbound += expected == PassDirection::kNorthbound ? 1 : 0;
  }
  EXPECT_GT(northbound, 0);
  EXPECT_LT(northbound, 8);
}

// An element set whose orbit has come down by the pass (here one flying
// 60 km up) is named as such, not as a line of sight beside the Earth.
TEST(GroundControl, ADecayedOrbitIsNamedForWhatItIs) {
  const auto with_checksum = [](std::string line) {
    int sum = 0;
    for (const char c : line) sum += c == '-' ? 1 : (c >= '0' && c <= '9' ? c - '0' : 0);
    return line + std::to_string(sum % 10);
  };
  const std::string text =
      "LOW 1\n" +
      with_checksum("1 99999U 26001A   26349.41666667  .00000000  00000-0  00000-0 0  999") + "\n" +
      with_checksum("2 99999  99.0500  30.1234 0001000 110.0000 250.1000 16.8500000000001") + "\n";
  PassOrbit orbit;
  orbit.element_set = ParseElementSets(text).at(0);
  orbit.start = orbit.element_set.epoch + 2 * 86400.0;
  const ScanModel model = PassScanModel(orbit, NamedGeometryOf(SwathMode::kNoaa19).geometry, 2048);
  test::ExpectThrowMessage<std::domain_error>(
      [&] { (void)SummarisePass(model, orbit, 10); },
      testing::AllOf(testing::StartsWith("the orbit of LOW 1 at line 0 ("),
                     testing::HasSubstr(" km up: the satellite has come down by then, as its "
                                        "element set of 2026-12-15T10:00:00.000Z (2.0 days "
                                        "before the pass) has it; give a set from near the "
                                        "pass's time")));
}

// A point at no place on the Earth is never written, whichever writer is
// given it.
TEST(GroundControl, RefusesPointsThatAreNoPlace) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const GroundControlPoint bad[] = {
      {0.5, 0.5, inf, 0},   {0.5, 0.5, 0, -inf}, {0.5, 0.5, nan, 10}, {0.5, 0.5, 180.5, 0},
      {0.5, 0.5, 0, 90.01}, {nan, 0.5, 10, 10},  {0.5, inf, 10, 10},
  };
  const GroundControlPoint good = {0.5, 0.5, -180, 90};
  EXPECT_NO_THROW(CheckGroundControlPoints(std::vector{good, good}));
  for (const GroundControlPoint& point : bad) {
    SCOPED_TRACE(FixedText(point.longitude_deg, 2) + " " + FixedText(point.latitude_deg, 2));
    const std::vector<GroundControlPoint> points = {good, point};
    EXPECT_THROW(CheckGroundControlPoints(points), std::domain_error);
    EXPECT_THROW((void)GcpSidecarText(points), std::domain_error);
    ImageMetadata metadata;
    EXPECT_THROW(PutControlPoints(points, metadata), std::domain_error);
    EXPECT_TRUE(metadata.ground_control.points.empty());
  }
  test::ExpectThrowMessage<std::domain_error>(
      [&] {
        CheckGroundControlPoints(std::vector<GroundControlPoint>{{3.5, 7.5, inf, 0}});
      },
      "the ground control point at pixel 3.5, line 7.5 lies at longitude inf, latitude 0 "
      "degrees, no place on the Earth; no points were written");
}

// The sidecar writes degrees to ten decimals with a quick routine of its
// own: its text must be the one std::to_chars gives, signs, zeros, ties and
// all.
TEST(GroundControl, SidecarWritesDegreesToTenDecimalsExactly) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-11,
                                -1e-11,
                                5e-11,
                                -5e-11,
                                0.5e-10,
                                1.25e-10,
                                179.99999999995,
                                -180.0,
                                180.0,
                                12.5,
                                -0.00000000015,
                                89.123456789049999};
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> degrees(-180.0, 180.0);
  for (int i = 0; i < 20000; ++i) values.push_back(degrees(random));
  // Values on and about ties of the tenth decimal.
  for (int i = 0; i < 2000; ++i) {
    const double tie = std::round(degrees(random) * 1e10) / 1e10 + 0.5e-10;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 400.0)});
  }
  std::vector<GroundControlPoint> points;
  std::string expected;
  // Each value a longitude, and a latitude where it can be one.
  for (const double value : values) {
    const double latitude = std::abs(value) <= 90 ? value : 0.0;
    points.push_back({0.5, 0.5, value, latitude});
    expected += "X=\"" + FixedText(value, 10) + "\" Y=\"" + FixedText(latitude, 10) + "\"";
  }
  const std::string text = GcpSidecarText(points);
  // Written to a file in pieces: the same text.
  const test::TempFolder folder;
  {
    AtomicFileWriter out(folder / "pass.aux.xml");
    WriteGcpSidecar(points, out);
    out.Commit();
  }
  const ByteBuffer file = ReadFile(folder / "pass.aux.xml");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), file.size()), text);
  std::string written;
  for (std::size_t at = text.find(" X=\""); at != std::string::npos;
       at = text.find(" X=\"", at + 1)) {
    written += text.substr(at + 1, text.find(" Z=", at) - at - 1);
  }
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace swathmend
