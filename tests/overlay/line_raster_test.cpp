#include "overlay/line_raster.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "swathmend/bitmap.h"

namespace swathmend {
namespace {

std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (const int value : values) bytes.push_back(static_cast<std::byte>(value));
  return bytes;
}

template <typename T>
std::vector<std::byte> Native(std::initializer_list<T> values) {
  std::vector<std::byte> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.begin(), bytes.size());
  return bytes;
}

// The bytes of pixel x of row y (whole bytes; a sub-byte pixel's byte).
std::vector<std::byte> PixelBytes(const Bitmap& image, std::size_t x, std::int32_t y) {
  const auto bits = static_cast<std::size_t>(BitsPerPixel(image.pixel_format()));
  const std::span<const std::byte> row = image.row(y);
  if (bits < 8) return {row[x * bits / 8]};
  const std::span<const std::byte> pixel = row.subspan(x * bits / 8, bits / 8);
  return {pixel.begin(), pixel.end()};
}

struct LayoutCase {
  std::string name;
  PixelFormat format;
  std::vector<PaletteEntry> palette;
  OverlayColour ink;
  std::vector<std::byte> covered;  // pixel 4 of row 2 of a black image
};

// A line over the middle row of a black (and transparent) 9 x 5 image: the
// pixels it covers take the colour in the layout's own terms, the others
// keep theirs.
TEST(OverlayBlend, PutsTheColourIntoEveryLayout) {
  const OverlayColour red{255, 0, 0};
  const std::uint16_t grey16 = 13933;  // red's luminance, 0.2126 of 65535
  const std::vector<LayoutCase> cases = {
      {"8-bit grey", {SampleKind::kGrey, 8}, {}, red, Bytes({54})},
      {"16-bit grey", {SampleKind::kGrey, 16}, {}, red, Native<std::uint16_t>({grey16})},
      // Pixels 4 and 5 of a 4-bit row share byte 2.
      {"4-bit grey", {SampleKind::kGrey, 4}, {}, {255, 255, 255}, Bytes({0xFF})},
      {"grey and alpha", {SampleKind::kGreyAlpha, 8}, {}, red, Bytes({54, 255})},
      {"RGB", {SampleKind::kRgb, 8}, {}, red, Bytes({255, 0, 0})},
      {"16-bit RGBA",
       {SampleKind::kRgba, 16},
       {},
       red,
       Native<std::uint16_t>({65535, 0, 0, 65535})},
      {"BMP 24-bit", PixelFormat::k24Bit, {}, red, Bytes({0, 0, 255})},
      {"BMP 16-bit 5-5-5", PixelFormat::k16Bit, {}, red, Bytes({0x00, 0x7C})},
      {"BMP 32-bit", PixelFormat::k32Bit, {}, red, Bytes({0, 0, 255, 0})},
      {"palette",
       PixelFormat::k8Bit,
       {{0, 0, 0, 0}, {0, 0, 200, 0}, {255, 255, 255, 0}},
       red,
       Bytes({1})},
      {"float grey",
       {SampleKind::kGrey, 32, SampleType::kFloat},
       {},
       red,
       Native<float>({0.2126f})},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap image(c.format, 9, 5);
    if (!c.palette.empty()) image.SetPalette(c.palette);
    const Bitmap before = image;
    CoverageCanvas canvas(9, 5);
    canvas.Segment({1.5, 2.5}, {7.5, 2.5}, 1);
    BlendCoverage(image, canvas, c.ink);
    EXPECT_EQ(PixelBytes(image, 4, 2), c.covered);
    EXPECT_EQ(PixelBytes(image, 4, 1), PixelBytes(before, 4, 1));
    EXPECT_EQ(PixelBytes(image, 4, 3), PixelBytes(before, 4, 3));
  }
  // The line starts on pixel 1: of the first byte of a 4-bit row only the
  // low half changes.
  Bitmap nibbles({SampleKind::kGrey, 4}, 9, 5);
  CoverageCanvas canvas(9, 5);
  canvas.Segment({1.5, 2.5}, {7.5, 2.5}, 1);
  BlendCoverage(nibbles, canvas, {255, 255, 255});
  EXPECT_EQ(PixelBytes(nibbles, 0, 2), Bytes({0x0F}));
}

TEST(OverlayBlend, MixesPartCoverageAndLaysItOverTransparency) {
  // A line on the border of rows 1 and 2 covers half of each.
  CoverageCanvas canvas(9, 5);
  canvas.Segment({0, 2.0}, {9, 2.0}, 1);
  EXPECT_EQ(canvas.At(4, 1), 128);
  EXPECT_EQ(canvas.At(4, 2), 128);
  EXPECT_EQ(canvas.At(4, 0), 0);

  Bitmap grey({SampleKind::kGrey, 8}, 9, 5);
  std::fill(grey.pixels().begin(), grey.pixels().end(), std::byte{100});
  BlendCoverage(grey, canvas, {255, 255, 255});
  EXPECT_EQ(PixelBytes(grey, 4, 1), Bytes({178}));  // halfway from 100 to 255
  EXPECT_EQ(PixelBytes(grey, 4, 0), Bytes({100}));

  // Over a transparent pixel the colour stays whole and the alpha takes the
  // coverage; over an opaque one the alpha stays.
  Bitmap rgba({SampleKind::kRgba, 8}, 9, 5);
  for (std::size_t x = 0; x < 9; ++x) {
    rgba.row(2)[4 * x + 3] = std::byte{255};
  }
  BlendCoverage(rgba, canvas, {255, 0, 0});
  EXPECT_EQ(PixelBytes(rgba, 4, 1), Bytes({255, 0, 0, 128}));
  EXPECT_EQ(PixelBytes(rgba, 4, 2), Bytes({128, 0, 0, 255}));
}

TEST(OverlayCanvas, JoinsOfALineCoverNoPixelTwice) {
  // One straight line and the same line in twenty pieces cover alike: a
  // joint takes the larger coverage, never the sum.
  CoverageCanvas whole(40, 12);
  CoverageCanvas pieces(40, 12);
  whole.Segment({2.3, 3.1}, {37.9, 8.7}, 2.5);
  for (int i = 0; i < 20; ++i) {
    const auto at = [](double t) { return PixelPoint{2.3 + 35.6 * t, 3.1 + 5.6 * t}; };
    pieces.Segment(at(i / 20.0), at((i + 1) / 20.0), 2.5);
  }
  int covered = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 40; ++x) {
      EXPECT_NEAR(whole.At(x, y), pieces.At(x, y), 1) << x << "," << y;
      covered += whole.At(x, y) > 0;
    }
  }
  EXPECT_GT(covered, 100);
}

TEST(OverlayCanvas, WideLinesAndRingsCoverTheirBand) {
  CoverageCanvas canvas(21, 21);
  canvas.Segment({0, 10.5}, {21, 10.5}, 3);
  for (const int y : {9, 10, 11}) EXPECT_EQ(canvas.At(5, y), 255) << y;
  for (const int y : {8, 12}) EXPECT_EQ(canvas.At(5, y), 0) << y;

  CoverageCanvas ring(21, 21);
  ring.Ring({10.5, 10.5}, 6, 1);
  EXPECT_EQ(ring.At(16, 10), 255);  // on the circle, 6 px right of the centre
  EXPECT_EQ(ring.At(10, 10), 0);    // its middle stays clear
  EXPECT_EQ(ring.At(19, 10), 0);
  EXPECT_EQ(ring.At(-1, 10), 0);  // outside the image
}

}  // namespace
}  // namespace swathmend
