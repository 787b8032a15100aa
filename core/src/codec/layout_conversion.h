// The pixel layouts each format stores, and the changes of layout a save
// in another format needs (see ConvertForFormat in image_io.h).
#pragma once

#include "swathmend/bitmap.h"

namespace swathmend {

[[nodiscard]] bool BmpStores(PixelFormat format) noexcept;
[[nodiscard]] bool PngStores(PixelFormat format) noexcept;
[[nodiscard]] bool JpegStores(PixelFormat format) noexcept;

// An image in a layout of the other format, or unchanged where this one
// stores it. Throws ImageError (kUnsupported) for 16-bit samples to BMP.
[[nodiscard]] Bitmap ConvertToBmpLayout(Bitmap bitmap);
[[nodiscard]] Bitmap ConvertToPngLayout(Bitmap bitmap);
// 8-bit grey or RGB, keeping jpeg_info(); never throws for a valid layout.
[[nodiscard]] Bitmap ConvertToJpegLayout(Bitmap bitmap);

}  // namespace swathmend
