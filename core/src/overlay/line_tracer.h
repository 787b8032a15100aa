// Follows lines on the ground through a projector onto an image: each
// stretch is cut into pieces short enough on the image to be drawn straight,
// is cut off where the projector has no place for its points, and is dropped
// where the projector jumps (a seam: halving the stretch never shortens it
// on the image).
#pragma once

#include <array>
#include <span>

#include "overlay/line_raster.h"
#include "swathmend/overlay.h"

namespace swathmend {

class LineTracer {
 public:
  // `km_per_pixel` sets how finely the edge of the image is found and how
  // long a stretch with both ends off the image may be before it is
  // looked into.
  LineTracer(OverlayProjector project, CoverageCanvas& canvas, double width_px,
             double km_per_pixel);

  // A line through ground points (longitude, latitude in degrees); a step
  // between neighbours goes the short way round in longitude.
  void Trace(std::span<const std::array<double, 2>> points);

 private:
  using Ground = std::array<double, 2>;
  using Place = std::optional<PixelPoint>;

  void Stretch(const Ground& a, const Place& pa, const Ground& b, const Place& pb, int depth);
  [[nodiscard]] Place Project(const Ground& point) const;
  [[nodiscard]] static Ground Midpoint(const Ground& a, const Ground& b);
  [[nodiscard]] static double GroundKm(const Ground& a, const Ground& b);

  OverlayProjector project_;
  CoverageCanvas& canvas_;
  double width_px_;
  double km_per_pixel_;
};

}  // namespace swathmend
