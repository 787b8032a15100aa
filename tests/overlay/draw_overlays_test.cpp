#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "swathmend/bitmap.h"
#include "swathmend/overlay.h"

namespace swathmend {
namespace {

constexpr OverlayColour kRed{255, 0, 0};

// The world a degree a pixel, each whole degree on a pixel's centre; 180E
// (the same as 180W) is off the right edge.
std::optional<std::array<double, 2>> World(double lon, double lat) {
  const double x = lon + 180.5;
  if (x > 360) return std::nullopt;
  return std::array<double, 2>{x, 90.5 - lat};
}

// Whether a line covers the pixel, wholly or in part.
bool Red(const Bitmap& image, std::int32_t x, std::int32_t y) {
  const auto pixel = image.row(y).subspan(static_cast<std::size_t>(x) * 3, 3);
  return pixel[0] != std::byte{0} && pixel[1] == std::byte{0};
}

TEST(DrawOverlays, DrawsTheGraticuleAndTheStation) {
  Bitmap image({SampleKind::kRgb, 8}, 360, 180);
  OverlayRequest request = ParseOverlayList("graticule=30,station=52,5");
  request.colour = kRed;
  DrawOverlays(image, request, World, GeoRegion{}, 111);
  EXPECT_TRUE(Red(image, 30, 47));    // the meridian of 150W
  EXPECT_FALSE(Red(image, 15, 47));   // halfway to the next
  EXPECT_TRUE(Red(image, 100, 60));   // the parallel of 30N
  EXPECT_FALSE(Red(image, 100, 75));  // 15N
  // The station: a dot in a ring six pixels out, clear between.
  EXPECT_TRUE(Red(image, 185, 38));
  EXPECT_FALSE(Red(image, 188, 38));
  EXPECT_TRUE(Red(image, 191, 38));
}

TEST(DrawOverlays, DrawsTheCoastlinesOfTheRegion) {
  if (!std::filesystem::exists(std::filesystem::path(kDefaultShorelineFolder) /
                               "binned_GSHHS_c.nc")) {
    GTEST_SKIP() << "gmt-gshhg-low is not installed";
  }
  Bitmap image({SampleKind::kRgb, 8}, 360, 180);
  OverlayRequest request = ParseOverlayList("coastlines");
  request.colour = kRed;
  // Only Europe is asked for: the coast of Florida stays clear.
  DrawOverlays(image, request, World, GeoRegion{-30, 30, 40, 72}, 111);
  const auto near = [&](double lon, double lat) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const auto place = World(lon, lat);
        if (Red(image, static_cast<std::int32_t>((*place)[0]) + dx,
                static_cast<std::int32_t>((*place)[1]) + dy)) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_TRUE(near(4.3, 52.1));     // The Hague
  EXPECT_TRUE(near(-9.4, 38.7));    // Lisbon
  EXPECT_FALSE(near(-35, 45));      // the open Atlantic
  EXPECT_FALSE(near(15, 50));       // Bohemia
  EXPECT_FALSE(near(-80.1, 26.1));  // Florida, outside the region
}

}  // namespace
}  // namespace swathmend
