// The overlay on a simulated pass over real coastlines: a helper
// (coastline_pass.py) draws the land of a pass from the GSHHG shorelines
// through its own orbit and scanner model, the conversion corrects it, and
// the coastline overlay, drawn through the program's geolocation, must lie
// on the land/sea edge of the corrected image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "made_up_orbits.h"
#include "run_program.h"
#include "swathmend/bitmap.h"
#include "swathmend/conversion.h"
#include "swathmend/element_set.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_table.h"
#include "swathmend/image_io.h"
#include "swathmend/number_text.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

const std::filesystem::path kShorelines =
    std::filesystem::path(kDefaultShorelineFolder) / "binned_GSHHS_i.nc";

// A southbound pass over the North Sea: Scotland and England to the west,
// Denmark and the Dutch and German coasts to the east.
constexpr const char* kStart = "2026-12-15T08:52:20Z";
constexpr std::int32_t kLines = 300;
constexpr std::int32_t kWidth = 2048;

Bitmap ReadGrey(const std::filesystem::path& path) {
  const ByteBuffer bytes = ReadFile(path);
  return DecodeImage(bytes);
}

// One grey level of a decoded 8-bit grey image, 0 to 1.
double Level(const Bitmap& image, std::int32_t x, std::int32_t y) {
  return std::to_integer<int>(image.row(y)[static_cast<std::size_t>(x)]) / 255.0;
}

ConversionOptions PassOptions() {
  ConversionOptions options;
  GeoreferenceOptions georeference;
  georeference.orbit.element_set = ParseElementSets(test::kNoaa19ElementSet)[0];
  georeference.orbit.start = UtcTime::Parse(kStart);
  options.georeference = georeference;
  // The HRPT geometry the land mask is drawn in, not the one the element
  // set's satellite would choose.
  options.geometry = kNamedGeometries[0].geometry;
  return options;
}

struct Offsets {
  std::vector<double> distances;  // pixels, across the edge
};

// Along each row (across near-vertical edges) and each column (across
// near-horizontal ones), where the land share crosses one half between two
// pixels, the distance across the edge to the centre of the overlay's line
// there (its coverage-weighted middle within three pixels). Crossings with
// another crossing within six pixels (islets, inlets), or with more or less
// than one line within three pixels, where the line cannot be paired with
// the edge, are left out.
Offsets EdgeOffsets(const Bitmap& land, const Bitmap& lines) {
  Offsets offsets;
  const std::int32_t width = land.width();
  const std::int32_t height = land.height();
  for (const bool along_rows : {true, false}) {
    const std::int32_t count = along_rows ? height : width;
    const std::int32_t length = along_rows ? width : height;
    const auto at = [&](const Bitmap& image, std::int32_t i, std::int32_t j) {
      return along_rows ? Level(image, j, i) : Level(image, i, j);
    };
    // The crossing of pixel boundary j + 1 in line i, fractional, or NaN.
    const auto crossing = [&](std::int32_t i, std::int32_t j) {
      const double a = at(land, i, j) - 0.5;
      const double b = at(land, i, j + 1) - 0.5;
      if ((a < 0) == (b < 0) || a == b) return std::nan("");
      return j + 0.5 + a / (a - b);
    };
    for (std::int32_t i = 3; i < count - 3; ++i) {
      std::vector<double> found;
      for (std::int32_t j = 0; j + 1 < length; ++j) {
        const double c = crossing(i, j);
        if (!std::isnan(c)) found.push_back(c);
      }
      for (std::size_t k = 0; k < found.size(); ++k) {
        const double edge = found[k];
        if ((k > 0 && edge - found[k - 1] < 6) || (k + 1 < found.size() && found[k + 1] - edge < 6))
          continue;
        const auto j = static_cast<std::int32_t>(std::floor(edge));
        if (j < 4 || j + 4 >= length) continue;
        // The edge's slope from the neighbouring lines: steep edges only,
        // the others are measured the other way.
        double before = std::nan("");
        double after = std::nan("");
        for (std::int32_t d = -2; d <= 2; ++d) {
          const double b = crossing(i - 1, j + d);
          const double a = crossing(i + 1, j + d);
          if (!std::isnan(b) && std::isnan(before)) before = b;
          if (!std::isnan(a) && std::isnan(after)) after = a;
        }
        if (std::isnan(before) || std::isnan(after)) continue;
        const double slope = (after - before) / 2;
        if (std::abs(slope) > 1) continue;
        double weight = 0;
        double moment = 0;
        for (std::int32_t d = -3; d <= 3; ++d) {
          const double c = at(lines, i, j + d);
          weight += c;
          moment += c * (j + d + 0.5);
        }
        // One line, whole within the window: its coverage across a row
        // adds up to the line's width along the row. More is a second line
        // near by (a spit or islet too thin to show as land).
        const double one_line = std::hypot(1.0, slope);
        if (at(lines, i, j - 3) > 0 || at(lines, i, j + 3) > 0 || weight < 0.7 * one_line ||
            weight > 1.3 * one_line) {
          continue;
        }
        offsets.distances.push_back((moment / weight - edge) / std::hypot(1.0, slope));
      }
    }
  }
  return offsets;
}

TEST(CoastlineOverlay, LiesOnTheLandSeaEdgeOfASimulatedPass) {
  const std::string python = SWATHMEND_OVERLAY_PYTHON3;
  if (python.empty()) GTEST_SKIP() << "no Python with numpy, netCDF4, sgp4 and PIL";
  if (!std::filesystem::exists(kShorelines)) GTEST_SKIP() << "gmt-gshhg-low is not installed";
  const test::TempFolder folder;
  std::ofstream(folder / "pass.tle") << test::kNoaa19ElementSet;

  // The land of the pass, drawn by the helper, in the raw scan geometry of
  // AVHRR as the conversion's HRPT geometry assumes it.
  const SwathGeometry hrpt = kNamedGeometries[0].geometry;
  const std::string helper = std::string(SWATHMEND_SOURCE_DIR) + "/tests/overlay/coastline_pass.py";
  const test::RunResult drawn = test::RunShell(
      test::CommandLine(
          python, {helper, "--tle", (folder / "pass.tle").string(), "--start", kStart, "--lines",
                   std::to_string(kLines), "--width", std::to_string(kWidth), "--angle-step",
                   ShortestText(hrpt.max_scan_angle_rad / (kWidth / 2 - 1)), "--sample-duration",
                   "25e-6", "--line-rate", "6", "--shorelines", kShorelines.string(), "--out",
                   (folder / "land.png").string()}),
      folder.path());
  ASSERT_EQ(drawn.status, 0) << drawn.err;

  NullObserver observer;
  const ConversionResult land_result =
      ConvertImageFile(folder / "land.png", observer, PassOptions());
  // The overlay alone, white on a black pass of the same size.
  SaveImage(Bitmap({SampleKind::kGrey, 8}, kWidth, kLines), ImageFormat::kPng,
            folder / "black.png");
  ConversionOptions with_lines = PassOptions();
  OverlayRequest request;
  request.coastlines = true;
  request.colour = {255, 255, 255};
  with_lines.overlay = request;
  const ConversionResult lines_result =
      ConvertImageFile(folder / "black.png", observer, with_lines);

  const Bitmap land = ReadGrey(land_result.output);
  const Bitmap lines = ReadGrey(lines_result.output);
  ASSERT_EQ(land.width(), lines.width());
  const Offsets offsets = EdgeOffsets(land, lines);
  std::vector<double> distances = offsets.distances;
  ASSERT_GT(distances.size(), 500u);
  for (double& d : distances) d = std::abs(d);
  std::sort(distances.begin(), distances.end());
  const double median = distances[distances.size() / 2];
  const double p99 = distances[distances.size() * 99 / 100];
  std::cout << distances.size() << " edge crossings: median " << median << " px, 99% within " << p99
            << " px\n";
  // Half a pixel off would be a wrong pixel-centre convention; one pixel, a
  // line or sample misplaced.
  EXPECT_LT(median, 0.15);
  EXPECT_LE(p99, 0.5);
}

}  // namespace
}  // namespace swathmend
