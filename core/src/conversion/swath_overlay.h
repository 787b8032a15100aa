// An overlay on a corrected swath: each ground point placed through the
// pass's geolocation (the scan model's inverse gives its raw line and
// sample, the position map the corrected column), the lines found once for
// the whole image and blended into each band of rows as it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "conversion/correction_plan.h"
#include "overlay/line_raster.h"
#include "swathmend/bitmap.h"
#include "swathmend/overlay.h"
#include "swathmend/scan_inverse.h"

namespace swathmend::detail {

// Where a ground point lies on a corrected swath `height` lines high made
// with `map` (turned halfway when `turned`): none beyond its first and
// last column or line.
[[nodiscard]] OverlayProjector SwathProjector(const ScanInverse& inverse,
                                              std::span<const float> map, std::int32_t height,
                                              bool turned);

// The part of the globe a pass's swath covers, with a margin, from a coarse
// grid of its forward model; the whole circle of longitudes when it passes
// near a pole.
[[nodiscard]] GeoRegion SwathRegion(const ScanInverse& inverse);

class SwathOverlay {
 public:
  // The overlay of `request` over the corrected image of `plan`, `height`
  // lines high. Throws std::invalid_argument without the pass's orbit, and
  // as DrawOverlays.
  SwathOverlay(const OverlayRequest& request, const CorrectionPlan& plan, std::int32_t height);

  // Blends the lines into `band`, the corrected rows from `first_row` on.
  void Blend(Bitmap& band, std::int32_t first_row) const;

 private:
  OverlayColour colour_;
  CoverageCanvas canvas_;
};

// The overlay `options` asks for, or none.
[[nodiscard]] std::optional<SwathOverlay> SwathOverlayFor(const ConversionOptions& options,
                                                          const CorrectionPlan& plan,
                                                          std::int32_t height);

}  // namespace swathmend::detail
