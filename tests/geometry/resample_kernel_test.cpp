// The fixed-point interpolation against the formula it replaces, over every
// pair of source bytes.
#include "resample_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "swathmend/geometry.h"

namespace swathmend::detail {
namespace {

// Every distinct weight F the built-in maps give sources of these widths.
std::vector<float> DistinctFractions(std::initializer_list<std::int32_t> widths) {
  std::vector<float> fractions;
  for (const std::int32_t width : widths) {
    const std::vector<float> map = BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
    const std::vector<float> map_fractions = BuildColumnTables(map, width).fraction;
    fractions.insert(fractions.end(), map_fractions.begin(), map_fractions.end());
  }
  std::sort(fractions.begin(), fractions.end());
  fractions.erase(std::unique(fractions.begin(), fractions.end()), fractions.end());
  return fractions;
}

// About 9,500 weights times 65,536 byte pairs.
TEST(Interpolate, FixedPointMatchesPlainFormForEveryWeightOfTheBuiltInMaps) {
  const std::vector<float> fractions = DistinctFractions({2048, 2047, 2708, 5416, 100, 12000});
  EXPECT_LT(fractions.front(), 0.0F);  // the 12000-pixel map reaches left of column 0
  for (const float fraction : fractions) {
    // The plain form is the exact value for this weight, so it is the
    // reference, wherever long double is only double too.
    ASSERT_TRUE(PlainFormIsExact(fraction)) << fraction;
    const std::int64_t weight = WeightFromFraction(fraction);
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        const auto a8 = static_cast<std::uint8_t>(a);
        const auto b8 = static_cast<std::uint8_t>(b);
        const std::uint8_t expected = InterpolatePlain(a8, b8, fraction);
        const std::uint8_t actual = InterpolateFixed(a8, b8, weight);
        if (actual != expected) {
          FAIL() << "F = " << fraction << ", a = " << a << ", b = " << b << ": " << int{actual}
                 << " instead of " << int{expected};
        }
      }
    }
  }
}

// Weights no map of the built-in sets produces, down to the smallest float:
// the fixed-point form must still give the exact value's truncation.
TEST(Interpolate, FixedPointMatchesExactValueForBoundaryWeights) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float weights[] = {
      0.0F,
      -0.0F,
      0.5F,
      0.1F,
      0.7F,
      std::nextafter(1.0F, 0.0F),
      std::ldexp(1.0F, -24),
      std::ldexp(1.0F, -8),
      std::nextafter(std::ldexp(1.0F, -8), 0.0F),   // 32 fractional bits
      std::nextafter(std::ldexp(1.0F, -9), 1.0F),   // 32 fractional bits
      std::nextafter(std::ldexp(1.0F, -10), 1.0F),  // 33: the weight is truncated
      std::ldexp(1.0F, -32),
      std::ldexp(1.0F, -33),
      std::ldexp(1.0F, -40),
      std::ldexp(1.0F, -60),  // too fine for the plain form in 80 bits
      std::numeric_limits<float>::min(),
      tiny,
      -0.25F,
      -0.75F,
      -0.00048828125F,
      std::nextafter(-1.0F, 0.0F),
      -std::ldexp(1.0F, -24),
      -std::ldexp(1.0F, -33),
      -std::ldexp(1.0F, -60),
      -tiny,
  };
  int plain_checked = 0;
  for (const float fraction : weights) {
    const std::int64_t weight = WeightFromFraction(fraction);
    const bool plain_is_exact = PlainFormIsExact(fraction);
    plain_checked += plain_is_exact ? 1 : 0;
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        const auto a8 = static_cast<std::uint8_t>(a);
        const auto b8 = static_cast<std::uint8_t>(b);
        const std::uint8_t exact = InterpolateExact(a8, b8, fraction);
        const std::uint8_t fixed = InterpolateFixed(a8, b8, weight);
        if (fixed != exact || (plain_is_exact && InterpolatePlain(a8, b8, fraction) != exact)) {
          FAIL() << "F = " << fraction << ", a = " << a << ", b = " << b << ": exact " << int{exact}
                 << ", fixed point " << int{fixed} << ", plain "
                 << int{InterpolatePlain(a8, b8, fraction)};
        }
      }
    }
  }
  // The exact form is itself checked against the plain one on most of them.
  EXPECT_GE(plain_checked, 18);
}

struct InterpolationCase {
  std::uint8_t a;
  std::uint8_t b;
  float fraction;
  std::uint8_t expected;
};

// Values worked out by hand. Negative weights leave 0..255 and are clamped.
TEST(Interpolate, TruncatesExactValueAndClamps) {
  const InterpolationCase cases[] = {
      {0, 100, 0.5F, 50},
      {0, 10, 0.7F, 6},  // 0.7F is 0.69999998..., so 6.9999998
      {0, 10, 0.1F, 1},  // 0.1F is 0.10000000149...
      {200, 255, 0.75F, 241},
      {9, 200, 0.0F, 9},
      {0, 100, -0.25F, 0},                // -25; its low 8 bits would be 231
      {255, 0, -0.25F, 255},              // 318.75; its low 8 bits would be 62
      {100, 0, -0.5F, 150},               // negative weight, value in range
      {5, 0, std::ldexp(1.0F, -100), 4},  // 5 - 5 * 2^-100
      {5, 9, std::ldexp(1.0F, -100), 5},
      {0, 9, -std::ldexp(1.0F, -100), 0},
      {5, 0, std::numeric_limits<float>::denorm_min(), 4},
  };
  for (const InterpolationCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "a = " << int{c.a} << ", b = " << int{c.b} << ", F = " << c.fraction);
    EXPECT_EQ(InterpolateExact(c.a, c.b, c.fraction), c.expected);
    EXPECT_EQ(InterpolateFixed(c.a, c.b, WeightFromFraction(c.fraction)), c.expected);
    if (PlainFormIsExact(c.fraction)) {
      EXPECT_EQ(InterpolatePlain(c.a, c.b, c.fraction), c.expected);
    }
  }
}

}  // namespace
}  // namespace swathmend::detail
