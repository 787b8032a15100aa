// The grid of a map: its extent in the map's coordinates and its pixel
// size, from a pass's footprint or from bounds given for a series of
// passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "swathmend/map_projection.h"
#include "swathmend/scan_inverse.h"

namespace swathmend {

// A box to map: longitudes and latitudes in degrees, or the map's own
// coordinates (metres, or degrees for equirectangular).
struct MapBounds {
  enum class Units : std::uint8_t { kDegrees, kMapUnits };
  double west = 0;
  double south = 0;
  double east = 0;
  double north = 0;
  Units units = Units::kDegrees;
};

// "W,S,E,N" in degrees, or in map units with an "m" after the last value
// ("-600000,-500000,600000,500000m"). Throws std::invalid_argument.
[[nodiscard]] MapBounds ParseMapBounds(std::string_view text);

// Square pixels `step` map units wide; the first pixel's top-left corner
// at (left, top), rows running south.
struct MapGrid {
  double left = 0;
  double top = 0;
  double step = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  [[nodiscard]] double ColumnX(double column) const { return left + (column + 0.5) * step; }
  [[nodiscard]] double RowY(double row) const { return top - (row + 0.5) * step; }
};

// The most pixels a map may have on a side.
inline constexpr std::int32_t kMostMapSide = 40000;

// The grid at `resolution_m` metres a pixel (degrees at 111 320 m each for
// a geographic map) over `bounds`, or over the footprint of the swath
// `inverse` covers `raw_width` samples wide. Its edges lie on whole
// multiples of the step, so that maps of several passes at one resolution
// share their pixels. Throws std::invalid_argument for a resolution that is
// not positive, bounds that enclose nothing, and a grid more than
// kMostMapSide pixels on a side.
[[nodiscard]] MapGrid PlanMapGrid(const MapProjection& projection, const ScanInverse& inverse,
                                  std::int32_t raw_width, double resolution_m,
                                  const std::optional<MapBounds>& bounds);

}  // namespace swathmend
