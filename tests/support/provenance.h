// Outputs name their maker and correction in their text (a PNG's Software
// and Description entries); tests that compare an output with an image made
// another way compare them without those entries.
#pragma once

#include <utility>

#include "swathmend/bitmap.h"
#include "swathmend/conversion.h"
#include "swathmend/jpeg_info.h"

namespace swathmend::test {

// `bitmap` without PNG Software and Description text and without the JPEG
// comment naming this program.
inline Bitmap WithoutProvenance(Bitmap bitmap) {
  ImageMetadata& metadata = bitmap.metadata();
  std::erase_if(metadata.text, [](const TextEntry& entry) {
    return entry.keyword == "Software" || entry.keyword == "Description";
  });
  if (const JpegInfo* jpeg = metadata.extras.Get<JpegInfo>()) {
    JpegInfo info = *jpeg;
    std::erase_if(info.markers, IsProvenanceComment);
    SetJpegInfo(metadata, std::move(info));
  }
  return bitmap;
}

}  // namespace swathmend::test
