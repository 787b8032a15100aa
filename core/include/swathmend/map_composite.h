// Several passes on one map grid: per pixel the pass that sees it nearest
// its nadir, or the latest pass that sees it.
#pragma once

#include <cstdint>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/map_grid.h"
#include "swathmend/map_render.h"
#include "swathmend/resample.h"

namespace swathmend {

enum class CompositeRule : std::uint8_t {
  kNadirBest,  // the smallest scan angle: the finest, least distorted view
  kLatest,     // the pass added last, where it sees the pixel
};

class MapComposite {
 public:
  // An empty (transparent) composite on `grid` in `format`, a
  // MapPixelFormat.
  MapComposite(const MapGrid& grid, PixelFormat format, CompositeRule rule);

  // Puts one pass, sampled on the composite's grid, where the rule
  // prefers it. Passes are added oldest first. Throws std::invalid_argument
  // when the pass's map layout or grid size is not the composite's.
  void Add(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind);

  [[nodiscard]] const Bitmap& Image() const noexcept { return image_; }

 private:
  Bitmap image_;
  CompositeRule rule_;
  // Each pixel's distance from its pass's middle sample, in samples;
  // infinite where no pass sees it.
  std::vector<float> nadir_distance_;
};

}  // namespace swathmend
