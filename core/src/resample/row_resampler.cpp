#include "resample/row_resampler.h"

#include "resample/resample_float.h"
#include "resample/resample_kernel.h"
#include "resample/resample_layouts.h"

namespace swathmend::detail {

std::size_t ByteLanes(PixelFormat format, const ChannelMasks& masks) noexcept {
  switch (format.kind) {
    case SampleKind::kIndex:
    case SampleKind::kGrey:
    case SampleKind::kGreyAlpha:
    case SampleKind::kRgb:
    case SampleKind::kRgba:
      return format.bits == 8 ? static_cast<std::size_t>(Channels(format)) : 0;
    case SampleKind::kBgr:
      return 3;
    case SampleKind::kPacked:
      return format.bits == 32 && masks == ChannelMasks{} ? 4 : 0;
  }
  return 0;
}

std::unique_ptr<RowResampler> MakeRowResampler(PixelFormat format, const ChannelMasks& masks,
                                               std::span<const float> map,
                                               std::int32_t source_width, std::size_t source_bytes,
                                               ResampleKind kind) {
  if (format.type == SampleType::kFloat) {
    return std::make_unique<FloatResampler>(map, source_width,
                                            static_cast<std::size_t>(Channels(format)), kind);
  }
  const std::size_t bytes_per_pixel = ByteLanes(format, masks);
  if (bytes_per_pixel != 0) {
    // 8-bit grey+alpha and RGBA carry alpha last; their colours are weighted
    // by it.
    const bool alpha = format.kind == SampleKind::kGreyAlpha || format.kind == SampleKind::kRgba;
    return std::make_unique<ByteResampler>(map, source_width, bytes_per_pixel, source_bytes, kind,
                                           alpha ? AlphaChannel::kLast : AlphaChannel::kNone);
  }
  return std::make_unique<LayoutResampler>(format, masks, map, source_width, source_bytes, kind);
}

}  // namespace swathmend::detail
