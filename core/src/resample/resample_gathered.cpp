// The gathered row kernel (see GatherPlan), compiled once for every vector
// instruction set Highway targets. SelectGatheredRow picks the row function
// of the best one this processor runs once per image; ResampleRows then calls
// it for every row with no further dispatch.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "resample/resample_kernel.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resample/resample_gathered.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per target

#include <hwy/highway.h>

#include "resample/vector_tail-inl.h"

HWY_BEFORE_NAMESPACE();
namespace swathmend::detail::HWY_NAMESPACE {
namespace {

// Highway's fallback targets emulate each vector operation lane by lane;
// there the plain kernel is several times faster, so this file builds
// nothing for them and SelectGatheredRow returns nothing.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

namespace hn = hwy::HWY_NAMESPACE;

// The plan's tables as plain pointers: loads through them cannot be taken
// for reloads after each store of output bytes.
struct PlanView {
  const std::uint32_t* window;
  const std::uint32_t* output;
  const std::uint8_t* count;
  const std::uint8_t* even_lanes;
  const std::uint8_t* odd_lanes;
  const std::int16_t* even_high;
  const std::int16_t* odd_high;
  const std::int16_t* even_low;
  const std::int16_t* odd_low;
  std::size_t bytes_per_pixel;
};

PlanView ViewOf(const GatherPlan& plan) {
  return {plan.window.data(),     plan.output.data(),    plan.count.data(),
          plan.even_lanes.data(), plan.odd_lanes.data(), plan.even_high.data(),
          plan.odd_high.data(),   plan.even_low.data(),  plan.odd_low.data(),
          plan.bytes_per_pixel};
}

// Blocks per vector: one per 128-bit part, as byte shuffles work within
// those parts; at most four (512-bit vectors).
template <class D>
constexpr std::size_t BlocksIn(D d) {
  return hn::MaxLanes(d) / kBlockLanes;
}

// The windows of consecutive blocks, one per 128-bit part, lowest first.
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

// Stores each 128-bit part at its block's output offset, lowest first, so
// that each block's store overwrites the spare bytes of the one before.
template <class D>
HWY_INLINE void StoreBlocks(D d, hn::Vec<D> values, std::uint8_t* destination,
                            const std::uint32_t* output) {
  if constexpr (BlocksIn(d) == 1) {
    hn::StoreU(values, d, destination + output[0]);
  } else {
    const hn::Half<D> half;
    StoreBlocks(half, hn::LowerHalf(half, values), destination, output);
    StoreBlocks(half, hn::UpperHalf(half, values), destination, output + BlocksIn(half));
  }
}

// The output bytes of one parity: a + floor(F * d) in 16-bit lanes, with
// d = b - a, twice = 2 * d (at most 510 in magnitude) and F the lane's grid
// weight, which floors every such product as the column's fraction does.
//  - narrow: floor(w * 2d / 2^16) = floor(F * d) for w = F * 2^15, which is
//    MulHigh(w, 2d).
//  - wide: F * d = (high * d + low * d / 2^15) / 2^15. MulHigh gives
//    q = floor(high * d / 2^15), the low half of high * 2d gives twice the
//    remainder r = high * d - q * 2^15 (0 <= r < 2^15), and
//    t = floor(low * d / 2^15) = MulHigh(low, 2d). Then
//    floor(F * d) = q + floor((r + t) / 2^15), with r + t between -255 and
//    2^15 + 254: q - 1 when t < -r, q + 1 when t > 2^15 - 1 - r.
// With no negative weight the value stays between a and b; otherwise it lies
// in -255..510 and is clamped to a byte.
template <WeightForm kForm, bool kClamp, class D>
HWY_INLINE hn::Vec<hn::Repartition<std::int16_t, D> > Parity(D d, hn::Vec<D> window_a,
                                                             hn::Vec<D> window_b, hn::Vec<D> lanes,
                                                             const std::int16_t* high_weights,
                                                             const std::int16_t* low_weights) {
  const hn::Repartition<std::int16_t, D> words;
  const auto a = hn::BitCast(words, hn::TableLookupBytesOr0(window_a, lanes));
  const auto b = hn::BitCast(words, hn::TableLookupBytesOr0(window_b, lanes));
  const auto difference = hn::Sub(b, a);
  const auto twice = hn::Add(difference, difference);
  const auto high = hn::LoadU(words, high_weights);
  auto value = hn::Add(a, hn::MulHigh(high, twice));
  if constexpr (kForm == WeightForm::kWide) {
    const hn::Repartition<std::uint16_t, D> unsigned_words;
    const auto remainder =
        hn::BitCast(words, hn::ShiftRight<1>(hn::BitCast(unsigned_words, hn::Mul(high, twice))));
    const auto tail = hn::MulHigh(hn::LoadU(words, low_weights), twice);
    const auto below = hn::Lt(tail, hn::Sub(hn::Zero(words), remainder));
    const auto above = hn::Gt(tail, hn::Xor(remainder, hn::Set(words, 0x7FFF)));
    value = hn::Sub(hn::Add(value, hn::VecFromMask(words, below)), hn::VecFromMask(words, above));
  }
  if constexpr (kClamp) {
    value = hn::Min(hn::Max(value, hn::Zero(words)), hn::Set(words, 255));
  }
  static_cast<void>(d);
  return value;
}

// BlocksIn(d) consecutive blocks from `block` on.
template <WeightForm kForm, bool kClamp, class D>
HWY_INLINE hn::Vec<D> Blocks(D d, const std::uint8_t* source, const PlanView& plan,
                             std::size_t block) {
  const auto window_a = LoadWindows(d, source, plan.window + block, 0);
  const auto window_b = LoadWindows(d, source, plan.window + block, plan.bytes_per_pixel);
  const std::size_t lanes = kBlockLanes * block;
  const std::size_t half = kHalfLanes * block;
  const auto even =
      Parity<kForm, kClamp>(d, window_a, window_b, hn::LoadU(d, plan.even_lanes + lanes),
                            plan.even_high + half, plan.even_low + half);
  const auto odd =
      Parity<kForm, kClamp>(d, window_a, window_b, hn::LoadU(d, plan.odd_lanes + lanes),
                            plan.odd_high + half, plan.odd_low + half);
  // Both parities hold values 0..255: the odd ones become the high bytes.
  return hn::BitCast(d, hn::Or(even, hn::ShiftLeft<8>(odd)));
}

template <WeightForm kForm, bool kClamp>
void ResampleRowAs(const std::uint8_t* source, std::uint8_t* destination,
                   const GatherPlan& gather) {
  const PlanView plan = ViewOf(gather);
  const hn::ScalableTag<std::uint8_t> full;
  const hn::Full128<std::uint8_t> one;
  constexpr std::size_t kBlocks = BlocksIn(full);
  const std::size_t whole = gather.whole_blocks;
  std::size_t block = 0;
  for (; block + kBlocks <= whole; block += kBlocks) {
    StoreBlocks(full, Blocks<kForm, kClamp>(full, source, plan, block), destination,
                plan.output + block);
  }
  for (; block < whole; ++block) {
    StoreBlocks(one, Blocks<kForm, kClamp>(one, source, plan, block), destination,
                plan.output + block);
  }
  // The last blocks would store past the row's end: only their own bytes go.
  for (; block < gather.window.size(); ++block) {
    StoreFirstLanes(one, Blocks<kForm, kClamp>(one, source, plan, block),
                    destination + plan.output[block], plan.count[block]);
  }
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

}  // namespace

// The entry point HWY_EXPORT names for this target: the row function for
// the plan's weight form and clamping.
GatheredRowFunction SelectRow(const GatherPlan* plan) {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
  static_cast<void>(plan);
  return nullptr;
#else
  const bool wide = plan->form == WeightForm::kWide;
  if (wide && plan->clamp) {
    return &ResampleRowAs<WeightForm::kWide, true>;
  }
  if (wide) {
    return &ResampleRowAs<WeightForm::kWide, false>;
  }
  if (plan->clamp) {
    return &ResampleRowAs<WeightForm::kNarrow, true>;
  }
  return &ResampleRowAs<WeightForm::kNarrow, false>;
#endif
}

}  // namespace swathmend::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace swathmend::detail {

HWY_EXPORT(SelectRow);

GatheredRowFunction SelectGatheredRow(const GatherPlan& plan) {
  return HWY_DYNAMIC_DISPATCH(SelectRow)(&plan);
}

std::vector<std::int64_t> KernelTargets() {
#if defined(HWY_COMPILE_ONLY_STATIC)
  return {HWY_STATIC_TARGET};  // built for the compiler's own instruction set alone
#else
  std::vector<std::int64_t> targets;
  for (std::int64_t left = hwy::SupportedTargets() & HWY_TARGETS; left != 0; left &= left - 1) {
    targets.push_back(left & -left);  // lower bits are the better targets
  }
  return targets;
#endif
}

}  // namespace swathmend::detail
#endif  // HWY_ONCE
