#include "conversion/swath_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "overlay/overlay_coverage.h"

namespace swathmend::detail {
namespace {

// Degrees added around a swath's footprint, so that lines reaching in from
// just outside are read too.
constexpr double kRegionMarginDeg = 1.0;
// A footprint this close to a pole takes every longitude.
constexpr double kPolarLatitudeDeg = 80.0;

}  // namespace

OverlayProjector SwathProjector(const ScanInverse& inverse, std::span<const float> map,
                                std::int32_t height, bool turned) {
  // The last answer starts the next search: a line's points come in order.
  auto guess = std::make_shared<std::optional<RawPosition>>();
  return [&inverse, map, height, turned, guess](
             double lon, double lat) -> std::optional<std::array<double, 2>> {
    const GroundPoint point{lat, lon};
    const std::optional<RawPosition> raw =
        *guess ? inverse.FindNear(point, **guess) : inverse.Find(point);
    if (raw) *guess = raw;
    if (!raw || map.size() < 2) return std::nullopt;
    // The corrected column whose source position is the raw sample (the
    // map increases), half a column beyond the first and last allowed.
    const auto above = std::upper_bound(map.begin(), map.end(), static_cast<float>(raw->sample));
    const std::size_t right =
        std::clamp<std::size_t>(static_cast<std::size_t>(above - map.begin()), 1, map.size() - 1);
    const double left_value = map[right - 1];
    const double step = static_cast<double>(map[right]) - left_value;
    if (!(step > 0)) return std::nullopt;
    const double column = static_cast<double>(right - 1) + (raw->sample - left_value) / step;
    const auto width = static_cast<double>(map.size());
    double x = column + 0.5;
    double y = raw->line + 0.5;
    if (x < 0 || x > width || y < 0 || y > height) return std::nullopt;
    if (turned) {
      x = width - x;
      y = height - y;
    }
    return std::array<double, 2>{x, y};
  };
}

GeoRegion SwathRegion(const ScanInverse& inverse) {
  const ScanModel& model = inverse.Model();
  const std::int32_t raw_width = inverse.SampleCount();
  const std::int32_t height = inverse.LineCount();
  constexpr int kSteps = 16;
  std::vector<double> lines;
  std::vector<double> angles;
  for (int i = 0; i <= kSteps; ++i) {
    lines.push_back((height - 1) * (i / double(kSteps)));
    angles.push_back(model.ScanAngleOfSample((raw_width - 1) * (i / double(kSteps))));
  }
  const std::vector<GroundPoint> points = model.LocateGrid(lines, angles);
  GeoRegion region{-180, 90, 180, -90};
  std::vector<double> longitudes;
  for (const GroundPoint& point : points) {
    region.south_deg = std::min(region.south_deg, point.latitude_deg);
    region.north_deg = std::max(region.north_deg, point.latitude_deg);
    longitudes.push_back(point.longitude_deg);
  }
  region.south_deg = std::max(-90.0, region.south_deg - kRegionMarginDeg);
  region.north_deg = std::min(90.0, region.north_deg + kRegionMarginDeg);
  if (region.north_deg > kPolarLatitudeDeg || region.south_deg < -kPolarLatitudeDeg) {
    return region;
  }
  // The longitudes are the circle less its widest gap between them.
  std::sort(longitudes.begin(), longitudes.end());
  double gap = longitudes.front() + 360 - longitudes.back();
  double west = longitudes.front();
  double east = longitudes.back();
  for (std::size_t i = 1; i < longitudes.size(); ++i) {
    if (longitudes[i] - longitudes[i - 1] > gap) {
      gap = longitudes[i] - longitudes[i - 1];
      west = longitudes[i];
      east = longitudes[i - 1];
    }
  }
  // Beyond the grid's points a swath's edge bulges a little: a margin in
  // longitude that grows toward the poles.
  const double margin =
      kRegionMarginDeg / std::cos(std::max(std::abs(region.south_deg), std::abs(region.north_deg)) *
                                  (std::numbers::pi / 180));
  if (gap <= 2 * margin) return region;
  region.west_deg = west - margin < -180 ? west - margin + 360 : west - margin;
  region.east_deg = east + margin > 180 ? east + margin - 360 : east + margin;
  return region;
}

SwathOverlay::SwathOverlay(const OverlayRequest& request, const CorrectionPlan& plan,
                           std::int32_t height)
    : colour_(request.colour), canvas_(0, 0) {
  if (!plan.model) throw std::invalid_argument("an overlay needs the pass's orbit");
  const ScanInverse inverse(*plan.model, height);
  const auto width = static_cast<std::int32_t>(plan.map.size());
  canvas_ = OverlayCoverage(width, height, request,
                            SwathProjector(inverse, plan.map, height, plan.resample.flip),
                            SwathRegion(inverse), plan.result.geometry.sample_spacing_km);
}

void SwathOverlay::Blend(Bitmap& band, std::int32_t first_row) const {
  BlendCoverage(band, canvas_, colour_, first_row);
}

std::optional<SwathOverlay> SwathOverlayFor(const ConversionOptions& options,
                                            const CorrectionPlan& plan, std::int32_t height) {
  if (!options.overlay) return std::nullopt;
  return SwathOverlay(*options.overlay, plan, height);
}

}  // namespace swathmend::detail
