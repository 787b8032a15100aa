// What the row kernels need of a position map, prepared once per image:
// the column tables (left source column K, fraction F and the plain byte
// kernel's fixed-point weight of every output column, and the columns that
// take the last sample), and the exact parts of a weight.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace swathmend::detail {

// Fractional bits of the plain kernel's fixed-point weights.
inline constexpr int kWeightBits = 32;

// F = mantissa * 2^-shift exactly, mantissa an integer below 2^24 in
// magnitude (0 for F = 0) and shift >= 24 for |F| < 1. The one place a
// weight is taken apart into integers; every exact kernel starts from it.
struct DyadicFraction {
  std::int64_t mantissa = 0;
  int shift = 0;
};

// F as above. With `max_shift`, an F finer than 2^-max_shift keeps only its
// sign, as mantissa +-1 at shift max_shift: a caller picks a limit beyond
// which F * d lies strictly between -1 and 1 for every difference d it
// meets, so that the floor of every product stays the same.
inline DyadicFraction Decompose(float fraction,
                                int max_shift = std::numeric_limits<int>::max()) noexcept {
  int exponent = 0;
  const float normalised = std::frexp(fraction, &exponent);  // fraction = normalised * 2^exponent
  const auto mantissa =
      static_cast<std::int64_t>(std::ldexp(normalised, std::numeric_limits<float>::digits));
  const int shift = std::numeric_limits<float>::digits - exponent;
  if (mantissa != 0 && shift > max_shift) {
    return {mantissa < 0 ? -1 : 1, max_shift};
  }
  return {mantissa, shift};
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

// Left source column (K), fraction (F) and fixed-point weight of every
// output column, and the columns that take the row's last sample.
struct ColumnTables {
  std::vector<std::int32_t> index;
  std::vector<float> fraction;
  std::vector<std::int64_t> weight;
  // Output columns at or beyond the last sample. Their K is W - 2 with
  // F = 0, which the kernels turn into sample W - 2; the resampler copies
  // sample W - 1 over them after each row (CopyLastSample).
  std::vector<std::int32_t> last_sample;
};

// Throws std::invalid_argument for a map entry that is not a finite number.
void CheckPositionsAreFinite(std::span<const float> map);

// For map position p and a row of W samples: inside the row (0 <= p < W - 1)
// K = trunc(p) and F = p - trunc(p); outside it the edge sample, as
// interpolating there would mix in or extrapolate from a neighbour: K = 0 and
// F = 0 left of sample 0, and the last sample (see last_sample) from W - 1
// on. F is therefore never negative. Throws std::invalid_argument for a
// source narrower than 2 pixels (no pair to interpolate) and for a map entry
// that is not a finite number.
ColumnTables BuildColumnTables(std::span<const float> map, std::int32_t source_width);

// Copies the row's last pixel (source_width - 1, of bytes_per_pixel bytes)
// into the output columns `columns`.
void CopyLastSample(std::span<const std::byte> source, std::span<std::byte> destination,
                    std::span<const std::int32_t> columns, std::int32_t source_width,
                    std::size_t bytes_per_pixel) noexcept;

}  // namespace swathmend::detail
