// Position maps: for each column of a corrected row, the position in the
// source row (equal steps of scan angle) it is taken from (equal steps of
// ground distance).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "swathmend/geometry_table.h"

namespace swathmend {

// Earth radius used by every geometry, in km.
inline constexpr long double kEarthRadiusKm = 6378.135L;

// The longest position map, and so the widest corrected row: 2^20 entries
// (1,048,576 pixels).
inline constexpr std::size_t kMaxMapLength = std::size_t{1} << 20;

// Source column position for every output column (2n entries) of a source
// row `width` pixels wide, centred on column (width rounded up to even)/2 - 0.5.
// Throws std::invalid_argument for a negative width, for a geometry value that
// is not a positive number or a maximum scan angle of pi/2 or more, for a
// geometry whose samples reach beyond the horizon before one exceeds its
// maximum scan angle, or whose map would be longer than 2^20 entries.
// For an aggregating scanner (geometry.aggregation) the source positions
// follow its zones: an output column takes the column whose angle it sees.
[[nodiscard]] std::vector<float> BuildPositionMap(const SwathGeometry& geometry,
                                                  std::int32_t width);

// The ground distance at nadir between two neighbouring source samples of
// an image `width` pixels wide, R * (asin((R + H) / R * sin(d)) - d) with
// d = maximum scan angle / (half - 1) and half = width / 2 rounded up (for
// an aggregating scanner, d = the angle between the middle columns): as an
// output spacing it loses no detail at nadir. Throws std::invalid_argument
// for a width below 3 (no two samples on one side of the centre) and for
// the geometry values BuildPositionMap refuses (the spacing is not used).
[[nodiscard]] double NativeSpacingKm(const SwathGeometry& geometry, std::int32_t width);

}  // namespace swathmend
