// What the parts of the conversion share: how inputs are decoded and the
// height of the bands a streamed conversion works in.
#pragma once

#include <cstdint>

#include "swathmend/image_io.h"

namespace swathmend::detail {

// Many writers leave a wrong image size in the header; the conversion takes
// the image from the other fields.
inline constexpr DecodeOptions kConversionDecoding{.ignore_image_size_field = true};

// Rows a band of the streamed conversion holds: a multiple of the 100 rows
// the correction reports progress at (so that the reports fall on the same
// rows as an image corrected whole), about 8 MiB of corrected rows, at most
// 1000 rows: smaller bands start the correction's threads too often (a
// 2048 x 6000 BMP took a fifth longer in bands of 2 MiB than whole).
std::int32_t StreamBandRows(std::uint64_t corrected_row_bytes);

}  // namespace swathmend::detail
