/*
 * Turns the window's typed and picked choices into conversion options. ResolveChoices trims each
 * text field, takes a blank one as not given, and works through folder, format, resampling,
 * geometry and georeference in that order, so the first refusal thrown ends the work. The geometry
 * name and the flip choice feed the georeference request as well. GeometryFitsWidth is a separate
 * question put to the geometry table.
 */
#include "ConversionChoices.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "FilePaths.h"
#include "swathmend/choice_names.h"
#include "swathmend/geometry_request.h"
#include "swathmend/geometry_table.h"
#include "swathmend/georeference_request.h"

namespace swathmend {
namespace {

// How refusals name the window's fields.
constexpr GeoreferenceValueNames kWindowFields{
    .element_sets = "Element sets",
    .element_sets_typed = "an element set file",
    .product = "Product file",
    .start = "Start time",
    .start_typed = "a start time",
    .flip_auto = "Flip: automatic",
};

// Keeps a blank field apart from a typed value: " same " gives "same", while spaces alone give
// nullopt, which callers replace by a default or pass on as not given.
std::optional<std::string> Typed(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.toStdString();
}

}  // namespace

ResolvedChoices ResolveChoices(const ConversionChoices& choices, const std::string& image_name) {
  ResolvedChoices resolved;
  ConversionOptions& options = resolved.options;
  if (const QString folder = choices.output_dir.trimmed(); !folder.isEmpty()) {
    const std::filesystem::path path = ToPath(folder);
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A folder that does not exist yet passes; only something present that is not a folder is
    // refused.
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
      throw std::invalid_argument("Output folder " + folder.toStdString() + " is not a folder");
    }
    options.output_dir = path;
  }
  const std::string format = Typed(choices.format).value_or("same");
  const std::optional<OutputFormat> output_format = FindOutputFormat(format);
  if (!output_format) {
    throw std::invalid_argument("Format: " + format + " is not " + OutputFormatChoices());
  }
  options.format = *output_format;
  if (const std::optional<std::string> kind = Typed(choices.resample)) {
    const std::optional<ResampleKind> found = FindChoice(kResampleKindNames, *kind);
    if (!found) {
      throw std::invalid_argument("Resampling: " + *kind + " is not " +
                                  ChoiceList(kResampleKindNames));
    }
    options.resample.kind = *found;
    // With the field blank, both the kind and this mark keep the values ConversionOptions starts
    // with.
    options.kind_choice = KindChoice::kGiven;
  }
  // The converter's "--flip auto" sets the flip as well as the rule.
  options.resample.flip = choices.flip != FlipChoice::kOff;

  GeometryRequest geometry_request;
  geometry_request.name = Typed(choices.geometry).value_or(std::string(kAutoGeometryName));
  ResolvedGeometry geometry = ResolveGeometry(geometry_request);
  options.geometry = geometry.geometry;
  options.overrides = geometry.overrides;
  if (geometry.geometry) {
    options.map_label = geometry.label;
    if (!geometry.overrides_label.empty()) options.map_label += " " + geometry.overrides_label;
  }
  // Moved only after map_label has copied the same string.
  resolved.label = std::move(geometry.label);

  GeoreferenceRequest request;
  if (const auto file = Typed(choices.element_sets))
    request.element_sets = ToPath(QString::fromStdString(*file));
  if (const auto file = Typed(choices.product))
    request.product = ToPath(QString::fromStdString(*file));
  request.start = Typed(choices.start);
  request.flip_auto = choices.flip == FlipChoice::kAuto;
  // The name with its default filled in, so a blank field arrives here as kAutoGeometryName.
  request.geometry = geometry_request.name;
  request.image_name = image_name;
  options.georeference = ResolveGeoreference(request, kWindowFields);
  // kOff leaves flip false, kOn makes it true, and kAuto makes it true and sets this rule too.
  if (request.flip_auto) options.flip_rule = FlipRule::kNorthboundPasses;
  return resolved;
}

bool GeometryFitsWidth(const QString& geometry, std::int32_t width) {
  if (geometry.isEmpty() || geometry.toStdString() == kAutoGeometryName) return true;
  const NamedGeometry* const row = FindNamedGeometry(geometry.toStdString());
  // An unknown name counts as fitting, so the width check does not object to it.
  if (row == nullptr) return true;
  const auto& counts = row->sample_counts;
  // Zeros are places without a width: a row of nothing but zeros fits every image, while one
  // listing 2048 and 0 accepts 2048 and turns down 1024.
  if (std::all_of(counts.begin(), counts.end(), [](std::int32_t n) { return n == 0; })) return true;
  return std::find(counts.begin(), counts.end(), width) != counts.end();
}

}  // namespace swathmend
