#include "FootprintMap.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>

#include "swathmend/bitmap.h"
#include "swathmend/overlay.h"

namespace swathmend {
namespace {

// A point on the unit sphere and back, for stepping along a great circle.
struct Unit {
  double x, y, z;
};

Unit ToUnit(const GroundPoint& point) {
  const double lat = point.latitude_deg * std::numbers::pi / 180;
  const double lon = point.longitude_deg * std::numbers::pi / 180;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

GroundPoint ToGround(const Unit& u) {
  const double norm = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
  return {std::asin(std::clamp(u.z / norm, -1.0, 1.0)) * 180 / std::numbers::pi,
          std::atan2(u.y, u.x) * 180 / std::numbers::pi};
}

// The coastlines blended over `map` (plate carrée over the whole Earth) in
// `colour`: drawn white on black by the overlay layer, whose coverage then
// weighs the colour. Without the coastline data the map stays without them.
void DrawCoastlines(QImage& map, QColor colour) {
  const int width = map.width();
  const int height = map.height();
  Bitmap coverage(PixelFormat{SampleKind::kGrey, 8}, width, height);
  OverlayRequest request;
  request.coastlines = true;
  request.colour = {255, 255, 255};
  const double scale_x = width / 360.0;
  const double scale_y = height / 180.0;
  const OverlayProjector project = [&](double lon, double lat) {
    return std::optional<std::array<double, 2>>{
        std::array<double, 2>{(lon + 180) * scale_x, (90 - lat) * scale_y}};
  };
  try {
    DrawOverlays(coverage, request, project, GeoRegion{}, 360 * 111.32 / width);
  } catch (const std::runtime_error&) {
    return;  // no gmt-gshhg package: the graticule and the track still show
  }
  for (int y = 0; y < height; ++y) {
    const std::span<const std::byte> weights = coverage.row(y);
    auto* const pixels = reinterpret_cast<QRgb*>(map.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const int w = static_cast<int>(weights[static_cast<std::size_t>(x)]);
      if (w == 0) continue;
      const QRgb under = pixels[x];
      const auto mix = [w](int a, int b) { return (a * (255 - w) + b * w + 127) / 255; };
      pixels[x] = qRgb(mix(qRed(under), colour.red()), mix(qGreen(under), colour.green()),
                       mix(qBlue(under), colour.blue()));
    }
  }
}

}  // namespace

QImage FootprintMap(const PassSummary& pass, double swath_km, QSize size) {
  QImage map(size, QImage::Format_RGB32);
  map.fill(QColor(0xdc, 0xe8, 0xf2));  // sea
  DrawCoastlines(map, QColor(0x60, 0x70, 0x80));
  QPainter painter(&map);
  painter.setRenderHint(QPainter::Antialiasing);
  const double scale_x = size.width() / 360.0;
  const double scale_y = size.height() / 180.0;
  const auto at = [&](const GroundPoint& point) {
    return QPointF((point.longitude_deg + 180) * scale_x, (90 - point.latitude_deg) * scale_y);
  };
  painter.setPen(QPen(QColor(0xa8, 0xb8, 0xc8), 1));
  for (int lon = -150; lon < 180; lon += 30) {
    painter.drawLine(at({90, double(lon)}), at({-90, double(lon)}));
  }
  for (int lat = -60; lat <= 60; lat += 30) {
    painter.drawLine(at({double(lat), -180}), at({double(lat), 180}));
  }

  // The track along its great circle, broken where it crosses the
  // antimeridian.
  const Unit a = ToUnit(pass.track_start);
  const Unit b = ToUnit(pass.track_end);
  constexpr int kSteps = 64;
  QPainterPath track;
  GroundPoint previous = pass.track_start;
  track.moveTo(at(previous));
  for (int i = 1; i <= kSteps; ++i) {
    const double t = double(i) / kSteps;
    const GroundPoint point =
        ToGround({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
    if (std::abs(point.longitude_deg - previous.longitude_deg) > 180) {
      track.moveTo(at(point));
    } else {
      track.lineTo(at(point));
    }
    previous = point;
  }
  // As wide as the swath at the equator (111.2 km a degree), seen at least.
  const double width = std::max(swath_km / 111.2 * scale_x, 3.0);
  painter.setPen(
      QPen(QColor(0xe0, 0x60, 0x20, 0xa0), width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
  painter.drawPath(track);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x20, 0x20, 0x20));
  painter.drawEllipse(at(pass.track_start), 2.5, 2.5);  // the first line
  return map;
}

}  // namespace swathmend
