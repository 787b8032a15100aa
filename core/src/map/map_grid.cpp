/*
 * Reads map bounds from text and lays out the pixel grid of a map. PlanMapGrid turns the
 * resolution into a step in map units, finds the area to cover from the swath's outline or from
 * the bounds, and snaps it outwards to multiples of the step. The outline and a box in degrees are
 * gathered as longitudes and latitudes and projected together; an Extent then collects the points
 * that landed on the map.
 */
#include "swathmend/map_grid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace swathmend {
namespace {

// Ground length of one degree along a meridian or the equator; it turns metres into degrees for
// geographic maps.
constexpr double kMetresPerDegree = 111320.0;

// Starts inside out, so the first point sets all four sides, and an extent that got no point fails
// the min < max test in PlanMapGrid.
struct Extent {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = std::numeric_limits<double>::infinity();
  double max_x = -std::numeric_limits<double>::infinity();
  double max_y = -std::numeric_limits<double>::infinity();
  void Add(double x, double y) {
    // The projection marks a point it cannot place with infinities; one such point would stretch
    // the map without end.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, y);
    max_y = std::max(max_y, y);
  }
};

// The extent of longitudes and latitudes on the map: the points projected.
Extent Projected(const MapProjection& projection, std::vector<double> longitudes,
                 std::vector<double> latitudes) {
  // Forward overwrites its arguments, which is why both vectors are taken by value.
  projection.Forward(longitudes, latitudes);
  Extent extent;
  for (std::size_t i = 0; i < longitudes.size(); ++i) extent.Add(longitudes[i], latitudes[i]);
  return extent;
}

// The swath's outline, a point every few lines along its edges and every
// few samples along its first and last lines.
Extent Footprint(const MapProjection& projection, const ScanInverse& inverse,
                 std::int32_t raw_width) {
  const ScanModel& model = inverse.Model();
  const std::int32_t lines = inverse.LineCount();
  std::vector<double> edge_lines;
  // Whole numbers name the centres of lines, so the edges lie half a line outwards. With 20 lines
  // the points are at -0.5, 7.5, 15.5 and, from the push after the loop, 19.5.
  for (std::int32_t line = 0; line < lines - 1; line += 8) edge_lines.push_back(line - 0.5);
  edge_lines.push_back(lines - 0.5);
  std::vector<double> across;
  for (std::int32_t sample = 0; sample < raw_width - 1; sample += 16) {
    across.push_back(model.ScanAngleOfSample(sample - 0.5));
  }
  across.push_back(model.ScanAngleOfSample(raw_width - 0.5));
  std::vector<double> longitudes;
  std::vector<double> latitudes;
  const auto add = [&](std::span<const GroundPoint> row) {
    for (const GroundPoint& point : row) {
      longitudes.push_back(point.longitude_deg);
      latitudes.push_back(point.latitude_deg);
    }
  };
  const double sides[] = {across.front(), across.back()};
  model.LocateGrid(edge_lines, sides, add);
  const double ends[] = {edge_lines.front(), edge_lines.back()};
  model.LocateGrid(ends, across, add);
  return Projected(projection, std::move(longitudes), std::move(latitudes));
}

// A box of longitudes and latitudes, its edges followed a tenth of a
// degree at a time (a meridian or parallel bends on most maps).
Extent BoxOnMap(const MapProjection& projection, const MapBounds& bounds) {
  std::vector<double> longitudes;
  std::vector<double> latitudes;
  constexpr int kSteps = 200;
  // 200 equal steps whatever the size of the box: a side of 20 degrees gets a point every 0.1
  // degree, one of 360 degrees every 1.8. Each step adds a point to all four sides.
  for (int i = 0; i <= kSteps; ++i) {
    const double t = static_cast<double>(i) / kSteps;
    const double longitude = bounds.west + t * (bounds.east - bounds.west);
    const double latitude = bounds.south + t * (bounds.north - bounds.south);
    longitudes.insert(longitudes.end(), {longitude, longitude, bounds.west, bounds.east});
    latitudes.insert(latitudes.end(), {bounds.south, bounds.north, latitude, latitude});
  }
  return Projected(projection, std::move(longitudes), std::move(latitudes));
}

}  // namespace

MapBounds ParseMapBounds(std::string_view text) {
  MapBounds bounds;
  std::string_view values = text;
  if (values.ends_with("m")) {
    bounds.units = MapBounds::Units::kMapUnits;
    values.remove_suffix(1);
  }
  double parsed[4];
  int count = 0;
  // Each round takes the text up to the next comma and demands that the whole of it is a finite
  // number, so 1,2x,3,4 stops at a count of 1 and a spelled-out nan or inf is turned away. A fifth
  // value stays behind in values, which the check below catches.
  while (count < 4) {
    const std::size_t comma = values.find(',');
    const std::string_view value = values.substr(0, comma);
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), parsed[count]);
    if (error != std::errc() || end != value.data() + value.size() ||
        !std::isfinite(parsed[count])) {
      break;
    }
    ++count;
    if (comma == std::string_view::npos) {
      values = {};
      break;
    }
    values.remove_prefix(comma + 1);
  }
  if (count != 4 || !values.empty()) {
    throw std::invalid_argument("map bounds \"" + std::string(text) +
                                "\" are not four numbers WEST,SOUTH,EAST,NORTH (degrees, or map "
                                "units with an m after the last)");
  }
  bounds.west = parsed[0];
  bounds.south = parsed[1];
  bounds.east = parsed[2];
  bounds.north = parsed[3];
  if (!(bounds.west < bounds.east && bounds.south < bounds.north)) {
    throw std::invalid_argument("map bounds \"" + std::string(text) +
                                "\" enclose nothing: west must be below east and south below "
                                "north");
  }
  // The range to 360 lets a box across the antimeridian be given as 170 to 190, with west still
  // below east.
  if (bounds.units == MapBounds::Units::kDegrees &&
      (bounds.south < -90 || bounds.north > 90 || bounds.west < -360 || bounds.east > 360)) {
    throw std::invalid_argument("map bounds \"" + std::string(text) +
                                "\" are not longitudes and latitudes; give map units with an m "
                                "after the last value");
  }
  return bounds;
}

MapGrid PlanMapGrid(const MapProjection& projection, const ScanInverse& inverse,
                    std::int32_t raw_width, double resolution_m,
                    const std::optional<MapBounds>& bounds) {
  if (!(resolution_m > 0) || !std::isfinite(resolution_m)) {
    throw std::invalid_argument("a map resolution must be a positive number of metres");
  }
  // On a geographic map 1113.2 metres become 0.01 degree.
  const double step = projection.Geographic() ? resolution_m / kMetresPerDegree : resolution_m;
  Extent extent;
  if (!bounds) {
    extent = Footprint(projection, inverse, raw_width);
  } else if (bounds->units == MapBounds::Units::kDegrees) {
    extent = BoxOnMap(projection, *bounds);
  } else {
    // Bounds in map units need no projecting, so two corners give the whole box.
    extent.Add(bounds->west, bounds->south);
    extent.Add(bounds->east, bounds->north);
  }
  if (!(extent.min_x < extent.max_x && extent.min_y < extent.max_y)) {
    throw std::invalid_argument("the map's area does not lie on the " + projection.Definition() +
                                " projection");
  }
  MapGrid grid;
  grid.step = step;
  // Edges go outwards to whole multiples of the step, so maps of one projection and step have
  // pixels that line up. At a step of 1000, x from 1234 to 5678 gives a left edge of 1000 and 6 -
  // 1 = 5 columns.
  grid.left = std::floor(extent.min_x / step) * step;
  grid.top = std::ceil(extent.max_y / step) * step;
  const double columns = std::ceil(extent.max_x / step) - std::floor(extent.min_x / step);
  const double rows = std::ceil(extent.max_y / step) - std::floor(extent.min_y / step);
  // Checked while still doubles, since a huge count would not fit the 32-bit width and height.
  if (columns > kMostMapSide || rows > kMostMapSide) {
    throw std::invalid_argument(
        "the map would be " + std::to_string(static_cast<long long>(columns)) + " x " +
        std::to_string(static_cast<long long>(rows)) + " pixels, more than " +
        std::to_string(kMostMapSide) + " on a side; give a coarser resolution or smaller bounds");
  }
  grid.width = std::max(1, static_cast<std::int32_t>(columns));
  grid.height = std::max(1, static_cast<std::int32_t>(rows));
  return grid;
}

}  // namespace swathmend
