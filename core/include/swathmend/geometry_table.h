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
#include <vector>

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
  kNoaa15,
  kNoaa18,
  kNoaa19,
  kMetopB,
  kMetopC,
  kMeteorM23,
  kMeteorM24,
  kFy3B,
  kFy3C,
  kModis1Km,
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
  // The image widths (samples per scan line) the geometry is made for; 0
  // for none.
  std::array<std::int32_t, 2> sample_counts;
  std::string_view source;  // where the values come from, in one line
  std::string_view group;   // heading of the rows from here on in listings
};

// A row from the values as written, the angle in degrees.
constexpr NamedGeometry MakeNamedGeometry(SwathMode mode, std::string_view name,
                                          std::optional<std::int32_t> selecting_width,
                                          double altitude_km, double max_scan_angle_deg,
                                          double sample_spacing_km, std::string_view description,
                                          std::array<std::int32_t, 2> sample_counts,
                                          std::string_view source,
                                          std::string_view group = {}) noexcept {
  return {mode,
          name,
          selecting_width,
          max_scan_angle_deg,
          {altitude_km, RadiansFromDegrees(max_scan_angle_deg), sample_spacing_km},
          description,
          sample_counts,
          source,
          group};
}

// The sensor rows. Sources, in short in each row:
//  - AVHRR/3 (NOAA-15/18/19, Metop-B/C): NOAA KLM User's Guide, appendix J
//    (Table J-1: 2048 Earth-view samples 0.0541 deg apart, 55.37 deg from
//    nadir to the centre of the outermost one) and section 8.3.1.3.1 (LAC and
//    HRPT lines of 2048 samples, +-55.4 deg).
//  - Altitudes: the mean altitude, the mean semi-major axis (from recent
//    two-line elements, SGP4 mean motion, WGS-72) less the Earth radius of
//    the map, 6378.135 km. Agency heights (854 and 870 km for NOAA-18/19,
//    827 km for Metop-B, 832 km for Meteor-M) are nominal or apogee figures
//    of other satellites or orbits; the satellites fly 10 to 25 km lower.
//    For Metop-B/C this agrees with EUMETSAT's EPS Product Guide, appendix B
//    (mean a = 7195.605 km, 817.47 km above that radius). Every altitude is
//    good to about 10 km; a pass's own altitude can replace it.
//  - MSU-MR (Meteor-M N2-3/N2-4): no primary source gives the scan angle;
//    54.8 deg is inverted from the agencies' rounded swath figures (2800 to
//    2900 km) and is provisional, within about half a degree. The sample
//    counts (1572 in HRPT, 1568 in LRPT) are not confirmed either.
//  - VIRR (FY-3B/C): NSMC's instrument page (a copy of FY-1 MVISR) and WMO
//    OSCAR (2048 samples, 0.8 km at nadir, six lines a second, as AVHRR):
//    the AVHRR angle, 55.37 deg, is inferred from these.
//  - MODIS 1 km: NASA Earthdata MYD021KM (a 55 deg scan from 705 km, 2330 km
//    swath, 1354 samples a line); 2 * s(55 deg) at 705 km is 2330 km.
// Terra, Aqua and the NOAA satellites have left their mission orbits or are
// retired; the rows serve their archived data.
inline constexpr std::array<NamedGeometry, 13> kNamedGeometries{{
    MakeNamedGeometry(SwathMode::kHrpt, "hrpt", std::nullopt, 848.0, 55.4, 1.1, "HRPT passes",
                      {2048, 0}, "the built-in HRPT set",
                      "built-in sets (the window's choice by width)"),
    MakeNamedGeometry(SwathMode::k705Km500M, "705km-500m", 2708, 705.0, 55.0, 0.5,
                      "the 705 km set, half-kilometre grid", {2708, 0}, "the built-in 705 km set"),
    MakeNamedGeometry(SwathMode::k705Km250M, "705km-250m", 5416, 705.0, 55.0, 0.25,
                      "the 705 km set, quarter-kilometre grid", {5416, 0},
                      "the built-in 705 km set"),
    MakeNamedGeometry(
        SwathMode::kNoaa15, "noaa15", std::nullopt, 799.0, 55.37, 1.1, "NOAA-15 AVHRR/3", {2048, 0},
        "NOAA KLM User's Guide app. J; mean altitude from 2024-26 elements", "AVHRR/3"),
    MakeNamedGeometry(SwathMode::kNoaa18, "noaa18", std::nullopt, 844.0, 55.37, 1.1,
                      "NOAA-18 AVHRR/3", {2048, 0},
                      "NOAA KLM User's Guide app. J; mean altitude from 2026 elements"),
    MakeNamedGeometry(SwathMode::kNoaa19, "noaa19", std::nullopt, 845.0, 55.37, 1.1,
                      "NOAA-19 AVHRR/3", {2048, 0},
                      "NOAA KLM User's Guide app. J; mean altitude from 2026 elements"),
    MakeNamedGeometry(SwathMode::kMetopB, "metop-b", std::nullopt, 817.0, 55.37, 1.1,
                      "Metop-B AVHRR/3 (55.2 deg is also in use for Metop)", {2048, 0},
                      "NOAA KLM User's Guide app. J; EUMETSAT EPS Product Guide app. B"),
    MakeNamedGeometry(SwathMode::kMetopC, "metop-c", std::nullopt, 817.0, 55.37, 1.1,
                      "Metop-C AVHRR/3 (55.2 deg is also in use for Metop)", {2048, 0},
                      "NOAA KLM User's Guide app. J; EUMETSAT EPS Product Guide app. B"),
    MakeNamedGeometry(SwathMode::kMeteorM23, "meteor-m2-3", std::nullopt, 809.0, 54.8, 1.0,
                      "Meteor-M N2-3 MSU-MR (angle provisional)", {1572, 1568},
                      "angle from the agencies' swath widths; mean altitude from 2026 elements",
                      "MSU-MR"),
    MakeNamedGeometry(SwathMode::kMeteorM24, "meteor-m2-4", std::nullopt, 814.0, 54.8, 1.0,
                      "Meteor-M N2-4 MSU-MR (angle provisional)", {1572, 1568},
                      "angle from the agencies' swath widths; mean altitude from 2026 elements"),
    MakeNamedGeometry(SwathMode::kFy3B, "fy3b", std::nullopt, 836.0, 55.37, 1.1,
                      "FY-3B VIRR (angle inferred from AVHRR)", {2048, 0},
                      "NSMC VIRR page; WMO OSCAR MVISR; CMA nominal altitude", "VIRR"),
    MakeNamedGeometry(SwathMode::kFy3C, "fy3c", std::nullopt, 836.0, 55.37, 1.1,
                      "FY-3C VIRR (angle inferred from AVHRR)", {2048, 0},
                      "NSMC VIRR page; WMO OSCAR MVISR; CMA nominal altitude"),
    MakeNamedGeometry(SwathMode::kModis1Km, "modis-1km", std::nullopt, 705.0, 55.0, 1.0,
                      "Terra/Aqua MODIS 1 km; bow-tie: scans overlap along track, corrected "
                      "across track only",
                      {1354, 0}, "NASA Earthdata MYD021KM; aqua.nasa.gov", "MODIS"),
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

// The names of the geometries made for images `width` pixels wide (by their
// sample counts) when the one SelectSwathMode chooses is not: such a width
// is most likely another sensor's. Empty otherwise.
[[nodiscard]] std::vector<std::string_view> OtherGeometriesForWidth(std::int32_t width);

}  // namespace swathmend
