#include "swathmend/byte_size.h"

#include <array>
#include <cstddef>

namespace swathmend {

std::string DescribeBytes(std::uint64_t bytes, int decimals) {
  if (bytes < 1024) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  }
  constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  std::uint64_t unit_bytes = 1024;
  while (unit + 1 < kUnits.size() && bytes / unit_bytes >= 1024) {
    unit_bytes *= 1024;
    ++unit;
  }
  // Whole part and decimals in integer arithmetic, truncated: the text never
  // shows more than the size.
  std::string text = std::to_string(bytes / unit_bytes);
  std::uint64_t rest = bytes % unit_bytes;
  std::string fraction;
  for (int i = 0; i < decimals && rest != 0; ++i) {
    // rest < unit_bytes <= 2^50, so rest * 10 cannot overflow.
    rest *= 10;
    fraction += static_cast<char>('0' + rest / unit_bytes);
    rest %= unit_bytes;
  }
  while (!fraction.empty() && fraction.back() == '0') {
    fraction.pop_back();
  }
  if (!fraction.empty()) {
    text += "." + fraction;
  }
  return text + " " + kUnits[unit];
}

std::pair<std::string, std::string> DescribeLarger(std::uint64_t larger, std::uint64_t smaller) {
  // Fifteen decimals tell apart any two sizes of the same unit up to PiB.
  constexpr int kMostDecimals = 15;
  for (int decimals = 1;; ++decimals) {
    std::string first = DescribeBytes(larger, decimals);
    std::string second = DescribeBytes(smaller, decimals);
    if (first != second || decimals == kMostDecimals) {
      return {std::move(first), std::move(second)};
    }
  }
}

}  // namespace swathmend
