// Colours weighted by alpha in the linear kind. The colour of a fully
// transparent pixel is arbitrary (black, a fill value, whatever the writer
// left there), so interpolating colours as they stand lets it leak into the
// visible neighbour: a grey 100 at alpha 255 beside a black at alpha 0 would
// come out grey 50 at alpha 127, not the grey 100 a viewer shows. Each
// colour is therefore interpolated premultiplied by its pixel's alpha and
// divided by the interpolated alpha; alpha itself is interpolated plainly.
// Where both pixels have the same alpha (every pixel of an opaque image)
// that is exactly the plain interpolation, so the kernels' output stands
// and only the columns whose two pixels differ in alpha are redone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "resample/resample_layouts.h"

namespace swathmend::detail {

// Whether a layout's pixels carry alpha as their last sample, so that its
// colours are weighted by it.
enum class AlphaChannel : std::uint8_t { kNone, kLast };

// floor(((1 - F) c0 a0 + F c1 a1) / ((1 - F) a0 + F a1)) clamped to
// 0..top, exact, for F = weight; the bits of an alpha and a colour value
// together at most 32. None where a0 == a1, as the plain interpolation is
// that value, and where the weighted alpha is not positive (both pixels
// transparent, or F outside 0..1 outweighing the visible one), which leaves
// nothing to weight by: the plain interpolation stands.
[[nodiscard]] std::optional<std::int64_t> AlphaWeightedSample(std::int64_t c0, std::int64_t c1,
                                                              std::int64_t a0, std::int64_t a1,
                                                              ExactWeight weight,
                                                              std::int64_t top) noexcept;

// A row already interpolated plainly, sample by sample, into `destination`:
// its pixels of `channels` samples of 8 or 16 bits (`sample_bytes`), alpha
// last, get their colours weighted by alpha where pixels left[j] and
// left[j] + 1 of `source` differ in alpha. `weights` holds F per column.
void WeightColoursByAlpha(std::span<const std::byte> source, std::span<std::byte> destination,
                          std::span<const std::int32_t> left, std::span<const ExactWeight> weights,
                          std::size_t channels, std::size_t sample_bytes) noexcept;

}  // namespace swathmend::detail
