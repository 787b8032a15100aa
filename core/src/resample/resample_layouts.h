// Resampling of the layouts beyond whole-byte samples, in plain exact
// arithmetic on the same column tables (K, F) as the byte kernels:
//  - 16-bit samples (grey, grey+alpha, RGB, RGBA): every channel alike,
//    alpha included, clamp(floor(a + F * (b - a)), 0, 65535);
//  - BMP's packed 16/32-bit pixels with channel masks: each channel at its
//    own depth, clamped to its largest value; bits outside every mask are 0;
//  - indices and grey levels below 8 bits: the nearest source pixel,
//    clamp(floor(p + 0.5), 0, W - 1) for map position p, as interpolating
//    1-bit values would erode every thin line.
// That is the linear kind; with nearest or cubic (resample_kinds.h) the
// 16-bit samples and the mask channels take that kind instead, each channel
// alike and clamped to its own range, while indices and grey levels below 8
// bits stay nearest.
// With the linear kind, 16-bit samples go through the vector kernel of
// resample_samples16.h where the processor has one, which matches this
// plain form byte for byte (with the cubic kind, the one of
// resample_cubic.h); then, for grey+alpha and RGBA samples and for
// mask channels with an alpha mask, the colours are weighted by alpha
// (alpha_weighting.h).
// Whole-byte layouts (8-bit samples and indices of any channel count,
// 24-bit, 32-bit without masks) go through the byte kernels of
// resample_kernel.h instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "resample/column_tables.h"
#include "resample/resample_cubic.h"
#include "resample/resample_kinds.h"
#include "resample/resample_samples16.h"
#include "resample/row_resampler.h"
#include "swathmend/bitmap.h"
#include "swathmend/resample.h"

namespace swathmend::detail {

// F = mantissa * 2^-shift, exactly where that matters: beyond a shift of
// 56, F * d is below 1/2 in magnitude for every |d| < 2^32, so only the sign
// of F is kept (as 2^-56), which floors every such product alike.
using ExactWeight = DyadicFraction;
[[nodiscard]] inline ExactWeight ExactWeightOf(float fraction) noexcept {
  return Decompose(fraction, 56);
}

// clamp(floor(a + F * (b - a)), 0, top), exact for 0 <= a, b <= top < 2^32.
[[nodiscard]] inline std::int64_t InterpolateSample(std::int64_t a, std::int64_t b,
                                                    ExactWeight weight, std::int64_t top) noexcept {
  // C++20 defines >> of a negative value as the floor of the quotient.
  const std::int64_t value = a + (((b - a) * weight.mantissa) >> weight.shift);
  return value < 0 ? 0 : (value > top ? top : value);
}

// The resampler of one image's rows for a layout ByteLanes gives 0 for.
class LayoutResampler final : public RowResampler {
 public:
  // Throws std::invalid_argument for a map entry that is not finite.
  // `source_bytes`: bytes of pixel data in a source row.
  LayoutResampler(PixelFormat format, const ChannelMasks& masks, std::span<const float> map,
                  std::int32_t source_width, std::size_t source_bytes,
                  ResampleKind kind = ResampleKind::kLinear);

  // `source` holds the source row's pixels, `destination` map.size()
  // pixels, zero where sub-byte values are to go.
  void ResampleRow(std::span<const std::byte> source,
                   std::span<std::byte> destination) const override;

 private:
  enum class Method : std::uint8_t { kNearest, kSamples16, kPacked };
  struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
  };

  // The nearest and cubic kinds of 16-bit samples and of mask channels.
  void ResampleSamples16(std::span<const std::byte> source, std::span<std::byte> destination,
                         std::size_t channels) const noexcept;
  void ResamplePacked(std::span<const std::byte> source, std::span<std::byte> destination,
                      int bytes) const noexcept;

  Method method_;
  ResampleKind kind_;                     // of 16-bit samples and mask channels
  int bits_;                              // per index (nearest) or per pixel (packed)
  int channels_;                          // 16-bit samples per pixel
  std::vector<Channel> packed_channels_;  // alpha, where there is one, last
  bool packed_alpha_ = false;             // colours weighted by the alpha mask
  bool samples16_alpha_ = false;          // colours weighted by the last sample
  // Per output column: left and right source pixel and the weight; the
  // nearest method uses `left` alone.
  std::vector<std::int32_t> left_;
  std::vector<std::int32_t> right_;
  std::vector<ExactWeight> weight_;
  // Linear: the columns that take the last sample (ColumnTables::last_sample).
  std::vector<std::int32_t> last_sample_;
  std::int32_t source_width_ = 0;
  // 16-bit samples: the vector kernel and its plan where this processor
  // has one (see resample_samples16.h).
  std::optional<Samples16Plan> samples16_plan_;
  Samples16RowFunction samples16_ = nullptr;
  CubicTables cubic_;
  // 16-bit samples, cubic: the vector kernel and its plan where this
  // processor has one (see resample_cubic.h).
  std::optional<CubicPlan> cubic_plan_;
  CubicRowFunction cubic_row_ = nullptr;
};

}  // namespace swathmend::detail
