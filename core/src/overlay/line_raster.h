// Antialiased lines as a coverage layer over an image, kept in tiles that
// exist only where a line passes, and blended into the image once so that
// where lines meet or overlap no pixel is darkened twice.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "swathmend/overlay.h"

namespace swathmend {

// A point on the image in pixels: x right, y down, the top-left pixel's
// centre at (0.5, 0.5).
using PixelPoint = std::array<double, 2>;

class CoverageCanvas {
 public:
  // Throws std::invalid_argument for a negative size.
  CoverageCanvas(std::int32_t width, std::int32_t height);

  // A line from `a` to `b`, `width` pixels wide with round ends. Each pixel
  // is covered by the part of the pixel the line's band takes along the
  // pixel's distance from it (a box filter), at most `width`.
  void Segment(PixelPoint a, PixelPoint b, double width);
  // A circle of `radius` pixels drawn with a line `width` wide.
  void Ring(PixelPoint centre, double radius, double width);

  // The coverage of pixel (x, y), 0 to 255; 0 outside the image.
  [[nodiscard]] std::uint8_t At(std::int32_t x, std::int32_t y) const noexcept;

  // Calls `each` for every pixel with some coverage (1 to 255) in rows
  // first_row to first_row + rows - 1, tile by tile.
  void ForEachCovered(
      std::int32_t first_row, std::int32_t rows,
      const std::function<void(std::int32_t x, std::int32_t y, std::uint8_t coverage)>& each) const;

  [[nodiscard]] std::int32_t width() const noexcept { return width_; }
  [[nodiscard]] std::int32_t height() const noexcept { return height_; }

 private:
  static constexpr std::int32_t kTile = 64;
  using Tile = std::array<std::uint8_t, kTile * kTile>;

  // Raises the coverage of the pixels within `reach` of the box [x0, x1] x
  // [y0, y1] to what `distance` gives for each centre.
  void Cover(double x0, double y0, double x1, double y1, double reach, double width,
             const std::function<double(double, double)>& distance);
  void Raise(std::int32_t x, std::int32_t y, std::uint8_t coverage);
  // The tile holding pixel (x, y) and its cell in it, for a pixel inside.
  [[nodiscard]] std::size_t TileOf(std::int32_t x, std::int32_t y) const noexcept {
    return static_cast<std::size_t>(y / kTile) * static_cast<std::size_t>(tiles_across_) +
           static_cast<std::size_t>(x / kTile);
  }
  [[nodiscard]] static std::size_t CellOf(std::int32_t x, std::int32_t y) noexcept {
    return static_cast<std::size_t>((y % kTile) * kTile + x % kTile);
  }

  std::int32_t width_;
  std::int32_t height_;
  std::int32_t tiles_across_;
  std::vector<std::unique_ptr<Tile>> tiles_;
};

// Blends `colour` into every covered pixel of `image` in the image's own
// layout. Grey images take the colour's luminance (Rec. 709 weights);
// palette images the entry nearest the blended colour; float samples are
// taken on a scale of 0 to 1. Where the image has alpha, the line is laid
// over the pixel ("over" compositing), so it shows on transparent parts.
// `image` holds the canvas's rows from `first_row` on (a band of a larger
// image); it must be as wide as the canvas and end within it.
void BlendCoverage(Bitmap& image, const CoverageCanvas& canvas, OverlayColour colour,
                   std::int32_t first_row = 0);

}  // namespace swathmend
