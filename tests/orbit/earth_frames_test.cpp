#include "swathmend/earth_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace swathmend {
namespace {

constexpr double kDegree = 180.0 / std::numbers::pi;

TEST(EarthFrames, SiderealTimeOfTheTextbookExample) {
  // Vallado, Fundamentals of Astrodynamics, example 3-5: 1992-08-20 12:14 UT1
  // has a Greenwich mean sidereal time of 152.578787886 degrees.
  EXPECT_NEAR(GreenwichMeanSiderealTime(UtcTime::Parse("1992-08-20T12:14:00Z")) * kDegree,
              152.578787886, 1e-7);
}

TEST(EarthFrames, TemeToEarthFixedAsInRevisitingSpacetrackReport3) {
  // The TEME example of the 2006 paper, at its UT1 time; the Earth-fixed
  // vector is its pseudo-Earth-fixed one (before polar motion).
  const Vector3 fixed = TemeToEarthFixed({5094.18016210, 6127.64465950, 6380.34453270},
                                         UtcTime::Parse("2004-04-06T07:51:27.946047Z"));
  EXPECT_NEAR(fixed.x, -1033.47503130, 1e-5);
  EXPECT_NEAR(fixed.y, 7901.30558560, 1e-5);
  EXPECT_NEAR(fixed.z, 6380.34453270, 1e-9);
}

TEST(EarthFrames, GeodeticCoordinatesRoundTripAndMeetTheAxes) {
  const Geodetic equator = GeodeticFromEarthFixed({kWgs84EquatorialRadiusKm, 0, 0});
  EXPECT_NEAR(equator.latitude_deg, 0, 1e-12);
  EXPECT_NEAR(equator.longitude_deg, 0, 1e-12);
  EXPECT_NEAR(equator.height_km, 0, 1e-9);
  const Geodetic pole = GeodeticFromEarthFixed({0, 0, -kWgs84PolarRadiusKm - 850});
  EXPECT_NEAR(pole.latitude_deg, -90, 1e-12);
  EXPECT_NEAR(pole.height_km, 850, 1e-9);

  const Geodetic places[] = {{45, 10, 0},         {-33.9, 151.2, 0.1}, {89.99, -120, 870},
                             {0.001, 179.999, 0}, {64.5, -147.7, 850}, {-70, -0.5, 3.2}};
  for (const Geodetic& place : places) {
    const Geodetic back = GeodeticFromEarthFixed(EarthFixedFromGeodetic(place));
    EXPECT_NEAR(back.latitude_deg, place.latitude_deg, 1e-10);
    EXPECT_NEAR(back.longitude_deg, place.longitude_deg, 1e-10);
    EXPECT_NEAR(back.height_km, place.height_km, 1e-9);
  }
  // At 45 degrees the normal misses the centre: the geocentric latitude of
  // a point on the surface is 0.19 degrees less (atan((1 - e^2) tan 45)).
  const Vector3 at45 = EarthFixedFromGeodetic({45, 0, 0});
  EXPECT_NEAR(std::atan2(at45.z, at45.x) * kDegree, 44.8076, 1e-4);
}

// Each ground point takes two of them: they must agree with the C
// library's to well under the nanometre on the Earth (1e-15 radians), in
// every quadrant, on the axes and at the branch points.
TEST(EarthFrames, QuickAtan2AgreesWithTheCLibrary) {
  std::mt19937_64 random(20261215);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<std::pair<double, double>> cases;
  for (int i = 0; i < 200000; ++i) {
    cases.emplace_back(unit(random) * std::pow(10.0, 4 * unit(random)),
                       unit(random) * std::pow(10.0, 4 * unit(random)));
  }
  const double branch = 0.66;  // where the reduction about 45 degrees starts
  for (const double t : {branch, std::nextafter(branch, 1.0), 1.0, 2.414213562373095, 1e-300}) {
    for (const double sx : {1.0, -1.0}) {
      for (const double sy : {1.0, -1.0}) {
        cases.emplace_back(sy * t, sx);
        cases.emplace_back(sy, sx * t);
      }
    }
  }
  for (const auto& [y, x] : cases) {
    ASSERT_NEAR(QuickAtan2(y, x), std::atan2(y, x), 1e-15) << y << " " << x;
  }
  // Axes and signed zeros exactly as the C library gives them.
  for (const double y : {0.0, -0.0, 2.0, -2.0}) {
    for (const double x : {0.0, -0.0, 3.0, -3.0}) {
      const double quick = QuickAtan2(y, x);
      EXPECT_EQ(quick, std::atan2(y, x)) << y << " " << x;
      EXPECT_EQ(std::signbit(quick), std::signbit(std::atan2(y, x))) << y << " " << x;
    }
  }
  EXPECT_TRUE(std::isnan(QuickAtan2(std::numeric_limits<double>::quiet_NaN(), 1.0)));
}

}  // namespace
}  // namespace swathmend
