// The one shape of a row resampler: built once per image from the position
// map (its tables, plans and kernel chosen then), then asked for each row.
// Three implement it: ByteResampler (resample_kernel.h) for layouts whose
// every byte is an 8-bit sample, LayoutResampler (resample_layouts.h) for
// 16-bit samples, masked pixels and indices below 8 bits, FloatResampler
// (resample_float.h) for 32-bit float samples. MakeRowResampler
// picks between them, so callers need neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "swathmend/bitmap.h"
#include "swathmend/resample.h"

namespace swathmend::detail {

class RowResampler {
 public:
  RowResampler() = default;
  RowResampler(const RowResampler&) = delete;
  RowResampler& operator=(const RowResampler&) = delete;
  virtual ~RowResampler() = default;

  // One row: `source` holds the source row's pixel bytes, `destination`
  // map.size() pixels (zero where sub-byte values are to go).
  virtual void ResampleRow(std::span<const std::byte> source,
                           std::span<std::byte> destination) const = 0;
};

// Bytes per pixel when every byte of a pixel is an 8-bit sample resampled
// alike (8-bit indices and samples of 1 to 4 channels, 24-bit, 32-bit
// without masks); 0 for every other layout.
[[nodiscard]] std::size_t ByteLanes(PixelFormat format, const ChannelMasks& masks) noexcept;

// The resampler for rows of `source_width` pixels in `format` with
// `source_bytes` bytes of pixel data. Throws std::invalid_argument for a
// map entry that is not a finite number.
[[nodiscard]] std::unique_ptr<RowResampler> MakeRowResampler(
    PixelFormat format, const ChannelMasks& masks, std::span<const float> map,
    std::int32_t source_width, std::size_t source_bytes, ResampleKind kind);

}  // namespace swathmend::detail
