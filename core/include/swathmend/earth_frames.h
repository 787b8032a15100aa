// From the orbit's frame to places on the Earth: Greenwich sidereal time,
// Earth-fixed coordinates and geodetic latitude and longitude on WGS 84.
#pragma once

#include <cmath>
#include <numbers>

#include "swathmend/utc_time.h"
#include "swathmend/vector3.h"

namespace swathmend {

// WGS 84.
inline constexpr double kWgs84EquatorialRadiusKm = 6378.137;
inline constexpr double kWgs84Flattening = 1.0 / 298.257223563;
inline constexpr double kWgs84PolarRadiusKm = kWgs84EquatorialRadiusKm * (1.0 - kWgs84Flattening);

// Greenwich mean sidereal time in radians, 0 to 2 pi: the IAU 1982 formula
// SGP4's frame is defined with, with UT1 taken as UTC.
[[nodiscard]] double GreenwichMeanSiderealTime(UtcTime time);

// A TEME vector (position, or a direction) at `time` in the Earth-fixed
// frame: turned by the sidereal time about the pole. Polar motion (under
// 15 m on the ground) is left out.
[[nodiscard]] Vector3 TemeToEarthFixed(const Vector3& teme, UtcTime time);

struct Geodetic {
  double latitude_deg = 0;
  double longitude_deg = 0;  // -180 to 180, east positive
  double height_km = 0;      // above the ellipsoid
};

// std::atan2 of finite numbers to within a few parts in 10^16 of a radian: a rational
// approximation (after Moshier's Cephes library) without a call into the C
// library, quicker where every point of a dense grid needs two.
[[nodiscard]] inline double QuickAtan2(double y, double x) {
  constexpr double kPi = std::numbers::pi;
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (!(ax > 0 || ay > 0)) {
    return std::atan2(y, x);  // zeros and NaNs as the C library has them
  }
  // The angle of the smaller over the larger, 0 to 45 degrees.
  const bool steep = ay > ax;
  double t = steep ? ax / ay : ay / ax;
  double base = 0;
  double extra = 0;
  if (t > 0.66) {
    base = kPi / 4;
    extra = 0.5 * 6.123233995736765886130e-17;  // what pi / 4 lost to rounding
    t = (t - 1.0) / (t + 1.0);
  }
  const double z = t * t;
  const double p = (((-8.750608600031904122785e-1 * z - 1.615753718733365076637e1) * z -
                     7.500855792314704667340e1) *
                        z -
                    1.228866684490136173410e2) *
                       z -
                   6.485021904942025371773e1;
  const double q = ((((z + 2.485846490142306297962e1) * z + 1.650270098316988542046e2) * z +
                     4.328810604912902668951e2) *
                        z +
                    4.853903996359136964868e2) *
                       z +
                   1.945506571482613964425e2;
  double angle = base + (t * (z * p / q) + t + extra);
  if (steep) angle = kPi / 2 - angle;
  if (x < 0) angle = kPi - angle;
  return std::copysign(angle, y);
}

// Earth-fixed coordinates (km) to WGS 84 latitude, longitude and height.
[[nodiscard]] Geodetic GeodeticFromEarthFixed(const Vector3& position_km);
// And back.
[[nodiscard]] Vector3 EarthFixedFromGeodetic(const Geodetic& place);

}  // namespace swathmend
