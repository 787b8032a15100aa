// The pixel layouts each format stores, and the changes of layout a save
// in another format needs (see ConvertForFormat in image_io.h).
#pragma once

#include "swathmend/bitmap.h"

namespace swathmend {

[[nodiscard]] bool BmpStores(PixelFormat format) noexcept;
[[nodiscard]] bool PngStores(PixelFormat format) noexcept;
[[nodiscard]] bool JpegStores(PixelFormat format) noexcept;
[[nodiscard]] bool TiffStores(PixelFormat format) noexcept;

// An image in a layout of the other format, or unchanged where this one
// stores it, with the metadata that format holds; TIFF's tags are dropped.
// Throws ImageError (kUnsupported) for
// 16-bit samples to BMP and for float samples to either.
[[nodiscard]] Bitmap ConvertToBmpLayout(Bitmap bitmap);
[[nodiscard]] Bitmap ConvertToPngLayout(Bitmap bitmap);
// 8-bit grey or RGB, keeping the JPEG info; never throws for a valid layout.
[[nodiscard]] Bitmap ConvertToJpegLayout(Bitmap bitmap);

// To TIFF: BMP's packed 16/32-bit pixels become RGB or RGBA of 8 bits (as
// to PNG); every other layout is stored as it is (BMP's 24-bit as RGB by the
// encoder, palettes with their palette). A BMP's resolution, or a PNG's
// pHYs in metres, becomes TIFF's resolution in centimetres.
[[nodiscard]] Bitmap ConvertToTiffLayout(Bitmap bitmap);

}  // namespace swathmend
