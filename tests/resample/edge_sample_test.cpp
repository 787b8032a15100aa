// Map positions outside the source row (left of sample 0, past sample W - 1)
// take the edge sample, for every kind: the built-in maps' outermost columns
// of every width lie there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "noise_image.h"
#include "resample/resample_test_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/resample.h"

namespace swathmend {
namespace {

using testing::ElementsAre;
using testing_support::BuiltInMap;
using testing_support::OnEveryKernelTarget;

constexpr ResampleKind kKinds[] = {ResampleKind::kLinear, ResampleKind::kNearest,
                                   ResampleKind::kCubic};

Bitmap Resampled(const Bitmap& original, std::span<const float> map, ResampleKind kind) {
  Bitmap bitmap = original;
  NullProgress progress;
  ResampleRows(bitmap, map, progress, ResampleOptions{.kind = kind});
  return bitmap;
}

std::vector<int> RowValues(const Bitmap& bitmap) {
  const std::span<const std::byte> row = bitmap.row(0).first(bitmap.row_bytes());
  std::vector<int> values;
  for (const std::byte value : row) {
    values.push_back(std::to_integer<int>(value));
  }
  return values;
}

// A 2047-pixel row 0 ... 0, 255: the last three columns of its map lie past
// sample 2046 (2046.12 to 2046.59) and give 255; the two before stay
// inside. Folding back to the pair 2045, 2046 gave 31, 90 and 150 there.
TEST(EdgeSample, OddRowEndsOnItsLastSample) {
  Bitmap row(PixelFormat::k8Bit, 2047, 1);
  row.SetPalette(test::GreyPalette());
  row.row(0)[2046] = std::byte{255};
  const std::vector<float> map = BuiltInMap(2047);
  OnEveryKernelTarget([&] {
    const std::vector<int> linear = RowValues(Resampled(row, map, ResampleKind::kLinear));
    EXPECT_THAT(std::vector<int>(linear.end() - 5, linear.end()),
                ElementsAre(166, 226, 255, 255, 255));
    const std::vector<int> cubic = RowValues(Resampled(row, map, ResampleKind::kCubic));
    EXPECT_THAT(std::vector<int>(cubic.end() - 3, cubic.end()), ElementsAre(255, 255, 255));
  });
}

// A row that reads the same backwards, under a map mirror-symmetric about
// the row's centre that reaches 1.375 pixels past both edges, gives an
// output that reads the same backwards, for every kind. (The positions are
// multiples of 1/8 and never halves, so mirroring is exact and nearest has
// no ties.) Extrapolating on the left and folding back on the right did not.
TEST(EdgeSample, MirrorSymmetricRowStaysSymmetric) {
  constexpr std::int32_t kWidth = 37;
  std::vector<float> map;
  for (int j = 0; j < 156; ++j) {
    map.push_back(-1.375F + 0.25F * static_cast<float>(j));  // -1.375 ... 37.375
  }
  ASSERT_EQ(map.front() + map.back(), static_cast<float>(kWidth - 1));
  Bitmap row(PixelFormat::k8Bit, kWidth, 1);
  row.SetPalette(test::GreyPalette());
  test::FillNoise(row, 37);
  const std::span<std::byte> pixels = row.row(0).first(kWidth);
  std::reverse_copy(pixels.begin(), pixels.begin() + kWidth / 2, pixels.end() - kWidth / 2);
  for (const ResampleKind kind : kKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    OnEveryKernelTarget([&] {
      const std::vector<int> values = RowValues(Resampled(row, map, kind));
      EXPECT_TRUE(std::equal(values.begin(), values.end(), values.rbegin()));
    });
  }
}

// Every column whose position lies outside the row holds the edge pixel,
// for each kind, at widths where the built-in map reaches outside the row
// (37: 112 columns past the last sample; 2047: the last three; 12000: the
// outermost ones left of sample 0 and past the last), in whole-byte pixels
// (byte kernels) and 16-bit samples (layout kernels).
TEST(EdgeSample, ColumnsOutsideTheRowHoldTheEdgePixel) {
  const PixelFormat formats[] = {PixelFormat::k8Bit, PixelFormat::k24Bit, {SampleKind::kRgb, 16}};
  for (const std::int32_t width : {37, 2047, 12000}) {
    const std::vector<float> map = BuiltInMap(width);
    const auto outside =
        static_cast<std::size_t>(std::count_if(map.begin(), map.end(), [&](float p) {
          return p < 0 || p > static_cast<float>(width - 1);
        }));
    EXPECT_GE(outside, 2U) << width;
    for (const PixelFormat format : formats) {
      Bitmap original(format, width, 2);
      if (format == PixelFormat::k8Bit) original.SetPalette(test::GreyPalette());
      test::FillNoise(original, 7);
      const std::size_t pixel_bytes = static_cast<std::size_t>(BitsPerPixel(format)) / 8;
      for (const ResampleKind kind : kKinds) {
        SCOPED_TRACE(testing::Message() << width << " wide, " << BitsPerPixel(format)
                                        << "-bit, kind " << static_cast<int>(kind));
        OnEveryKernelTarget([&] {
          const Bitmap bitmap = Resampled(original, map, kind);
          for (std::int32_t r = 0; r < bitmap.height(); ++r) {
            const std::span<const std::byte> from = original.row(r);
            const std::span<const std::byte> to = bitmap.row(r);
            for (std::size_t j = 0; j < map.size(); ++j) {
              if (map[j] >= 0 && map[j] <= static_cast<float>(width - 1)) continue;
              const std::size_t edge = map[j] < 0 ? 0 : static_cast<std::size_t>(width - 1);
              ASSERT_TRUE(
                  std::equal(to.begin() + static_cast<std::ptrdiff_t>(j * pixel_bytes),
                             to.begin() + static_cast<std::ptrdiff_t>((j + 1) * pixel_bytes),
                             from.begin() + static_cast<std::ptrdiff_t>(edge * pixel_bytes)))
                  << "row " << r << ", column " << j << " at " << map[j];
            }
          }
        });
      }
    }
  }
}

}  // namespace
}  // namespace swathmend
