// Float samples against a plain double-precision reference written from the
// rules: linear a + F (b - a), nearest a bit-for-bit copy, cubic Catmull-Rom
// in double, each rounded once to float; outside the row the edge sample;
// NaN wherever a sample the column takes is NaN.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/resample.h"

namespace swathmend {
namespace {

// Resamples float bitmaps and compares the result with values computed independently in double.
// The main test fills a row with random samples and some NaN, builds a map of positions inside and
// outside it, and runs every kind, flipped and not, through ResampleRows. Reference then
// recomputes each output sample from the untouched source row, and SameBits compares the two. The
// last test checks by hand-computed values how far one NaN spreads.
class NoProgress final : public ProgressSink {
 public:
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int /*position*/) override {}
};

// Samples are interleaved by pixel. There is no bounds check, so callers limit `column` to the row
// first.
float Sample(const std::vector<float>& row, long column, int channels, int c) {
  return row[static_cast<std::size_t>(column * channels + c)];
}

// The value of output column at `p` for channel c, straight from the rules.
float Reference(const std::vector<float>& row, int width, int channels, int c, float p,
                ResampleKind kind) {
  const double position = p;
  const double last = width - 1;
  // A one-pixel row has no right neighbour for the linear pair, so every kind takes pixel 0
  // through the clamp here.
  if (kind == ResampleKind::kNearest || width == 1) {
    // Halves go up: 4.5 takes pixel 5, and -0.75 gives -1, clamped to 0.
    const double nearest = std::clamp(std::floor(position + 0.5), 0.0, last);
    return Sample(row, static_cast<long>(nearest), channels, c);
  }
  // Without this, -0.75 would truncate to k = 0 and extrapolate with a weight of -0.75.
  if (position < 0) return Sample(row, 0, channels, c);
  if (kind == ResampleKind::kLinear) {
    // Includes `last` itself, where k + 1 would be past the end of the row.
    if (position >= last) return Sample(row, width - 1, channels, c);
    const long k = static_cast<long>(std::trunc(position));
    const double a = Sample(row, k, channels, c);
    // b counts even at a whole position: at 4.0 the weight is 0, but 0 * NaN is NaN, so a NaN in
    // pixel 5 reaches the result.
    const double b = Sample(row, k + 1, channels, c);
    return static_cast<float>(a + (position - static_cast<double>(k)) * (b - a));
  }
  // Strictly greater, unlike the linear case: at `last` itself the taps are still summed, and the
  // clamp below keeps them in the row.
  if (position > last) return Sample(row, width - 1, channels, c);
  const double k = std::floor(position);
  const double t = position - k;
  const std::array<double, 4> w = {(-t * t * t + 2 * t * t - t) / 2,
                                   (3 * t * t * t - 5 * t * t + 2) / 2,
                                   (-3 * t * t * t + 4 * t * t + t) / 2, (t * t * t - t * t) / 2};
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    const double tap = std::clamp(k - 1 + i, 0.0, last);
    // A tap of weight 0 still passes on its NaN: at 6.0 the taps are 5 to 8 and t = 0, yet a NaN
    // in pixel 5 makes the sum NaN.
    sum += w[static_cast<std::size_t>(i)] * Sample(row, static_cast<long>(tap), channels, c);
  }
  return static_cast<float>(sum);
}

// Stricter than ==, since 0 and -0 differ, but any NaN matches any other, whatever its payload.
bool SameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

TEST(FloatResampling, EveryKindMatchesThePlainDoubleReference) {
  std::mt19937 random(17);
  std::normal_distribution<float> value(300.0F, 80.0F);
  std::uniform_real_distribution<float> position(-3.0F, 40.0F);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const int channels : {1, 3}) {
    for (const int width : {1, 2, 37}) {
      const PixelFormat format{channels == 1 ? SampleKind::kGrey : SampleKind::kRgb, 32,
                               SampleType::kFloat};
      std::vector<float> row(static_cast<std::size_t>(width * channels));
      for (float& sample : row) sample = value(random);
      if (width > 2) {
        // Only channel 0 of pixel 5 is NaN, so with three channels the other two must stay finite
        // there.
        row[static_cast<std::size_t>(5 * channels)] = nan;  // no data inside
        row[static_cast<std::size_t>((width - 1) * channels + channels - 1)] = nan;  // at the edge
      }
      // Positions left of, inside (whole ones too) and right of the row.
      std::vector<float> map = {-0.75F,
                                0.0F,
                                4.0F,
                                4.5F,
                                5.0F,
                                5.25F,
                                6.0F,
                                static_cast<float>(width - 1),
                                static_cast<float>(width) - 1.5F};
      for (int i = 0; i < 200; ++i) map.push_back(position(random));
      for (const ResampleKind kind :
           {ResampleKind::kNearest, ResampleKind::kLinear, ResampleKind::kCubic}) {
        for (const bool flip : {false, true}) {
          SCOPED_TRACE(::testing::Message() << channels << " channels, width " << width << ", kind "
                                            << static_cast<int>(kind) << (flip ? ", flipped" : ""));
          // ResampleRows changes the bitmap in place, width included, so each run starts from a
          // fresh one.
          Bitmap bitmap(format, width, 2);
          for (std::int32_t y = 0; y < 2; ++y) {
            std::memcpy(bitmap.row(y).data(), row.data(), row.size() * sizeof(float));
          }
          NoProgress progress;
          ResampleRows(bitmap, map, progress, {kind, flip});
          // The reads below cover map.size() columns, so a wrong width must stop the test here.
          ASSERT_EQ(bitmap.width(), static_cast<std::int32_t>(map.size()));
          for (std::size_t j = 0; j < map.size(); ++j) {
            for (int c = 0; c < channels; ++c) {
              const float expected = Reference(row, width, channels, c, map[j], kind);
              float got = 0;
              // Flipping mirrors the columns: with 209 positions, map entry 0 lands in column 208.
              const std::size_t column = flip ? map.size() - 1 - j : j;
              std::memcpy(
                  &got,
                  bitmap.row(flip ? 1 : 0).data() +
                      (column * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)) *
                          sizeof(float),
                  sizeof got);
              ASSERT_TRUE(SameBits(got, expected))
                  << "column " << j << " at " << map[j] << ": " << got << " != " << expected;
            }
          }
        }
      }
    }
  }
}

TEST(FloatResampling, NoDataSpreadsOnlyToTheColumnsThatTakeIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Bitmap bitmap({SampleKind::kGrey, 32, SampleType::kFloat}, 6, 1);
  const std::array<float, 6> row = {1, 2, nan, 4, 5, 6};
  std::memcpy(bitmap.row(0).data(), row.data(), sizeof row);
  const std::vector<float> map = {0.5F, 1.5F, 2.0F, 2.5F, 3.0F, 3.5F};
  NoProgress progress;
  // With no options given, the expected values are the linear ones: 0.5 gives 1 + 0.5 * (2 - 1) =
  // 1.5.
  ResampleRows(bitmap, map, progress);
  std::array<float, 6> out{};
  std::memcpy(out.data(), bitmap.row(0).data(), sizeof out);
  EXPECT_EQ(out[0], 1.5F);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_TRUE(std::isnan(out[3]));
  // Position 3.0 pairs pixels 3 and 4, so the NaN in pixel 2 is not touched.
  EXPECT_EQ(out[4], 4.0F);
  EXPECT_EQ(out[5], 4.5F);
}

}  // namespace
}  // namespace swathmend
