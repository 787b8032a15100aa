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
//  - InterpolateFixed: 32.32 fixed point on a weight prepared once per column
//    (WeightFromFraction); the plain row kernels ResampleRow8/24 use it.
//  - The gathered kernel (GatherPlan, ResampleRowGathered): the same value as
//    a + floor(F * (b - a)) in 16-bit vector lanes, on weights of 15 or 30
//    fractional bits that floor every product with a byte difference exactly
//    as F does. ResampleRows uses it; the plain kernels stay as the reference
//    it is tested against and for rows too narrow for it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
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

// The gathered kernel. As a is a whole number, trunc(a + F * d) with
// d = b - a is a + floor(F * d) wherever the value is not negative, and a
// negative value clamps to 0 either way: every byte is
// clamp(a + floor(F * d)), so a weight serves exactly when it floors each
// product F * d (d in -255..255) as F does.
// An output row is cut into blocks of up to 16 bytes whose left source bytes
// (a) all lie in one 16-byte window of the source row; the right bytes (b)
// lie in the window one pixel further on. A block's lanes are split by the
// parity of the output byte so that a byte shuffle of each window yields a
// and b already widened to 16 bits. Everything a row needs is prepared here
// once per image; the kernel only loads, shuffles, multiplies and stores.
inline constexpr std::size_t kBlockLanes = 16;
inline constexpr std::size_t kHalfLanes = kBlockLanes / 2;
// Shuffle index that yields a zero byte.
inline constexpr std::uint8_t kZeroLane = 0x80;

// How the weights are held.
//  - kNarrow: one 16-bit weight w on the 2^-15 grid per lane (see
//    GridWeight): F * 2^15 when F has at most 15 fractional bits, as every
//    weight of the built-in maps for rows wider than 1024 pixels has.
//  - kWide: a weight w on the 2^-30 grid that floors every F * d alike, held
//    as w = high * 2^15 + low with 0 <= low < 2^15.
enum class WeightForm : std::uint8_t { kNarrow, kWide };

// Whether BuildGatherPlan may use the narrow form when it is exact (the
// tests also force the wide one).
enum class WeightChoice : std::uint8_t { kNarrowWhenExact, kWideOnly };

struct GatherPlan {
  std::size_t bytes_per_pixel = 1;
  std::size_t source_bytes = 0;  // bytes of pixel data in a source row
  std::size_t output_bytes = 0;  // bytes of pixel data in an output row
  WeightForm form = WeightForm::kNarrow;
  bool clamp = false;            // some weight is negative, so values can leave 0..255
  std::size_t whole_blocks = 0;  // leading blocks whose 16-byte store stays in the row
  // Per block: source offset of the a window, first output byte, and the
  // number of output bytes it computes (the lanes beyond are zero and the
  // next block overwrites them).
  std::vector<std::uint32_t> window;
  std::vector<std::uint32_t> output;
  std::vector<std::uint8_t> count;
  // kBlockLanes per block: shuffle indices of the even and odd output bytes,
  // each followed by kZeroLane (the high byte of the 16-bit lane).
  std::vector<std::uint8_t> even_lanes;
  std::vector<std::uint8_t> odd_lanes;
  // kHalfLanes per block: the weights of the even and odd output bytes
  // (low only in the wide form).
  std::vector<std::int16_t> even_high;
  std::vector<std::int16_t> odd_high;
  std::vector<std::int16_t> even_low;
  std::vector<std::int16_t> odd_low;
};

// floor(F * d) exactly, for |F| < 1 and |d| <= 255.
std::int64_t FloorProduct(float fraction, std::int32_t difference) noexcept;

// The weight on the 2^-bits grid (as a multiple of 2^-bits) whose product
// with every byte difference d in -255..255 has the same floor as F * d: F
// itself when it has at most `bits` fractional bits, otherwise the grid
// neighbour below or above F that passes that check. Weights with the same
// floors form an open interval around F between two fractions with
// denominators up to 255, at least 1/(255 * 255) > 2^-16 long; for bits >= 16
// one of the two neighbours lies inside it. Returns nothing when neither
// does (only possible for bits < 16).
std::optional<std::int64_t> GridWeight(float fraction, int bits);

// The plan for rows of `tables` in a format of `bytes_per_pixel` bytes.
// Returns nothing for a source row too narrow to hold a window pair
// (16 + bytes_per_pixel bytes) or too long for 32-bit offsets; the plain
// kernels handle those. Throws std::invalid_argument when the tables reach
// beyond a row of `source_bytes`.
std::optional<GatherPlan> BuildGatherPlan(const ColumnTables& tables, std::size_t bytes_per_pixel,
                                          std::size_t source_bytes,
                                          WeightChoice choice = WeightChoice::kNarrowWhenExact);

// One row by the plan, with the best vector unit this processor has.
// `source` holds at least plan.source_bytes bytes and `destination` at least
// plan.output_bytes; bytes beyond plan.output_bytes are not written.
void ResampleRowGathered(std::span<const std::byte> source, std::span<std::byte> destination,
                         const GatherPlan& plan) noexcept;

// The instruction-set targets the gathered kernel was built for that this
// processor runs (Highway target bits, best first), so that tests and
// benchmarks can run each one through hwy::SetSupportedTargetsForTest.
std::vector<std::int64_t> GatheredKernelTargets();

}  // namespace swathmend::detail
