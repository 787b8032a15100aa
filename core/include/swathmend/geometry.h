// Swath geometry correction: resamples every scan line from equal steps of
// scan angle to equal steps of ground distance.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/progress.h"

namespace swathmend {

// One scanner geometry. The corrected row width follows from these alone.
struct SwathGeometry {
  double altitude_km = 0;         // satellite altitude H
  double max_scan_angle_rad = 0;  // scan angle of the outermost pixel
  double sample_spacing_km = 0;   // ground distance between output pixels
  friend bool operator==(const SwathGeometry&, const SwathGeometry&) = default;
};

// Earth radius used by every geometry, in km.
inline constexpr long double kEarthRadiusKm = 6378.135L;

// The built-in geometries, indexed by swath mode (0, 1, 2).
// 0: HRPT, 848 km, 55.4 degrees, 1.1 km (every width but 2708 and 5416).
// 1: 705 km, 55.0 degrees, 0.5 km (width 2708).
// 2: 705 km, 55.0 degrees, 0.25 km (width 5416).
[[nodiscard]] const SwathGeometry& BuiltInGeometry(std::uint8_t swath_mode);

// The swath mode chosen for an image `width` pixels wide.
[[nodiscard]] std::uint8_t SelectSwathMode(std::int32_t width) noexcept;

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
std::optional<std::uint8_t> RectifyBitmap(Bitmap& bitmap, ProgressSink& progress);

// The same with a caller's geometry. Returns false for a pixel format that
// is not corrected.
bool RectifyBitmap(Bitmap& bitmap, const SwathGeometry& geometry, ProgressSink& progress);

}  // namespace swathmend
