#include "swathmend/earth_frames.h"

#include <cmath>
#include <numbers>

namespace swathmend {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kEccentricitySquared = kWgs84Flattening * (2.0 - kWgs84Flattening);

}  // namespace

double GreenwichMeanSiderealTime(UtcTime time) {
  const double centuries = time.days_since_j2000() / 36525.0;
  // Seconds of sidereal time; 876600 h a century is the whole turns.
  const double seconds = 67310.54841 + (876600.0 * 3600.0 + 8640184.812866) * centuries +
                         0.093104 * centuries * centuries -
                         6.2e-6 * centuries * centuries * centuries;
  double angle = std::fmod(seconds * (kTwoPi / 86400.0), kTwoPi);
  if (angle < 0) {
    angle += kTwoPi;
  }
  return angle;
}

Vector3 TemeToEarthFixed(const Vector3& teme, UtcTime time) {
  const double gmst = GreenwichMeanSiderealTime(time);
  const double c = std::cos(gmst);
  const double s = std::sin(gmst);
  return {c * teme.x + s * teme.y, -s * teme.x + c * teme.y, teme.z};
}

Geodetic GeodeticFromEarthFixed(const Vector3& position_km) {
  const double a = kWgs84EquatorialRadiusKm;
  const double p = std::hypot(position_km.x, position_km.y);
  // Fixed-point iteration on the latitude; converges to well below a
  // millimetre in a few steps from the Earth's surface to beyond the
  // orbits of weather satellites.
  double latitude = std::atan2(position_km.z, p * (1.0 - kEccentricitySquared));
  for (int i = 0; i < 10; ++i) {
    const double s = std::sin(latitude);
    const double n = a / std::sqrt(1.0 - kEccentricitySquared * s * s);
    const double next = std::atan2(position_km.z + kEccentricitySquared * n * s, p);
    const bool converged = std::fabs(next - latitude) < 1e-13;
    latitude = next;
    if (converged) {
      break;
    }
  }
  const double s = std::sin(latitude);
  const double c = std::cos(latitude);
  const double height =
      p * c + position_km.z * s - a * std::sqrt(1.0 - kEccentricitySquared * s * s);
  constexpr double kDegree = 180.0 / std::numbers::pi;
  return {latitude * kDegree, std::atan2(position_km.y, position_km.x) * kDegree, height};
}

Vector3 EarthFixedFromGeodetic(const Geodetic& place) {
  constexpr double kRadian = std::numbers::pi / 180.0;
  const double latitude = place.latitude_deg * kRadian;
  const double longitude = place.longitude_deg * kRadian;
  const double s = std::sin(latitude);
  const double c = std::cos(latitude);
  const double n = kWgs84EquatorialRadiusKm / std::sqrt(1.0 - kEccentricitySquared * s * s);
  return {(n + place.height_km) * c * std::cos(longitude),
          (n + place.height_km) * c * std::sin(longitude),
          (n * (1.0 - kEccentricitySquared) + place.height_km) * s};
}

}  // namespace swathmend
