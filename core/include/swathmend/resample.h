// Swath geometry correction: resamples every scan line at the positions of
// a position map (geometry.h), from equal steps of scan angle to equal steps
// of ground distance.
#pragma once

#include <cstdint>
#include <span>

#include "swathmend/bitmap.h"
#include "swathmend/geometry_table.h"
#include "swathmend/progress.h"

namespace swathmend {

// How an output pixel is made from the source row at its map position p:
//  - kNearest: the source pixel clamp(floor(p + 0.5), 0, W - 1), raw values
//    kept;
//  - kLinear: the two neighbouring pixels, as ResampleRows describes;
//  - kCubic: Catmull-Rom (Keys, a = -0.5) over the four pixels K - 1 ... K + 2
//    around K = floor(p), each clamped into 0 ... W - 1, with t = p - K and
//    weights (-t^3 + 2t^2 - t) / 2, (3t^3 - 5t^2 + 2) / 2, (-3t^3 + 4t^2 + t) / 2
//    and (t^3 - t^2) / 2; the value v becomes floor(v + 0.5) clamped to the
//    sample range.
enum class ResampleKind : std::uint8_t { kNearest, kLinear, kCubic };

struct ResampleOptions {
  ResampleKind kind = ResampleKind::kLinear;
  // Turn the result by 180 degrees: output row r goes to row H - 1 - r with
  // its pixels in reverse order (for passes recorded northbound).
  bool flip = false;
};

// Rebuilds every row in place at the map's positions; the width becomes
// map.size() and the layout, palette, masks, significant bits and metadata
// stay, but for the ground control points, each moved to where its scan
// position lands (MoveControlPoints; turned with the image).
// Linear (the default kind): whole-byte samples (8-bit indices and samples,
// 24-bit, 32-bit without masks) and 16-bit samples are interpolated every
// channel alike: floor(a + F * (b - a)) of the exact value, clamped to the
// sample range. Packed 16/32-bit pixels are interpolated per mask channel at
// its own depth, with bits outside every mask zero. Nearest and cubic (see
// ResampleKind) treat the channels the same way, 8-bit indices included.
// Indices and grey levels below 8 bits always take the nearest source pixel.
// Progress: maximum height - 1 once, then the position at rows 0, 100, 200,
// ... A source one pixel wide repeats that pixel; one of no pixels gives
// zero bytes. Throws std::invalid_argument for a map entry that is not a
// finite number.
void ResampleRows(Bitmap& bitmap, std::span<const float> map, ProgressSink& progress,
                  const ResampleOptions& options = {});

// Corrects an image of any layout in place with the built-in geometry its
// width selects and returns that swath mode.
SwathMode RectifyBitmap(Bitmap& bitmap, ProgressSink& progress);

// The same with a caller's geometry.
void RectifyBitmap(Bitmap& bitmap, const SwathGeometry& geometry, ProgressSink& progress);

}  // namespace swathmend
