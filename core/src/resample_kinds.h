// The column tables and plain rows of the nearest and cubic kinds, written
// over the sample type and the samples per pixel so that every layout of
// whole samples can use them; the linear kind is in resample_kernel.h.
//  - Nearest keeps the source values: column j takes the source pixel
//    clamp(floor(p + 0.5), 0, W - 1). For 8-bit samples RowResampler runs it
//    through the linear kernels with every weight 0 (which give the left
//    pixel exactly) and copies the last source pixel into the columns whose
//    nearest pixel it is; NearestRow is the plain form.
//  - Cubic is Catmull-Rom on four taps whose weights are prepared once per
//    column in double precision; each sample is their sum of products in
//    double, rounded half up and clamped.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace swathmend::detail {

// clamp(floor(p + 0.5), 0, source_width - 1) for every map position p; the
// sum is exact in double for every float p. Needs source_width >= 1 and
// finite positions.
[[nodiscard]] std::vector<std::int32_t> NearestColumns(std::span<const float> map,
                                                       std::int32_t source_width);

// Four source pixels and their weights per output column.
struct CubicTables {
  std::vector<std::array<std::int32_t, 4>> taps;  // K - 1 ... K + 2, clamped
  std::vector<std::array<double, 4>> weights;
};

// The Catmull-Rom weights of a fraction t in [0, 1), as written:
// (-t^3 + 2t^2 - t) / 2, (3t^3 - 5t^2 + 2) / 2, (-3t^3 + 4t^2 + t) / 2,
// (t^3 - t^2) / 2.
[[nodiscard]] std::array<double, 4> CubicWeights(double t) noexcept;

// Needs source_width >= 1 and finite positions. K = floor(p) and
// t = p - K are exact (a float minus its floor).
[[nodiscard]] CubicTables BuildCubicTables(std::span<const float> map, std::int32_t source_width);

// One row of pixels of `channels` samples: destination pixel j is source
// pixel index[j].
template <typename Sample>
void NearestRow(const Sample* source, Sample* destination, std::span<const std::int32_t> index,
                std::size_t channels) noexcept {
  for (std::size_t j = 0; j < index.size(); ++j) {
    const Sample* const from = source + static_cast<std::size_t>(index[j]) * channels;
    std::copy(from, from + channels, destination + j * channels);
  }
}

// One row of pixels of `channels` samples, each channel alike:
// clamp(floor(v + 0.5), 0, top) of v = sum of weight * sample over the taps.
template <typename Sample>
void CubicRow(const Sample* source, Sample* destination, const CubicTables& tables,
              std::size_t channels, double top) noexcept {
  const std::size_t columns = tables.taps.size();
  for (std::size_t j = 0; j < columns; ++j) {
    const std::array<std::int32_t, 4>& tap = tables.taps[j];
    const std::array<double, 4>& w = tables.weights[j];
    const Sample* const s0 = source + static_cast<std::size_t>(tap[0]) * channels;
    const Sample* const s1 = source + static_cast<std::size_t>(tap[1]) * channels;
    const Sample* const s2 = source + static_cast<std::size_t>(tap[2]) * channels;
    const Sample* const s3 = source + static_cast<std::size_t>(tap[3]) * channels;
    for (std::size_t c = 0; c < channels; ++c) {
      const double value = w[0] * s0[c] + w[1] * s1[c] + w[2] * s2[c] + w[3] * s3[c];
      const double rounded = std::floor(value + 0.5);
      destination[j * channels + c] = static_cast<Sample>(std::clamp(rounded, 0.0, top));
    }
  }
}

}  // namespace swathmend::detail
