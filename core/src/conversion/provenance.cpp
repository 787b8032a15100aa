/*
 * Composes the text by which an output tells how it was made, and recognises that text again.
 * CorrectionText builds on GeometryText, which the position map's first line uses too, so a change
 * of wording there shows in both. AddProvenance hands a finished description to the output
 * format's codec row, together with the program's name and version.
 */
#include "conversion/provenance.h"

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "swathmend/choice_names.h"
#include "swathmend/codec_table.h"
#include "swathmend/jpeg_info.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace {

// Joined by the compiler, so SWATHMEND_VERSION must be a string literal. IsProvenanceComment looks
// for the same "Swathmend " at the start; change both together.
constexpr std::string_view kSoftware = "Swathmend " SWATHMEND_VERSION;

// The name the map file and the PNG description give a geometry: `label`
// when given, else the first named geometry with these values, else
// "custom".
std::string_view GeometryName(const SwathGeometry& geometry, std::string_view label) {
  if (!label.empty()) return label;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.geometry == geometry) return row.name;
  }
  return "custom";
}

}  // namespace

namespace detail {

// An angle turned to radians and back may miss its round figure by a last digit, so it is not
// printed with ShortestText as the other two values are.
std::string GeometryText(const SwathGeometry& geometry, std::string_view label) {
  const double degrees_per_radian = 180.0 / std::numbers::pi;
  return "geometry " + std::string(GeometryName(geometry, label)) + ": altitude " +
         ShortestText(geometry.altitude_km) + " km, maximum scan angle " +
         GeneralText(geometry.max_scan_angle_rad * degrees_per_radian, 10) + " deg, spacing " +
         ShortestText(geometry.sample_spacing_km) + " km";
}

std::string CorrectionText(const SwathGeometry& geometry, ResampleKind used,
                           const ConversionOptions& options, bool flipped) {
  // Stands if the table has no row for the kind used.
  std::string_view kind = "linear";
  for (const auto& row : kResampleKindNames) {
    if (row.value == used) kind = row.name;
  }
  return "Across-track geometry corrected to equal ground distances; " +
         GeometryText(geometry, options.map_label) + "; " + std::string(kind) + " resampling" +
         (flipped ? "; turned by 180 degrees" : "");
}

void AddProvenance(Bitmap& bitmap, ImageFormat format, const std::string& description) {
  // A format whose row has no mark_output leaves the bitmap unmarked, without an error.
  if (const auto mark = CodecFor(format).mark_output) mark(bitmap, kSoftware, description);
}

}  // namespace detail

bool IsProvenanceComment(const JpegMarker& marker) noexcept {
  return IsCommentStartingWith(marker, "Swathmend ");
}

}  // namespace swathmend
