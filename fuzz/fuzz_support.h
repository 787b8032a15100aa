// What the fuzz targets share: the size of image they decode, how a fault
// ends a run, and a short position map for the correction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzz {

// Decoded images beyond this stay refused, which keeps every run fast;
// larger sizes take the same paths.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 24;

// Says what `target` found and stops the run, so that libFuzzer keeps the
// input.
[[noreturn]] inline void Die(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// A short map that reaches past both edges, so the clamps and the nearest
// choice at the borders run, without the thousands of columns of a built-in
// geometry.
inline std::vector<float> SmallMap(std::int32_t width) {
  const std::int32_t columns = std::clamp(width * 2, 1, 96);
  std::vector<float> map;
  for (std::int32_t j = 0; j < columns; ++j) {
    map.push_back(-1.25F + static_cast<float>(j) * (static_cast<float>(width) + 2.5F) /
                               static_cast<float>(columns));
  }
  return map;
}

}  // namespace fuzz
