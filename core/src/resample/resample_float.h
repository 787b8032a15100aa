// Resampling of 32-bit float samples (TIFF grey and RGB), every channel
// alike, in double precision rounded once to the nearest float:
//  - linear: a + F * (b - a) for the samples a, b of columns K and K + 1
//    (K, F as the column tables give them);
//  - nearest: the source pixel clamp(floor(p + 0.5), 0, W - 1), copied
//    bit for bit;
//  - cubic: Catmull-Rom over the four clamped taps, weights and sum in
//    double.
// Outside the row (p < 0, or p >= W - 1 for linear and p > W - 1 for cubic)
// every kind copies the edge sample, as the other layouts do. A NaN (no
// data) in any sample a column takes gives NaN: nothing is made up where a
// neighbour has no value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "resample/row_resampler.h"
#include "swathmend/resample.h"

namespace swathmend::detail {

class FloatResampler final : public RowResampler {
 public:
  // `channels`: floats per pixel. Throws std::invalid_argument for a map
  // entry that is not a finite number.
  FloatResampler(std::span<const float> map, std::int32_t source_width, std::size_t channels,
                 ResampleKind kind);

  void ResampleRow(std::span<const std::byte> source,
                   std::span<std::byte> destination) const override;

 private:
  // Per output column: the source pixels it takes and their weights; a
  // column that copies a pixel has one tap of weight 1 and `copy` set.
  struct Column {
    std::array<std::int32_t, 4> taps{};
    std::array<double, 4> weights{};
    bool copy = false;
  };

  std::size_t channels_;
  ResampleKind kind_;
  std::int32_t source_width_;
  std::vector<Column> columns_;
};

}  // namespace swathmend::detail
