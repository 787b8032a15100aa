// Projections by name, bounds as typed and the grids planned from them.
#include "swathmend/map_grid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "made_up_orbits.h"
#include "swathmend/element_set.h"

namespace swathmend {
namespace {

using testing::HasSubstr;

ScanInverse Swath() {
  ScanSettings settings;
  settings.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  // 1201 lines have centres 0 to 1200, hence the edge at 1200.5 in the corner check below.
  return ScanInverse(ScanModel(ParseElementSets(test::kNoaa19ElementSet)[0], settings), 1201);
}

TEST(MapProjection, NamesGiveTheirCoordinateSystems) {
  struct Case {
    std::string name;
    GroundPoint centre;
    std::optional<int> epsg;
    bool geographic;
  };
  // The UTM zone follows from the centre: longitude 5.2 gives floor(185.2 / 6) + 1 = 31, so 32631,
  // and 18.4 gives zone 34, which south of the equator is 32734. Longitude 179.9 still falls in
  // zone 60. A stereographic map about a free centre and a PROJ string have no EPSG code.
  const std::vector<Case> cases = {
      {"equirectangular", {}, 4326, true},
      {"mercator", {}, 3857, false},
      {"polar-north", {}, 3995, false},
      {"polar-south", {}, 3031, false},
      {"utm", {52.1, 5.2}, 32631, false},
      {"utm", {-33.9, 18.4}, 32734, false},
      {"utm", {10, 179.9}, 32660, false},
      {"EPSG:32633", {}, 32633, false},
      {"stereographic", {52.1, 5.2}, std::nullopt, false},
      {"+proj=laea +lat_0=50 +lon_0=10 +datum=WGS84", {}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const MapProjection projection(c.name, c.centre);
    EXPECT_EQ(projection.Epsg(), c.epsg) << c.name;
    EXPECT_EQ(projection.Geographic(), c.geographic) << c.name;
    EXPECT_THAT(projection.Wkt(), HasSubstr("WGS")) << c.name;
  }
  const MapProjection stereo("stereographic", {52.1, 5.2});
  ASSERT_TRUE(stereo.StereographicCentre());
  EXPECT_DOUBLE_EQ(stereo.StereographicCentre()->latitude_deg, 52.1);
  // The centre maps to the origin, and back.
  std::vector<double> x = {5.2, 6.2};
  std::vector<double> y = {52.1, 52.1};
  // Converts in place: x goes in as longitude and y as latitude, and both come out in metres.
  stereo.Forward(x, y);
  EXPECT_NEAR(x[0], 0, 1e-6);
  EXPECT_NEAR(y[0], 0, 1e-6);
  EXPECT_NEAR(x[1], 68620, 200);  // a degree of longitude at 52.1 N
  // Starts from the metres Forward left in the same vectors, which makes this a true round trip.
  stereo.Inverse(x, y);
  EXPECT_NEAR(x[1], 6.2, 1e-9);
  EXPECT_NEAR(y[1], 52.1, 1e-9);
}

TEST(MapProjection, RefusesUnknownNamesAndCodes) {
  test::ExpectThrowMessage<std::invalid_argument>(
      [] { MapProjection("lambert", {}); },
      HasSubstr("\"lambert\" is no map projection; choose equirectangular"));
  // The prefix is accepted here and the number is not, so the message differs from the one for an
  // unknown name.
  test::ExpectThrowMessage<std::invalid_argument>(
      [] { MapProjection("EPSG:999999", {}); },
      HasSubstr("PROJ knows no coordinate system \"EPSG:999999\""));
}

TEST(MapBounds, ParsesDegreesAndMapUnits) {
  // The order is west, south, east, north.
  const MapBounds degrees = ParseMapBounds("-10.5,40,12,61.25");
  EXPECT_EQ(degrees.units, MapBounds::Units::kDegrees);
  EXPECT_EQ(degrees.west, -10.5);
  EXPECT_EQ(degrees.south, 40);
  EXPECT_EQ(degrees.east, 12);
  EXPECT_EQ(degrees.north, 61.25);
  // One trailing m turns all four numbers into map units, so values far beyond 180 are allowed.
  const MapBounds metres = ParseMapBounds("-600000,-500000,600000,500000m");
  EXPECT_EQ(metres.units, MapBounds::Units::kMapUnits);
  EXPECT_EQ(metres.north, 500000);
  // Covers wrong counts, an empty field, a non-number and a stray letter, then west beyond east (5
  // and 3), south above north (4 and 2), a latitude of -95 and longitudes of 1000 and more.
  for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,2,3,4", "1,2,3,4x", "1,,3,4", "5,2,3,4",
                          "1,4,3,2", "1,-95,3,4", "1000,2,3000,4"}) {
    EXPECT_THROW((void)ParseMapBounds(bad), std::invalid_argument) << bad;
  }
}

TEST(MapGrid, CoversTheFootprintOnWholeSteps) {
  const ScanInverse swath = Swath();
  const MapProjection projection("stereographic", swath.Model().Locate(600, 0));
  const MapGrid grid = PlanMapGrid(projection, swath, 2048, 1100, std::nullopt);
  EXPECT_EQ(grid.step, 1100);
  // Edges on whole multiples of the step let grids of equal step and projection line up pixel for
  // pixel.
  EXPECT_EQ(std::remainder(grid.left, 1100), 0);
  EXPECT_EQ(std::remainder(grid.top, 1100), 0);
  // About 2900 km across and 1200 lines of 1.1 km along, seen at an angle.
  EXPECT_GT(grid.width * grid.step, 1.2e6);
  EXPECT_LT(grid.width * grid.step, 4e6);
  EXPECT_GT(grid.height * grid.step, 1.2e6);
  // Every corner of the swath lies on the grid.
  for (const double line : {-0.5, 1200.5}) {
    // Half a sample beyond the first and last centres, the outer edge of the swath rather than its
    // last samples.
    for (const double sample : {-0.5, 2047.5}) {
      const GroundPoint corner =
          swath.Model().Locate(line, swath.Model().ScanAngleOfSample(sample));
      std::vector<double> x = {corner.longitude_deg};
      std::vector<double> y = {corner.latitude_deg};
      projection.Forward(x, y);
      EXPECT_GE(x[0], grid.left);
      EXPECT_LE(x[0], grid.left + grid.width * grid.step);
      // Rows run downwards from top while map y grows upwards, so top is the upper bound.
      EXPECT_LE(y[0], grid.top);
      EXPECT_GE(y[0], grid.top - grid.height * grid.step);
    }
  }
  // Degrees on a geographic map, and given bounds.
  const MapProjection plate("equirectangular", {});
  // The given bounds replace the swath's footprint. A resolution of 1113.2 m becomes 0.01 degrees
  // on this map, so 10 degrees across make 1000 columns and 5 degrees make 500 rows.
  const MapGrid fixed = PlanMapGrid(plate, swath, 2048, 1113.2, ParseMapBounds("0,40,10,45"));
  EXPECT_DOUBLE_EQ(fixed.step, 0.01);
  EXPECT_EQ(fixed.width, 1000);
  EXPECT_EQ(fixed.height, 500);
  EXPECT_NEAR(fixed.left, 0, 1e-9);
  EXPECT_NEAR(fixed.top, 45, 1e-9);
}

TEST(MapGrid, RefusesResolutionsAndSizesItCannotMake) {
  const ScanInverse swath = Swath();
  const MapProjection projection("mercator", {});
  // A resolution of zero has to be refused, as it would divide the extent by zero.
  test::ExpectThrowMessage<std::invalid_argument>(
      [&] { (void)PlanMapGrid(projection, swath, 2048, 0, std::nullopt); },
      HasSubstr("positive number of metres"));
  // At 10 m a side of 40000 pixels covers just 400 km, far less than the swath.
  test::ExpectThrowMessage<std::invalid_argument>(
      [&] { (void)PlanMapGrid(projection, swath, 2048, 10, std::nullopt); },
      HasSubstr("pixels, more than 40000 on a side"));
}

}  // namespace
}  // namespace swathmend
