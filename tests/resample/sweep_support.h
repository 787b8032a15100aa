// What the kernel sweeps share: the weights the built-in maps give, and which
// of Highway's targets are its fallbacks.
#pragma once

#include <hwy/targets.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "resample/gather_plan.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_table.h"

namespace swathmend::testing_support {

// Highway's fallback targets, on which production takes the plain kernels.
inline bool IsFallbackTarget(std::int64_t target) {
  return target == HWY_SCALAR || target == HWY_EMU128;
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
