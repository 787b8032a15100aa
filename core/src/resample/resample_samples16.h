// The vector kernel of 16-bit samples (grey, grey+alpha, RGB, RGBA; every
// channel alike, alpha included): clamp(floor(a + F * (b - a)), 0, 65535)
// for the two neighbouring samples a and b of a channel and the column's
// single-precision fraction F, exactly as the plain kernel of
// resample_layouts.h computes it.
//
// Each output sample is one 32-bit lane. Its a and b come from loads of
// 32 bits at the left sample's byte offset (a in the low half; for one
// channel b is the high half of the same load) and 2 * channels - 2 bytes
// further on (b in the high half), so no load reaches past the right
// sample. With d = b - a (|d| <= 65535) the lane adds floor(F * d) to a,
// and the saturating narrowing to 16 bits is the clamp.
//
// F is taken as W = F * 2^45, split W = high * 2^30 + middle * 2^15 + low
// with 0 <= middle, low < 2^15 (SplitWeightOf). Then
//   floor(F * d) = floor((high * d + floor((middle * d + floor(low * d / 2^15)) / 2^15)) / 2^15),
// as floor((x + y / n) / m) = floor((x + floor(y / n)) / m) for whole x.
// Every product and sum stays below 2^31 in magnitude: low * d and
// middle * d are below 2^15 * 65535, the inner floors below 65536; high
// lies in -2^15..2^15 - 1 and, when negative, its product has the opposite
// sign of the inner floor. W is F exactly whenever F has at most 45
// fractional bits; any F with more is below 2^-21 in magnitude, so F * d
// lies in (-1/32, 1/32) and only the signs of F and d decide its floor: W
// becomes +-1, which keeps them. Where every F has at most 15 fractional
// bits (the built-in maps of rows wider than 1024 pixels), middle and low
// are all 0 and the kernel takes the one product high * d.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "resample/column_tables.h"

namespace swathmend::detail {

struct SplitWeight {
  std::int32_t high = 0;
  std::int32_t middle = 0;
  std::int32_t low = 0;
};

// F * 2^45 in three 15-bit parts (see above); |F| < 1.
[[nodiscard]] SplitWeight SplitWeightOf(float fraction) noexcept;

// Lanes the plan's tables are padded to: a whole number of the widest
// vectors (512 bits of 32-bit lanes).
inline constexpr std::size_t kSamples16Pad = 16;

struct Samples16Plan {
  std::size_t channels = 1;
  std::size_t samples = 0;  // output samples in a row (columns * channels)
  bool fine = false;        // some weight has a middle or low part
  // Per output sample, padded with zeros to a multiple of kSamples16Pad:
  // byte offset of the left neighbour in the source row, and the weight.
  std::vector<std::int32_t> offset;
  std::vector<std::int32_t> high;
  std::vector<std::int32_t> middle;
  std::vector<std::int32_t> low;
};

// The plan for rows of `tables` with 16-bit samples of `channels` channels
// and `source_bytes` bytes of pixel data per source row. Returns nothing
// when offsets would not fit 32-bit lanes (the plain kernel handles that).
// Throws std::invalid_argument when the tables reach beyond the row.
[[nodiscard]] std::optional<Samples16Plan> BuildSamples16Plan(const ColumnTables& tables,
                                                              std::size_t channels,
                                                              std::size_t source_bytes);

// One row from `source` (the source row's pixels) into `destination`
// (plan.samples samples; nothing beyond is written).
using Samples16RowFunction = void (*)(const std::uint8_t* source, std::uint8_t* destination,
                                      const Samples16Plan& plan);

// The kernel for `plan` on the best instruction set this processor runs,
// chosen once per image; nothing on Highway's SCALAR or EMU128 fallback.
[[nodiscard]] Samples16RowFunction SelectSamples16Row(const Samples16Plan& plan);

}  // namespace swathmend::detail
