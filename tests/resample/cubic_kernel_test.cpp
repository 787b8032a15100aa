// The cubic kind's vector kernel against its plain form (CubicRow), byte for
// byte, on every layout it takes and every instruction set it was built for
// that this processor runs; and 16-bit cubic against the Catmull-Rom value
// in long double.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "noise_image.h"
#include "resample/reference_interpolation.h"
#include "resample/resample_cubic.h"
#include "resample/resample_kernel.h"
#include "resample/resample_kinds.h"
#include "resample/resample_test_support.h"
#include "resample/sweep_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/geometry.h"
#include "swathmend/resample.h"

namespace swathmend::detail {
namespace {

using testing_support::CatmullRomWeights;
using testing_support::IsFallbackTarget;

// Maps for a source of `width` pixels: the built-in one, a rising one at
// random steps that starts left of the row and ends beyond it (as the
// built-in maps do, with finer fractions), and positions in random order.
std::vector<std::vector<float>> MapsFor(std::int32_t width, std::size_t columns,
                                        std::mt19937& random) {
  std::vector<std::vector<float>> maps;
  if (width >= 16) {
    maps.push_back(BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width));
  }
  const auto w = static_cast<float>(width);
  std::uniform_real_distribution<float> step(0.0F, 2.0F * w / static_cast<float>(columns));
  std::vector<float> rising;
  for (float p = -2.5F; rising.size() < columns; p += step(random)) rising.push_back(p);
  maps.push_back(rising);
  std::uniform_real_distribution<float> anywhere(-3.0F, w + 2.0F);
  std::vector<float> scattered = {0.5F, w - 1.0F};  // on a pixel, on the last one
  while (scattered.size() < columns) scattered.push_back(anywhere(random));
  maps.push_back(scattered);
  return maps;
}

struct Layout {
  std::size_t sample_bytes;
  std::size_t channels;
};

// Every layout the kernel takes: 8-bit samples of 1 to 4 per pixel (grey,
// grey+alpha, BGR, RGBA and BMP's 32-bit pixels) and 16-bit ones likewise.
constexpr Layout kLayouts[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 1}, {2, 2}, {2, 3}, {2, 4}};

// One row through the plain form, 8-bit or 16-bit samples.
std::vector<std::uint8_t> PlainRow(const std::vector<std::uint8_t>& source,
                                   const CubicTables& tables, const Layout& layout) {
  std::vector<std::uint8_t> row(tables.taps.size() * layout.channels * layout.sample_bytes);
  if (layout.sample_bytes == 1) {
    CubicRow(source.data(), row.data(), tables, layout.channels, std::int32_t{255});
  } else {
    std::vector<std::uint16_t> samples(source.size() / 2);
    std::memcpy(samples.data(), source.data(), 2 * samples.size());
    std::vector<std::uint16_t> out(tables.taps.size() * layout.channels);
    CubicRow(samples.data(), out.data(), tables, layout.channels, std::int64_t{0xFFFF});
    std::memcpy(row.data(), out.data(), row.size());
  }
  return row;
}

// Random rows of several widths (the narrowest the kernel takes, widths
// that leave every count of samples in the last block, wide ones), each map
// at several output widths so that rows end part-way through a block; the
// bytes after the row must stay untouched.
TEST(CubicKernel, MatchesThePlainFormOnEveryLayout) {
  std::mt19937 random(2027);
  std::uniform_int_distribution<int> byte(0, 255);
  for (const std::int64_t target : KernelTargets()) {
    if (IsFallbackTarget(target)) {
      continue;
    }
    SCOPED_TRACE(hwy::TargetName(target));
    for (const Layout& layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << layout.sample_bytes * 8 << "-bit samples, "
                                      << layout.channels << " per pixel");
      const std::size_t pixel_bytes = layout.sample_bytes * layout.channels;
      for (const std::int32_t width : {4, 5, 6, 7, 9, 13, 16, 23, 64, 101, 2048}) {
        const std::size_t source_bytes = static_cast<std::size_t>(width) * pixel_bytes;
        for (const std::size_t columns : {std::size_t{1}, std::size_t{3}, std::size_t{7},
                                          static_cast<std::size_t>(width) * 4 / 3 + 1}) {
          for (const std::vector<float>& map : MapsFor(width, columns, random)) {
            const CubicTables tables = BuildCubicTables(
                map, width,
                layout.sample_bytes == 1 ? CubicPrecision::kCoarse : CubicPrecision::kFine);
            const std::optional<CubicPlan> plan =
                BuildCubicPlan(tables, width, layout.sample_bytes, layout.channels, source_bytes);
            if (!plan) {
              // Only rows too narrow for the windows go to the plain form.
              ASSERT_LT(source_bytes, 16 + (layout.sample_bytes == 1 ? 0 : 3 * pixel_bytes));
              continue;
            }
            hwy::SetSupportedTargetsForTest(target);
            const CubicRowFunction row_function = SelectCubicRow(*plan);
            hwy::SetSupportedTargetsForTest(0);
            if (layout.sample_bytes == 2 && target == HWY_SSSE3) {
              ASSERT_EQ(row_function, nullptr);  // the plain kernel is faster there
              continue;
            }
            ASSERT_NE(row_function, nullptr);
            for (int r = 0; r < 4; ++r) {
              std::vector<std::uint8_t> source(source_bytes);
              for (std::uint8_t& b : source) b = static_cast<std::uint8_t>(byte(random));
              if (r == 0) std::fill(source.begin(), source.end(), std::uint8_t{0xFF});
              if (r == 1) std::fill(source.begin(), source.end(), std::uint8_t{0});
              const std::vector<std::uint8_t> want = PlainRow(source, tables, layout);
              std::vector<std::uint8_t> got(want.size() + 64, 0xA5);
              row_function(source.data(), got.data(), *plan);
              ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin()))
                  << "width " << width << ", " << map.size() << " columns, row " << r;
              ASSERT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(want.size()),
                                      got.end(), [](std::uint8_t b) { return b == 0xA5; }))
                  << "wrote past the row";
            }
          }
        }
      }
    }
  }
}

// 16-bit cubic on full-range noise against clamp(floor(v + 0.5)) of the
// Catmull-Rom value v in long double (same taps, same clamp), through
// ResampleRows on every kernel target: never more than one count off, and
// equal in at least 99.99% of the samples.
TEST(CubicKernel, Samples16AreCorrectlyRoundedAlmostEverywhere) {
  std::mt19937 random(99);
  constexpr std::int32_t kWidth = 997;
  constexpr std::int32_t kHeight = 96;
  const Bitmap original = test::NoiseImage({SampleKind::kGrey, 16}, kWidth, kHeight, 4242);
  std::vector<std::vector<float>> maps =
      MapsFor(kWidth, static_cast<std::size_t>(kWidth) * 4 / 3, random);
  std::uniform_real_distribution<float> fraction(0.0F, 1.0F);
  std::vector<float> fine;  // every fraction distinct and finely spread
  for (std::int32_t k = 0; k < kWidth; k += 1)
    fine.push_back(static_cast<float>(k) + fraction(random));
  maps.push_back(fine);
  testing_support::OnEveryKernelTarget([&] {
    std::size_t samples = 0;
    std::size_t equal = 0;
    for (const std::vector<float>& map : maps) {
      Bitmap bitmap = original;
      NullProgress progress;
      ResampleRows(bitmap, map, progress, {ResampleKind::kCubic, false});
      for (std::int32_t r = 0; r < kHeight; ++r) {
        std::vector<std::uint16_t> source(kWidth);
        std::vector<std::uint16_t> result(map.size());
        std::memcpy(source.data(), original.row(r).data(), 2 * source.size());
        std::memcpy(result.data(), bitmap.row(r).data(), 2 * result.size());
        for (std::size_t j = 0; j < map.size(); ++j) {
          const long double p = testing_support::PositionInRow(map[j], kWidth);
          const long double k = std::floor(p);
          const std::array<long double, 4> weights = CatmullRomWeights(p - k);
          long double value = 0;
          for (std::size_t i = 0; i < 4; ++i) {
            const long double tap =
                std::clamp(k - 1 + static_cast<long double>(i), 0.0L, kWidth - 1.0L);
            value += weights[i] * source[static_cast<std::size_t>(tap)];
          }
          const long double want = std::clamp(std::floor(value + 0.5L), 0.0L, 65535.0L);
          const long double difference = std::abs(static_cast<long double>(result[j]) - want);
          ASSERT_LE(difference, 1) << "row " << r << " column " << j << " at " << map[j];
          ++samples;
          equal += difference == 0 ? 1 : 0;
        }
      }
    }
    const double share = static_cast<double>(equal) / static_cast<double>(samples);
    RecordProperty("correctly_rounded_percent", std::to_string(100 * share));
    EXPECT_GE(share, 0.9999) << equal << " of " << samples << " samples";
  });
}

}  // namespace
}  // namespace swathmend::detail
