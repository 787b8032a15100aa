/*
 * Turns map positions into per-column lookup data, so that the row loops work on integers alone.
 * The nearest kind gets one source column per output pixel; the cubic kind gets four columns and
 * four weights, worked out in double by CubicWeights and then fixed on the integer grid by
 * GridWeights. Columns that could fall off the row pass through ClampColumn.
 */
#include "resample/resample_kinds.h"

namespace swathmend::detail {
namespace {

std::int32_t ClampColumn(double column, std::int32_t source_width) noexcept {
  const double last = static_cast<double>(source_width) - 1;
  // Clamped before the cast, as converting a double outside the int32 range is undefined.
  return static_cast<std::int32_t>(std::clamp(column, 0.0, last));
}

// The weights on the 2^-22 grid, nearest each, then the largest moved so
// that they add up to exactly 2^22 as the weights themselves add up to 1.
std::array<std::int32_t, 4> GridWeights(const std::array<double, 4>& weights) noexcept {
  constexpr double kScale = std::int64_t{1} << kCubicWeightBits;
  std::array<std::int32_t, 4> grid{};
  std::int32_t sum = 0;
  std::size_t largest = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    grid[i] = static_cast<std::int32_t>(std::lround(weights[i] * kScale));
    sum += grid[i];
    if (weights[i] > weights[largest]) largest = i;
  }
  // Four roundings of up to half a unit each leave the sum at most 2 units off, least noticeable
  // in the largest weight.
  grid[largest] += (std::int32_t{1} << kCubicWeightBits) - sum;
  return grid;
}

}  // namespace

std::vector<std::int32_t> NearestColumns(std::span<const float> map, std::int32_t source_width) {
  std::vector<std::int32_t> index(map.size());
  for (std::size_t j = 0; j < map.size(); ++j) {
    index[j] = ClampColumn(std::floor(static_cast<double>(map[j]) + 0.5), source_width);
  }
  return index;
}

std::array<double, 4> CubicWeights(double t) noexcept {
  const double t2 = t * t;
  const double t3 = t2 * t;
  return {(-t3 + 2 * t2 - t) / 2, (3 * t3 - 5 * t2 + 2) / 2, (-3 * t3 + 4 * t2 + t) / 2,
          (t3 - t2) / 2};
}

CubicTables BuildCubicTables(std::span<const float> map, std::int32_t source_width) {
  CubicTables tables;
  tables.taps.resize(map.size());
  tables.weights.resize(map.size());
  const double last = static_cast<double>(source_width) - 1;
  for (std::size_t j = 0; j < map.size(); ++j) {
    const double position = map[j];
    if (position < 0 || position > last) {
      // Outside the row: the edge sample alone.
      tables.taps[j].fill(position < 0 ? 0 : source_width - 1);
      tables.weights[j] = {0, std::int32_t{1} << kCubicWeightBits, 0, 0};
      continue;
    }
    const double k = std::floor(position);
    for (int i = 0; i < 4; ++i) {
      // At p = 3.25 in a row of 5, k is 3 and columns 2, 3, 4, 5 become 2, 3, 4, 4.
      tables.taps[j][static_cast<std::size_t>(i)] = ClampColumn(k - 1 + i, source_width);
    }
    tables.weights[j] = GridWeights(CubicWeights(position - k));
  }
  return tables;
}

}  // namespace swathmend::detail
