// Sizes in bytes as messages show them.
#include "swathmend/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace swathmend {
namespace {

// Pins how byte counts read in messages: in the largest unit that fits, cut rather than rounded
// unless Rounding::kNearest is given, with DescribeLarger adding decimals until two sizes read
// differently.
TEST(DescribeBytes, TruncatesAndShowsEnoughDigitsToTellSizesApart) {
  EXPECT_EQ(DescribeBytes(1), "1 byte");
  EXPECT_EQ(DescribeBytes(1023), "1023 bytes");
  EXPECT_EQ(DescribeBytes(1024), "1 KiB");
  EXPECT_EQ(DescribeBytes(24'678), "24 KiB");  // 24.09: truncated to 24.0
  EXPECT_EQ(DescribeBytes(24'700), "24.1 KiB");
  EXPECT_EQ(DescribeBytes(3'670'016), "3.5 MiB");
  EXPECT_EQ(DescribeBytes((std::uint64_t{1} << 32) - 1), "3.9 GiB");
  EXPECT_EQ(DescribeBytes(std::uint64_t{3} << 40), "3 TiB");
  // Rounding to two decimals gives 1024 KiB, which has to carry into the next unit.
  EXPECT_EQ(DescribeBytes(1'048'575, 2, Rounding::kNearest), "1 MiB");  // 1023.999 KiB
  EXPECT_EQ(DescribeBytes(1'363'149, 1, Rounding::kNearest), "1.3 MiB");
  const std::uint64_t gib = std::uint64_t{1} << 30;
  EXPECT_EQ(DescribeLarger(gib * 43 / 10, gib * 3),
            (std::pair<std::string, std::string>{"4.3 GiB", "3 GiB"}));
  // 4.025 GiB cut to one decimal would read the same as 4 GiB, so a second decimal appears.
  EXPECT_EQ(DescribeLarger(gib * 4 + gib / 40, gib * 4),
            (std::pair<std::string, std::string>{"4.02 GiB", "4 GiB"}));
  EXPECT_EQ(DescribeLarger(gib + 1, gib).first.substr(0, 6), "1.0000");
  EXPECT_EQ(DescribeLarger(2048, 1024), (std::pair<std::string, std::string>{"2 KiB", "1 KiB"}));
}

}  // namespace
}  // namespace swathmend
