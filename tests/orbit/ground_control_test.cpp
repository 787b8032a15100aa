#include "swathmend/ground_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "expect_throw.h"
#include "swathmend/earth_frames.h"

namespace swathmend {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr const char* kNoaa19 =
    "NOAA 19\n"
    "1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996\n"
    "2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346\n";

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

}  // namespace
}  // namespace swathmend
