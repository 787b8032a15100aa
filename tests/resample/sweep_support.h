// What the kernel sweeps share: the weights the built-in maps give, and which
// of Highway's targets are its fallbacks.
#pragma once

#include <hwy/targets.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "resample/gather_plan.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_table.h"

namespace swathmend::testing_support {

// Highway's fallback targets, on which production takes the plain kernels.
inline bool IsFallbackTarget(std::int64_t target) {
  return target == HWY_SCALAR || target == HWY_EMU128;
}

// Which weights a sweep takes: all of them, or a fixed sample.
enum class WeightSample : std::uint8_t { kAll, kSampled };

// Under the sanitizers every kernel call runs tens of times slower and the
// full sweeps of the built-in maps' weights take minutes, so sanitized builds
// sweep a fixed sample: of each sorted list (for the byte kernels, of each
// weight form's) every kSanitizerStride-th weight and the last one (the first
// is the 0th), which keeps the smallest and largest weights. The release
// build sweeps every weight.
inline constexpr std::size_t kSanitizerStride = 16;
#if defined(SWATHMEND_SANITIZED_BUILD)
inline constexpr WeightSample kBuiltInSample = WeightSample::kSampled;
#else
inline constexpr WeightSample kBuiltInSample = WeightSample::kAll;
#endif

// The weights of `weights` that `sample` keeps.
inline std::vector<float> SampleOf(std::span<const float> weights, WeightSample sample) {
  if (sample == WeightSample::kAll) {
    return {weights.begin(), weights.end()};
  }
  std::vector<float> kept;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (i % kSanitizerStride == 0 || i + 1 == weights.size()) {
      kept.push_back(weights[i]);
    }
  }
  return kept;
}

// Every distinct weight F the built-in maps give sources of these widths.
inline std::vector<float> DistinctFractions(std::initializer_list<std::int32_t> widths) {
  std::vector<float> fractions;
  for (const std::int32_t width : widths) {
    const std::vector<float> map = BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
    const std::vector<float> map_fractions = detail::BuildColumnTables(map, width).fraction;
    fractions.insert(fractions.end(), map_fractions.begin(), map_fractions.end());
  }
  std::sort(fractions.begin(), fractions.end());
  fractions.erase(std::unique(fractions.begin(), fractions.end()), fractions.end());
  return fractions;
}

}  // namespace swathmend::testing_support
