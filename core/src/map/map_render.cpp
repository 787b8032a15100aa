/*
 * Resamples a raw scan image onto a map grid. MapSampler takes map pixels back to raw positions:
 * its constructor solves them at nodes some pixels apart, and RowPositions interpolates a whole
 * row between the nodes. RenderRows then reads the raw samples around each position and writes
 * colour plus alpha, with zeros where the swath has nothing. RenderMap does this for a whole map
 * on several threads, RenderMapRows for one band on the caller's. A built sampler is only read, so
 * the threads share it.
 */
#include "swathmend/map_render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace swathmend {
namespace {

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Runs `work(i)` for i in [0, count) on up to `threads` threads.
template <typename Work>
void Share(std::int32_t count, int threads, const Work& work) {
  std::atomic<std::int32_t> next{0};
  const auto run = [&] {
    // The shared counter hands each index to one thread, so a slow item does not hold up others
    // assigned behind it. Since items run at once, work must write only what belongs to its index.
    for (std::int32_t i = next++; i < count; i = next++) work(i);
  };
  // Declared after next and run, so the helpers are joined before these go, and Share returns once
  // all work is done. The calling thread takes part too: 4 threads start 3 helpers.
  std::vector<std::jthread> helpers;
  for (int t = 1; t < std::min(threads, count); ++t) helpers.emplace_back(run);
  run();
}

// Keys' cubic convolution weights (a = -0.5) of the four samples around a
// position `f` past the second.
void CubicWeights(double f, double weights[4]) {
  const double f2 = f * f;
  const double f3 = f2 * f;
  // The four add up to 1 for any f. At f = 0 they are 0, 1, 0, 0, which returns the sample itself;
  // at 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
  weights[0] = -0.5 * f3 + f2 - 0.5 * f;
  weights[1] = 1.5 * f3 - 2.5 * f2 + 1.0;
  weights[2] = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
  weights[3] = 0.5 * f3 - 0.5 * f2;
}

// The raw image's samples, `channels` a pixel, read in the map's channel
// order (RGB for BGR).
template <typename Sample>
struct RawSamples {
  const Bitmap& raw;
  int channels;
  bool bgr;
  [[nodiscard]] double At(std::int32_t line, std::int32_t sample, int channel) const {
    // The map's channel 0, red, is the third sample of a BGR pixel.
    const int c = bgr && channel < 3 ? 2 - channel : channel;
    const auto* row = reinterpret_cast<const Sample*>(raw.row(line).data());
    return row[static_cast<std::ptrdiff_t>(sample) * channels + c];
  }
};

// Map rows [first_row, first_row + count) into rows [out_row, ...) of
// `out`.
template <typename Sample>
void RenderRows(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind,
                std::int32_t first_row, std::int32_t count, Bitmap& out, std::int32_t out_row) {
  const PixelFormat format = raw.pixel_format();
  const RawSamples<Sample> samples{raw, Channels(format), format.kind == SampleKind::kBgr};
  const int colours =
      format.kind == SampleKind::kGrey || format.kind == SampleKind::kGreyAlpha ? 1 : 3;
  const bool raw_alpha = format.kind == SampleKind::kGreyAlpha || format.kind == SampleKind::kRgba;
  const int out_channels = colours + 1;
  const double most = std::numeric_limits<Sample>::max();
  const std::int32_t width = sampler.Grid().width;
  const std::int32_t last_line = raw.height() - 1;
  const std::int32_t last_sample = raw.width() - 1;
  const auto line_at = [last_line](std::int32_t l) { return std::clamp(l, 0, last_line); };
  const auto sample_at = [last_sample](std::int32_t s) { return std::clamp(s, 0, last_sample); };
  std::vector<RawPosition> positions(static_cast<std::size_t>(width));
  double values[4];
  for (std::int32_t y = 0; y < count; ++y) {
    sampler.RowPositions(first_row + y, positions);
    auto* row_out = reinterpret_cast<Sample*>(out.row(out_row + y).data());
    for (std::int32_t x = 0; x < width; ++x) {
      Sample* pixel = row_out + static_cast<std::ptrdiff_t>(x) * out_channels;
      const RawPosition& at = positions[static_cast<std::size_t>(x)];
      // Half a pixel beyond the first and last centres still belongs to the image. The test is
      // negated so that a NaN position, for which each comparison is false, also ends as
      // transparent zeros.
      if (!(at.line >= -0.5 && at.line <= last_line + 0.5 && at.sample >= -0.5 &&
            at.sample <= last_sample + 0.5)) {
        std::fill(pixel, pixel + out_channels, Sample{0});
        continue;
      }
      const int read = colours + (raw_alpha ? 1 : 0);
      if (kind == ResampleKind::kNearest) {
        // Positions from -0.5 on: the floor of x + 0.5 rounds half up.
        const auto l = line_at(static_cast<std::int32_t>(at.line + 0.5));
        const auto s = sample_at(static_cast<std::int32_t>(at.sample + 0.5));
        for (int c = 0; c < read; ++c) values[c] = samples.At(l, s, c);
      } else if (kind == ResampleKind::kLinear) {
        // Sample 7.25 lies between 7 and 8, with ts = 0.25. It takes floor and not a cast because
        // -0.3 has to fall between -1 and 0; clamping then reads sample 0 for both.
        const double fl = std::floor(at.line);
        const double fs = std::floor(at.sample);
        const double tl = at.line - fl;
        const double ts = at.sample - fs;
        const auto l0 = line_at(static_cast<std::int32_t>(fl));
        const auto l1 = line_at(static_cast<std::int32_t>(fl) + 1);
        const auto s0 = sample_at(static_cast<std::int32_t>(fs));
        const auto s1 = sample_at(static_cast<std::int32_t>(fs) + 1);
        for (int c = 0; c < read; ++c) {
          const double top =
              samples.At(l0, s0, c) + ts * (samples.At(l0, s1, c) - samples.At(l0, s0, c));
          const double bottom =
              samples.At(l1, s0, c) + ts * (samples.At(l1, s1, c) - samples.At(l1, s0, c));
          values[c] = top + tl * (bottom - top);
        }
      } else {
        const double fl = std::floor(at.line);
        const double fs = std::floor(at.sample);
        double wl[4];
        double ws[4];
        CubicWeights(at.line - fl, wl);
        CubicWeights(at.sample - fs, ws);
        const auto l = static_cast<std::int32_t>(fl);
        const auto s = static_cast<std::int32_t>(fs);
        for (int c = 0; c < read; ++c) {
          double sum = 0;
          // Lines l - 1 to l + 2, each first weighted across its four samples; past the border the
          // clamps repeat the edge sample.
          for (int i = 0; i < 4; ++i) {
            double across = 0;
            for (int j = 0; j < 4; ++j)
              across += ws[j] * samples.At(line_at(l - 1 + i), sample_at(s - 1 + j), c);
            sum += wl[i] * across;
          }
          values[c] = sum;
        }
      }
      for (int c = 0; c < read; ++c) {
        // Cubic weights can overshoot, so values are clamped before the cast; adding 0.5 rounds,
        // and at the top of 8 bits 255.5 still truncates to 255.
        pixel[c] = static_cast<Sample>(std::clamp(values[c], 0.0, most) + 0.5);
      }
      // Full alpha wherever the swath reaches tells black ground from no ground.
      if (!raw_alpha) pixel[colours] = static_cast<Sample>(most);
    }
  }
}

// Map pixels from one node to the next: kMapCellMetres on the ground (a
// degree of a geographic map counted as at the equator, where it is
// longest), from 1 to 32.
std::int32_t CellPixels(const MapGrid& grid, const MapProjection& projection) {
  const double metres = projection.Geographic() ? grid.step * 111320.0 : grid.step;
  // When a pixel is longer than kMapCellMetres the floor is 0; the lower limit of 1 keeps cell_
  // fit to divide by.
  return static_cast<std::int32_t>(std::clamp(std::floor(kMapCellMetres / metres), 1.0, 32.0));
}

}  // namespace

// The last node lies on or past the last pixel, so nothing is extrapolated: 100 columns with a
// cell of 32 make (99 + 31) / 32 + 1 = 5 nodes, at 0 to 128. cell_ must be initialised before the
// two counts that use it.
MapSampler::MapSampler(const ScanInverse& inverse, const MapProjection& projection,
                       const MapGrid& grid, std::int32_t raw_width, int threads)
    : grid_(grid),
      raw_width_(raw_width),
      raw_height_(inverse.LineCount()),
      cell_(CellPixels(grid, projection)),
      node_columns_((grid.width - 1 + cell_ - 1) / cell_ + 1),
      node_rows_((grid.height - 1 + cell_ - 1) / cell_ + 1) {
  const auto columns = static_cast<std::size_t>(node_columns_);
  const std::size_t count = columns * static_cast<std::size_t>(node_rows_);
  std::vector<double> x(count);
  std::vector<double> y(count);
  for (std::int32_t r = 0; r < node_rows_; ++r) {
    for (std::int32_t c = 0; c < node_columns_; ++c) {
      const std::size_t i = static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(c);
      x[i] = grid.ColumnX(static_cast<double>(c) * cell_);
      y[i] = grid.RowY(static_cast<double>(r) * cell_);
    }
  }
  // From here x and y hold longitudes and latitudes, infinite where the map lies off the globe;
  // usable keeps such nodes out of the searches.
  projection.Inverse(x, y);
  const auto place = [&](std::size_t i) { return GroundPoint{y[i], x[i]}; };
  const auto usable = [&](std::size_t i) { return std::isfinite(x[i]) && std::isfinite(y[i]); };
  nodes_.assign(count, RawPosition{kNone, kNone});
  const auto has = [this](std::size_t i) { return !std::isnan(nodes_[i].line); };
  // Fills an empty node with the help of a neighbour's position, which Extend is given and Find is
  // not. A node already filled is left as it is.
  const auto extend = [&](std::size_t i, std::size_t from) {
    if (!has(i) && has(from) && usable(i)) {
      if (const auto found = inverse.Extend(place(i), nodes_[from])) nodes_[i] = *found;
    }
  };
  // Along each row, from the first node the swath holds, on both ways;
  // then down and up the columns for the nodes the rows did not reach.
  Share(node_rows_, threads, [&](std::int32_t r) {
    const std::size_t first = static_cast<std::size_t>(r) * columns;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::size_t i = first + c;
      if (c > 0) extend(i, i - 1);
      if (!has(i) && usable(i)) {
        if (const auto found = inverse.Find(place(i))) nodes_[i] = *found;
      }
    }
    for (std::size_t c = columns - 1; c-- > 0;) extend(first + c, first + c + 1);
  });
  // Run on one thread after the rows are done, because each row builds on the one before: a
  // position in row 3 can pass on to 4, then 5.
  for (std::size_t i = columns; i < count; ++i) extend(i, i - columns);
  for (std::size_t i = count - columns; i-- > 0;) extend(i, i + columns);
}

// Mixes the four nodes around a pixel, first across by u, then down by t. The span needs an entry
// for each map column. A pixel exactly on a good node still gets NaN when another corner of its
// cell has none, since 0 times NaN is NaN.
void MapSampler::RowPositions(std::int32_t row, std::span<RawPosition> positions) const {
  const std::int32_t cell_row = std::min(row / cell_, node_rows_ - 2);
  const double t = static_cast<double>(row - cell_row * cell_) / cell_;
  const RawPosition* above =
      nodes_.data() + static_cast<std::size_t>(cell_row) * static_cast<std::size_t>(node_columns_);
  const RawPosition* below = above + node_columns_;
  if (node_rows_ < 2) below = above;
  for (std::int32_t x = 0; x < grid_.width; ++x) {
    // Keeps the last pixel inside the last cell: with a cell of 1 and 100 columns, x = 99 uses
    // cell 98 and u = 1, which is node 99.
    const std::int32_t cell = std::min(x / cell_, std::max(0, node_columns_ - 2));
    const std::int32_t next = std::min(cell + 1, node_columns_ - 1);
    const double u = static_cast<double>(x - cell * cell_) / cell_;
    const RawPosition& a = above[cell];
    const RawPosition& b = above[next];
    const RawPosition& c = below[cell];
    const RawPosition& d = below[next];
    // NaN in any corner makes the pixel none.
    const double top_line = a.line + u * (b.line - a.line);
    const double bottom_line = c.line + u * (d.line - c.line);
    const double top_sample = a.sample + u * (b.sample - a.sample);
    const double bottom_sample = c.sample + u * (d.sample - c.sample);
    positions[static_cast<std::size_t>(x)] = {top_line + t * (bottom_line - top_line),
                                              top_sample + t * (bottom_sample - top_sample)};
  }
}

// Accepted layouts all gain or keep an alpha as their last sample. RenderRows writes it there, and
// MapComposite::Add reads it there to tell seen pixels from unseen ones.
PixelFormat MapPixelFormat(PixelFormat raw) {
  const bool bits_ok = raw.type == SampleType::kUnsigned && (raw.bits == 8 || raw.bits == 16);
  if (bits_ok) {
    switch (raw.kind) {
      case SampleKind::kGrey:
      case SampleKind::kGreyAlpha:
        return {SampleKind::kGreyAlpha, raw.bits};
      case SampleKind::kRgb:
      case SampleKind::kRgba:
        return {SampleKind::kRgba, raw.bits};
      case SampleKind::kBgr:
        return {SampleKind::kRgba, 8};
      default:
        break;
    }
  }
  throw std::invalid_argument(
      "a map is made of grey or colour samples of 8 or 16 bits; this image holds palette "
      "indices, packed pixels, float samples or samples below 8 bits");
}

// Fills all rows of band, starting from map row first_row. The band must have the MapPixelFormat
// layout and the grid's width, since neither is checked here.
void RenderMapRows(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind,
                   std::int32_t first_row, Bitmap& band) {
  if (raw.pixel_format().bits == 16) {
    RenderRows<std::uint16_t>(raw, sampler, kind, first_row, band.height(), band, 0);
  } else {
    RenderRows<std::uint8_t>(raw, sampler, kind, first_row, band.height(), band, 0);
  }
}

Bitmap RenderMap(const Bitmap& raw, const MapSampler& sampler, ResampleKind kind, int threads) {
  const MapGrid& grid = sampler.Grid();
  Bitmap map(MapPixelFormat(raw.pixel_format()), grid.width, grid.height);
  constexpr std::int32_t kBandRows = 32;
  // Rounds up: 100 rows make 4 bands, the last of 4 rows. Bands cover separate rows of map, so the
  // threads write without a lock.
  const std::int32_t bands = (grid.height + kBandRows - 1) / kBandRows;
  Share(bands, threads, [&](std::int32_t i) {
    const std::int32_t first = i * kBandRows;
    const std::int32_t count = std::min(kBandRows, grid.height - first);
    if (raw.pixel_format().bits == 16) {
      RenderRows<std::uint16_t>(raw, sampler, kind, first, count, map, first);
    } else {
      RenderRows<std::uint8_t>(raw, sampler, kind, first, count, map, first);
    }
  });
  return map;
}

}  // namespace swathmend
