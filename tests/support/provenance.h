// Outputs name their maker and correction in their text (a PNG's Software
// and Description entries); tests that compare an output with an image made
// another way compare them without those entries.
#pragma once

#include <algorithm>
#include <utility>

#include "swathmend/bitmap.h"

namespace swathmend::test {

// `bitmap` without PNG Software and Description text.
inline Bitmap WithoutProvenance(Bitmap bitmap) {
  PngChunks chunks = bitmap.png_chunks();
  std::erase_if(chunks.text, [](const TextEntry& entry) {
    return entry.keyword == "Software" || entry.keyword == "Description";
  });
  bitmap.SetPngChunks(std::move(chunks));
  return bitmap;
}

}  // namespace swathmend::test
