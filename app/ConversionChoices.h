// The converter's choices as the window offers them, as typed or picked,
// and the one way they become conversion options: through the same core
// requests the converter resolves its options with (ResolveGeometry,
// ResolveGeoreference, FindOutputFormat), so that a file converts
// byte-identically in the window and in swathmend-cli.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "swathmend/conversion.h"

namespace swathmend {

// --flip off, --flip, --flip auto.
enum class FlipChoice : std::uint8_t { kOff, kOn, kAuto };

struct ConversionChoices {
  QString geometry;    // GeometryRequest::name; empty: automatic
  QString output_dir;  // empty: beside each input
  QString format;      // FindOutputFormat's names; empty: the input's own
  QString resample;    // a kResampleKindNames name; empty: the default kind
  FlipChoice flip = FlipChoice::kOff;
  QString element_sets;  // a file of element sets; empty: none
  QString product;       // a receiving suite's product file; empty: none
  QString start;         // the first line's UTC time, ISO 8601; empty: none
};

struct ResolvedChoices {
  ConversionOptions options;
  std::string label;  // how messages name a chosen geometry; empty for automatic
};

// The options `choices` give a conversion of `image_name`, the one file
// converted (a product file finds its channel's line times by it), or of
// several files when empty. Throws GeometryRequestError,
// GeoreferenceRequestError or std::invalid_argument, each naming the
// window's field.
[[nodiscard]] ResolvedChoices ResolveChoices(const ConversionChoices& choices,
                                             const std::string& image_name = {});

// Whether the geometry chosen by name was made for images `width` pixels
// wide (a row of the table lists that width); true for automatic and for
// a geometry made for no width in particular.
[[nodiscard]] bool GeometryFitsWidth(const QString& geometry, std::int32_t width);

}  // namespace swathmend
