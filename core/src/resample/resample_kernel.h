// The byte kernels behind ResampleRows. Production path (ByteResampler): the
// gathered vector kernel on the best instruction set this processor has;
// the plain fixed-point kernel where the row is too narrow for a window pair
// or the processor has no vector unit Highway targets (its SCALAR or EMU128
// fallback); a repeated column for a source narrower than 2 pixels.
//
// Every output byte is trunc((1 - F) * a + F * b) of the two neighbouring
// source bytes a and b and the single-precision weight F, taken exactly and
// clamped to 0..255. Two forms of that arithmetic run here, both checked
// byte for byte against the formula by the tests:
//  - the plain kernel (ResampleRow8/24): InterpolateFixed, 32.32 fixed point
//    on a weight prepared once per column (WeightFromFraction);
//  - the gathered kernel: a + floor(F * d) in 16-bit vector lanes on the
//    weights and blocks of a GatherPlan (see gather_plan.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "resample/alpha_weighting.h"
#include "resample/column_tables.h"
#include "resample/gather_plan.h"
#include "resample/resample_cubic.h"
#include "resample/resample_kinds.h"
#include "resample/row_resampler.h"
#include "swathmend/resample.h"

namespace swathmend::detail {

// Clamps an interpolated value to a byte. Only a negative weight can take
// the value outside 0..255; clamping keeps a dark pixel dark where keeping
// the low 8 bits would wrap it round to a bright one.
constexpr std::uint8_t ClampToByte(std::int64_t value) noexcept {
  if (value < 0) {
    return 0;
  }
  return static_cast<std::uint8_t>(value > 255 ? 255 : value);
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

// The plain kernel, one row, 8 bits per pixel: destination[j] from
// source[K[j]] and source[K[j] + 1]. `source` holds at least source_width
// bytes and `destination` at least tables.index.size().
void ResampleRow8(std::span<const std::byte> source, std::span<std::byte> destination,
                  const ColumnTables& tables) noexcept;

// The same at 24 bits per pixel: each of the three bytes of pixel j from
// the same byte of pixels K[j] and K[j] + 1.
void ResampleRow24(std::span<const std::byte> source, std::span<std::byte> destination,
                   const ColumnTables& tables) noexcept;

// One row of whole-byte pixels of any size: each byte of pixel j from the
// same byte of pixels K[j] and K[j] + 1.
void ResampleRowBytes(std::span<const std::byte> source, std::span<std::byte> destination,
                      const ColumnTables& tables, std::size_t bytes_per_pixel) noexcept;

// The gathered kernel for one plan on one instruction set: one row from
// `source` (at least plan.source_bytes bytes) into `destination` (at least
// plan.output_bytes; bytes beyond are not written).
using GatheredRowFunction = void (*)(const std::uint8_t* source, std::uint8_t* destination,
                                     const GatherPlan& plan);

// The gathered kernel for `plan` on the best instruction set this processor
// runs, chosen once per image; nothing where that is Highway's SCALAR or
// EMU128 fallback, on which the plain kernel is faster.
GatheredRowFunction SelectGatheredRow(const GatherPlan& plan);

// The instruction-set targets the kernels were built for that this
// processor runs (Highway target bits, best first; the last is the
// fallback), so that tests and benchmarks can run each one through
// hwy::SetSupportedTargetsForTest.
std::vector<std::int64_t> KernelTargets();

// Rows of one image whose every byte is an 8-bit sample (ByteLanes): the
// tables, the plan and the kernel chosen once, then one call per row.
// Nearest runs through the linear kernels with weights of 0 (see
// resample_kinds.h); cubic through the cubic vector kernel
// (resample_cubic.h), or the plain CubicRow where that has no plan or
// this processor no vector unit. With alpha as the
// last byte of a pixel, the linear kind weights colours by it
// (alpha_weighting.h) after the kernel has run.
class ByteResampler final : public RowResampler {
 public:
  // For rows of `source_width` pixels of `bytes_per_pixel` bytes, with
  // `source_bytes` bytes of pixel data. Throws std::invalid_argument for a
  // map entry that is not a finite number.
  ByteResampler(std::span<const float> map, std::int32_t source_width, std::size_t bytes_per_pixel,
                std::size_t source_bytes, ResampleKind kind = ResampleKind::kLinear,
                AlphaChannel alpha = AlphaChannel::kNone);

  // A source of one pixel repeats it; one of none leaves the destination
  // as it is.
  void ResampleRow(std::span<const std::byte> source,
                   std::span<std::byte> destination) const override;

 private:
  std::int32_t source_width_;
  std::size_t bytes_per_pixel_;
  ResampleKind kind_;
  // Nearest: the last_sample columns are those whose nearest source pixel
  // is the last one.
  ColumnTables tables_;
  CubicTables cubic_;
  std::optional<CubicPlan> cubic_plan_;
  CubicRowFunction cubic_row_ = nullptr;
  std::optional<GatherPlan> plan_;
  GatheredRowFunction gathered_ = nullptr;
  // F of each column exactly, for the colours weighted by alpha; empty when
  // they are not.
  std::vector<ExactWeight> alpha_weights_;
};

}  // namespace swathmend::detail
