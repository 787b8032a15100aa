// The column tables and plain rows of the nearest and cubic kinds, written
// over the sample type and the samples per pixel so that every layout of
// whole samples can use them; the linear kind is in resample_kernel.h.
//  - Nearest keeps the source values: column j takes the source pixel
//    clamp(floor(p + 0.5), 0, W - 1). For 8-bit samples RowResampler runs it
//    through the linear kernels with every weight 0 (which give the left
//    pixel exactly) and copies the last source pixel into the columns whose
//    nearest pixel it is; NearestRow is the plain form.
//  - Cubic is Catmull-Rom on four taps (clamped to the row; outside the row
//    the edge sample alone) whose weights are prepared once per column: worked out in double
//    precision, then held as integers on the 2^-22 grid that add up to exactly 2^22 (so a constant
//    row stays constant). Each sample is their sum of products, an exact integer, rounded half up
//    and clamped: within 4 * 255 * 2^-23 < 2^-13 of the value in double precision, so equal to its
//    rounding but where that value lies closer than that to a half.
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

// Fractional bits of the cubic weights. The largest sum of products,
// 65535 * 1.125 * 2^22 for 16-bit samples (the weights' magnitudes add up to
// at most 1.125), needs 64 bits; for 8-bit ones 32 would do.
inline constexpr int kCubicWeightBits = 22;

// Four source pixels and their weights per output column.
struct CubicTables {
  std::vector<std::array<std::int32_t, 4>> taps;     // K - 1 ... K + 2, clamped
  std::vector<std::array<std::int32_t, 4>> weights;  // on the 2^-22 grid
};

// The Catmull-Rom weights of a fraction t in [0, 1), as written:
// (-t^3 + 2t^2 - t) / 2, (3t^3 - 5t^2 + 2) / 2, (-3t^3 + 4t^2 + t) / 2,
// (t^3 - t^2) / 2.
[[nodiscard]] std::array<double, 4> CubicWeights(double t) noexcept;

// Needs source_width >= 1 and finite positions. K = floor(p) and
// t = p - K are exact (a float minus its floor). A position outside the row
// (p < 0 or p > W - 1) takes the edge sample, sample 0 or W - 1, alone.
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
// `Sum` holds the sum of products: 32 bits for 8-bit samples, 64 for 16-bit.
template <typename Sample, typename Sum, std::size_t kChannels>
void CubicRowOf(const Sample* source, Sample* destination, const CubicTables& tables,
                Sum top) noexcept {
  constexpr Sum kHalf = Sum{1} << (kCubicWeightBits - 1);
  const std::size_t columns = tables.taps.size();
  const std::array<std::int32_t, 4>* const taps = tables.taps.data();
  const std::array<std::int32_t, 4>* const weights = tables.weights.data();
  for (std::size_t j = 0; j < columns; ++j) {
    const Sample* const s0 = source + static_cast<std::size_t>(taps[j][0]) * kChannels;
    const Sample* const s1 = source + static_cast<std::size_t>(taps[j][1]) * kChannels;
    const Sample* const s2 = source + static_cast<std::size_t>(taps[j][2]) * kChannels;
    const Sample* const s3 = source + static_cast<std::size_t>(taps[j][3]) * kChannels;
    const Sum w0 = weights[j][0];
    const Sum w1 = weights[j][1];
    const Sum w2 = weights[j][2];
    const Sum w3 = weights[j][3];
    for (std::size_t c = 0; c < kChannels; ++c) {
      const Sum value = w0 * s0[c] + w1 * s1[c] + w2 * s2[c] + w3 * s3[c] + kHalf;
      // C++20 defines >> of a negative value as the floor of the quotient.
      const Sum rounded = value >> kCubicWeightBits;
      destination[j * kChannels + c] = static_cast<Sample>(std::clamp<Sum>(rounded, 0, top));
    }
  }
}

// The same for any number of channels; 1 and 3 (and 4) take the forms
// above, with the channel loop unrolled.
template <typename Sample, typename Sum>
void CubicRow(const Sample* source, Sample* destination, const CubicTables& tables,
              std::size_t channels, Sum top) noexcept {
  switch (channels) {
    case 1:
      return CubicRowOf<Sample, Sum, 1>(source, destination, tables, top);
    case 3:
      return CubicRowOf<Sample, Sum, 3>(source, destination, tables, top);
    case 4:
      return CubicRowOf<Sample, Sum, 4>(source, destination, tables, top);
    default:
      break;
  }
  constexpr Sum kHalf = Sum{1} << (kCubicWeightBits - 1);
  const std::size_t columns = tables.taps.size();
  for (std::size_t j = 0; j < columns; ++j) {
    const std::array<std::int32_t, 4>& tap = tables.taps[j];
    const std::array<std::int32_t, 4>& w = tables.weights[j];
    const Sample* const s0 = source + static_cast<std::size_t>(tap[0]) * channels;
    const Sample* const s1 = source + static_cast<std::size_t>(tap[1]) * channels;
    const Sample* const s2 = source + static_cast<std::size_t>(tap[2]) * channels;
    const Sample* const s3 = source + static_cast<std::size_t>(tap[3]) * channels;
    for (std::size_t c = 0; c < channels; ++c) {
      const Sum value =
          Sum{w[0]} * s0[c] + Sum{w[1]} * s1[c] + Sum{w[2]} * s2[c] + Sum{w[3]} * s3[c] + kHalf;
      // C++20 defines >> of a negative value as the floor of the quotient.
      const Sum rounded = value >> kCubicWeightBits;
      destination[j * channels + c] = static_cast<Sample>(std::clamp<Sum>(rounded, 0, top));
    }
  }
}

}  // namespace swathmend::detail
