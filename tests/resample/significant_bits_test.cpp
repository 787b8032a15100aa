// Corrected samples kept on the grid the declared significant bits give.
#include "swathmend/significant_bits.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace swathmend {
namespace {

Bitmap Grey16(const std::vector<std::uint16_t>& samples, std::uint8_t significant) {
  Bitmap bitmap(PixelFormat{SampleKind::kGrey, 16}, static_cast<std::int32_t>(samples.size()), 1);
  std::memcpy(bitmap.row(0).data(), samples.data(), samples.size() * 2);
  bitmap.SetSignificantBits(SignificantBits{significant, 0, 0, 0, 0});
  return bitmap;
}

std::vector<std::uint16_t> Samples16(const Bitmap& bitmap) {
  std::vector<std::uint16_t> samples(bitmap.row_bytes() / 2);
  std::memcpy(samples.data(), bitmap.row(0).data(), bitmap.row_bytes());
  return samples;
}

struct GridCase {
  const char* name;
  ResampleKind kind;
  std::uint8_t significant;
  std::vector<std::uint16_t> source;  // decides the grid
  std::vector<std::uint16_t> in;
  std::vector<std::uint16_t> out;
};

TEST(SignificantBits, ResultsGoOnTheGridTheSourceUses) {
  const std::vector<std::uint16_t> counts10 = {0, 64, 960, 65472};  // k * 64
  // Counts with their top bits repeated below: 512 is 0x8000 | 0x0020.
  const std::vector<std::uint16_t> replicated10 = {0, 0x0040, 0x8020, 0xFFFF};
  const GridCase cases[] = {
      // 10 bits as multiples of 64: the floor rule for linear results.
      {"linear floors",
       ResampleKind::kLinear,
       10,
       counts10,
       {0, 63, 64, 127, 1000, 65535},
       {0, 0, 64, 64, 960, 65472}},
      // Cubic rounds to the nearest grid value, ties up, and its overshoot
      // clamps to the top count (1023 * 64), not past it.
      {"cubic rounds and clamps",
       ResampleKind::kCubic,
       10,
       counts10,
       {31, 32, 95, 96, 65500, 65535},
       {0, 64, 64, 128, 65472, 65472}},
      {"replicated, linear",
       ResampleKind::kLinear,
       10,
       replicated10,
       {0x003F, 0x0040, 0xFFFE},
       {0x0000, 0x0040, 0xFFBF}},
      {"replicated, cubic",
       ResampleKind::kCubic,
       10,
       replicated10,
       {0x001F, 0x0020, 0xFFFE},
       {0x0000, 0x0040, 0xFFFF}},
      {"nearest keeps raw values", ResampleKind::kNearest, 10, counts10, {1, 63}, {1, 63}},
      {"all bits significant", ResampleKind::kLinear, 16, counts10, {1, 63}, {1, 63}},
      {"source on no grid", ResampleKind::kLinear, 10, {0, 1, 64}, {1, 63}, {1, 63}},
      {"one bit",
       ResampleKind::kCubic,
       1,
       {0, 32768},
       {16383, 16384, 49152, 65535},
       {0, 32768, 32768, 32768}},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SignificantGrid grid = FindSignificantGrid(Grey16(c.source, c.significant));
    Bitmap bitmap = Grey16(c.in, c.significant);
    RoundToSignificantBits(bitmap, grid, c.kind);
    EXPECT_EQ(Samples16(bitmap), c.out);
  }
}

TEST(SignificantBits, EachChannelUsesItsOwnDeclaration) {
  // RGBA 8-bit: red 5 bits, green 6, blue 8 (all), alpha 1; the source's
  // samples zero-filled.
  Bitmap bitmap(PixelFormat{SampleKind::kRgba, 8}, 2, 1);
  bitmap.SetSignificantBits(SignificantBits{0, 5, 6, 8, 1});
  const std::array<std::uint8_t, 8> source = {0x08, 0x04, 0x01, 0x00, 0xF8, 0xFC, 0xFF, 0x80};
  std::memcpy(bitmap.row(0).data(), source.data(), source.size());
  const SignificantGrid grid = FindSignificantGrid(bitmap);
  const std::array<std::uint8_t, 8> in = {0x0F, 0x0F, 0x0F, 0x7F, 0xFF, 0x03, 0x81, 0x80};
  std::memcpy(bitmap.row(0).data(), in.data(), in.size());
  RoundToSignificantBits(bitmap, grid, ResampleKind::kLinear);
  std::array<std::uint8_t, 8> out{};
  std::memcpy(out.data(), bitmap.row(0).data(), out.size());
  EXPECT_EQ(out, (std::array<std::uint8_t, 8>{0x08, 0x0C, 0x0F, 0x00, 0xF8, 0x00, 0x81, 0x80}));
}

TEST(SignificantBits, WithoutSbitThereIsNoGrid) {
  Bitmap bitmap = Grey16({0, 64}, 10);
  bitmap.SetSignificantBits(std::nullopt);
  EXPECT_TRUE(FindSignificantGrid(bitmap).empty());
}

}  // namespace
}  // namespace swathmend
