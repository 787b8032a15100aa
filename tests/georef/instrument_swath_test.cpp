// Every instrument row, corrected and georeferenced on a synthetic pass:
// the scan model places each raw sample on the WGS 84 ellipsoid from an
// SGP4 orbit at the row's altitude, the correction (a spherical Earth at
// the row's nominal altitude) spreads the samples to equal ground steps. A
// circle on the ground must come out round across the swath: its width in
// corrected pixels times the row's spacing within 2 % of its diameter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "made_up_orbits.h"
#include "swathmend/earth_frames.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_table.h"
#include "swathmend/georeference.h"

namespace swathmend {
namespace {

double GroundDistanceKm(const GroundPoint& a, const GroundPoint& b) {
  return Norm(EarthFixedFromGeodetic({a.latitude_deg, a.longitude_deg, 0}) -
              EarthFixedFromGeodetic({b.latitude_deg, b.longitude_deg, 0}));
}

// The made-up NOAA-19-like orbit raised or lowered to `altitude_km`
// (Kepler's third law, WGS-72's gravity constant).
ElementSet OrbitAt(double altitude_km) {
  ElementSet set = ParseElementSets(test::kNoaa19ElementSet)[0];
  const double a = 6378.135 + altitude_km;
  const double radians_per_second = std::sqrt(398600.8 / (a * a * a));
  set.mean_motion = radians_per_second * 86400 / (2 * std::numbers::pi);
  return set;
}

// Where `distance` (increasing, then decreasing) crosses `level` between
// samples, by straight interpolation: the fractional positions of the
// circle's two edges along a scan line.
std::pair<double, double> Crossings(const std::vector<double>& distance, double level) {
  double first = -1;
  double last = -1;
  for (std::size_t k = 0; k + 1 < distance.size(); ++k) {
    const double a = distance[k];
    const double b = distance[k + 1];
    if ((a - level) * (b - level) > 0 || a == b) continue;
    const double at = static_cast<double>(k) + (a - level) / (a - b);
    if (a > b) {
      first = at;  // coming into the circle
    } else {
      last = at;
    }
  }
  return {first, last};
}

// The fractional output column whose source position is `source` (the
// map increases).
double OutputColumnOf(const std::vector<float>& map, double source) {
  const auto above = std::upper_bound(map.begin(), map.end(), static_cast<float>(source));
  const auto j = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(
      above - map.begin() - 1, 0, static_cast<std::ptrdiff_t>(map.size()) - 2));
  return static_cast<double>(j) + (source - map[j]) / (map[j + 1] - map[j]);
}

TEST(InstrumentSwath, ACircleStaysRoundAcrossTheSwath) {
  for (const NamedGeometry& row : kNamedGeometries) {
    for (const std::int32_t width : row.sample_counts) {
      if (row.sample_step_deg == 0 || width == 0) continue;
      SCOPED_TRACE(std::string(row.name) + " " + std::to_string(width));
      const SatelliteFacts& facts = row.satellite;
      PassOrbit orbit;
      orbit.element_set = OrbitAt(row.geometry.altitude_km);
      orbit.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
      orbit.line_rate_hz = facts.lines_per_second;
      orbit.sample_duration_s = facts.sample_duration_s;
      orbit.lines_per_scan = std::max(facts.lines_per_scan, 1);
      orbit.frame = facts.frame;
      const SwathGeometry geometry = GeometryForWidth(row, width);
      const ScanModel model = PassScanModel(orbit, geometry, width);
      const std::vector<float> map = BuildPositionMap(geometry, width);
      // One scan line's ground points (the middle detector's).
      std::vector<double> angles(static_cast<std::size_t>(width));
      for (std::int32_t k = 0; k < width; ++k) {
        angles[static_cast<std::size_t>(k)] = model.ScanAngleOfSample(k);
      }
      const double line = 0.5 * (orbit.lines_per_scan - 1);
      const std::vector<double> lines{line};
      const std::vector<GroundPoint> points = model.LocateGrid(lines, angles);
      const double radius_km = std::min(60 * geometry.sample_spacing_km, 50.0);
      // Circles centred at nadir, halfway out and near either edge.
      for (const double part : {0.5, 0.25, 0.75, 0.06, 0.94}) {
        const auto centre = static_cast<std::size_t>(part * (width - 1));
        std::vector<double> distance(points.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
          distance[k] = GroundDistanceKm(points[k], points[centre]);
        }
        const auto [first, last] = Crossings(distance, radius_km);
        ASSERT_GE(first, 0) << part;
        ASSERT_GT(last, first) << part;
        const double corrected_km =
            (OutputColumnOf(map, last) - OutputColumnOf(map, first)) * geometry.sample_spacing_km;
        EXPECT_NEAR(corrected_km / (2 * radius_km), 1.0, 0.02) << "centre at " << part;
      }
    }
  }
}

}  // namespace
}  // namespace swathmend
