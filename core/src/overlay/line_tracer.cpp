#include "overlay/line_tracer.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace swathmend {
namespace {

// A stretch this short on the image is drawn straight.
constexpr double kStraightPx = 2.0;
// Halvings before a stretch that stays long on the image counts as a jump:
// 2^-40 of even a whole meridian is well under a millimetre.
constexpr int kMaxDepth = 40;
constexpr double kKmPerDegree = 6371.0088 * std::numbers::pi / 180.0;

}  // namespace

LineTracer::LineTracer(OverlayProjector project, CoverageCanvas& canvas, double width_px,
                       double km_per_pixel)
    : project_(std::move(project)),
      canvas_(canvas),
      width_px_(width_px),
      km_per_pixel_(km_per_pixel) {}

void LineTracer::Trace(std::span<const std::array<double, 2>> points) {
  if (points.empty()) return;
  Place previous = Project(points[0]);
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Place next = Project(points[i]);
    Stretch(points[i - 1], previous, points[i], next, 0);
    previous = next;
  }
}

LineTracer::Place LineTracer::Project(const Ground& point) const {
  const std::optional<std::array<double, 2>> place = project_(point[0], point[1]);
  if (!place || !std::isfinite((*place)[0]) || !std::isfinite((*place)[1])) return std::nullopt;
  return place;
}

LineTracer::Ground LineTracer::Midpoint(const Ground& a, const Ground& b) {
  double delta = b[0] - a[0];
  if (delta > 180) delta -= 360;
  if (delta < -180) delta += 360;
  double lon = a[0] + delta / 2;
  if (lon > 180) lon -= 360;
  if (lon < -180) lon += 360;
  return {lon, (a[1] + b[1]) / 2};
}

double LineTracer::GroundKm(const Ground& a, const Ground& b) {
  double delta = std::abs(b[0] - a[0]);
  if (delta > 180) delta = 360 - delta;
  const double along = delta * std::cos((a[1] + b[1]) / 2 * std::numbers::pi / 180);
  return std::hypot(along, b[1] - a[1]) * kKmPerDegree;
}

void LineTracer::Stretch(const Ground& a, const Place& pa, const Ground& b, const Place& pb,
                         int depth) {
  if (pa && pb) {
    const double length = std::hypot((*pb)[0] - (*pa)[0], (*pb)[1] - (*pa)[1]);
    if (length <= kStraightPx) {
      canvas_.Segment(*pa, *pb, width_px_);
      return;
    }
  } else if (!pa && !pb) {
    // Both ends off the image: only a long stretch can pass over it.
    if (GroundKm(a, b) <= 4 * km_per_pixel_) return;
  } else if (GroundKm(a, b) <= km_per_pixel_ / 8) {
    // The edge of the image found to an eighth of a pixel.
    return;
  }
  if (depth >= kMaxDepth) return;  // a seam: the line jumps here
  const Ground middle = Midpoint(a, b);
  const Place pm = Project(middle);
  Stretch(a, pa, middle, pm, depth + 1);
  Stretch(middle, pm, b, pb, depth + 1);
}

}  // namespace swathmend
