// What an output says of itself: the program that made it and the
// correction it had, in the output format's own text field.
#pragma once

#include <string>
#include <string_view>

#include "swathmend/bitmap.h"
#include "swathmend/conversion.h"
#include "swathmend/geometry.h"
#include "swathmend/image_io.h"

namespace swathmend::detail {

// "geometry hrpt: altitude 848 km, maximum scan angle 55.4 deg, spacing 1.1
// km", as the map file's first line has it.
std::string GeometryText(const SwathGeometry& geometry, std::string_view label);

// "Across-track geometry corrected to equal ground distances; geometry
// hrpt: ...; linear resampling", as outputs describe their correction.
std::string CorrectionText(const SwathGeometry& geometry, ResampleKind used,
                           const ConversionOptions& options, bool flipped);

// Says in the output's own text field which program made it and how, as
// the output format's codec row marks an output (Codec::mark_output).
void AddProvenance(Bitmap& bitmap, ImageFormat format, const std::string& description);

}  // namespace swathmend::detail
