// The cubic vector kernel (see resample_cubic.h), compiled once for every
// vector instruction set Highway targets; SelectCubicRow picks the row
// function of the best one this processor runs once per image.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "resample/resample_cubic.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resample/resample_cubic.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per target

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace swathmend::detail::HWY_NAMESPACE {
namespace {

// As for the linear kernels, Highway's lane-by-lane fallbacks are slower
// than the plain kernel: nothing is built for them.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

namespace hn = hwy::HWY_NAMESPACE;

// Blocks per vector: one per 128-bit part, as byte shuffles work within
// those parts.
template <class D>
constexpr std::size_t BlocksIn(D d) {
  return hn::MaxLanes(d) / 16;
}

// The windows of consecutive blocks, one per 128-bit part, lowest first,
// each `offset` bytes on.
template <class D>
HWY_INLINE hn::Vec<D> LoadWindows(D d, const std::uint8_t* source, const std::uint32_t* window,
                                  std::size_t offset) {
  if constexpr (BlocksIn(d) == 1) {
    return hn::LoadU(d, source + window[0] + offset);
  } else {
    const hn::Half<D> half;
    return hn::Combine(d, LoadWindows(half, source, window + BlocksIn(half), offset),
                       LoadWindows(half, source, window, offset));
  }
}

// Stores the samples of BlocksIn(d) blocks from `block` on (`values`, of
// tag `out`, holds four per block): in one store where every block but the
// last is full and the last whole; else block by block, all four of a whole
// block (the spare lanes hold 0 and the next block overwrites them), only
// its own of the last ones.
template <class D, class DOut>
HWY_INLINE void StoreBlocks(D d, DOut out, hn::Vec<DOut> values, std::uint8_t* destination,
                            const CubicPlan& plan, std::size_t block) {
  using Sample = hn::TFromD<DOut>;
  constexpr std::size_t kBlocks = BlocksIn(d);
  constexpr std::size_t kBlockBytes = kCubicBlockSamples * sizeof(Sample);
  const std::size_t last = block + kBlocks - 1;
  if (last < plan.whole_blocks &&
      plan.output[last] == plan.output[block] + kCubicBlockSamples * (kBlocks - 1)) {
    hn::StoreU(values, out, reinterpret_cast<Sample*>(destination) + plan.output[block]);
    return;
  }
  HWY_ALIGN Sample lanes[kBlocks * kCubicBlockSamples];
  hn::Store(values, out, lanes);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    const std::size_t b = block + i;
    std::uint8_t* const to = destination + sizeof(Sample) * plan.output[b];
    const std::uint8_t* const from = reinterpret_cast<const std::uint8_t*>(lanes) + kBlockBytes * i;
    if (b < plan.whole_blocks) {
      std::memcpy(to, from, kBlockBytes);
    } else {
      std::memcpy(to, from, sizeof(Sample) * plan.count[b]);
    }
  }
}

// BlocksIn(d) blocks of 8-bit samples from `block` on.
template <class D>
HWY_INLINE void Blocks8(D d, const std::uint8_t* source, std::uint8_t* destination,
                        const CubicPlan& plan, std::size_t block) {
  const hn::Repartition<std::int16_t, D> d16;
  const hn::Repartition<std::int32_t, D> d32;
  const hn::Rebind<std::uint8_t, decltype(d32)> out;
  const auto taps = LoadWindows(d, source, plan.window.data() + block, 0);
  const auto lanes01 = hn::LoadU(d, plan.first_lanes.data() + 16 * block);
  const auto taps01 = hn::BitCast(d16, hn::TableLookupBytesOr0(taps, lanes01));
  // Taps 2 and 3 lie 2 pixels after taps 0 and 1; a zero lane stays one
  // (its index keeps the high bit).
  const auto taps23 = hn::BitCast(
      d16,
      hn::TableLookupBytesOr0(
          taps, hn::Add(lanes01, hn::Set(d, static_cast<std::uint8_t>(2 * plan.pixel_bytes)))));
  const std::size_t at = 8 * block;
  auto high_odd = hn::Zero(d32);
  auto high = hn::ReorderWidenMulAccumulate(d32, taps01, hn::LoadU(d16, plan.high01.data() + at),
                                            hn::Zero(d32), high_odd);
  high = hn::ReorderWidenMulAccumulate(d32, taps23, hn::LoadU(d16, plan.high23.data() + at), high,
                                       high_odd);
  auto low_odd = hn::Zero(d32);
  auto low = hn::ReorderWidenMulAccumulate(d32, taps01, hn::LoadU(d16, plan.low01.data() + at),
                                           hn::Zero(d32), low_odd);
  low = hn::ReorderWidenMulAccumulate(d32, taps23, hn::LoadU(d16, plan.low23.data() + at), low,
                                      low_odd);
  const auto half = hn::Set(d32, std::int32_t{1} << (kCubicWeightBits - 1));
  const auto sum = hn::Add(hn::ShiftLeft<8>(hn::RearrangeToOddPlusEven(high, high_odd)),
                           hn::Add(hn::RearrangeToOddPlusEven(low, low_odd), half));
  // The arithmetic shift floors; the saturating narrowing is the clamp.
  StoreBlocks(d, out, hn::DemoteTo(out, hn::ShiftRight<kCubicWeightBits>(sum)), destination, plan,
              block);
}

// BlocksIn(d) blocks of 16-bit samples from `block` on.
template <class D>
HWY_INLINE void Blocks16(D d, const std::uint8_t* source, std::uint8_t* destination,
                         const CubicPlan& plan, std::size_t block) {
  const hn::Repartition<std::int32_t, D> d32;
  const hn::Repartition<std::uint64_t, D> d64;
  const hn::Rebind<std::uint16_t, decltype(d32)> out;
  // The sums lie above -2^16 * 2^30: with 2^16 * 2^30 added they shift as
  // unsigned numbers, which floors them as well.
  constexpr std::uint64_t kBias = std::uint64_t{1} << (16 + kCubicWeightBits16);
  const auto start = hn::Set(d64, kBias + (std::uint64_t{1} << (kCubicWeightBits16 - 1)));
  const auto even_lanes = hn::LoadU(d, plan.first_lanes.data() + 16 * block);
  const auto odd_lanes = hn::LoadU(d, plan.second_lanes.data() + 16 * block);
  auto even = start;
  auto odd = start;
  const std::size_t blocks = plan.window.size();
  for (std::size_t m = 0; m < 4; ++m) {
    const auto taps = LoadWindows(d, source, plan.window.data() + block, m * plan.pixel_bytes);
    const std::int32_t* const weights = plan.weights.data() + 4 * (2 * m * blocks + block);
    const auto even_samples = hn::BitCast(d32, hn::TableLookupBytesOr0(taps, even_lanes));
    const auto odd_samples = hn::BitCast(d32, hn::TableLookupBytesOr0(taps, odd_lanes));
    even = hn::Add(even, hn::BitCast(d64, hn::MulEven(even_samples, hn::LoadU(d32, weights))));
    odd = hn::Add(odd,
                  hn::BitCast(d64, hn::MulEven(odd_samples, hn::LoadU(d32, weights + 4 * blocks))));
  }
  // Samples 0 and 2 of a block in the even sums, 1 and 3 in the odd ones,
  // each below 2^32 after the shift: the odd ones become the high halves.
  const auto both = hn::Or(hn::ShiftRight<kCubicWeightBits16>(even),
                           hn::ShiftLeft<32>(hn::ShiftRight<kCubicWeightBits16>(odd)));
  const auto values = hn::Sub(hn::BitCast(d32, both), hn::Set(d32, std::int32_t{1} << 16));
  // The saturating narrowing is the clamp.
  StoreBlocks(d, out, hn::DemoteTo(out, values), destination, plan, block);
}

template <bool kSamples16>
void CubicRowAs(const std::uint8_t* source, std::uint8_t* destination, const CubicPlan& plan) {
  const hn::ScalableTag<std::uint8_t> full;
  const hn::Full128<std::uint8_t> one;
  constexpr std::size_t kBlocks = BlocksIn(full);
  const std::size_t blocks = plan.window.size();
  std::size_t block = 0;
  for (; block + kBlocks <= blocks; block += kBlocks) {
    if constexpr (kSamples16) {
      Blocks16(full, source, destination, plan, block);
    } else {
      Blocks8(full, source, destination, plan, block);
    }
  }
  for (; block < blocks; ++block) {
    if constexpr (kSamples16) {
      Blocks16(one, source, destination, plan, block);
    } else {
      Blocks8(one, source, destination, plan, block);
    }
  }
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

}  // namespace

CubicRowFunction SelectCubicRowHere(const CubicPlan* plan) {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
  static_cast<void>(plan);
  return nullptr;
#else
  if (plan->sample_bytes == 1) {
    return &CubicRowAs<false>;
  }
#if HWY_TARGET == HWY_SSSE3
  // SSSE3 has no 32 x 32-bit multiply to 64 bits: Highway emulates it lane
  // by lane, and the plain kernel is faster.
  return nullptr;
#else
  return &CubicRowAs<true>;
#endif
#endif
}

}  // namespace swathmend::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace swathmend::detail {
namespace {

constexpr std::size_t kWindowBytes = 16;
constexpr std::uint8_t kZero = 0x80;  // shuffle index that yields a zero byte

// The taps first .. first + 3 of a column and their weights: each clamped
// tap's weight added to the pixel it repeats.
struct FoldedColumn {
  std::int32_t first = 0;
  std::array<std::int32_t, 4> weights{};
};

FoldedColumn Fold(const std::array<std::int32_t, 4>& taps,
                  const std::array<std::int32_t, 4>& weights, std::int32_t source_width) {
  FoldedColumn column;
  column.first = std::min(taps[0], source_width - 4);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::int32_t at = taps[i] - column.first;
    if (at < 0 || at > 3) {
      throw std::invalid_argument("cubic taps do not lie within four pixels");
    }
    column.weights[static_cast<std::size_t>(at)] += weights[i];
  }
  return column;
}

// The shuffle indices and weights of a block's lane `lane`: `column` is the
// lane's output column and `index` its tap 0's byte in the window; a lane
// past the block's count (no column) gives 0.
void AddLane(CubicPlan& plan, std::array<std::vector<std::int32_t>, 8>& weights16, std::size_t lane,
             const FoldedColumn* column, std::size_t index) {
  const auto byte = [&](std::size_t offset) {
    return column != nullptr ? static_cast<std::uint8_t>(index + offset) : kZero;
  };
  std::array<std::int32_t, 4> weights{};
  if (column != nullptr) weights = column->weights;
  const std::size_t pb = plan.pixel_bytes;
  if (plan.sample_bytes == 1) {
    plan.first_lanes.insert(plan.first_lanes.end(), {byte(0), kZero, byte(pb), kZero});
    // w = high * 2^8 + low with 0 <= low < 2^8; |w| < 2^23, so |high| < 2^15.
    const auto high = [&](std::size_t m) { return static_cast<std::int16_t>(weights[m] >> 8); };
    const auto low = [&](std::size_t m) { return static_cast<std::int16_t>(weights[m] & 0xFF); };
    plan.high01.insert(plan.high01.end(), {high(0), high(1)});
    plan.high23.insert(plan.high23.end(), {high(2), high(3)});
    plan.low01.insert(plan.low01.end(), {low(0), low(1)});
    plan.low23.insert(plan.low23.end(), {low(2), low(3)});
    return;
  }
  // Samples 0 and 2 go to the first indices, 1 and 3 to the second, each
  // in a 64-bit lane: the sample's two bytes, then six zero bytes.
  std::vector<std::uint8_t>& lanes = lane % 2 == 0 ? plan.first_lanes : plan.second_lanes;
  lanes.insert(lanes.end(), {byte(0), byte(1), kZero, kZero, kZero, kZero, kZero, kZero});
  for (std::size_t m = 0; m < 4; ++m) {
    std::vector<std::int32_t>& part = weights16[2 * m + lane % 2];
    part.insert(part.end(), {weights[m], 0});
  }
}

}  // namespace

HWY_EXPORT(SelectCubicRowHere);

std::optional<CubicPlan> BuildCubicPlan(const CubicTables& tables, std::int32_t source_width,
                                        std::size_t sample_bytes, std::size_t channels,
                                        std::size_t source_bytes) {
  // The kernel reads 16-bit samples as little-endian lanes.
  if constexpr (std::endian::native != std::endian::little) {
    return std::nullopt;
  }
  CubicPlan plan;
  plan.sample_bytes = sample_bytes;
  plan.pixel_bytes = sample_bytes * channels;
  plan.samples = tables.taps.size() * channels;
  plan.bits = tables.bits;
  const std::size_t pixel_bytes = plan.pixel_bytes;
  // 8-bit samples: one window holds every tap; 16-bit: one per tap.
  const std::size_t reach = sample_bytes == 1 ? 0 : 3 * pixel_bytes;
  const std::size_t span = sample_bytes == 1 ? 3 * pixel_bytes + 1 : 2;
  constexpr std::size_t kOffsetLimit = std::numeric_limits<std::uint32_t>::max();
  const int wanted_bits = sample_bytes == 1 ? kCubicWeightBits : kCubicWeightBits16;
  if (source_width < 4 || channels < 1 || tables.bits != wanted_bits || span > kWindowBytes ||
      source_bytes < kWindowBytes + reach || source_bytes > kOffsetLimit ||
      plan.samples > kOffsetLimit / 2) {
    return std::nullopt;
  }
  if (static_cast<std::size_t>(source_width) * pixel_bytes > source_bytes) {
    throw std::invalid_argument("a source row of " + std::to_string(source_width) +
                                " pixels does not fit its " + std::to_string(source_bytes) +
                                " bytes");
  }
  std::vector<FoldedColumn> columns;
  columns.reserve(tables.taps.size());
  for (std::size_t j = 0; j < tables.taps.size(); ++j) {
    columns.push_back(Fold(tables.taps[j], tables.weights[j], source_width));
  }
  // Source byte of output sample `o`'s tap 0.
  const auto tap_byte = [&](std::size_t o) {
    return pixel_bytes * static_cast<std::size_t>(columns[o / channels].first) +
           sample_bytes * (o % channels);
  };
  const std::size_t last_window = source_bytes - kWindowBytes - reach;
  // 16-bit samples: the weights by tap and half (even or odd samples), each
  // list over every block; then laid out one list after the other.
  std::array<std::vector<std::int32_t>, 8> weights16;
  for (std::size_t first = 0; first < plan.samples;) {
    std::size_t lowest = tap_byte(first);
    std::size_t highest = lowest;
    std::size_t count = 1;
    for (; count < kCubicBlockSamples && first + count < plan.samples; ++count) {
      const std::size_t next = tap_byte(first + count);
      if (std::max(highest, next) + span - std::min(lowest, next) > kWindowBytes) {
        break;
      }
      lowest = std::min(lowest, next);
      highest = std::max(highest, next);
    }
    const std::size_t window = std::min(lowest, last_window);
    plan.window.push_back(static_cast<std::uint32_t>(window));
    plan.output.push_back(static_cast<std::uint32_t>(first));
    plan.count.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t lane = 0; lane < kCubicBlockSamples; ++lane) {
      const bool used = lane < count;
      AddLane(plan, weights16, lane, used ? &columns[(first + lane) / channels] : nullptr,
              used ? tap_byte(first + lane) - window : 0);
    }
    if (first + kCubicBlockSamples <= plan.samples) {
      ++plan.whole_blocks;
    }
    first += count;
  }
  for (const std::vector<std::int32_t>& part : weights16) {
    plan.weights.insert(plan.weights.end(), part.begin(), part.end());
  }
  return plan;
}

CubicRowFunction SelectCubicRow(const CubicPlan& plan) {
  return HWY_DYNAMIC_DISPATCH(SelectCubicRowHere)(&plan);
}

}  // namespace swathmend::detail
#endif  // HWY_ONCE
