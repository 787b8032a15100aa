// The 16-bit sample kernel (see resample_samples16.h), compiled once for
// every vector instruction set Highway targets; SelectSamples16Row picks
// the row function of the best one this processor runs once per image.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "resample/resample_samples16.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "resample/resample_samples16.cpp"
#include <hwy/foreach_target.h>  // re-includes this file once per target

#include <hwy/highway.h>

#include "resample/vector_tail-inl.h"

HWY_BEFORE_NAMESPACE();
namespace swathmend::detail::HWY_NAMESPACE {
namespace {

// As for the byte kernel, Highway's lane-by-lane fallbacks are slower than
// the plain kernel: nothing is built for them.
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

namespace hn = hwy::HWY_NAMESPACE;

// 32 bits at each lane's byte offset. Plain loads through a buffer, not a
// gather instruction: on the processors measured (with the microcode that
// makes gathers safe) they were three times faster.
template <class D>
HWY_INLINE hn::Vec<D> LoadPairs(D d, const std::uint8_t* base, const std::int32_t* offset) {
  constexpr std::size_t kMax = hn::MaxLanes(D());
  HWY_ALIGN std::int32_t lanes[kMax];
  for (std::size_t i = 0; i < kMax; ++i) {
    std::memcpy(&lanes[i], base + offset[i], sizeof lanes[i]);
  }
  return hn::Load(d, lanes);
}

// kFine: the weights have middle and low parts. kPaired: one channel, so b
// is the high half of a's own load.
template <bool kFine, bool kPaired>
void Samples16RowAs(const std::uint8_t* source, std::uint8_t* destination,
                    const Samples16Plan& plan) {
  const hn::ScalableTag<std::int32_t> d;
  const hn::RebindToUnsigned<decltype(d)> du;
  const hn::Rebind<std::uint16_t, decltype(d)> d16;
  const std::size_t lanes = hn::Lanes(d);
  const std::uint8_t* right = source + 2 * plan.channels - 2;
  const std::int32_t* offset = plan.offset.data();
  const std::int32_t* high = plan.high.data();
  const std::int32_t* middle = plan.middle.data();
  const std::int32_t* low = plan.low.data();
  const std::size_t samples = plan.samples;
  const auto low_half = hn::Set(d, 0xFFFF);
  for (std::size_t i = 0; i < samples; i += lanes) {
    const auto left_pair = LoadPairs(d, source, offset + i);
    const auto right_pair = kPaired ? left_pair : LoadPairs(d, right, offset + i);
    const auto a = hn::And(left_pair, low_half);
    const auto b = hn::BitCast(d, hn::ShiftRight<16>(hn::BitCast(du, right_pair)));
    const auto difference = hn::Sub(b, a);
    auto product = hn::Mul(hn::LoadU(d, high + i), difference);
    if constexpr (kFine) {
      auto inner = hn::ShiftRight<15>(hn::Mul(hn::LoadU(d, low + i), difference));
      inner = hn::ShiftRight<15>(hn::Add(hn::Mul(hn::LoadU(d, middle + i), difference), inner));
      product = hn::Add(product, inner);
    }
    const auto value = hn::DemoteTo(d16, hn::Add(a, hn::ShiftRight<15>(product)));  // saturates
    StoreFirstLanes(d16, value, reinterpret_cast<std::uint16_t*>(destination + 2 * i), samples - i);
  }
}

#endif  // HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128

}  // namespace

Samples16RowFunction SelectSamples16RowHere(const Samples16Plan* plan) {
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
  static_cast<void>(plan);
  return nullptr;
#else
  const bool paired = plan->channels == 1;
  if (plan->fine) {
    return paired ? &Samples16RowAs<true, true> : &Samples16RowAs<true, false>;
  }
  return paired ? &Samples16RowAs<false, true> : &Samples16RowAs<false, false>;
#endif
}

}  // namespace swathmend::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace swathmend::detail {

HWY_EXPORT(SelectSamples16RowHere);

SplitWeight SplitWeightOf(float fraction) noexcept {
  constexpr int kBits = 45;
  const auto [mantissa, shift] = Decompose(fraction, kBits);  // shift <= kBits
  const std::int64_t weight = mantissa * (std::int64_t{1} << (kBits - shift));
  constexpr std::int64_t kPart = (std::int64_t{1} << 15) - 1;
  return {static_cast<std::int32_t>(weight >> 30),  // floor
          static_cast<std::int32_t>((weight >> 15) & kPart),
          static_cast<std::int32_t>(weight & kPart)};
}

std::optional<Samples16Plan> BuildSamples16Plan(const ColumnTables& tables, std::size_t channels,
                                                std::size_t source_bytes) {
  // The kernel reads samples as the halves of little-endian 32-bit lanes,
  // at offsets in signed 32-bit lanes.
  if constexpr (std::endian::native != std::endian::little) {
    return std::nullopt;
  }
  if (channels < 1 || channels > 4 ||
      source_bytes > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  const std::size_t pixel_bytes = 2 * channels;
  Samples16Plan plan;
  plan.channels = channels;
  plan.samples = tables.index.size() * channels;
  const std::size_t padded = (plan.samples + kSamples16Pad - 1) / kSamples16Pad * kSamples16Pad;
  if (source_bytes < 2 * pixel_bytes) {
    throw std::invalid_argument("a source row of " + std::to_string(source_bytes) +
                                " bytes has no pair of pixels to interpolate between");
  }
  plan.offset.reserve(padded);
  plan.high.reserve(padded);
  plan.middle.reserve(padded);
  plan.low.reserve(padded);
  for (std::size_t j = 0; j < tables.index.size(); ++j) {
    const auto left = static_cast<std::size_t>(tables.index[j]) * pixel_bytes;
    if (tables.index[j] < 0 || left + 2 * pixel_bytes > source_bytes) {
      throw std::invalid_argument("column tables reach beyond a source row of " +
                                  std::to_string(source_bytes) + " bytes");
    }
    const SplitWeight weight = SplitWeightOf(tables.fraction[j]);
    plan.fine = plan.fine || weight.middle != 0 || weight.low != 0;
    for (std::size_t c = 0; c < channels; ++c) {
      plan.offset.push_back(static_cast<std::int32_t>(left + 2 * c));
      plan.high.push_back(weight.high);
      plan.middle.push_back(weight.middle);
      plan.low.push_back(weight.low);
    }
  }
  // Padding lanes read the first pixel pair, which every row has.
  plan.offset.resize(padded, 0);
  plan.high.resize(padded, 0);
  plan.middle.resize(padded, 0);
  plan.low.resize(padded, 0);
  return plan;
}

Samples16RowFunction SelectSamples16Row(const Samples16Plan& plan) {
  return HWY_DYNAMIC_DISPATCH(SelectSamples16RowHere)(&plan);
}

}  // namespace swathmend::detail
#endif  // HWY_ONCE
