#include "swathmend/geometry_request.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "swathmend/geometry.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// "'abc'": a value as the user typed it, quoted in messages.
std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// A value that must be a positive, finite number.
double PositiveNumber(std::string_view name, std::string_view text, std::string_view unit) {
  const std::optional<double> value = ReadNumber(text);
  if (!value)
    throw GeometryRequestError(std::string(name) + ": " + Quote(text) + " is not a number");
  if (!std::isfinite(*value) || *value <= 0) {
    throw GeometryRequestError(std::string(name) + " must be a positive number of " +
                               std::string(unit) + ", not " + std::string(text));
  }
  return *value;
}

// A value in km that is at least `metres_from`, refused as surely metres.
void CheckKilometres(std::string_view name, std::string_view text, double km, double metres_from) {
  if (km >= metres_from) {
    throw GeometryRequestError(std::string(name) + " " + std::string(text) +
                               " looks like metres; give it in km (" + ShortestText(km / 1000) +
                               ")");
  }
}

// Why `swath_km` cannot be seen from `altitude_km`, in the user's words.
std::string SwathProblem(std::string_view swath_text, std::string_view altitude_text,
                         double altitude_km, const GeometryValueNames& names) {
  return std::string(names.swath) + " " + std::string(swath_text) +
         ": wider than the Earth seen from " + std::string(altitude_text) + " km, which is " +
         FixedText(MaxSwathKm(altitude_km), 0) + " km from edge to edge";
}

// The three values of a geometry as the user wrote them, or as the named
// geometry has them where the user gave none.
struct ValueTexts {
  std::string altitude;
  std::string max_scan_angle;
  std::string spacing;
};

// Why the position map of `geometry` cannot be built, in the units the user
// gave. The scan angle seen from altitude H grows with the ground distance
// up to the Earth's edge, where sin(angle) = R / (R + H); a larger maximum
// is never passed. Below it the map needs (ground distance to the maximum
// angle) / spacing samples per half row, at most half of kMaxMapLength.
std::string GeometryProblem(const SwathGeometry& geometry, const ValueTexts& text,
                            const GeometryValueNames& names) {
  const auto radius = static_cast<double>(kEarthRadiusKm);
  const double height_ratio = (radius + geometry.altitude_km) / radius;
  const double edge_angle = std::asin(1.0 / height_ratio);
  if (geometry.max_scan_angle_rad >= edge_angle) {
    return std::string(names.max_scan_angle) + " " + text.max_scan_angle +
           ": the scanner's view leaves the Earth before " + text.max_scan_angle + "°; seen from " +
           text.altitude + " km the Earth's edge lies at " +
           FixedText(edge_angle / kRadiansPerDegree, 2) + "°";
  }
  const double central_angle =
      std::asin(height_ratio * std::sin(geometry.max_scan_angle_rad)) - geometry.max_scan_angle_rad;
  const double half_samples = radius * central_angle / geometry.sample_spacing_km;
  if (half_samples + 1 >= static_cast<double>(kMaxMapLength / 2)) {
    return std::string(names.spacing) + " " + text.spacing +
           ": the corrected rows would be wider than " + std::to_string(kMaxMapLength) +
           " pixels; use a larger spacing";
  }
  return std::string(names.spacing) + " " + text.spacing +
         ": the first sample past the maximum scan angle lies beyond the Earth's edge; use a "
         "smaller spacing";
}

enum class Spacing : std::uint8_t { kGiven, kNative };

// Checks that `geometry` gives a position map for every image width. With a
// native spacing only the angle can be checked here; the spacing follows
// from each image's width.
void CheckGeometry(const SwathGeometry& geometry, const ValueTexts& text,
                   const GeometryValueNames& names, Spacing spacing) {
  if (spacing == Spacing::kNative) {
    const auto radius = static_cast<double>(kEarthRadiusKm);
    if (geometry.max_scan_angle_rad >= std::asin(radius / (radius + geometry.altitude_km))) {
      throw GeometryRequestError(GeometryProblem(geometry, text, names));
    }
    return;
  }
  // The map's length does not depend on the image width, and its entries
  // grow with the width: a map that is finite for the widest image a file
  // can hold is finite for every image.
  std::vector<float> map;
  try {
    map = BuildPositionMap(geometry, std::numeric_limits<std::int32_t>::max());
  } catch (const std::invalid_argument&) {
    throw GeometryRequestError(GeometryProblem(geometry, text, names));
  }
  if (!std::all_of(map.begin(), map.end(), [](float entry) { return std::isfinite(entry); })) {
    throw GeometryRequestError(std::string(names.max_scan_angle) + " " + text.max_scan_angle +
                               ": too small an angle to correct with");
  }
  if (map.size() < 2 || map.size() > kMaxMapLength) {
    throw GeometryRequestError("the geometry gives rows of " + std::to_string(map.size()) +
                               " pixels, outside 2 to " + std::to_string(kMaxMapLength));
  }
}

// The request's values, checked one by one; the spacing "native" leaves
// `spacing_km` empty.
struct GivenValues {
  std::optional<double> altitude_km;
  std::optional<double> max_scan_angle_deg;
  std::optional<double> spacing_km;
  Spacing spacing = Spacing::kGiven;
  std::optional<double> swath_km;
};

GivenValues CheckedValues(const GeometryRequest& request, const GeometryValueNames& names) {
  GivenValues values;
  if (request.altitude) {
    values.altitude_km = PositiveNumber(names.altitude, *request.altitude, "km");
    CheckKilometres(names.altitude, *request.altitude, *values.altitude_km,
                    kSmallestMetresAltitude);
  }
  if (request.max_scan_angle && request.swath) {
    throw GeometryRequestError("give " + std::string(names.max_scan_angle) + " or " +
                               std::string(names.swath) + ", not both: the swath sets the angle");
  }
  if (request.swath) {
    values.swath_km = PositiveNumber(names.swath, *request.swath, "km");
    CheckKilometres(names.swath, *request.swath, *values.swath_km, kSmallestMetresSwath);
  }
  if (request.max_scan_angle) {
    values.max_scan_angle_deg =
        PositiveNumber(names.max_scan_angle, *request.max_scan_angle, "degrees");
    if (*values.max_scan_angle_deg >= 90) {
      throw GeometryRequestError(std::string(names.max_scan_angle) +
                                 " must be below 90 degrees, not " + *request.max_scan_angle);
    }
  }
  if (request.spacing && *request.spacing == kNativeSpacingName) {
    values.spacing = Spacing::kNative;
  } else if (request.spacing) {
    if (!ReadNumber(*request.spacing)) {
      throw GeometryRequestError(std::string(names.spacing) + ": " + Quote(*request.spacing) +
                                 " is neither a number nor " + std::string(kNativeSpacingName));
    }
    values.spacing_km = PositiveNumber(names.spacing, *request.spacing, "km");
    CheckKilometres(names.spacing, *request.spacing, *values.spacing_km, kSmallestMetresSpacing);
  }
  return values;
}

// A named geometry's values with the given ones in their place, checked,
// with their texts for messages: the user's where given, the row's
// otherwise. Degrees become radians as the table's angles do, so that a
// custom geometry with a named one's numbers is that geometry to the bit.
void CheckWithValues(const NamedGeometry& row, const GivenValues& values,
                     const GeometryRequest& request, const GeometryValueNames& names) {
  SwathGeometry geometry = row.geometry;
  if (values.altitude_km) geometry.altitude_km = *values.altitude_km;
  if (values.max_scan_angle_deg) {
    geometry.max_scan_angle_rad = RadiansFromDegrees(*values.max_scan_angle_deg);
  }
  if (values.spacing_km) geometry.sample_spacing_km = *values.spacing_km;
  ValueTexts texts{request.altitude.value_or(ShortestText(row.geometry.altitude_km)),
                   request.max_scan_angle.value_or(ShortestText(row.max_scan_angle_deg)),
                   request.spacing.value_or(ShortestText(row.geometry.sample_spacing_km))};
  if (values.swath_km) {
    const std::optional<double> angle =
        MaxScanAngleForSwath(*values.swath_km, geometry.altitude_km);
    if (!angle) {
      throw GeometryRequestError(
          SwathProblem(*request.swath, texts.altitude, geometry.altitude_km, names));
    }
    geometry.max_scan_angle_rad = *angle;
    texts.max_scan_angle = GeneralText(*angle / kRadiansPerDegree, 6);
  }
  CheckGeometry(geometry, texts, names, values.spacing);
}

// The values given with a name, as result lines add them.
std::string OverridesLabel(const GeometryRequest& request) {
  std::string label;
  const auto add = [&label](const std::string& part) {
    label += (label.empty() ? "with " : " ") + part;
  };
  if (request.altitude) add("H=" + *request.altitude + "km");
  if (request.max_scan_angle) add(*request.max_scan_angle + "deg");
  if (request.swath) add("swath=" + *request.swath + "km");
  if (request.spacing && *request.spacing != kNativeSpacingName) add(*request.spacing + "km");
  return label;
}

ResolvedGeometry ResolveCustom(const GeometryRequest& request, const GivenValues& values,
                               const GeometryValueNames& names) {
  if (!request.altitude || !(request.max_scan_angle || request.swath) || !request.spacing) {
    throw GeometryRequestError(
        std::string(names.geometry) + " " + std::string(kCustomGeometryName) + " needs " +
        std::string(names.altitude) + ", " + std::string(names.max_scan_angle) + " (or " +
        std::string(names.swath) + ") and " + std::string(names.spacing));
  }
  double angle_rad = 0;
  std::string angle_text;
  std::string angle_label;
  if (values.swath_km) {
    const std::optional<double> angle = MaxScanAngleForSwath(*values.swath_km, *values.altitude_km);
    if (!angle) {
      throw GeometryRequestError(
          SwathProblem(*request.swath, *request.altitude, *values.altitude_km, names));
    }
    angle_rad = *angle;
    angle_text = GeneralText(*angle / kRadiansPerDegree, 6);
    angle_label = "swath=" + *request.swath + "km";
  } else {
    angle_rad = RadiansFromDegrees(*values.max_scan_angle_deg);
    angle_text = *request.max_scan_angle;
    angle_label = *request.max_scan_angle + "deg";
  }
  // A native spacing is worked out per image; 1 km stands in until then.
  const SwathGeometry geometry{*values.altitude_km, angle_rad, values.spacing_km.value_or(1.0)};
  CheckGeometry(geometry, {*request.altitude, angle_text, *request.spacing}, names, values.spacing);
  ResolvedGeometry resolved;
  resolved.geometry = geometry;
  resolved.overrides.native_spacing = values.spacing == Spacing::kNative;
  resolved.label =
      std::string(kCustomGeometryName) + " H=" + *request.altitude + "km " + angle_label;
  // A native spacing is told per file, after the label.
  if (values.spacing == Spacing::kGiven) resolved.label += " " + *request.spacing + "km";
  return resolved;
}

}  // namespace

double MaxSwathKm(double altitude_km) noexcept {
  const auto radius = static_cast<double>(kEarthRadiusKm);
  return 2 * radius * std::acos(radius / (radius + altitude_km));
}

std::optional<double> MaxScanAngleForSwath(double swath_km, double altitude_km) noexcept {
  if (!(swath_km > 0) || !(altitude_km > 0) || !(swath_km < MaxSwathKm(altitude_km))) {
    return std::nullopt;
  }
  // The ground point lies swath / 2 along the sphere from nadir, at central
  // angle c; the satellite sees it at tan a = R sin c / (R + H - R cos c).
  const auto radius = static_cast<double>(kEarthRadiusKm);
  const double central_angle = swath_km / 2 / radius;
  return std::atan2(radius * std::sin(central_angle),
                    radius + altitude_km - radius * std::cos(central_angle));
}

WidthChoice ChooseByWidth(std::int32_t width) {
  WidthChoice choice;
  choice.mode = SelectSwathMode(width);
  if (IsScannerWidth(width)) return choice;
  const std::string wide = std::to_string(width) + " pixels wide";
  // Insisting means a geometry given; the converter's --force too.
  constexpr std::string_view kAnyway = "nothing to correct (give -g to correct anyway)";
  if (std::find(kAptWidths.begin(), kAptWidths.end(), width) != kAptWidths.end()) {
    choice.fit = WidthFit::kApt;
    choice.note = wide + ": APT images are linearised on board; " + std::string(kAnyway);
    return choice;
  }
  const auto corrected = [&](std::string_view made_by) {
    choice.fit = WidthFit::kAlreadyCorrected;
    choice.note = wide + ", the width of an image already corrected (" + std::string(made_by) +
                  "); " + std::string(kAnyway);
    return choice;
  };
  for (const CorrectedWidth& other : kOtherToolsCorrectedWidths) {
    if (other.width == width) return corrected(other.made_by);
  }
  const std::vector<std::int32_t> own = OwnOutputWidths();
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (own[i] == width) {
      return corrected("this program's output with " + std::string(kNamedGeometries[i].name));
    }
  }
  choice.fit = WidthFit::kUnknown;
  const std::string_view used = NamedGeometryOf(choice.mode).name;
  const std::vector<std::string_view> others = OtherGeometriesForWidth(width);
  if (!others.empty()) {
    choice.note = wide + ", as for " + ChoiceText(others) + ", but corrected with " +
                  std::string(used) + " (by width); choose one with -g";
  } else {
    choice.note = "no scanner is known for images " + wide + "; corrected with " +
                  std::string(used) + " (choose a geometry with -g)";
  }
  return choice;
}

std::string GeometryChoices() {
  std::vector<std::string_view> names = {kAutoGeometryName};
  for (const NamedGeometry& row : kNamedGeometries) names.push_back(row.name);
  names.push_back(kCustomGeometryName);
  return ChoiceText(names);
}

ResolvedGeometry ResolveGeometry(const GeometryRequest& request, const GeometryValueNames& names) {
  const GivenValues values = CheckedValues(request, names);
  const bool by_width = request.name.empty() || request.name == kAutoGeometryName;
  if (!by_width && request.name == kCustomGeometryName) {
    return ResolveCustom(request, values, names);
  }
  ResolvedGeometry resolved;
  // Each value given replaces the named geometry's, or that of every
  // geometry the choice by width may make.
  std::vector<const NamedGeometry*> rows;
  if (by_width) {
    for (const NamedGeometry& row : kNamedGeometries) {
      if (row.selection == WidthSelection::kByWidth || row.mode == kDefaultSwathMode) {
        rows.push_back(&row);
      }
    }
  } else {
    const NamedGeometry* const row = FindNamedGeometry(request.name);
    if (row == nullptr) {
      throw GeometryRequestError("unknown geometry " + Quote(request.name) + "; choose " +
                                 GeometryChoices());
    }
    rows.push_back(row);
    resolved.geometry = row->geometry;
    resolved.label = row->name;
  }
  for (const NamedGeometry* row : rows) CheckWithValues(*row, values, request, names);
  resolved.overrides.altitude_km = values.altitude_km;
  if (values.max_scan_angle_deg) {
    resolved.overrides.max_scan_angle_rad = RadiansFromDegrees(*values.max_scan_angle_deg);
  }
  resolved.overrides.sample_spacing_km = values.spacing_km;
  resolved.overrides.swath_km = values.swath_km;
  resolved.overrides.native_spacing = values.spacing == Spacing::kNative;
  resolved.overrides_label = OverridesLabel(request);
  return resolved;
}

}  // namespace swathmend
