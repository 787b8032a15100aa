// The nearest and cubic kinds against their formulas, the flip against the
// turned image, and the native spacing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "noise_image.h"
#include "resample/reference_interpolation.h"
#include "resample/resample_test_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/geometry.h"
#include "swathmend/resample.h"

namespace swathmend {
namespace {

using test::FillNoise;
using test::GreyPalette;
using testing_support::BuiltInMap;
using testing_support::CubicValue;
using testing_support::NearestSourcePixel;
using testing_support::OnEveryKernelTarget;
using testing_support::RoundToByte;

std::size_t BytesPerPixel(const Bitmap& bitmap) {
  return bitmap.pixel_format() == PixelFormat::k8Bit ? 1 : 3;
}

const std::uint8_t* RowBytes(const Bitmap& bitmap, std::int32_t r) {
  return reinterpret_cast<const std::uint8_t*>(bitmap.row(r).data());
}

Bitmap Noise(PixelFormat format, std::int32_t width, std::int32_t height, std::uint32_t seed) {
  Bitmap bitmap(format, width, height);
  if (format == PixelFormat::k8Bit) bitmap.SetPalette(GreyPalette());
  FillNoise(bitmap, seed);
  return bitmap;
}

Bitmap Resampled(const Bitmap& original, std::span<const float> map, ResampleOptions options) {
  Bitmap bitmap = original;
  NullProgress progress;
  ResampleRows(bitmap, map, progress, options);
  return bitmap;
}

// Maps that reach every edge case of the kinds: the built-in ones, and a
// hand-made one with positions left of column 0, half-way between pixels,
// on the last pixel and beyond it, for a source of `width` pixels.
std::vector<std::vector<float>> MapsFor(std::int32_t width) {
  const auto w = static_cast<float>(width);
  std::vector<std::vector<float>> maps = {BuiltInMap(width)};
  maps.push_back({-3.7F, -1.0F, -0.5F, -0.25F, 0.0F, 0.5F, 0.75F, 1.5F, w / 2 + 0.5F, w - 2.5F,
                  w - 1.5F, w - 1.25F, w - 1.0F, w - 0.5F, w - 0.499F, w, w + 2.3F});
  return maps;
}

struct Source {
  PixelFormat format;
  std::int32_t width;
};

// 8- and 24-bit, and widths that take the vector kernel, the plain kernel
// (rows too narrow for a window pair) and the replicated column.
constexpr Source kSources[] = {
    {PixelFormat::k8Bit, 2048}, {PixelFormat::k24Bit, 2048}, {PixelFormat::k24Bit, 2047},
    {PixelFormat::k8Bit, 17},   {PixelFormat::k24Bit, 5},    {PixelFormat::k8Bit, 3},
    {PixelFormat::k24Bit, 2},   {PixelFormat::k8Bit, 1},
};

TEST(ResampleKinds, NearestTakesTheNearestSourcePixelExactly) {
  OnEveryKernelTarget([] {
    for (const Source& source : kSources) {
      SCOPED_TRACE(source.width);
      const Bitmap original = Noise(source.format, source.width, 3, 7);
      const std::size_t bytes = BytesPerPixel(original);
      for (const std::vector<float>& map : MapsFor(source.width)) {
        const Bitmap result = Resampled(original, map, {ResampleKind::kNearest, false});
        ASSERT_EQ(result.width(), static_cast<std::int32_t>(map.size()));
        for (std::int32_t r = 0; r < original.height(); ++r) {
          for (std::size_t j = 0; j < map.size(); ++j) {
            const auto from = static_cast<std::size_t>(NearestSourcePixel(map[j], source.width));
            for (std::size_t c = 0; c < bytes; ++c) {
              ASSERT_EQ(RowBytes(result, r)[j * bytes + c], RowBytes(original, r)[from * bytes + c])
                  << "row " << r << " column " << j << " at " << map[j];
            }
          }
        }
      }
    }
  });
}

// Cubic in double precision against the formula in long double: within one
// count everywhere, and equal in at least 99.99% of the samples.
TEST(ResampleKinds, CubicFollowsTheCatmullRomFormula) {
  std::size_t samples = 0;
  std::size_t equal = 0;
  for (const Source& source : kSources) {
    SCOPED_TRACE(source.width);
    const Bitmap original = Noise(source.format, source.width, 4, 11);
    const std::size_t bytes = BytesPerPixel(original);
    for (const std::vector<float>& map : MapsFor(source.width)) {
      const Bitmap result = Resampled(original, map, {ResampleKind::kCubic, false});
      for (std::int32_t r = 0; r < original.height(); ++r) {
        for (std::size_t j = 0; j < map.size(); ++j) {
          for (std::size_t c = 0; c < bytes; ++c) {
            const int expected =
                RoundToByte(CubicValue(RowBytes(original, r), source.width, bytes, c, map[j]));
            const int actual = RowBytes(result, r)[j * bytes + c];
            ASSERT_LE(std::abs(actual - expected), 1) << "row " << r << " column " << j;
            ++samples;
            equal += actual == expected ? 1 : 0;
          }
        }
      }
    }
  }
  EXPECT_GE(static_cast<double>(equal), 0.9999 * static_cast<double>(samples));
}

// Catmull-Rom passes through the samples, keeps a constant row constant and
// overshoots at a step, where the result is clamped.
TEST(ResampleKinds, CubicInterpolatesAndClampsTheOvershoot) {
  Bitmap step(PixelFormat::k8Bit, 6, 1);
  step.SetPalette(GreyPalette());
  const std::uint8_t values[] = {0, 0, 0, 255, 255, 255};
  for (std::size_t i = 0; i < 6; ++i) step.row(0)[i] = std::byte{values[i]};
  // At 1.5 the taps are 0, 0, 0, 255: v = 255 * (t^3 - t^2) / 2 < 0. At 2.5
  // they are 0, 0, 255, 255: v = 127.5 exactly, which rounds up. At 3.5 they
  // are 0, 255, 255, 255: v > 255.
  const std::vector<float> map = {1.5F, 2.0F, 2.5F, 3.0F, 3.5F};
  const Bitmap result = Resampled(step, map, {ResampleKind::kCubic, false});
  const std::uint8_t* row = RowBytes(result, 0);
  EXPECT_EQ((std::vector<int>{row[0], row[1], row[2], row[3], row[4]}),
            (std::vector<int>{0, 0, 128, 255, 255}));
}

// Flipped output equals the unflipped output turned by 180 degrees, for
// every kind, with an odd number of rows.
TEST(ResampleKinds, FlipTurnsTheOutputBy180Degrees) {
  OnEveryKernelTarget([] {
    for (const ResampleKind kind :
         {ResampleKind::kNearest, ResampleKind::kLinear, ResampleKind::kCubic}) {
      for (const Source& source : kSources) {
        SCOPED_TRACE(source.width);
        const Bitmap original = Noise(source.format, source.width, 5, 3);
        const std::size_t bytes = BytesPerPixel(original);
        const std::vector<float> map = BuiltInMap(source.width);
        const Bitmap upright = Resampled(original, map, {kind, false});
        const Bitmap flipped = Resampled(original, map, {kind, true});
        ASSERT_EQ(flipped.width(), upright.width());
        ASSERT_EQ(flipped.height(), upright.height());
        const std::int32_t height = upright.height();
        for (std::int32_t r = 0; r < height; ++r) {
          for (std::size_t j = 0; j < map.size(); ++j) {
            const std::size_t turned = map.size() - 1 - j;
            for (std::size_t c = 0; c < bytes; ++c) {
              ASSERT_EQ(RowBytes(flipped, r)[j * bytes + c],
                        RowBytes(upright, height - 1 - r)[turned * bytes + c])
                  << "row " << r << " column " << j;
            }
          }
        }
      }
    }
  });
}

// For a 2048-wide HRPT image: the ground distance of one 55.4 / 1023 degree
// step at nadir from 848 km, and the width that spacing gives.
TEST(NativeSpacing, IsTheNadirDistanceOfOneSourceStep) {
  SwathGeometry hrpt = BuiltInGeometry(SwathMode::kHrpt);
  const double spacing = NativeSpacingKm(hrpt, 2048);
  EXPECT_DOUBLE_EQ(spacing, 0.80150734601284079);
  EXPECT_EQ(NativeSpacingKm(hrpt, 2047), spacing);  // the same half, 1024
  hrpt.sample_spacing_km = spacing;
  EXPECT_EQ(BuildPositionMap(hrpt, 2048).size(), 3736U);
  // Neighbouring source columns at nadir lie about one output pixel apart.
  const std::vector<float> map = BuildPositionMap(hrpt, 2048);
  EXPECT_NEAR(map[1868] - map[1867], 1.0, 1e-3);
  EXPECT_THROW(static_cast<void>(NativeSpacingKm(hrpt, 2)), std::invalid_argument);
}

}  // namespace
}  // namespace swathmend
