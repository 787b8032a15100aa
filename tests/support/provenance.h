// Outputs name their maker and correction in their text (a PNG's Software
// and Description entries); tests that compare an output with an image made
// another way compare them without those entries.
#pragma once

#include <utility>

#include "swathmend/bitmap.h"
#include "swathmend/conversion.h"

namespace swathmend::test {

// `bitmap` without PNG Software and Description text and without the JPEG
// comment naming this program.
inline Bitmap WithoutProvenance(Bitmap bitmap) {
  PngChunks chunks = bitmap.png_chunks();
  std::erase_if(chunks.text, [](const TextEntry& entry) {
    return entry.keyword == "Software" || entry.keyword == "Description";
  });
  bitmap.SetPngChunks(std::move(chunks));
  JpegInfo info = bitmap.jpeg_info();
  std::erase_if(info.markers, IsProvenanceComment);
  bitmap.SetJpegInfo(std::move(info));
  return bitmap;
}

}  // namespace swathmend::test
