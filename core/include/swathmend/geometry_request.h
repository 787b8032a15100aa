// The geometry a user asks for, as typed, and the one rule that turns it
// into the geometry a conversion uses or refuses it with a message the user
// can act on. Every front end resolves its request here.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "swathmend/geometry_table.h"

namespace swathmend {

// Values that replace one each of the geometry a conversion uses (the
// caller's or the one chosen by width), such as a pass's own altitude.
struct GeometryOverrides {
  std::optional<double> altitude_km;
  std::optional<double> max_scan_angle_rad;
  std::optional<double> sample_spacing_km;
  // The spacing from the image width instead: NativeSpacingKm.
  bool native_spacing = false;
  // The full swath width on the ground, in place of the maximum scan angle:
  // the angle MaxScanAngleForSwath gives at the geometry's altitude.
  std::optional<double> swath_km;
};

// The map's maximum scan angle, in radians, whose ground distance from nadir
// is half of `swath_km` as seen from `altitude_km` on the sphere of
// kEarthRadiusKm: the inverse of s / 2 = R (asin((R + H) / R sin a) - a).
// None when the swath reaches past the Earth's edge seen from there
// (MaxSwathKm) or is not positive.
[[nodiscard]] std::optional<double> MaxScanAngleForSwath(double swath_km,
                                                         double altitude_km) noexcept;

// The widest swath seen from `altitude_km`: from one edge of the visible
// Earth to the other.
[[nodiscard]] double MaxSwathKm(double altitude_km) noexcept;

// Values that are surely in metres, not km: no orbit is this high (GEO is
// at 35786 km), no scanner samples this far apart, no swath is this wide
// (half the Earth's circumference is 20037 km). Refused with a hint.
inline constexpr double kSmallestMetresAltitude = 40000;
inline constexpr double kSmallestMetresSpacing = 100;
inline constexpr double kSmallestMetresSwath = 20000;

// The request's names besides those of kNamedGeometries.
inline constexpr std::string_view kAutoGeometryName = "auto";
inline constexpr std::string_view kCustomGeometryName = "custom";
inline constexpr std::string_view kNativeSpacingName = "native";

struct GeometryRequest {
  // kAutoGeometryName (the choice by width; also when empty), the name of a
  // named geometry, or kCustomGeometryName (all three values needed).
  std::string name{kAutoGeometryName};
  // The values as typed, in km, degrees and km; the spacing may also be
  // kNativeSpacingName. Given with a name, or with auto, each replaces that
  // geometry's own value. Empty: not given.
  std::optional<std::string> altitude;
  std::optional<std::string> max_scan_angle;
  std::optional<std::string> spacing;
  // The full swath width on the ground in km, as other correctors state it;
  // stands for max_scan_angle (not both).
  std::optional<std::string> swath;
};

// How refusals call the request's parts: each front end passes its own
// words (the converter its option names).
struct GeometryValueNames {
  std::string_view geometry = "geometry";
  std::string_view altitude = "altitude";
  std::string_view max_scan_angle = "maximum scan angle";
  std::string_view spacing = "spacing";
  std::string_view swath = "swath width";
};

struct ResolvedGeometry {
  // Empty: each image gets the named geometry its width selects.
  std::optional<SwathGeometry> geometry;
  // How result lines name a given geometry ("hrpt", "custom H=848km 55.4deg
  // 1.1km"); empty for the choice by width.
  std::string label;
  GeometryOverrides overrides;
  // How result lines add the overrides, as typed ("with H=830km 55.2deg");
  // empty for none and for a custom geometry.
  std::string overrides_label;
};

// A request that cannot be met; what() says why in the request's words.
class GeometryRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The geometry, overrides and labels of `request`, checked so that a
// conversion never starts with a geometry that fails: a value that is not a
// positive number (an angle of 90 degrees or more), an unknown name, a
// custom geometry without its three values (the swath standing for the
// angle), both an angle and a swath, a value that is surely in metres, a
// swath wider than the Earth seen from the altitude, and values that give no
// position map for some image width (the view leaves the Earth, the rows
// would be wider than kMaxMapLength) throw GeometryRequestError. With auto,
// the values are checked against every geometry the width may choose.
[[nodiscard]] ResolvedGeometry ResolveGeometry(const GeometryRequest& request,
                                               const GeometryValueNames& names = {});

// How the choice by width takes an image.
enum class WidthFit : std::uint8_t {
  kScanner,           // a known scanner's width: its geometry
  kUnknown,           // no scanner known: kDefaultSwathMode, with a warning
  kApt,               // APT, linearised on board: left alone
  kAlreadyCorrected,  // an output width of this program or another: left alone
};

struct WidthChoice {
  SwathMode mode = kDefaultSwathMode;  // the geometry used when converted
  WidthFit fit = WidthFit::kScanner;
  // One line for the user, with no prefix: the warning of kUnknown, why the
  // image is left alone, or empty for kScanner.
  std::string note;
  // Whether the image is skipped unless the user insists (a geometry given,
  // or the converter's --force).
  [[nodiscard]] bool LeftAlone() const noexcept {
    return fit == WidthFit::kApt || fit == WidthFit::kAlreadyCorrected;
  }
};

// Narrower images are thumbnails and test cards, not passes (the narrowest
// scanner lines, AVHRR GAC, have 409 samples): a folder walk leaves them
// alone.
inline constexpr std::int32_t kSmallestSwathWidth = 256;

// What the choice by width makes of an image `width` pixels wide: a
// scanner's width gets its geometry; an APT width or the width of an image
// already corrected (kOtherToolsCorrectedWidths, OwnOutputWidths) is left
// alone with a note naming the width; every other width gets
// kDefaultSwathMode with a warning.
[[nodiscard]] WidthChoice ChooseByWidth(std::int32_t width);

// The names a request may give: "auto, hrpt, ... or custom".
[[nodiscard]] std::string GeometryChoices();

}  // namespace swathmend
