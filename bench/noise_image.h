// Pseudo-random test images for the benchmarks: the same pixels on every run,
// without the regular patterns a branch predictor or a cache could exploit.
#pragma once

#include <cstdint>
#include <vector>

#include "swathmend/bitmap.h"

namespace swathmend {

// An 8-bit image (grey palette) or any other format of noise; row padding
// stays zero, as in a decoded file.
inline Bitmap NoiseImage(PixelFormat format, std::int32_t width, std::int32_t height) {
  Bitmap bitmap(format, width, height);
  std::uint32_t state = 12345;
  for (std::int32_t r = 0; r < height; ++r) {
    for (std::byte& value : bitmap.row(r).first(bitmap.row_bytes())) {
      state = state * 1664525U + 1013904223U;
      value = static_cast<std::byte>(state >> 24);
    }
  }
  if (format == PixelFormat::k8Bit) {
    std::vector<PaletteEntry> grey;
    for (int i = 0; i < 256; ++i) {
      const auto level = static_cast<std::uint8_t>(i);
      grey.push_back({level, level, level, 0});
    }
    bitmap.SetPalette(grey);
  }
  return bitmap;
}

}  // namespace swathmend
