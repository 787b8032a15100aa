/*
 * Rasterises line segments and circles into 8-bit coverage and then mixes one colour into an image
 * by that coverage. Segment and Ring each hand a distance function to Cover, which turns the
 * distance at pixel centres into coverage and stores it through Raise. BlendCoverage later walks
 * the stored cells with ForEachCovered and uses PixelAccess to read, mix and write each pixel in
 * the image's own layout. All lines of one colour should be on the canvas before it is blended,
 * because blending the same rows twice lays the ink on twice.
 */
#include "overlay/line_raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>

#include "swathmend/bitmap.h"

namespace swathmend {
namespace {

// Distance from p to the segment a-b.
double SegmentDistance(PixelPoint a, PixelPoint b, double px, double py) {
  // Projects p onto the line and clamps t to the ends, which is what makes line ends round. For a
  // = (0, 0), b = (10, 0) and p = (13, 4), t is 1.3, clamped to 1, and the distance is hypot(3, 4)
  // = 5. A segment of no length keeps t at 0 and becomes a dot around a.
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  const double length2 = dx * dx + dy * dy;
  double t = 0;
  if (length2 > 0) t = std::clamp(((px - a[0]) * dx + (py - a[1]) * dy) / length2, 0.0, 1.0);
  return std::hypot(px - (a[0] + t * dx), py - (a[1] + t * dy));
}

// A pixel's colour and opacity, each 0 to 1.
struct Colour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
};

double Luminance(const Colour& colour) {
  return 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue;
}

// Maps 0 to 1 onto the whole numbers 0 to `top`, rounding to the nearest and clamping what lies
// outside: 0.5 with top 255 gives 128.
std::uint32_t Level(double value, std::uint32_t top) {
  return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * top));
}

// Reads and writes one pixel of an image's layout as a Colour.
class PixelAccess {
 public:
  explicit PixelAccess(const Bitmap& image)
      : format_(image.pixel_format()),
        masks_(EffectiveMasks(format_, image.masks())),
        palette_(image.palette()) {}

  // Index images without a palette count as grey: Read and Write then treat the index itself as a
  // brightness from 0 to SmallTop().
  [[nodiscard]] bool grey() const {
    return format_.kind == SampleKind::kGrey || format_.kind == SampleKind::kGreyAlpha ||
           (format_.kind == SampleKind::kIndex && palette_.empty());
  }

  [[nodiscard]] Colour Read(std::span<const std::byte> row, std::int32_t x) const {
    switch (format_.kind) {
      case SampleKind::kIndex: {
        const std::uint32_t index = Small(row, x);
        if (palette_.empty()) return Grey(index / double(SmallTop()), 1);
        // An index beyond the palette reads as the default Colour, opaque black, instead of
        // reaching past the entries.
        if (index >= palette_.size()) return {};
        const PaletteEntry& entry = palette_[index];
        return {entry.red / 255.0, entry.green / 255.0, entry.blue / 255.0, 1};
      }
      case SampleKind::kGrey:
        if (format_.bits < 8) return Grey(Small(row, x) / double(SmallTop()), 1);
        return Grey(Sample(row, x, 0), 1);
      case SampleKind::kGreyAlpha:
        return Grey(Sample(row, 2 * x, 0), Sample(row, 2 * x + 1, 0));
      case SampleKind::kRgb:
        return {Sample(row, 3 * x, 0), Sample(row, 3 * x + 1, 0), Sample(row, 3 * x + 2, 0), 1};
      case SampleKind::kRgba:
        return {Sample(row, 4 * x, 0), Sample(row, 4 * x + 1, 0), Sample(row, 4 * x + 2, 0),
                Sample(row, 4 * x + 3, 0)};
      case SampleKind::kBgr:
        return {Sample(row, 3 * x + 2, 0), Sample(row, 3 * x + 1, 0), Sample(row, 3 * x, 0), 1};
      case SampleKind::kPacked: {
        const std::uint32_t word = Word(row, x);
        return {Channel(word, masks_.red), Channel(word, masks_.green), Channel(word, masks_.blue),
                masks_.alpha != 0 ? Channel(word, masks_.alpha) : 1.0};
      }
    }
    return {};
  }

  void Write(std::span<std::byte> row, std::int32_t x, const Colour& colour) const {
    // The Luminance weights add up to 1, so a colour that is already grey keeps its value here,
    // apart from rounding.
    const double grey = Luminance(colour);
    switch (format_.kind) {
      case SampleKind::kIndex:
        SetSmall(row, x, palette_.empty() ? Level(grey, SmallTop()) : Nearest(colour));
        return;
      case SampleKind::kGrey:
        if (format_.bits < 8) {
          SetSmall(row, x, Level(grey, SmallTop()));
        } else {
          SetSample(row, x, grey);
        }
        return;
      case SampleKind::kGreyAlpha:
        SetSample(row, 2 * x, grey);
        SetSample(row, 2 * x + 1, colour.alpha);
        return;
      case SampleKind::kRgba:
        // Only the alpha sample is special to this layout; the colour samples are written by the
        // case below, with a step of 4 samples per pixel.
        SetSample(row, 4 * x + 3, colour.alpha);
        [[fallthrough]];
      case SampleKind::kRgb: {
        const int channels = format_.kind == SampleKind::kRgb ? 3 : 4;
        SetSample(row, channels * x, colour.red);
        SetSample(row, channels * x + 1, colour.green);
        SetSample(row, channels * x + 2, colour.blue);
        return;
      }
      case SampleKind::kBgr:
        SetSample(row, 3 * x, colour.blue);
        SetSample(row, 3 * x + 1, colour.green);
        SetSample(row, 3 * x + 2, colour.red);
        return;
      case SampleKind::kPacked: {
        // Starts from the word already stored, so bits that belong to no mask keep their value.
        std::uint32_t word = Word(row, x);
        for (const auto& [mask, value] :
             {std::pair{masks_.red, colour.red}, std::pair{masks_.green, colour.green},
              std::pair{masks_.blue, colour.blue}, std::pair{masks_.alpha, colour.alpha}}) {
          // An absent channel must be skipped: countr_zero(0) is 32, and shifting a 32-bit word by
          // that much is undefined.
          if (mask == 0) continue;
          // The shifted mask is the channel's highest level, which assumes its bits are
          // contiguous. With mask 0x07E0 the shift is 5 and the top 63, so 0.5 becomes level 32
          // and is stored as 0x0400.
          const int shift = std::countr_zero(mask);
          word = (word & ~mask) | ((Level(value, mask >> shift) << shift) & mask);
        }
        SetWord(row, x, word);
        return;
      }
    }
  }

 private:
  static Colour Grey(double value, double alpha) { return {value, value, value, alpha}; }

  [[nodiscard]] std::uint32_t SmallTop() const { return (1u << format_.bits) - 1; }

  // An index or sample of fewer than 16 bits, packed from the high bits.
  [[nodiscard]] std::uint32_t Small(std::span<const std::byte> row, std::int32_t x) const {
    // Each value must lie within one byte, so the width has to divide 8. With 4 bits and x = 3,
    // bit is 12: byte 1, shift 0, the low half.
    const std::size_t bit = static_cast<std::size_t>(x) * format_.bits;
    const auto byte = std::to_integer<std::uint32_t>(row[bit / 8]);
    return (byte >> (8 - format_.bits - bit % 8)) & SmallTop();
  }
  void SetSmall(std::span<std::byte> row, std::int32_t x, std::uint32_t value) const {
    const std::size_t bit = static_cast<std::size_t>(x) * format_.bits;
    const int shift = 8 - format_.bits - static_cast<int>(bit % 8);
    auto byte = std::to_integer<std::uint32_t>(row[bit / 8]);
    // Clears and refills only this pixel's bits, since neighbouring pixels share the byte.
    byte = (byte & ~(SmallTop() << shift)) | ((value & SmallTop()) << shift);
    row[bit / 8] = static_cast<std::byte>(byte);
  }

  // Sample `i` of the row (8 or 16 bits, or a float), 0 to 1.
  [[nodiscard]] double Sample(std::span<const std::byte> row, std::int32_t i, int) const {
    const auto at = static_cast<std::size_t>(i);
    // Samples are copied with memcpy because the row is plain bytes with no promise of alignment;
    // they are taken in the machine's own byte order. Floats come back as stored, even outside 0
    // to 1.
    if (format_.type == SampleType::kFloat) {
      float value = 0;
      std::memcpy(&value, row.data() + at * 4, 4);
      return value;
    }
    if (format_.bits == 16) {
      std::uint16_t value = 0;
      std::memcpy(&value, row.data() + at * 2, 2);
      return value / 65535.0;
    }
    return std::to_integer<std::uint32_t>(row[at]) / 255.0;
  }
  // Integer samples are clamped and rounded by Level, while floats are stored unclamped, so values
  // above 1 survive a blend.
  void SetSample(std::span<std::byte> row, std::int32_t i, double value) const {
    const auto at = static_cast<std::size_t>(i);
    if (format_.type == SampleType::kFloat) {
      const auto sample = static_cast<float>(value);
      std::memcpy(row.data() + at * 4, &sample, 4);
    } else if (format_.bits == 16) {
      const auto sample = static_cast<std::uint16_t>(Level(value, 65535));
      std::memcpy(row.data() + at * 2, &sample, 2);
    } else {
      row[at] = static_cast<std::byte>(Level(value, 255));
    }
  }

  // A packed pixel's little-endian word.
  [[nodiscard]] std::uint32_t Word(std::span<const std::byte> row, std::int32_t x) const {
    // Built byte by byte, lowest first, so the result doesn't depend on the machine's byte order.
    // 16, 24 and 32 bits take 2, 3 and 4 bytes.
    const std::size_t bytes = format_.bits / 8;
    std::uint32_t word = 0;
    for (std::size_t b = 0; b < bytes; ++b) {
      word |= std::to_integer<std::uint32_t>(row[static_cast<std::size_t>(x) * bytes + b])
              << (8 * b);
    }
    return word;
  }
  void SetWord(std::span<std::byte> row, std::int32_t x, std::uint32_t word) const {
    const std::size_t bytes = format_.bits / 8;
    for (std::size_t b = 0; b < bytes; ++b) {
      row[static_cast<std::size_t>(x) * bytes + b] = static_cast<std::byte>(word >> (8 * b));
    }
  }
  // Divides by the channel's own highest level, so channels of different widths share the scale 0
  // to 1: under mask 0x07E0 the word 0x0400 gives 32 / 63.
  static double Channel(std::uint32_t word, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint32_t top = mask >> std::countr_zero(mask);
    return ((word & mask) >> std::countr_zero(mask)) / double(top);
  }

  // Scans the whole palette for the smallest squared RGB distance. The strict comparison keeps the
  // lowest index among equals, and opacity plays no part.
  [[nodiscard]] std::uint32_t Nearest(const Colour& colour) const {
    std::uint32_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < palette_.size(); ++i) {
      const double dr = palette_[i].red / 255.0 - colour.red;
      const double dg = palette_[i].green / 255.0 - colour.green;
      const double db = palette_[i].blue / 255.0 - colour.blue;
      const double distance = dr * dr + dg * dg + db * db;
      if (distance < best_distance) {
        best_distance = distance;
        best = static_cast<std::uint32_t>(i);
      }
    }
    return best;
  }

  // Must stay declared before masks_, whose initialiser reads it; members are initialised in order
  // of declaration.
  PixelFormat format_;
  ChannelMasks masks_;
  // A reference, not a copy: the palette must outlive this object.
  const std::vector<PaletteEntry>& palette_;
};

}  // namespace

CoverageCanvas::CoverageCanvas(std::int32_t width, std::int32_t height)
    : width_(width), height_(height), tiles_across_((width + kTile - 1) / kTile) {
  if (width < 0 || height < 0) throw std::invalid_argument("overlay canvas of a negative size");
  // Rounds up to whole tiles, so a width of 65 takes two across. The pointers start out null, and
  // Raise allocates a tile on the first write to it.
  tiles_.resize(static_cast<std::size_t>(tiles_across_) *
                static_cast<std::size_t>((height + kTile - 1) / kTile));
}

// Keeps the larger of the old and new coverage instead of adding them, so crossing lines don't
// build up. The pixel must lie inside the canvas, as nothing is checked here.
void CoverageCanvas::Raise(std::int32_t x, std::int32_t y, std::uint8_t coverage) {
  std::unique_ptr<Tile>& tile = tiles_[TileOf(x, y)];
  if (!tile) tile = std::make_unique<Tile>(Tile{});
  std::uint8_t& cell = (*tile)[CellOf(x, y)];
  cell = std::max(cell, coverage);
}

std::uint8_t CoverageCanvas::At(std::int32_t x, std::int32_t y) const noexcept {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const std::unique_ptr<Tile>& tile = tiles_[TileOf(x, y)];
  // A tile that was never allocated means no line came near, so it reads as 0.
  return tile ? (*tile)[CellOf(x, y)] : 0;
}

void CoverageCanvas::Cover(double x0, double y0, double x1, double y1, double reach, double width,
                           const std::function<double(double, double)>& distance) {
  const double left = std::max(std::floor(std::min(x0, x1) - reach), 0.0);
  const double top = std::max(std::floor(std::min(y0, y1) - reach), 0.0);
  const double right = std::min(std::ceil(std::max(x0, x1) + reach), double(width_));
  const double bottom = std::min(std::ceil(std::max(y0, y1) + reach), double(height_));
  // Limits a line thinner than a pixel to its own width: at width 0.4 a pixel centred on the line
  // would get 0.2 + 0.5 = 0.7 but is held to 0.4, stored as 102.
  const double peak = std::min(width, 1.0);
  for (auto y = static_cast<std::int32_t>(top); y < bottom; ++y) {
    for (auto x = static_cast<std::int32_t>(left); x < right; ++x) {
      // The added half moves from the pixel's corner to its centre, where the distance is
      // measured.
      const double d = distance(x + 0.5, y + 0.5);
      // Falls from full to none over one pixel around the band's edge. With width 2, a distance of
      // 0.5 gives 1, 0.9 gives 0.6 and 1.5 gives 0.
      const double coverage = std::clamp(width / 2 + 0.5 - d, 0.0, peak);
      if (coverage > 0) Raise(x, y, static_cast<std::uint8_t>(std::lround(coverage * 255)));
    }
  }
}

void CoverageCanvas::Segment(PixelPoint a, PixelPoint b, double width) {
  if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(b[0]) ||
      !std::isfinite(b[1])) {
    return;
  }
  // Coverage ends at width / 2 + 0.5 from the line, so a reach of width / 2 + 1 leaves no touched
  // pixel out of the box.
  Cover(a[0], a[1], b[0], b[1], width / 2 + 1, width,
        [&](double x, double y) { return SegmentDistance(a, b, x, y); });
}

void CoverageCanvas::Ring(PixelPoint centre, double radius, double width) {
  if (!std::isfinite(centre[0]) || !std::isfinite(centre[1])) return;
  // The box starts as a single point, the centre, and the radius is part of the reach. Pixels well
  // inside the circle are visited too but get no coverage and so allocate no tile.
  Cover(centre[0], centre[1], centre[0], centre[1], radius + width / 2 + 1, width,
        [&](double x, double y) {
          return std::abs(std::hypot(x - centre[0], y - centre[1]) - radius);
        });
}

void CoverageCanvas::ForEachCovered(
    std::int32_t first_row, std::int32_t rows,
    const std::function<void(std::int32_t, std::int32_t, std::uint8_t)>& each) const {
  const std::int32_t end_row = std::min(height_, first_row + rows);
  const auto across = static_cast<std::size_t>(tiles_across_);
  // Starts at the top of the tile row that holds first_row, so 70 starts at 64; the test on y
  // further down drops the rows outside the range. Pixels arrive tile by tile, so callers can't
  // count on scanline order.
  for (std::int32_t tile_y = std::max(0, first_row) / kTile * kTile; tile_y < end_row;
       tile_y += kTile) {
    for (std::size_t column = 0; column < across; ++column) {
      const std::unique_ptr<Tile>& tile = tiles_[TileOf(0, tile_y) + column];
      if (!tile) continue;
      const auto tile_x = static_cast<std::int32_t>(column) * kTile;
      for (std::size_t i = 0; i < kTile * kTile; ++i) {
        const std::uint8_t coverage = (*tile)[i];
        const auto cell = static_cast<std::int32_t>(i);
        const std::int32_t y = tile_y + cell / kTile;
        if (coverage != 0 && y >= first_row && y < end_row)
          each(tile_x + cell % kTile, y, coverage);
      }
    }
  }
}

void BlendCoverage(Bitmap& image, const CoverageCanvas& canvas, OverlayColour colour,
                   std::int32_t first_row) {
  // Comparing with a difference avoids overflow in first_row plus the image height, and it also
  // refuses an image taller than the canvas. A band of 100 rows on a canvas of 1000 may start at
  // row 900 at the latest.
  if (canvas.width() != image.width() || first_row < 0 ||
      first_row > canvas.height() - image.height()) {
    throw std::invalid_argument("overlay canvas and image differ in size");
  }
  const PixelAccess access(image);
  Colour ink{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1};
  if (access.grey()) {
    const double grey = Luminance(ink);
    ink = {grey, grey, grey, 1};
  }
  canvas.ForEachCovered(
      first_row, image.height(), [&](std::int32_t x, std::int32_t y, std::uint8_t coverage) {
        // Canvas rows are turned into rows of the band held by `image`.
        const std::span<std::byte> row = image.row(y - first_row);
        const Colour under = access.Read(row, x);
        const double c = coverage / 255.0;
        // The sum of both opacities is divided out again in `mix`, as the samples aren't
        // premultiplied. With c = 0.6 over alpha 0.5, the result is 0.6 + 0.5 * 0.4 = 0.8, and ink
        // 1 over 0 gives 0.6 / 0.8 = 0.75. Over an opaque pixel alpha stays 1, so layouts without
        // alpha lose nothing.
        const double alpha = c + under.alpha * (1 - c);
        const auto mix = [&](double over, double below) {
          return alpha > 0 ? (over * c + below * under.alpha * (1 - c)) / alpha : 0.0;
        };
        access.Write(row, x,
                     {mix(ink.red, under.red), mix(ink.green, under.green),
                      mix(ink.blue, under.blue), alpha});
      });
}

}  // namespace swathmend
