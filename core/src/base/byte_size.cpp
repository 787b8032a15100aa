#include "swathmend/byte_size.h"

#include <array>
#include <cstddef>

namespace swathmend {

std::string DescribeBytes(std::uint64_t bytes, int decimals, Rounding rounding) {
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
  // Whole part and decimals in integer arithmetic: the digits of
  // bytes / unit_bytes, truncated, then rounded up in the last place when
  // asked and the rest is at least half of it.
  std::uint64_t whole = bytes / unit_bytes;
  std::uint64_t rest = bytes % unit_bytes;
  std::string fraction;
  for (int i = 0; i < decimals; ++i) {
    // rest < unit_bytes <= 2^50, so rest * 10 cannot overflow.
    rest *= 10;
    fraction += static_cast<char>('0' + rest / unit_bytes);
    rest %= unit_bytes;
  }
  if (rounding == Rounding::kNearest && rest >= unit_bytes - rest) {
    std::size_t digit = fraction.size();
    for (; digit > 0 && fraction[digit - 1] == '9'; --digit) {
      fraction[digit - 1] = '0';
    }
    if (digit == 0) {
      ++whole;
      if (whole == 1024 && unit + 1 < kUnits.size()) {  // 1023.99 KiB is 1 MiB
        whole = 1;
        ++unit;
      }
    } else {
      ++fraction[digit - 1];
    }
  }
  std::string text = std::to_string(whole);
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
    std::string first = DescribeBytes(larger, decimals, Rounding::kNearest);
    std::string second = DescribeBytes(smaller, decimals, Rounding::kNearest);
    if (first != second || decimals == kMostDecimals) {
      return {std::move(first), std::move(second)};
    }
  }
}

}  // namespace swathmend
