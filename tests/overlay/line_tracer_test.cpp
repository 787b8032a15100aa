#include "overlay/line_tracer.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace swathmend {
namespace {

// The whole globe on a 360 x 180 image, a degree a pixel, longitude 180
// its seam (the left and right edges).
std::optional<std::array<double, 2>> World(double lon, double lat) {
  return std::array<double, 2>{lon + 180, 90 - lat};
}

int CoveredInRow(const CoverageCanvas& canvas, int y, int from, int to) {
  int covered = 0;
  for (int x = from; x < to; ++x) covered += canvas.At(x, y) > 0;
  return covered;
}

TEST(OverlayTracer, CutsALineWhereTheProjectorJumps) {
  // 170E to 170W the short way crosses the seam: drawn at both edges of the
  // image, never across it.
  CoverageCanvas canvas(360, 180);
  LineTracer tracer(World, canvas, 1, 111);
  const std::vector<std::array<double, 2>> line = {std::array<double, 2>{170, 0.5}, {-170, 0.5}};
  tracer.Trace(line);
  EXPECT_EQ(CoveredInRow(canvas, 89, 351, 359), 8);
  EXPECT_EQ(CoveredInRow(canvas, 89, 1, 9), 8);
  EXPECT_EQ(CoveredInRow(canvas, 89, 12, 348), 0);
}

TEST(OverlayTracer, StopsAtTheEdgeOfWhatTheProjectorPlaces) {
  // The east half is off the image: the line reaches its edge (x = 180)
  // and no further.
  const OverlayProjector west_only = [](double lon, double lat) {
    return lon <= 0 ? World(lon, lat) : std::nullopt;
  };
  CoverageCanvas canvas(360, 180);
  LineTracer tracer(west_only, canvas, 1, 111);
  const std::vector<std::array<double, 2>> line = {std::array<double, 2>{-20, 0.5}, {20, 0.5}};
  tracer.Trace(line);
  EXPECT_EQ(CoveredInRow(canvas, 89, 160, 180), 20);
  EXPECT_EQ(CoveredInRow(canvas, 89, 181, 360), 0);
}

TEST(OverlayTracer, FindsTheMiddleOfAStretchWhoseEndsAreOffTheImage) {
  // Only 5 degrees either side of the prime meridian are on the image; a
  // line from 50W to 50E, its ends both off, still crosses it.
  const OverlayProjector window = [](double lon, double lat) {
    return std::abs(lon) <= 5 ? World(lon, lat) : std::nullopt;
  };
  CoverageCanvas canvas(360, 180);
  LineTracer tracer(window, canvas, 1, 111);
  const std::vector<std::array<double, 2>> line = {std::array<double, 2>{-50, 0.5}, {50, 0.5}};
  tracer.Trace(line);
  EXPECT_EQ(CoveredInRow(canvas, 89, 176, 184), 8);
}

}  // namespace
}  // namespace swathmend
