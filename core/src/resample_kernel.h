// Per-image column tables and the per-row interpolation kernels behind
// ResampleRows.
//
// Every output byte is trunc((1 - F) * a + F * b) of the two neighbouring
// source bytes a and b and the single-precision weight F, taken exactly and
// clamped to 0..255. Three forms of that arithmetic live here:
//  - InterpolatePlain: the formula itself in long double. It is exact as long
//    as F has few enough fractional bits (PlainFormIsExact), which holds for
//    every weight a position map can produce, even where long double is just
//    double.
//  - InterpolateExact: the exact value by integer arithmetic on F's binary
//    value, for any float F; the reference for weights where the plain form
//    would round.
//  - InterpolateFixed: what the row kernels use; 32.32 fixed point on a
//    weight prepared once per column (WeightFromFraction).
// The row kernels take the tables and plain row spans so that a faster kernel
// can be put beside them and compared byte for byte.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace swathmend::detail {

// Fractional bits of the fixed-point weights.
inline constexpr int kWeightBits = 32;

// Clamps an interpolated value to a byte. Only a negative weight can take
// the value outside 0..255; clamping keeps a dark pixel dark where keeping
// the low 8 bits would wrap it round to a bright one.
constexpr std::uint8_t ClampToByte(std::int64_t value) noexcept {
  if (value < 0) {
    return 0;
  }
  return static_cast<std::uint8_t>(value > 255 ? 255 : value);
}

// F = mantissa * 2^-shift exactly, mantissa an integer below 2^24 in
// magnitude (0 for F = 0) and shift >= 24 for |F| < 1.
struct DyadicFraction {
  std::int64_t mantissa = 0;
  int shift = 0;
};

inline DyadicFraction Decompose(float fraction) noexcept {
  int exponent = 0;
  const float normalised = std::frexp(fraction, &exponent);  // fraction = normalised * 2^exponent
  const auto mantissa =
      static_cast<std::int64_t>(std::ldexp(normalised, std::numeric_limits<float>::digits));
  return {mantissa, std::numeric_limits<float>::digits - exponent};
}

// Number of fractional bits F needs (0 for an integer value).
inline int FractionalBits(float fraction) noexcept {
  DyadicFraction dyadic = Decompose(fraction);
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
  return ClampToByte(static_cast<std::int64_t>(sum));  // the conversion truncates toward zero
}

// The exact value's truncation for any |F| < 1. The value is
// a + (b - a) * mantissa / 2^shift; |(b - a) * mantissa| < 2^32.
inline std::uint8_t InterpolateExact(std::uint8_t a, std::uint8_t b, float fraction) noexcept {
  const DyadicFraction dyadic = Decompose(fraction);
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
  return ClampToByte(numerator / (std::int64_t{1} << dyadic.shift));  // '/' truncates toward zero
}

// Fixed-point weight for InterpolateFixed: F * 2^32 truncated toward zero.
// That is exact whenever |F| >= 2^-8 (F has at most 32 fractional bits
// then). A smaller |F| moves the value by less than 1 whatever a and b are,
// so only its sign matters, and a truncated weight keeps the sign, except
// below 2^-32, which becomes the smallest weight of the same sign.
inline std::int64_t WeightFromFraction(float fraction) noexcept {
  const double scaled = std::ldexp(static_cast<double>(fraction), kWeightBits);
  const auto weight = static_cast<std::int64_t>(scaled);
  if (weight == 0 && fraction != 0) {
    return fraction > 0 ? 1 : -1;
  }
  return weight;
}

// (a * 2^32 + (b - a) * weight) / 2^32 truncated and clamped. A negative sum
// truncates to 0 or below, so clamping it to 0 comes first and the shift
// then only sees non-negative values.
inline std::uint8_t InterpolateFixed(std::uint8_t a, std::uint8_t b, std::int64_t weight) noexcept {
  const std::int64_t scaled = std::int64_t{a} * (std::int64_t{1} << kWeightBits) +
                              (std::int64_t{b} - std::int64_t{a}) * weight;
  if (scaled < 0) {
    return 0;
  }
  return ClampToByte(scaled >> kWeightBits);
}

// Left source column (K), fraction (F) and fixed-point weight of every
// output column, built once per image.
struct ColumnTables {
  std::vector<std::int32_t> index;
  std::vector<float> fraction;
  std::vector<std::int64_t> weight;
};

// K = trunc(map[j]) limited to 0 first and to source_width - 2 second;
// F = map[j] - trunc(map[j]), not recomputed when K was limited. Throws
// std::invalid_argument for a source narrower than 2 pixels (no pair to
// interpolate) and for a map entry that is not a finite number.
ColumnTables BuildColumnTables(std::span<const float> map, std::int32_t source_width);

// One row, 8 bits per pixel: destination[j] from source[K[j]] and
// source[K[j] + 1]. `source` holds at least source_width bytes and
// `destination` at least tables.index.size().
void ResampleRow8(std::span<const std::byte> source, std::span<std::byte> destination,
                  const ColumnTables& tables) noexcept;

// One row, 24 bits per pixel: each of the three bytes of pixel j from the
// same byte of pixels K[j] and K[j] + 1.
void ResampleRow24(std::span<const std::byte> source, std::span<std::byte> destination,
                   const ColumnTables& tables) noexcept;

}  // namespace swathmend::detail
