#include "swathmend/ground_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "made_up_orbits.h"
#include "swathmend/earth_frames.h"
#include "swathmend/file_io.h"
#include "swathmend/georeference.h"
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
                                360.0,
                                12.5,
                                -0.00000000015,
                                89.123456789049999};
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> degrees(-360.0, 360.0);
  for (int i = 0; i < 20000; ++i) values.push_back(degrees(random));
  // Values on and about ties of the tenth decimal.
  for (int i = 0; i < 2000; ++i) {
    const double tie = std::round(degrees(random) * 1e10) / 1e10 + 0.5e-10;
    values.insert(values.end(), {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 400.0)});
  }
  std::vector<GroundControlPoint> points;
  std::string expected;
  for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
    points.push_back({0.5, 0.5, values[i], values[i + 1]});
    expected += "X=\"" + FixedText(values[i], 10) + "\" Y=\"" + FixedText(values[i + 1], 10) + "\"";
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
