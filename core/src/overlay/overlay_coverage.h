// The lines of an overlay as coverage over an image not yet at hand, for a
// conversion that blends them into its output a band of rows at a time.
#pragma once

#include <cstdint>

#include "overlay/line_raster.h"
#include "swathmend/overlay.h"

namespace swathmend {

// What DrawOverlays draws over an image `width` x `height`, as coverage;
// throws as DrawOverlays.
[[nodiscard]] CoverageCanvas OverlayCoverage(std::int32_t width, std::int32_t height,
                                             const OverlayRequest& request,
                                             const OverlayProjector& project,
                                             const GeoRegion& region, double km_per_pixel);

}  // namespace swathmend
