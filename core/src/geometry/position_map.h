// Position map construction, parameterised on the type that carries the
// extended-precision steps so that the same code can be checked in plain
// double precision (the precision those steps get wherever long double is
// no wider than double).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "swathmend/geometry.h"

namespace swathmend::detail {

// Longest half row a geometry may ask for: half of kMaxMapLength. The
// built-in sets need 1361, 2331 and 4660.
inline constexpr std::size_t kMaxHalfSamples = kMaxMapLength / 2;

// "H km, A rad, S km" for error messages.
std::string DescribeGeometry(const SwathGeometry& geometry);

// Throws std::invalid_argument unless every value is finite and positive and
// the maximum scan angle lies below pi/2.
void CheckGeometryValues(const SwathGeometry& geometry);

// Builds the map as BuildPositionMap documents, with `Extended` as the type of
// the Earth radius, sin, cos, the scan-angle tangent and the map arithmetic.
template <typename Extended>
std::vector<float> BuildPositionMapIn(const SwathGeometry& geometry, std::int32_t width) {
  if (width < 0) {
    throw std::invalid_argument("an image width cannot be negative (" + std::to_string(width) +
                                ")");
  }
  CheckGeometryValues(geometry);
  const auto earth_radius = static_cast<Extended>(kEarthRadiusKm);
  const auto altitude_over_radius = static_cast<Extended>(geometry.altitude_km) / earth_radius;
  const double max_angle = geometry.max_scan_angle_rad;
  const double spacing = geometry.sample_spacing_km;
  // W/2 rounded up; 64 bits so that the largest widths cannot overflow.
  const std::int64_t half = (std::int64_t{width} + (width & 1)) / 2;
  const auto scale = static_cast<Extended>(half - 1);
  // An aggregating scanner's columns: the unaggregated position of an angle
  // (its angles scaled so that the maximum angle falls where the row's own
  // does), the column there, and its offset as a part of the columns from
  // the centre to the maximum angle.
  const ScanAggregation* const aggregation = geometry.aggregation;
  const auto aggregated_offset = [aggregation, max_angle](double angle) {
    const double unaggregated_centre = 0.5 * (aggregation->unaggregated - 1);
    const double column_centre = 0.5 * aggregation->columns - 0.5;
    const double reach = 0.5 * aggregation->columns - 1;
    const double per_radian =
        (aggregation->UnaggregatedPosition(aggregation->columns - 1.5) - unaggregated_centre) /
        max_angle;
    return (aggregation->ColumnOf(unaggregated_centre + angle * per_radian) - column_centre) /
           reach;
  };

  // Right half, outward from the centre. The sample that first passes the
  // maximum scan angle is kept: it gives the outermost output column.
  std::vector<float> right;
  for (std::size_t i = 0;; ++i) {
    if (i == kMaxHalfSamples) {
      throw std::invalid_argument(
          "the swath geometry " + DescribeGeometry(geometry) + " needs more than " +
          std::to_string(kMaxHalfSamples) + " samples per half row (a corrected row wider than " +
          std::to_string(2 * kMaxHalfSamples) + " pixels); use a larger sample spacing");
    }
    // Each step is its own statement so that every rounding happens where
    // it is written and no two operations get fused.
    const double distance = (static_cast<double>(i) + 0.5) * spacing;
    const auto theta = static_cast<double>(static_cast<Extended>(distance) / earth_radius);
    if (!(theta < std::numbers::pi / 2)) {
      // The horizon lies closer than a quarter of the Earth's circumference,
      // so this sample cannot be seen from the satellite at all.
      throw std::invalid_argument("the swath geometry " + DescribeGeometry(geometry) +
                                  " reaches beyond the horizon before passing its maximum scan "
                                  "angle; use a smaller maximum scan angle or sample spacing");
    }
    const Extended sine = std::sin(static_cast<Extended>(theta));
    const Extended cosine = std::cos(static_cast<Extended>(theta));
    const Extended denominator = (Extended{1} - cosine) + altitude_over_radius;
    const Extended tangent = sine / denominator;
    const auto angle = static_cast<double>(std::atan(tangent));
    if (aggregation != nullptr) {
      right.push_back(static_cast<float>(scale * static_cast<Extended>(aggregated_offset(angle))));
    } else {
      const Extended scaled_angle = scale * static_cast<Extended>(angle);
      right.push_back(static_cast<float>(scaled_angle / static_cast<Extended>(max_angle)));
    }
    if (angle > max_angle) {
      break;
    }
  }

  // The left half mirrors the right one: entry 0 is the negated outermost
  // sample, entry n - 1 the negated innermost one.
  const std::size_t n = right.size();
  std::vector<float> map(2 * n);
  for (std::size_t j = 0; j < n; ++j) {
    map[n + j] = right[j];
    map[j] = -right[n - 1 - j];
  }
  // Centre on source column half - 0.5.
  const Extended centre = static_cast<Extended>(half) - Extended{0.5};
  for (float& entry : map) {
    entry = static_cast<float>(centre + static_cast<Extended>(entry));
  }
  return map;
}

}  // namespace swathmend::detail
