// Pseudo-random images for the tests and the benchmarks: the same pixels on
// every run, and none of the regular patterns that would hide an
// interpolation fault or that a branch predictor or a cache could exploit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"

namespace swathmend::test {

// Fills every pixel byte with a pseudo-random value, so that dark and bright
// neighbours meet everywhere. Row padding and the bits past the last pixel of
// a row stay zero, as in a decoded file.
inline void FillNoise(Bitmap& bitmap, std::uint32_t seed = 12345) {
  const std::size_t used_bits = static_cast<std::size_t>(bitmap.width()) *
                                static_cast<std::size_t>(BitsPerPixel(bitmap.pixel_format()));
  std::uint32_t state = seed;
  for (std::int32_t r = 0; r < bitmap.height(); ++r) {
    const std::span<std::byte> row = bitmap.row(r).first(bitmap.row_bytes());
    for (std::byte& value : row) {
      state = state * 1664525U + 1013904223U;
      value = static_cast<std::byte>(state >> 24);
    }
    if (used_bits % 8 != 0) {
      row.back() &= static_cast<std::byte>((0xFFU << (8 - used_bits % 8)) & 0xFFU);
    }
  }
}

inline std::vector<PaletteEntry> GreyPalette() {
  std::vector<PaletteEntry> grey;
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    grey.push_back({level, level, level, 0});
  }
  return grey;
}

// An image of noise in any format; 8-bit images get the grey palette.
inline Bitmap NoiseImage(PixelFormat format, std::int32_t width, std::int32_t height,
                         std::uint32_t seed = 12345) {
  Bitmap bitmap(format, width, height);
  FillNoise(bitmap, seed);
  if (format == PixelFormat::k8Bit) {
    bitmap.SetPalette(GreyPalette());
  }
  return bitmap;
}

}  // namespace swathmend::test
