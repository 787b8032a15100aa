// The scanner geometries and the table of named ones. The front ends take
// names, help texts and result labels from this one table; adding a
// geometry means adding an enumerator and its row.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string_view>

namespace swathmend {

// One scanner geometry. The corrected row width follows from these alone.
struct SwathGeometry {
  double altitude_km = 0;         // satellite altitude H
  double max_scan_angle_rad = 0;  // scan angle of the outermost pixel
  double sample_spacing_km = 0;   // ground distance between output pixels
  friend bool operator==(const SwathGeometry&, const SwathGeometry&) = default;
};

// Degrees to radians as deg * (pi / 180) in double precision, for the table
// and for angles a user gives alike: for 55.4 and 55.0 degrees this is
// exactly the angles the built-in geometries have always had, where
// (deg * pi) / 180 would be one unit in the last place off for 55.4.
constexpr double RadiansFromDegrees(double degrees) noexcept {
  return degrees * (std::numbers::pi / 180.0);
}

// The named geometries, in the order of kNamedGeometries. The enumerator
// values 0, 1, 2 are the swath modes of the choice by width.
enum class SwathMode : std::uint8_t {
  kHrpt = 0,
  k705Km500M = 1,
  k705Km250M = 2,
};

struct NamedGeometry {
  SwathMode mode;
  std::string_view name;  // on the command line (-g NAME) and in result lines
  // The image width that selects this geometry by itself; none for one
  // chosen only by name (or, for kDefaultSwathMode, by every other width).
  std::optional<std::int32_t> selecting_width;
  double max_scan_angle_deg;  // as written; the geometry holds it in radians
  SwathGeometry geometry;
  std::string_view description;  // one line for help texts
};

// A row from the values as written, the angle in degrees.
constexpr NamedGeometry MakeNamedGeometry(SwathMode mode, std::string_view name,
                                          std::optional<std::int32_t> selecting_width,
                                          double altitude_km, double max_scan_angle_deg,
                                          double sample_spacing_km,
                                          std::string_view description) noexcept {
  return {mode,
          name,
          selecting_width,
          max_scan_angle_deg,
          {altitude_km, RadiansFromDegrees(max_scan_angle_deg), sample_spacing_km},
          description};
}

inline constexpr std::array<NamedGeometry, 3> kNamedGeometries{{
    MakeNamedGeometry(SwathMode::kHrpt, "hrpt", std::nullopt, 848.0, 55.4, 1.1, "HRPT passes"),
    MakeNamedGeometry(SwathMode::k705Km500M, "705km-500m", 2708, 705.0, 55.0, 0.5,
                      "the 705 km set, half-kilometre grid"),
    MakeNamedGeometry(SwathMode::k705Km250M, "705km-250m", 5416, 705.0, 55.0, 0.25,
                      "the 705 km set, quarter-kilometre grid"),
}};

// The geometry of every width that selects no other.
inline constexpr SwathMode kDefaultSwathMode = SwathMode::kHrpt;

namespace detail {
constexpr bool RowsFollowTheEnumeration() noexcept {
  for (std::size_t i = 0; i < kNamedGeometries.size(); ++i) {
    if (static_cast<std::size_t>(kNamedGeometries[i].mode) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::RowsFollowTheEnumeration(), "kNamedGeometries is indexed by SwathMode");
// The built-in angles, 55.4 and 55.0 degrees, to the bit.
static_assert(std::bit_cast<std::uint64_t>(kNamedGeometries[0].geometry.max_scan_angle_rad) ==
              0x3FEEF0F249056CFE);
static_assert(std::bit_cast<std::uint64_t>(kNamedGeometries[1].geometry.max_scan_angle_rad) ==
              0x3FEEB7C166FDFE3A);
static_assert(kNamedGeometries[2].geometry.max_scan_angle_rad ==
              kNamedGeometries[1].geometry.max_scan_angle_rad);

// The row of a swath mode. Throws std::invalid_argument for a value that
// names no row.
[[nodiscard]] const NamedGeometry& NamedGeometryOf(SwathMode mode);

// The row with this command-line name, or nullptr.
[[nodiscard]] const NamedGeometry* FindNamedGeometry(std::string_view name) noexcept;

// The geometry of a swath mode (NamedGeometryOf(mode).geometry).
[[nodiscard]] const SwathGeometry& BuiltInGeometry(SwathMode mode);

// The swath mode chosen for an image `width` pixels wide: the row whose
// selecting width it is, otherwise kDefaultSwathMode.
[[nodiscard]] SwathMode SelectSwathMode(std::int32_t width) noexcept;

}  // namespace swathmend
