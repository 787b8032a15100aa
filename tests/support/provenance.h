// Outputs name their maker and correction in their text (a PNG's Software
// and Description entries); tests that compare an output with an image made
// another way compare them without those entries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "swathmend/bitmap.h"

namespace swathmend::test {

// `bitmap` without PNG Software and Description text and without JPEG
// comments that start "Swathmend ".
inline Bitmap WithoutProvenance(Bitmap bitmap) {
  PngChunks chunks = bitmap.png_chunks();
  std::erase_if(chunks.text, [](const TextEntry& entry) {
    return entry.keyword == "Software" || entry.keyword == "Description";
  });
  bitmap.SetPngChunks(std::move(chunks));
  JpegInfo info = bitmap.jpeg_info();
  std::erase_if(info.markers, [](const JpegMarker& marker) {
    constexpr std::string_view kPrefix = "Swathmend ";
    return marker.code == 0xFE && marker.data.size() >= kPrefix.size() &&
           std::equal(kPrefix.begin(), kPrefix.end(), marker.data.begin(),
                      [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
  });
  bitmap.SetJpegInfo(std::move(info));
  return bitmap;
}

}  // namespace swathmend::test
