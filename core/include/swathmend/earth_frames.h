// From the orbit's frame to places on the Earth: Greenwich sidereal time,
// Earth-fixed coordinates and geodetic latitude and longitude on WGS 84.
#pragma once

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

// Earth-fixed coordinates (km) to WGS 84 latitude, longitude and height.
[[nodiscard]] Geodetic GeodeticFromEarthFixed(const Vector3& position_km);
// And back.
[[nodiscard]] Vector3 EarthFixedFromGeodetic(const Geodetic& place);

}  // namespace swathmend
