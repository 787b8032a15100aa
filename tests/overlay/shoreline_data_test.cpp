/*
 * Checks how coastline and border data is found on disk and read into lines. The map's scale in km
 * per pixel gives a preferred resolution, ChooseResolution settles on one whose file is present,
 * LineSetFile names that file, and ReadLineSet returns the lines of the bins touching a region.
 * The tests of choice and failure build their own temporary folder; the two that read real lines
 * use the installed low resolution files and skip when these are absent. Those two measure with
 * Nearest how close the lines pass to known places.
 */
#include "overlay/shoreline_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "expect_throw.h"
#include "swathmend/bitmap.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kDebianFolder{kDefaultShorelineFolder};

bool LowResolutionInstalled() {
  return std::filesystem::exists(kDebianFolder / "binned_GSHHS_l.nc");
}

TEST(ShorelineResolution, SuitsTheScaleAmongTheInstalledFiles) {
  // The coarsest resolution as fine as a pixel; finer ones before coarser
  // ones when it is missing.
  EXPECT_EQ(PreferredResolution(30), ShorelineResolution::kCrude);
  // The scale may equal the limit: 5 km a pixel still gets the low resolution, while 1.1 needs the
  // next finer one.
  EXPECT_EQ(PreferredResolution(5), ShorelineResolution::kLow);
  EXPECT_EQ(PreferredResolution(1.1), ShorelineResolution::kIntermediate);
  EXPECT_EQ(PreferredResolution(0.5), ShorelineResolution::kHigh);
  EXPECT_EQ(PreferredResolution(0.01), ShorelineResolution::kFull);

  const test::TempFolder folder;
  const auto install = [&](ShorelineResolution resolution) {
    // One byte will do, as the choice goes by the file's presence and not its content. The
    // temporary stream closes at the end of the statement, so the file is there for the next
    // check.
    std::ofstream(LineSetFile(folder.path(), LineSet::kShorelines, resolution)) << "x";
  };
  EXPECT_EQ(ChooseResolution(folder.path(), LineSet::kShorelines, 1.1), std::nullopt);
  install(ShorelineResolution::kCrude);
  EXPECT_EQ(ChooseResolution(folder.path(), LineSet::kShorelines, 1.1),
            ShorelineResolution::kCrude);
  // At 1.1 the intermediate file is preferred. Until it is installed, full wins over crude
  // although crude was there first, since finer data can still serve the scale.
  install(ShorelineResolution::kFull);
  EXPECT_EQ(ChooseResolution(folder.path(), LineSet::kShorelines, 1.1), ShorelineResolution::kFull);
  install(ShorelineResolution::kIntermediate);
  EXPECT_EQ(ChooseResolution(folder.path(), LineSet::kShorelines, 1.1),
            ShorelineResolution::kIntermediate);
  // Borders have files of their own, so the three shoreline files installed above do not count for
  // them.
  EXPECT_EQ(ChooseResolution(folder.path(), LineSet::kBorders, 1.1), std::nullopt);
}

TEST(ShorelineData, WithoutTheFilesNamesThePackageToInstall) {
  const test::TempFolder folder;
  OverlayRequest request;
  request.coastlines = true;
  request.shoreline_folder = folder.path();
  Bitmap image(PixelFormat::k24Bit, 10, 10);
  // Captures request by reference, so the switch from coastlines to borders further down reaches
  // the later call. The projector places nothing, so the error cannot depend on a line landing on
  // the image.
  const auto draw = [&](double km_per_pixel) {
    DrawOverlays(
        image, request, [](double, double) { return std::nullopt; }, GeoRegion{}, km_per_pixel);
  };
  test::ExpectThrowMessage<std::runtime_error>(
      [&] { draw(2); }, HasSubstr("install the Debian package gmt-gshhg-low"));
  test::ExpectThrowMessage<std::runtime_error>(
      [&] { draw(0.5); }, HasSubstr("gmt-gshhg-low (or gmt-gshhg-high for this map's scale)"));
  request.coastlines = false;
  request.borders = true;
  test::ExpectThrowMessage<std::runtime_error>([&] { draw(2); },
                                               HasSubstr("needs the GSHHG border data"));
}

TEST(ShorelineData, RefusesAFileThatIsNotCoastlineData) {
  const test::TempFolder folder;
  const std::filesystem::path file = folder.path() / "binned_GSHHS_c.nc";
  std::ofstream(file) << "not netCDF";
  test::ExpectThrowMessage<std::runtime_error>(
      [&] { (void)ReadLineSet(file, LineSet::kShorelines, GeoRegion{}); },
      HasSubstr("binned_GSHHS_c.nc cannot be opened"));
}

// The distance in degrees (longitude scaled by the latitude's cosine) from
// a place to the nearest of the lines.
double Nearest(const std::vector<GeoLine>& lines, double lon, double lat) {
  // 0.0174533 is pi/180. At 52N the scale is about 0.62, so a degree of longitude counts as 0.62
  // of a degree of latitude.
  const double scale = std::cos(lat * 0.0174533);
  // Stays 1e9 when there are no lines, so an EXPECT_LT on an empty result fails.
  double best = 1e9;
  for (const GeoLine& line : lines) {
    for (std::size_t i = 1; i < line.points.size(); ++i) {
      const double ax = (line.points[i - 1][0] - lon) * scale;
      const double ay = line.points[i - 1][1] - lat;
      const double dx = (line.points[i][0] - line.points[i - 1][0]) * scale;
      const double dy = line.points[i][1] - line.points[i - 1][1];
      const double length2 = dx * dx + dy * dy;
      // t is how far along the segment the closest point lies, held to its ends. With ax = -1, ay
      // = 3, dx = 4, dy = 0 it is 4/16 = 0.25, and the distance is 3. A segment of no length uses
      // its start, which avoids dividing by zero.
      const double t = length2 > 0 ? std::clamp(-(ax * dx + ay * dy) / length2, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(ax + t * dx, ay + t * dy));
    }
  }
  return best;
}

TEST(ShorelineData, ReadsTheLinesOfTheBinsInTheRegion) {
  if (!LowResolutionInstalled()) GTEST_SKIP() << "gmt-gshhg-low is not installed";
  const GeoRegion north_sea{0, 50, 10, 56};
  const std::vector<GeoLine> coast =
      ReadLineSet(LineSetFile(kDebianFolder, LineSet::kShorelines, ShorelineResolution::kLow),
                  LineSet::kShorelines, north_sea);
  ASSERT_FALSE(coast.empty());
  // The Dutch coast at Den Helder and at Scheveningen, within the low
  // resolution's few km.
  EXPECT_LT(Nearest(coast, 4.75, 52.96), 0.05);
  EXPECT_LT(Nearest(coast, 4.27, 52.11), 0.05);
  // Only the bins that touch the region, each 10 degrees square.
  for (const GeoLine& line : coast) {
    ASSERT_GE(line.points.size(), 2u);
    for (const auto& [lon, lat] : line.points) {
      // Latitudes up to 60 are right although the region ends at 56: a bin is read whole, not cut
      // to the region.
      EXPECT_TRUE(lon >= 0 && lon <= 10 && lat >= 50 && lat <= 60) << lon << " " << lat;
    }
  }
  // The border of the Netherlands and Germany passes Enschede's east side.
  const std::vector<GeoLine> borders =
      ReadLineSet(LineSetFile(kDebianFolder, LineSet::kBorders, ShorelineResolution::kLow),
                  LineSet::kBorders, north_sea);
  EXPECT_LT(Nearest(borders, 7.05, 52.23), 0.1);
  // The check before this one shows that borders is not empty; an empty list would pass here with
  // 1e9.
  EXPECT_GT(Nearest(borders, 4.9, 52.37), 0.5);  // Amsterdam is far from any
}

// A region whose west (175) is greater than its east (-175) runs across 180 degrees.
TEST(ShorelineData, ReadsAcrossTheAntimeridian) {
  if (!LowResolutionInstalled()) GTEST_SKIP() << "gmt-gshhg-low is not installed";
  // Fiji lies on both sides of 180 degrees.
  const std::vector<GeoLine> coast =
      ReadLineSet(LineSetFile(kDebianFolder, LineSet::kShorelines, ShorelineResolution::kLow),
                  LineSet::kShorelines, GeoRegion{175, -20, -175, -15});
  EXPECT_LT(Nearest(coast, 178.4, -18.1), 0.2);    // Suva, Viti Levu
  // Nearest does not wrap longitudes, so this also requires points east of the seam to come back
  // negative: a coast given as 180.15 would measure some 345 degrees away.
  EXPECT_LT(Nearest(coast, -179.85, -16.7), 0.2);  // Taveuni's east
  for (const GeoLine& line : coast) {
    for (const auto& [lon, lat] : line.points) {
      EXPECT_TRUE(lon >= 170 || lon <= -170) << lon;
    }
  }
}

}  // namespace
}  // namespace swathmend
