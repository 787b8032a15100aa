// How much memory a conversion may take when the user sets no limit.
#pragma once

#include <cstdint>

namespace swathmend {

// Three quarters of the memory available now (on Linux MemAvailable, bounded
// by the control group's limit where one is set), or no limit (the largest
// value) where the system does not say.
[[nodiscard]] std::uint64_t DefaultMemoryLimit();

}  // namespace swathmend
