// The vector kernel of the cubic kind for whole 8-bit and 16-bit samples
// (every layout the byte kernels take, and 16-bit grey, grey+alpha, RGB and
// RGBA): the same sums of products as the plain CubicRow and CubicSample,
// exact integers, rounded half up and clamped in the same way, so its output
// matches theirs byte for byte.
//
// Each column's four taps K - 1 .. K + 2, clamped to the row, are taken as
// four consecutive pixels first .. first + 3 (first = min(K - 1 clamped,
// W - 4)); a clamped tap's weight is added to the pixel it repeats. The sum
// of products is unchanged, as integer sums are exact.
//
// An output row is cut into blocks of up to four output samples (CubicPlan).
//  - 8-bit samples: every tap of a block's samples lies in one 16-byte
//    window of the source row. A byte shuffle yields each sample's taps as
//    two 16-bit pairs (taps 0 and 1, taps 2 and 3), and pairwise
//    multiply-adds with the weights split as w = high * 2^8 + low
//    (0 <= low < 2^8, |high| < 2^15) give sum(high * s) and sum(low * s) in
//    32-bit lanes, exactly: the value is 2^8 times the first plus the second.
//  - 16-bit samples: tap 0 of a block's samples lies in one 16-byte window,
//    tap m in the window m pixels further on. Shuffles put each sample in a
//    64-bit lane, where a 32 x 32-bit multiply gives its 64-bit product with
//    the weight (on the 2^-30 grid).
// A vector holds one block per 128-bit part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "resample/resample_kinds.h"

namespace swathmend::detail {

// Output samples per block.
inline constexpr std::size_t kCubicBlockSamples = 4;

struct CubicPlan {
  std::size_t sample_bytes = 1;  // 1 or 2
  std::size_t pixel_bytes = 1;   // distance between taps
  std::size_t samples = 0;       // output samples in a row
  int bits = kCubicWeightBits;   // fractional bits of the weights
  // Leading blocks whose store of four whole samples stays in the row.
  std::size_t whole_blocks = 0;
  // Per block: source offset of its window, first output sample, and how
  // many output samples it computes (the lanes beyond give 0, and the next
  // block overwrites them).
  std::vector<std::uint32_t> window;
  std::vector<std::uint32_t> output;
  std::vector<std::uint8_t> count;
  // 16 shuffle indices per block each. 8-bit samples: taps 0 and 1 of the
  // block's samples as 16-bit pairs in 32-bit lanes (first only; taps 2 and
  // 3 are 2 pixels on). 16-bit samples: samples 0 and 2 (first) and 1 and 3
  // (second) of the block in 64-bit lanes, the same for every tap's window.
  std::vector<std::uint8_t> first_lanes;
  std::vector<std::uint8_t> second_lanes;
  // 8-bit samples, 8 per block each: high and low parts of the weights of
  // taps 0 and 1 (pairs01) and of taps 2 and 3 (pairs23), in the order of
  // the shuffled taps.
  std::vector<std::int16_t> high01;
  std::vector<std::int16_t> high23;
  std::vector<std::int16_t> low01;
  std::vector<std::int16_t> low23;
  // 16-bit samples: eight lists over every block, of taps 0 to 3, each for
  // the first then the second shuffle: per block the weights of its two
  // samples, each in the low half of a 64-bit lane (the high half 0).
  std::vector<std::int32_t> weights;
};

// The plan for rows of `tables` (8-bit samples on the 2^-22 grid or 16-bit
// ones on the 2^-30 grid) with pixels of `channels` samples and
// `source_bytes` bytes of pixel data per source row of `source_width`
// pixels. Returns nothing for a row too narrow for the kernel's windows or
// fewer than four pixels wide, a width beyond 32-bit offsets, or a machine
// that is not little-endian; the plain kernels handle those.
[[nodiscard]] std::optional<CubicPlan> BuildCubicPlan(const CubicTables& tables,
                                                      std::int32_t source_width,
                                                      std::size_t sample_bytes,
                                                      std::size_t channels,
                                                      std::size_t source_bytes);

// One row from `source` (the source row's pixels) into `destination`
// (plan.samples samples; nothing beyond is written).
using CubicRowFunction = void (*)(const std::uint8_t* source, std::uint8_t* destination,
                                  const CubicPlan& plan);

// The kernel for `plan` on the best instruction set this processor runs,
// chosen once per image; nothing on Highway's SCALAR or EMU128 fallback,
// nor for 16-bit samples on SSSE3.
[[nodiscard]] CubicRowFunction SelectCubicRow(const CubicPlan& plan);

}  // namespace swathmend::detail
