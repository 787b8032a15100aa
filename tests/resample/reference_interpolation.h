// The interpolation formula in its plain and its exact form: the references
// the row kernels are checked against, byte for byte.
//
// Every output byte is trunc((1 - F) * a + F * b) of the two neighbouring
// source bytes a and b and the single-precision weight F, taken exactly and
// clamped to 0..255.
//  - InterpolatePlain: the formula itself in long double. It is exact as long
//    as F has few enough fractional bits (PlainFormIsExact), which holds for
//    every weight a position map can produce, even where long double is just
//    double.
//  - InterpolateExact: the exact value by integer arithmetic on F's binary
//    value, for any float F; the reference for weights where the plain form
//    would round.
// F's binary value is read from its IEEE 754 bits here, and bytes clamped
// here too, so that no part of a reference is the code it checks.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace swathmend::testing_support {

// F = mantissa * 2^-shift exactly.
struct ExactFraction {
  std::int64_t mantissa = 0;
  int shift = 0;
};

// F's value from its bits: sign, 8 exponent bits biased by 127, 23 stored
// significand bits with an implicit leading 1 (none in a subnormal, whose
// exponent is that of the smallest normal). Not for infinities and NaN.
inline ExactFraction ExactValueOf(float fraction) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(fraction);
  const auto biased = static_cast<int>((bits >> 23) & 0xFFU);
  std::int64_t significand = bits & 0x7FFFFFU;
  if (biased != 0) significand |= std::int64_t{1} << 23;
  const int exponent = (biased == 0 ? 1 : biased) - 127;
  // F = significand * 2^(exponent - 23).
  return {(bits >> 31) != 0 ? -significand : significand, 23 - exponent};
}

// `value` clamped to 0..255.
inline std::uint8_t ClampedByte(std::int64_t value) noexcept {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(value, 0, 255));
}

// Number of fractional bits F needs (0 for an integer value).
inline int FractionalBits(float fraction) noexcept {
  ExactFraction dyadic = ExactValueOf(fraction);
  if (dyadic.mantissa == 0) {
    return 0;
  }
  while (dyadic.shift > 0 && dyadic.mantissa % 2 == 0) {
    dyadic.mantissa /= 2;
    --dyadic.shift;
  }
  return dyadic.shift;
}

// True when InterpolatePlain computes the exact value for this |F| < 1:
// with p fractional bits in F, 1 - F, the product with a byte and the sum
// (below 2^9 in magnitude) all need at most p + 9 significant bits.
inline bool PlainFormIsExact(float fraction) noexcept {
  return FractionalBits(fraction) + 9 <= std::numeric_limits<long double>::digits;
}

// The formula as written, in long double. Not exact for weights with very
// many fractional bits (see PlainFormIsExact).
inline std::uint8_t InterpolatePlain(std::uint8_t a, std::uint8_t b, float fraction) noexcept {
  const long double weight = fraction;
  const long double left = (1.0L - weight) * static_cast<long double>(a);
  const long double right = weight * static_cast<long double>(b);
  const long double sum = left + right;
  return ClampedByte(static_cast<std::int64_t>(sum));  // truncates toward zero
}

// The exact value's truncation for any |F| < 1. The value is
// a + (b - a) * mantissa / 2^shift; |(b - a) * mantissa| < 2^32.
inline std::uint8_t InterpolateExact(std::uint8_t a, std::uint8_t b, float fraction) noexcept {
  const ExactFraction dyadic = ExactValueOf(fraction);
  const std::int64_t offset = (std::int64_t{b} - std::int64_t{a}) * dyadic.mantissa;
  if (dyadic.shift > 32) {
    // The offset is below 1/2 in magnitude, so the value truncates to a, or
    // to a - 1 when the offset is negative; at a = 0 a value just below 0
    // truncates toward zero, to 0.
    if (offset >= 0 || a == 0) {
      return a;
    }
    return static_cast<std::uint8_t>(a - 1);
  }
  const std::int64_t numerator = (std::int64_t{a} << dyadic.shift) + offset;
  return ClampedByte(numerator / (std::int64_t{1} << dyadic.shift));  // '/' truncates toward 0
}

// floor(F * d) exactly, for |F| < 1 and |d| <= 255.
inline std::int64_t FloorProduct(float fraction, std::int32_t difference) noexcept {
  const ExactFraction dyadic = ExactValueOf(fraction);
  const std::int64_t product = dyadic.mantissa * difference;  // below 2^32 in magnitude
  if (dyadic.shift >= 40) {
    return product < 0 ? -1 : 0;
  }
  return product >> dyadic.shift;  // an arithmetic shift: rounds toward minus infinity
}

// clamp(floor(a + F * (b - a)), 0, 65535) for 16-bit samples and any float
// |F| < 1, by integer arithmetic on F's binary value: F * (b - a) is
// mantissa * (b - a) / 2^shift with |mantissa * (b - a)| < 2^40.
inline std::uint16_t InterpolateExact16(std::uint16_t a, std::uint16_t b, float fraction) noexcept {
  const ExactFraction dyadic = ExactValueOf(fraction);
  const std::int64_t product = dyadic.mantissa * (std::int64_t{b} - std::int64_t{a});
  // Beyond a shift of 62 the quotient lies strictly between -1 and 1.
  const std::int64_t floor_product =
      dyadic.shift > 62 ? (product < 0 ? -1 : 0) : product >> dyadic.shift;
  const std::int64_t value = std::int64_t{a} + floor_product;
  return static_cast<std::uint16_t>(value < 0 ? 0 : (value > 65535 ? 65535 : value));
}

// The position a sample is taken at in a row of `width` >= 1 pixels: the
// map position clamped to the row, so that outside the row every kind takes
// the edge sample (exact in long double).
inline long double PositionInRow(float position, std::int64_t width) noexcept {
  return std::clamp(static_cast<long double>(position), 0.0L, static_cast<long double>(width - 1));
}

// The linear kind's pair at a position q inside a row of `width` >= 2
// pixels: K = trunc(q) limited to width - 2 and F = q - K (1 at the last
// pixel). Both exact.
struct LinearPair {
  std::size_t left;
  long double fraction;
};
inline LinearPair LinearPairAt(long double q, std::int64_t width) noexcept {
  const long double k = std::min(std::trunc(q), static_cast<long double>(width - 2));
  return {static_cast<std::size_t>(k), q - k};
}

// The nearest kind's source pixel: clamp(floor(p + 0.5), 0, W - 1), in long
// double (exact for every float p).
inline std::int64_t NearestSourcePixel(float position, std::int32_t width) noexcept {
  const long double nearest = std::floor(static_cast<long double>(position) + 0.5L);
  return static_cast<std::int64_t>(std::clamp(nearest, 0.0L, static_cast<long double>(width - 1)));
}

// The Catmull-Rom weights (Keys, a = -0.5) of the taps K0 - 1 .. K0 + 2 at
// t = p - K0, as the formula is written.
inline std::array<long double, 4> CatmullRomWeights(long double t) noexcept {
  return {(-t * t * t + 2 * t * t - t) / 2, (3 * t * t * t - 5 * t * t + 2) / 2,
          (-3 * t * t * t + 4 * t * t + t) / 2, (t * t * t - t * t) / 2};
}

// The cubic kind's value before rounding, as the Catmull-Rom formula is
// written, in long double: sample `channel` of pixels of `channels` samples
// in a row of `width` pixels, at map position p (clamped to the row).
inline long double CubicValue(const std::uint8_t* row, std::int32_t width, std::size_t channels,
                              std::size_t channel, float position) noexcept {
  const long double p = PositionInRow(position, width);
  const long double k = std::floor(p);
  const long double t = p - k;
  const std::array<long double, 4> weights = CatmullRomWeights(t);
  long double value = 0;
  for (int i = 0; i < 4; ++i) {
    const long double tap = std::clamp(k - 1 + i, 0.0L, static_cast<long double>(width - 1));
    value += weights[static_cast<std::size_t>(i)] *
             row[static_cast<std::size_t>(tap) * channels + channel];
  }
  return value;
}

// floor(v + 0.5) clamped to 0..255.
inline std::uint8_t RoundToByte(long double value) noexcept {
  return static_cast<std::uint8_t>(std::clamp(std::floor(value + 0.5L), 0.0L, 255.0L));
}

}  // namespace swathmend::testing_support
