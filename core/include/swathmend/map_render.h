// A raw swath resampled onto a map grid: each map pixel's raw line and
// sample found through the inverse of the scan model, and the raw samples
// interpolated there, once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/map_grid.h"
#include "swathmend/map_projection.h"
#include "swathmend/resample.h"
#include "swathmend/scan_inverse.h"

namespace swathmend {

// Where each pixel of a map takes its value from. The inverse is solved
// exactly on a lattice of nodes about kMapCellMetres apart (carried a
// little past the swath's edges, so that cells across an edge interpolate
// too) and interpolated bilinearly between: the scan's curvature over such
// a cell moves a position by hundredths of a pixel at most.
inline constexpr double kMapCellMetres = 16000;

class MapSampler {
 public:
  // Solves the lattice on up to `threads` threads. Throws as ScanInverse.
  MapSampler(const ScanInverse& inverse, const MapProjection& projection, const MapGrid& grid,
             std::int32_t raw_width, int threads = 2);

  // The raw positions of the pixels of map row `row`, `grid.width` of
  // them; a line of NaN where no sample of the swath sees the pixel.
  void RowPositions(std::int32_t row, std::span<RawPosition> positions) const;

  [[nodiscard]] const MapGrid& Grid() const noexcept { return grid_; }
  [[nodiscard]] std::int32_t RawWidth() const noexcept { return raw_width_; }
  [[nodiscard]] std::int32_t RawHeight() const noexcept { return raw_height_; }

 private:
  MapGrid grid_;
  std::int32_t raw_width_;
  std::int32_t raw_height_;
  std::int32_t cell_;  // map pixels between nodes
  std::int32_t node_columns_;
  std::int32_t node_rows_;
  std::vector<RawPosition> nodes_;  // NaN line: none
};

// The pixel layout of a map of a raw image in `raw`: the raw samples with
// an alpha channel (grey to grey and alpha, RGB or BGR to RGBA), bits as
// the raw's. Throws std::invalid_argument for palette indices, packed
// pixels, float samples and samples below 8 bits.
[[nodiscard]] PixelFormat MapPixelFormat(PixelFormat raw);

// Map rows [first_row, first_row + band.height()) of `raw` into `band`
// (MapPixelFormat, the grid's width): alpha zero and samples zero where
// no sample sees a pixel.
void RenderMapRows(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind,
                   std::int32_t first_row, Bitmap& band);

// The whole map, its rows shared among `threads` threads.
[[nodiscard]] Bitmap RenderMap(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind,
                               int threads = 2);

}  // namespace swathmend
