// The image data of a PNG file: rows filtered, compressed into one zlib
// stream in bands on several threads, written as IDAT chunks, then IEND.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "swathmend/bitmap.h"
#include "swathmend/png_codec.h"

namespace swathmend::png {

using ByteSink = std::function<void(std::span<const std::byte>)>;

// Filtered bytes per band compressed as one deflate segment. Bands are cut
// by this size alone, so the output does not depend on the thread count.
inline constexpr std::size_t kBandBytes = std::size_t{256} << 10;

// Writes the IDAT chunks of `bitmap` (a layout PNG holds, non-interlaced)
// and the IEND chunk to `sink`. Throws ImageError when zlib fails, and
// whatever `sink` throws.
void WriteImageData(const Bitmap& bitmap, const PngCompression& compression, const ByteSink& sink);

}  // namespace swathmend::png
