#include "conversion/correction_plan.h"

#include <optional>
#include <span>
#include <stdexcept>

#include "swathmend/codec_table.h"
#include "swathmend/satellite_names.h"

namespace swathmend {

using detail::GeometryWith;

bool IsOrderedPalette(std::span<const PaletteEntry> palette) noexcept {
  const auto luma = [](const PaletteEntry& entry) {
    return 299 * entry.red + 587 * entry.green + 114 * entry.blue;
  };
  bool rises = false;
  bool falls = false;
  for (std::size_t i = 1; i < palette.size(); ++i) {
    const int step = luma(palette[i]) - luma(palette[i - 1]);
    rises = rises || step > 0;
    falls = falls || step < 0;
  }
  return !(rises && falls);
}

std::optional<SwathMode> OrbitSatelliteMode(const ConversionOptions& options, std::int32_t width) {
  if (options.geometry || !options.georeference) return std::nullopt;
  const ElementSet& set = options.georeference->orbit.element_set;
  std::optional<SwathMode> satellite;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (set.catalogue_number != 0 && row.satellite.norad_number == set.catalogue_number) {
      satellite = row.mode;
      break;
    }
  }
  if (!satellite && !set.name.empty()) satellite = SatelliteFromText(set.name);
  if (!satellite) return std::nullopt;
  return SatelliteGeometryForWidth(*satellite, width);
}

std::optional<SwathMode> SatelliteModeFor(const ConversionOptions& options, std::int32_t width,
                                          std::span<const TextEntry> text) {
  if (options.geometry) return std::nullopt;
  if (const auto orbit = OrbitSatelliteMode(options, width)) return orbit;
  std::optional<SwathMode> satellite = SatelliteFromPath(options.source_name);
  if (satellite) {
    if (const auto mode = SatelliteGeometryForWidth(*satellite, width)) return mode;
  }
  satellite = SatelliteFromPngText(text);
  if (satellite) return SatelliteGeometryForWidth(*satellite, width);
  return std::nullopt;
}

SwathGeometry ConversionGeometry(const ConversionOptions& options, std::int32_t width) {
  return GeometryWith(options, width, SatelliteModeFor(options, width));
}

namespace detail {

SwathGeometry GeometryWith(const ConversionOptions& options, std::int32_t width,
                           std::optional<SwathMode> by_name) {
  SwathGeometry geometry =
      options.geometry
          ? *options.geometry
          : GeometryForWidth(NamedGeometryOf(by_name.value_or(SelectSwathMode(width))), width);
  const GeometryOverrides& overrides = options.overrides;
  if (overrides.altitude_km) geometry.altitude_km = *overrides.altitude_km;
  if (overrides.max_scan_angle_rad) geometry.max_scan_angle_rad = *overrides.max_scan_angle_rad;
  if (overrides.swath_km) {
    // Checked by ResolveGeometry for every geometry the width may choose.
    const std::optional<double> angle =
        MaxScanAngleForSwath(*overrides.swath_km, geometry.altitude_km);
    if (!angle) {
      throw std::invalid_argument("the swath is wider than the Earth seen from the orbit");
    }
    geometry.max_scan_angle_rad = *angle;
  }
  if (overrides.sample_spacing_km) geometry.sample_spacing_km = *overrides.sample_spacing_km;
  if (overrides.native_spacing) geometry.sample_spacing_km = NativeSpacingKm(geometry, width);
  return geometry;
}

CorrectionPlan PlanCorrection(const Bitmap& description, std::int32_t height,
                              ImageFormat input_format, std::size_t pages,
                              const std::filesystem::path& output,
                              const ConversionOptions& options) {
  CorrectionPlan plan;
  ConversionResult& result = plan.result;
  result.output = output;
  result.input_format = input_format;
  result.output_format = OutputFormatFor(input_format, options);
  result.pixel_format = description.pixel_format();
  result.layout = DescribeFormat(description.pixel_format(), description.masks());
  result.input_width = description.width();
  result.height = height;
  result.colour_palette =
      description.pixel_format() == PixelFormat::k8Bit && !IsOrderedPalette(description.palette());
  ResampleOptions& resample = plan.resample;
  resample = options.resample;
  if (result.colour_palette && options.kind_choice == KindChoice::kDefault &&
      resample.kind != ResampleKind::kNearest) {
    resample.kind = ResampleKind::kNearest;
    result.palette_taken_nearest = true;
  }
  result.resample_kind = resample.kind;
  // A layout the output format cannot hold fails here, before the work.
  static_cast<void>(
      ConvertForFormat(Bitmap(description.pixel_format(), 0, 0), result.output_format));
  if (pages > 1 && CodecFor(result.output_format).write_pages == nullptr) {
    throw ImageError(ImageErrorKind::kUnsupported, FormatName(result.output_format),
                     PagesRefusal(pages, result.output_format));
  }

  options.stop.ThrowIfRequested();
  std::optional<SwathMode> by_name;
  if (!options.geometry) {
    // The text is known only now; the name decided the estimate already.
    by_name = SatelliteModeFor(options, description.width(), description.metadata().text);
    result.by_name = by_name.has_value();
    result.by_orbit =
        by_name.has_value() && by_name == OrbitSatelliteMode(options, description.width());
    result.swath_mode = by_name.value_or(SelectSwathMode(description.width()));
  }
  result.geometry = GeometryWith(options, description.width(), by_name);
  plan.map = BuildPositionMap(result.geometry, description.width());
  if (options.georeference) {
    GeoreferenceOptions georeference = *options.georeference;
    if (georeference.timing_from_geometry && result.swath_mode) {
      const SatelliteFacts& facts = NamedGeometryOf(*result.swath_mode).satellite;
      if (facts.lines_per_second > 0) georeference.orbit.line_rate_hz = facts.lines_per_second;
      ApplySatelliteFacts(facts, georeference);
    }
    const PassOrbit& orbit = georeference.orbit;
    plan.model.emplace(PassScanModel(orbit, result.geometry, description.width()));
    result.pass = SummarisePass(*plan.model, orbit, height);
    if (options.flip_rule == FlipRule::kNorthboundPasses) {
      resample.flip = result.pass->direction == PassDirection::kNorthbound;
    }
  } else if (options.flip_rule == FlipRule::kNorthboundPasses) {
    throw std::invalid_argument("turning northbound passes needs the pass's orbit");
  }
  result.flipped = resample.flip;
  return plan;
}

}  // namespace detail
}  // namespace swathmend
