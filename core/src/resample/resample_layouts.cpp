/*
 * Resamples rows of sub-byte values, 16-bit samples and packed mask pixels from tables prepared
 * once per image. The constructor settles the method and the kind, then fills the tables which
 * that pair needs and leaves the others empty; ResampleRow changes no member and relies on that
 * emptiness to skip work. Nearest and cubic rows of 16-bit and packed pixels branch off to
 * ResampleSamples16 and ResamplePacked. Linear rows are interpolated first, with colours weighted
 * by alpha where the format has it, and the columns that take the last source pixel are filled in
 * at the end.
 */
#include "resample/resample_layouts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "resample/alpha_weighting.h"

namespace swathmend::detail {
namespace {

std::uint32_t LoadLittleEndian(const std::byte* at, int bytes) noexcept {
  // Built from the highest byte down, so the result does not depend on the host's byte order:
  // bytes 34 12 (hex) give 0x1234. At most 4 bytes fit.
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = (value << 8U) | std::to_integer<std::uint32_t>(at[i]);
  }
  return value;
}

void StoreLittleEndian(std::byte* at, int bytes, std::uint32_t value) noexcept {
  for (int i = 0; i < bytes; ++i) {
    at[i] = std::byte{static_cast<unsigned char>(value >> (8 * i))};
  }
}

std::uint16_t LoadSample16(std::span<const std::byte> row, std::size_t sample) noexcept {
  std::uint16_t value = 0;
  // Copied rather than read through a pointer, as the row's bytes carry no promise of 16-bit
  // alignment. `sample` counts samples, not bytes or pixels.
  std::memcpy(&value, row.data() + 2 * sample, sizeof value);
  return value;
}

// clamp(floor(v + 0.5), 0, top) of the sum v of the four weights (on the
// 2^-22 grid) times the values `tap` gives for taps 0 to 3, for values up to
// 2^32; 64 bits hold the sum.
template <typename Tap>
std::int64_t CubicSample(const std::array<std::int32_t, 4>& weights, const Tap& tap,
                         std::int64_t top) noexcept {
  // Starting from half a unit makes the final shift round half up. Negative weights can carry the
  // sum past either end: at t = 0.5 the samples 0, 65535, 65535, 0 give 1.125 * 65535 = 73726.875,
  // which rounds to 73727 and is clamped to 65535.
  std::int64_t value = std::int64_t{1} << (kCubicWeightBits - 1);
  for (std::size_t i = 0; i < 4; ++i) {
    value += std::int64_t{weights[i]} * static_cast<std::int64_t>(tap(i));
  }
  // C++20 defines >> of a negative value as the floor of the quotient.
  return std::clamp<std::int64_t>(value >> kCubicWeightBits, 0, top);
}

}  // namespace

LayoutResampler::LayoutResampler(PixelFormat format, const ChannelMasks& masks,
                                 std::span<const float> map, std::int32_t source_width,
                                 std::size_t source_bytes, ResampleKind kind)
    : method_(format.kind == SampleKind::kPacked ? Method::kPacked
              : format.bits < 8                  ? Method::kNearest
                                                 : Method::kSamples16),
      kind_(format.kind != SampleKind::kPacked && format.bits < 8 ? ResampleKind::kNearest : kind),
      bits_(format.bits),
      channels_(Channels(format)) {
  if (format.kind != SampleKind::kPacked && format.bits != 16 && format.bits >= 8) {
    throw std::invalid_argument("the byte kernels resample " + DescribeFormat(format, masks) +
                                " images");
  }
  CheckPositionsAreFinite(map);  // also where a narrow source makes no tables
  if (method_ == Method::kPacked) {
    const ChannelMasks effective = EffectiveMasks(format, masks);
    for (const std::uint32_t mask :
         {effective.red, effective.green, effective.blue, effective.alpha}) {
      // An empty mask has to be skipped: countr_zero would give 32 for it, and shifting a 32-bit
      // value by that much is undefined. For the mask 0x07E0 the shift is 5 and the largest value
      // 0x3F.
      if (mask != 0) {
        packed_channels_.push_back({mask, std::countr_zero(mask)});
      }
    }
    // Alpha comes last in the list above, so ResampleRow finds it with back(). With alpha as the
    // only channel there is no colour to weight.
    packed_alpha_ = effective.alpha != 0 && packed_channels_.size() > 1;
  }
  samples16_alpha_ = method_ == Method::kSamples16 &&
                     (format.kind == SampleKind::kGreyAlpha || format.kind == SampleKind::kRgba);
  if (source_width < 1) {
    return;  // no pixel to take: the output rows stay zero
  }
  if (kind_ == ResampleKind::kNearest) {
    left_ = NearestColumns(map, source_width);
    return;
  }
  if (kind_ == ResampleKind::kCubic) {
    // left_ stays empty for this kind; the cubic loops count their columns by cubic_.taps.
    cubic_ = BuildCubicTables(map, source_width);
    return;
  }
  if (source_width == 1) {
    // One pixel: every output pixel is that pixel (its masked channels).
    left_.assign(map.size(), 0);
    // With both neighbours the same pixel, b - a is 0 and interpolation returns the pixel whatever
    // the weight. This width must not reach the code below, where the right neighbour is the left
    // one plus 1.
    right_.assign(map.size(), 0);
    weight_.assign(map.size(), ExactWeight{});
    packed_alpha_ = false;
    samples16_alpha_ = false;
    return;
  }
  const ColumnTables tables = BuildColumnTables(map, source_width);
  last_sample_ = tables.last_sample;
  source_width_ = source_width;
  left_ = tables.index;
  right_.reserve(map.size());
  weight_.reserve(map.size());
  for (std::size_t j = 0; j < map.size(); ++j) {
    right_.push_back(tables.index[j] + 1);
    weight_.push_back(ExactWeightOf(tables.fraction[j]));
  }
  if (method_ == Method::kSamples16) {
    samples16_plan_ = BuildSamples16Plan(tables, static_cast<std::size_t>(channels_), source_bytes);
    // Without a plan samples16_ stays null and ResampleRow takes its plain loop; a kernel is
    // therefore never called without its plan.
    if (samples16_plan_) {
      samples16_ = SelectSamples16Row(*samples16_plan_);
    }
  }
}

void LayoutResampler::ResampleRow(std::span<const std::byte> source,
                                  std::span<std::byte> destination) const {
  const std::size_t columns = left_.size();
  switch (method_) {
    case Method::kNearest: {
      const auto bits = static_cast<std::size_t>(bits_);
      const unsigned value_mask = (1U << bits) - 1;
      for (std::size_t j = 0; j < columns; ++j) {
        const std::size_t from_bit = static_cast<std::size_t>(left_[j]) * bits;
        // Pixels are packed from the high bits down. At 4 bits, pixel 3 starts at bit 12: byte 1,
        // shifted right by 8 - 4 - 4 = 0, so the low half of that byte. The depth must divide 8,
        // or a value would straddle two bytes.
        const unsigned value =
            (std::to_integer<unsigned>(source[from_bit / 8]) >> (8 - bits - from_bit % 8)) &
            value_mask;
        const std::size_t to_bit = j * bits;
        std::byte& target = destination[to_bit / 8];
        const auto shift = static_cast<unsigned>(8 - bits - to_bit % 8);
        // Neighbouring output pixels share this byte, so only the bits of pixel j are replaced.
        target = (target & ~std::byte{static_cast<unsigned char>(value_mask << shift)}) |
                 std::byte{static_cast<unsigned char>(value << shift)};
      }
      break;
    }
    case Method::kSamples16: {
      const auto channels = static_cast<std::size_t>(channels_);
      if (samples16_ != nullptr) {
        samples16_(reinterpret_cast<const std::uint8_t*>(source.data()),
                   reinterpret_cast<std::uint8_t*>(destination.data()), *samples16_plan_);
      } else if (kind_ != ResampleKind::kLinear) {
        ResampleSamples16(source, destination, channels);
        break;
      } else {
        for (std::size_t j = 0; j < columns; ++j) {
          const std::size_t left = channels * static_cast<std::size_t>(left_[j]);
          const std::size_t right = channels * static_cast<std::size_t>(right_[j]);
          for (std::size_t c = 0; c < channels; ++c) {
            // The product is floored, not cut towards zero: a = 10, b = 7 and F = 0.5 give 10 +
            // floor(-1.5) = 8, just as 8.5 floors to 8.
            const auto value = static_cast<std::uint16_t>(
                InterpolateSample(LoadSample16(source, left + c), LoadSample16(source, right + c),
                                  weight_[j], 0xFFFF));
            std::memcpy(destination.data() + 2 * (channels * j + c), &value, sizeof value);
          }
        }
      }
      // Has to follow the interpolation, which treats colours and alpha alike and would overwrite
      // weighted colours.
      if (samples16_alpha_ && kind_ == ResampleKind::kLinear) {
        WeightColoursByAlpha(source, destination, left_, weight_, channels, 2);
      }
      break;
    }
    case Method::kPacked: {
      const int bytes = bits_ / 8;
      const auto step = static_cast<std::size_t>(bytes);
      if (kind_ != ResampleKind::kLinear) {
        ResamplePacked(source, destination, bytes);
        break;
      }
      for (std::size_t j = 0; j < columns; ++j) {
        const std::uint32_t a =
            LoadLittleEndian(source.data() + step * static_cast<std::size_t>(left_[j]), bytes);
        const std::uint32_t b =
            LoadLittleEndian(source.data() + step * static_cast<std::size_t>(right_[j]), bytes);
        std::uint32_t pixel = 0;
        // With an alpha mask, colours are weighted by the alpha of their
        // pixels where the two differ.
        std::int64_t a0 = 0;
        std::int64_t a1 = 0;
        // Without an alpha mask both values stay 0, and the test for differing alphas below then
        // keeps every channel on plain interpolation.
        if (packed_alpha_) {
          const Channel& alpha = packed_channels_.back();
          a0 = (a & alpha.mask) >> alpha.shift;
          a1 = (b & alpha.mask) >> alpha.shift;
        }
        for (std::size_t c = 0; c < packed_channels_.size(); ++c) {
          const Channel& channel = packed_channels_[c];
          const std::uint32_t top = channel.mask >> channel.shift;
          const std::int64_t c0 = (a & channel.mask) >> channel.shift;
          const std::int64_t c1 = (b & channel.mask) >> channel.shift;
          std::optional<std::int64_t> value;
          // The second condition leaves out alpha itself, the last channel, which is interpolated
          // plainly. Where the weighting yields no value, the colour falls back to plain
          // interpolation too.
          if (a0 != a1 && c + 1 < packed_channels_.size()) {
            value = AlphaWeightedSample(c0, c1, a0, a1, weight_[j], top);
          }
          if (!value) value = InterpolateSample(c0, c1, weight_[j], top);
          pixel |= static_cast<std::uint32_t>(*value) << channel.shift;
        }
        StoreLittleEndian(destination.data() + step * j, bytes, pixel);
      }
      break;
    }
  }
  // Comes after the kernels and the alpha weighting so that its pixels are the ones that stay. The
  // list is filled only for the linear kind on rows of two or more pixels, so sub-byte values
  // never get here and the pixel size need only cover packed and 16-bit layouts.
  if (!last_sample_.empty()) {
    const std::size_t pixel_bytes = method_ == Method::kPacked
                                        ? static_cast<std::size_t>(bits_ / 8)
                                        : 2 * static_cast<std::size_t>(channels_);
    CopyLastSample(source, destination, last_sample_, source_width_, pixel_bytes);
  }
}

void LayoutResampler::ResampleSamples16(std::span<const std::byte> source,
                                        std::span<std::byte> destination,
                                        std::size_t channels) const noexcept {
  if (kind_ == ResampleKind::kNearest) {
    for (std::size_t j = 0; j < left_.size(); ++j) {
      // Whole pixels are moved as bytes, so every sample, alpha included, keeps its exact value.
      std::memcpy(destination.data() + 2 * channels * j,
                  source.data() + 2 * channels * static_cast<std::size_t>(left_[j]), 2 * channels);
    }
    return;
  }
  for (std::size_t j = 0; j < cubic_.taps.size(); ++j) {
    for (std::size_t c = 0; c < channels; ++c) {
      const auto value = static_cast<std::uint16_t>(CubicSample(
          cubic_.weights[j],
          [&](std::size_t tap) {
            // Taps number pixels, so the column is scaled by the channel count before c picks the
            // sample. Alpha is filtered like any colour here.
            return LoadSample16(source,
                                channels * static_cast<std::size_t>(cubic_.taps[j][tap]) + c);
          },
          0xFFFF));
      std::memcpy(destination.data() + 2 * (channels * j + c), &value, sizeof value);
    }
  }
}

void LayoutResampler::ResamplePacked(std::span<const std::byte> source,
                                     std::span<std::byte> destination, int bytes) const noexcept {
  const auto step = static_cast<std::size_t>(bytes);
  const auto pixel_at = [&](std::int32_t column) {
    return LoadLittleEndian(source.data() + step * static_cast<std::size_t>(column), bytes);
  };
  // Each kind fills only its own table, so the column count has to come from the matching one.
  const std::size_t columns = kind_ == ResampleKind::kNearest ? left_.size() : cubic_.taps.size();
  for (std::size_t j = 0; j < columns; ++j) {
    std::uint32_t pixel = 0;
    for (const Channel& channel : packed_channels_) {
      const std::uint32_t top = channel.mask >> channel.shift;
      std::int64_t value = 0;
      if (kind_ == ResampleKind::kNearest) {
        value = (pixel_at(left_[j]) & channel.mask) >> channel.shift;
      } else {
        // The clamp to `top` also protects the neighbouring channel. In a 5-bit channel at t =
        // 0.5, the values 0, 31, 31, 0 give 34.875, rounded to 35; unclamped, that would need a
        // sixth bit and spill past the mask.
        value = CubicSample(
            cubic_.weights[j],
            [&](std::size_t tap) {
              return (pixel_at(cubic_.taps[j][tap]) & channel.mask) >> channel.shift;
            },
            top);
      }
      pixel |= static_cast<std::uint32_t>(value) << channel.shift;
    }
    StoreLittleEndian(destination.data() + step * j, bytes, pixel);
  }
}

}  // namespace swathmend::detail
