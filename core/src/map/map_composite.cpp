/*
 * Merges several passes into one map image. Add renders a pass in bands, then copies its seen
 * pixels into image_, while nadir_distance_ remembers how far from the middle of its scan line
 * each kept sample lay. By rule_, either the sample nearer the middle or the later pass wins.
 */
#include "swathmend/map_composite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

namespace swathmend {

// Infinity marks a pixel no pass has filled, so the first seen sample wins under either rule.
MapComposite::MapComposite(const MapGrid& grid, PixelFormat format, CompositeRule rule)
    : image_(format, grid.width, grid.height),
      rule_(rule),
      nadir_distance_(static_cast<std::size_t>(grid.width) * static_cast<std::size_t>(grid.height),
                      std::numeric_limits<float>::infinity()) {}

void MapComposite::Add(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind) {
  const PixelFormat format = MapPixelFormat(raw.pixel_format());
  if (format != image_.pixel_format() || sampler.Grid().width != image_.width() ||
      sampler.Grid().height != image_.height()) {
    throw std::invalid_argument(
        "a pass's map differs from the composite's in its layout or size; passes of a composite "
        "share one grid and one layout");
  }
  // MapPixelFormat ends each pixel with its alpha: 16-bit grey takes 4 bytes, the last 2 of them
  // alpha.
  const std::size_t pixel_bytes = static_cast<std::size_t>(BitsPerPixel(format)) / 8;
  const std::size_t alpha_bytes = format.bits / 8U;
  // A line of 2048 samples has its middle at 1023.5.
  const double middle = 0.5 * (raw.width() - 1);
  constexpr std::int32_t kBandRows = 32;
  std::vector<RawPosition> positions(static_cast<std::size_t>(image_.width()));
  for (std::int32_t first = 0; first < image_.height(); first += kBandRows) {
    Bitmap band(format, image_.width(), std::min(kBandRows, image_.height() - first));
    RenderMapRows(raw, sampler, kind, first, band);
    for (std::int32_t y = 0; y < band.height(); ++y) {
      sampler.RowPositions(first + y, positions);
      const std::span<const std::byte> from = band.row(y);
      const std::span<std::byte> to = image_.row(first + y);
      float* best = nadir_distance_.data() +
                    static_cast<std::size_t>(first + y) * static_cast<std::size_t>(image_.width());
      for (std::size_t x = 0; x < positions.size(); ++x) {
        const std::byte* pixel = from.data() + x * pixel_bytes;
        // Seen: a non-zero alpha (its last sample).
        const bool seen = std::any_of(pixel + pixel_bytes - alpha_bytes, pixel + pixel_bytes,
                                      [](std::byte b) { return b != std::byte{0}; });
        // An unseen pixel may have a NaN position, so it is left before its distance is taken.
        if (!seen) continue;
        const auto distance = static_cast<float>(std::abs(positions[x].sample - middle));
        // On a tie the earlier pass stays, unless the rule is kLatest.
        if (rule_ == CompositeRule::kLatest || distance < best[x]) {
          std::memcpy(to.data() + x * pixel_bytes, pixel, pixel_bytes);
          best[x] = distance;
        }
      }
    }
  }
}

}  // namespace swathmend
