// What the correction of one image is, decided before any row changes:
// the geometry, the position map, the resampling and the pass's orbit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/conversion.h"
#include "swathmend/geometry.h"
#include "swathmend/georeference.h"
#include "swathmend/image_io.h"

namespace swathmend::detail {

// The geometry of `options` for an image `width` pixels wide, with
// `by_name` in place of the choice by width when given, overrides applied.
SwathGeometry GeometryWith(const ConversionOptions& options, std::int32_t width,
                           std::optional<SwathMode> by_name);

// What the correction of an image is, decided from its description
// (layout, width, palette, text) and height before any row is corrected.
struct CorrectionPlan {
  ConversionResult result;
  ResampleOptions resample;
  std::vector<float> map;
  std::optional<ScanModel> model;
};

CorrectionPlan PlanCorrection(const Bitmap& description, std::int32_t height,
                              ImageFormat input_format, std::size_t pages,
                              const std::filesystem::path& output,
                              const ConversionOptions& options);

}  // namespace swathmend::detail
