// Sizes in bytes as messages show them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace swathmend {

enum class Rounding : std::uint8_t { kDown, kNearest };

// "1086 bytes", "24.1 KiB", "3.5 MiB": below 1 KiB in bytes, otherwise in the
// largest binary unit that leaves a whole part, with `decimals` decimals
// (truncated, or rounded to the nearest), without trailing zeros.
[[nodiscard]] std::string DescribeBytes(std::uint64_t bytes, int decimals = 1,
                                        Rounding rounding = Rounding::kDown);

// Texts for `larger` and `smaller` (larger > smaller), each rounded to the
// nearest, with as many decimals as it takes for them to differ, so that a
// message saying one exceeds the other stays true ("4.3 GiB" and "3 GiB",
// "4.02 GiB" and "4 GiB").
[[nodiscard]] std::pair<std::string, std::string> DescribeLarger(std::uint64_t larger,
                                                                 std::uint64_t smaller);

}  // namespace swathmend
