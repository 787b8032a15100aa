// A PNG's ancillary chunks that only PNG holds, kept from decoding to
// encoding among the image's codec extras: transparency, colour space and
// physical scale. Text and the ICC profile are the image's own metadata;
// sBIT is the image's significant bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "swathmend/image_metadata.h"

namespace swathmend {

struct PhysicalScale {
  std::uint32_t x_pixels_per_unit = 0;
  std::uint32_t y_pixels_per_unit = 0;
  std::uint8_t unit = 0;  // 0: only the aspect ratio is known, 1: metre
  friend bool operator==(const PhysicalScale&, const PhysicalScale&) = default;
};

struct PngChunks {
  // tRNS: alpha of the first palette entries, or the one transparent grey
  // (first value) or red, green, blue sample.
  std::vector<std::uint8_t> palette_alpha;
  std::optional<std::array<std::uint16_t, 3>> transparent_sample;
  std::optional<std::uint32_t> gamma;  // gAMA, times 100000
  // cHRM, times 100000: white point x, y, then red, green and blue x, y.
  std::optional<std::array<std::uint32_t, 8>> chromaticities;
  std::optional<std::uint8_t> srgb_intent;      // sRGB
  std::optional<PhysicalScale> physical_scale;  // pHYs
  friend bool operator==(const PngChunks&, const PngChunks&) = default;
};

// The PNG chunks among `metadata`'s extras; all empty when it holds none
// (an image read from another format).
[[nodiscard]] const PngChunks& PngChunksOf(const ImageMetadata& metadata) noexcept;
// Makes `chunks` the extras of `metadata`, in place of any codec's.
void SetPngChunks(ImageMetadata& metadata, PngChunks chunks);

}  // namespace swathmend
