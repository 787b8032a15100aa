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

// Rebuilds every row in place at the map's positions; the width becomes
// map.size() and the layout, palette, masks, resolution and PNG chunks stay.
// Whole-byte samples (8-bit indices and samples, 24-bit, 32-bit without
// masks) and 16-bit samples are interpolated linearly, every channel alike:
// floor(a + F * (b - a)) of the exact value, clamped to the sample range.
// Packed 16/32-bit pixels are interpolated per mask channel at its own
// depth, with bits outside every mask zero. Indices and grey levels below 8
// bits take the nearest source pixel. Progress: maximum height - 1 once,
// then the position at rows 0, 100, 200, ... A source one pixel wide
// repeats that pixel; one of no pixels gives zero bytes. Throws
// std::invalid_argument for a map entry that is not a finite number.
void ResampleRows(Bitmap& bitmap, std::span<const float> map, ProgressSink& progress);

// Corrects an image in place with the built-in geometry its width selects
// and returns that swath mode (every layout is corrected, so always one).
std::optional<SwathMode> RectifyBitmap(Bitmap& bitmap, ProgressSink& progress);

// The same with a caller's geometry. Returns true (every layout is
// corrected).
bool RectifyBitmap(Bitmap& bitmap, const SwathGeometry& geometry, ProgressSink& progress);

}  // namespace swathmend
