// The GeoTIFF tags of a raw swath: its tie points as the image's ground
// control points, with the keys that say what their coordinates are.
#pragma once

#include <tiffio.h>

#include "swathmend/image_metadata.h"

namespace swathmend::tiff {

// Reads the first page's GeoTIFF tags into `control`. Throws ImageError
// when the image is on a map grid already (a pixel scale with a tie point,
// or a transformation: nothing to correct), for tie points or key values
// that are not finite numbers or not whole sets, and for a damaged key
// directory.
void ReadGeoTags(TIFF* tiff, GroundControl& control);

// Sets the tie points and keys of `control` on the page being written.
void WriteGeoTags(TIFF* tiff, const GroundControl& control);

}  // namespace swathmend::tiff
