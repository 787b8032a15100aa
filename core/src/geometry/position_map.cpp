/*
 * Checks swath geometries, builds their position maps and works out the ground spacing that
 * matches an image's own sampling at nadir. BuildPositionMap runs the shared template in long
 * double, while NativeSpacingKm works in double and follows the template's centre and angle
 * scaling.
 */
#include "swathmend/geometry.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>

#include "geometry/position_map.h"

namespace swathmend {

namespace detail {

std::string DescribeGeometry(const SwathGeometry& geometry) {
  std::ostringstream text;
  // Enough digits to tell any two different doubles apart, so a value just past a limit shows as
  // such.
  text.precision(std::numeric_limits<double>::max_digits10);
  text << "(altitude " << geometry.altitude_km << " km, maximum scan angle "
       << geometry.max_scan_angle_rad << " rad, sample spacing " << geometry.sample_spacing_km
       << " km)";
  return text.str();
}

void CheckGeometryValues(const SwathGeometry& geometry) {
  const auto positive = [](double value) { return std::isfinite(value) && value > 0; };
  if (!positive(geometry.altitude_km) || !positive(geometry.max_scan_angle_rad) ||
      !positive(geometry.sample_spacing_km)) {
    throw std::invalid_argument("the swath geometry " + DescribeGeometry(geometry) +
                                " needs a positive altitude, maximum scan angle and sample "
                                "spacing");
  }
  if (!(geometry.max_scan_angle_rad < std::numbers::pi / 2)) {
    throw std::invalid_argument("the swath geometry " + DescribeGeometry(geometry) +
                                " needs a maximum scan angle below pi/2 rad (90 degrees)");
  }
}

}  // namespace detail

std::vector<float> BuildPositionMap(const SwathGeometry& geometry, std::int32_t width) {
  return detail::BuildPositionMapIn<long double>(geometry, width);
}

double NativeSpacingKm(const SwathGeometry& geometry, std::int32_t width) {
  // Width 2 would give a half of 1 and a division by zero below; width 3 gives 2.
  if (width < 3) {
    throw std::invalid_argument("a native spacing needs an image at least 3 pixels wide, not " +
                                std::to_string(width));
  }
  // The geometry's own spacing is not used here, so 1.0 takes its place in the check.
  detail::CheckGeometryValues({geometry.altitude_km, geometry.max_scan_angle_rad, 1.0});
  const auto radius = static_cast<double>(kEarthRadiusKm);
  const std::int64_t half = (std::int64_t{width} + (width & 1)) / 2;
  // The maximum angle lies half - 1 samples from the centre: width 2048 gives 1024, hence a 1023rd
  // of the angle per sample.
  double step = geometry.max_scan_angle_rad / static_cast<double>(half - 1);
  if (const ScanAggregation* aggregation = geometry.aggregation) {
    // The step between the two middle columns, in the angles the map
    // gives them.
    const double middle = 0.5 * aggregation->columns - 0.5;
    const double unaggregated_centre = 0.5 * (aggregation->unaggregated - 1);
    // Positions become angles by the map's scale, which puts the maximum angle at column columns -
    // 1.5.
    step = geometry.max_scan_angle_rad *
           (aggregation->UnaggregatedPosition(middle + 0.5) -
            aggregation->UnaggregatedPosition(middle - 0.5)) /
           (aggregation->UnaggregatedPosition(aggregation->columns - 1.5) - unaggregated_centre);
  }
  // By the law of sines, asin((R + H) / R * sin(step)) is the scan angle plus the central angle;
  // taking the step away leaves the central angle, and the radius turns it into km on the ground.
  return radius * (std::asin((radius + geometry.altitude_km) / radius * std::sin(step)) - step);
}

}  // namespace swathmend
