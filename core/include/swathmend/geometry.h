// Swath geometry correction: resamples every scan line from equal steps of
// scan angle to equal steps of ground distance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/geometry_table.h"
#include "swathmend/progress.h"

namespace swathmend {

// Earth radius used by every geometry, in km.
inline constexpr long double kEarthRadiusKm = 6378.135L;

// Source column position for every output column (2n entries) of a source
// row `width` pixels wide, centred on column (width rounded up to even)/2 - 0.5.
// Throws std::invalid_argument for a negative width, for a geometry value that
// is not a positive number or a maximum scan angle of pi/2 or more, for a
// geometry whose samples reach beyond the horizon before one exceeds its
// maximum scan angle, or whose map would be longer than 2^20 entries.
[[nodiscard]] std::vector<float> BuildPositionMap(const SwathGeometry& geometry,
                                                  std::int32_t width);

// Whether images of this pixel format are corrected (8- and 24-bit); others
// are left as they are.
[[nodiscard]] bool IsCorrectedFormat(PixelFormat format) noexcept;

// Rebuilds every row of an 8- or 24-bit image in place by linear
// interpolation at the map's positions; the width becomes map.size(). Other
// pixel formats are left untouched. Progress: maximum height - 1 once, then
// the position at rows 0, 100, 200, ... Values a position left of column 0
// gives beyond 0..255 are clamped. A source one pixel wide repeats that
// pixel; one of no pixels gives zero bytes. Throws std::invalid_argument for
// a map entry that is not a finite number.
void ResampleRows(Bitmap& bitmap, std::span<const float> map, ProgressSink& progress);

// Corrects an 8- or 24-bit image in place with the built-in geometry its
// width selects and returns that swath mode; returns std::nullopt and leaves
// any other pixel format untouched (progress is not touched either).
std::optional<SwathMode> RectifyBitmap(Bitmap& bitmap, ProgressSink& progress);

// The same with a caller's geometry. Returns false for a pixel format that
// is not corrected.
bool RectifyBitmap(Bitmap& bitmap, const SwathGeometry& geometry, ProgressSink& progress);

}  // namespace swathmend
