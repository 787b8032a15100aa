/*
 * Turns each map position into a column record once, then applies the records to the rows of float
 * samples. The constructor settles the kind and the row's edges in advance, so ResampleRow only
 * copies a pixel or forms a weighted sum per channel. The weights depend on the kind: linear keeps
 * just the fraction, in the first one, while cubic uses all four.
 */
#include "resample/resample_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "resample/column_tables.h"
#include "resample/resample_kinds.h"

namespace swathmend::detail {
namespace {

float LoadFloat(const std::byte* row, std::size_t sample) noexcept {
  float value = 0;
  std::memcpy(&value, row + sample * sizeof value, sizeof value);
  return value;
}

void StoreFloat(std::byte* row, std::size_t sample, float value) noexcept {
  std::memcpy(row + sample * sizeof value, &value, sizeof value);
}

}  // namespace

FloatResampler::FloatResampler(std::span<const float> map, std::int32_t source_width,
                               std::size_t channels, ResampleKind kind)
    : channels_(channels), kind_(kind), source_width_(source_width), columns_(map.size()) {
  // Has to come first: a NaN fails each comparison below and would reach the integer casts, which
  // are undefined for it.
  CheckPositionsAreFinite(map);
  if (source_width < 1) {
    return;  // no pixel to take: the output rows stay zero
  }
  const auto copy_of = [](std::int32_t column) {
    Column copy;
    copy.taps.fill(column);
    copy.weights = {1, 0, 0, 0};
    copy.copy = true;
    return copy;
  };
  if (kind == ResampleKind::kNearest || source_width == 1) {
    const std::vector<std::int32_t> nearest = NearestColumns(map, source_width);
    for (std::size_t j = 0; j < map.size(); ++j) columns_[j] = copy_of(nearest[j]);
    return;
  }
  const double last = static_cast<double>(source_width) - 1;
  for (std::size_t j = 0; j < map.size(); ++j) {
    const double position = map[j];
    Column& column = columns_[j];
    if (position < 0) {
      column = copy_of(0);
    } else if (kind == ResampleKind::kLinear) {
      // At W - 1 itself the pair's right column would be W, past the row's end.
      if (position >= last) {
        column = copy_of(source_width - 1);
        continue;
      }
      const double whole = std::trunc(position);
      // Position 2.25 gives taps 2 and 3 with F = 0.25; ResampleRow does not read the last two
      // taps for this kind.
      column.taps = {static_cast<std::int32_t>(whole), static_cast<std::int32_t>(whole) + 1, 0, 0};
      column.weights = {position - whole, 0, 0, 0};  // F, exact
    } else if (position > last) {
      column = copy_of(source_width - 1);
    } else {
      const double k = std::floor(position);
      for (std::size_t i = 0; i < 4; ++i) {
        // With W = 5 and position 3.5, k is 3 and the taps 2, 3, 4, 5 become 2, 3, 4, 4.
        const double tap = std::min(std::max(k - 1 + static_cast<double>(i), 0.0), last);
        column.taps[i] = static_cast<std::int32_t>(tap);
      }
      column.weights = CubicWeights(position - k);
    }
  }
}

void FloatResampler::ResampleRow(std::span<const std::byte> source,
                                 std::span<std::byte> destination) const {
  // The columns are still default ones here, and their tap 0 would read from a row without pixels.
  if (source_width_ < 1) {
    return;
  }
  const std::size_t pixel_bytes = channels_ * sizeof(float);
  const std::byte* const from = source.data();
  std::byte* const to = destination.data();
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    const Column& column = columns_[j];
    if (column.copy) {
      // Bit for bit: a NaN keeps its payload.
      std::memcpy(to + j * pixel_bytes,
                  from + static_cast<std::size_t>(column.taps[0]) * pixel_bytes, pixel_bytes);
      continue;
    }
    for (std::size_t c = 0; c < channels_; ++c) {
      const auto sample = [&](std::size_t tap) {
        return static_cast<double>(
            LoadFloat(from, static_cast<std::size_t>(column.taps[tap]) * channels_ + c));
      };
      double value = 0;
      if (kind_ == ResampleKind::kLinear) {
        const double a = sample(0);
        // The right sample counts even where F = 0: zero times a NaN or an infinity is NaN.
        value = a + column.weights[0] * (sample(1) - a);
      } else {
        value = column.weights[0] * sample(0) + column.weights[1] * sample(1) +
                column.weights[2] * sample(2) + column.weights[3] * sample(3);
      }
      StoreFloat(to, j * channels_ + c, static_cast<float>(value));
    }
  }
}

}  // namespace swathmend::detail
