// The row kernels against the formula they replace, over every pair of
// source bytes: the fixed-point form, and the gathered vector kernel on
// every vector instruction set it was built for that this processor runs.
#include "resample/resample_kernel.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "resample/gather_plan.h"
#include "resample/reference_interpolation.h"
#include "resample/sweep_support.h"
#include "swathmend/geometry.h"

namespace swathmend::detail {
namespace {

using testing_support::DistinctFractions;
using testing_support::IsFallbackTarget;
using testing_support::kBuiltInSample;
using testing_support::SampleOf;
using testing_support::WeightSample;

using testing_support::FloorProduct;
using testing_support::InterpolateExact;
using testing_support::InterpolatePlain;
using testing_support::PlainFormIsExact;

// Every ordered pair of byte values exactly once as neighbours in a cycle
// of 65,536 values (a de Bruijn sequence: the Lyndon words of length 1 and 2
// in lexicographic order, one after the other).
std::vector<std::uint8_t> AllBytePairs() {
  std::vector<std::uint8_t> cycle;
  for (int x = 0; x < 256; ++x) {
    cycle.push_back(static_cast<std::uint8_t>(x));
    for (int y = x + 1; y < 256; ++y) {
      cycle.push_back(static_cast<std::uint8_t>(x));
      cycle.push_back(static_cast<std::uint8_t>(y));
    }
  }
  return cycle;
}

TEST(AllBytePairs, HoldsEveryPairOnce) {
  const std::vector<std::uint8_t> cycle = AllBytePairs();
  ASSERT_EQ(cycle.size(), 65536U);
  std::vector<int> seen(65536, 0);
  for (std::size_t i = 0; i < cycle.size(); ++i) {
    ++seen[cycle[i] * 256U + cycle[(i + 1) % cycle.size()]];
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 65536);
}

// Rows in which every byte pair meets every one of m weights: output column
// j has index j and the weight fractions[j % m]; row r holds the pair cycle
// moved on by r pixels (channel c by a further 21,845 c), so column j of row
// r interpolates pair j + r, and over m rows each pair meets each weight
// once. The kernels run over these rows and are compared byte by byte with
// the exact value's truncation (the plain form wherever it is exact).
class PairSweep {
 public:
  PairSweep(std::span<const float> fractions, std::size_t bytes_per_pixel)
      : fractions_(fractions.begin(), fractions.end()), bytes_per_pixel_(bytes_per_pixel) {
    std::vector<std::uint8_t> cycle = AllBytePairs();
    const std::size_t columns = cycle.size();
    cycle.insert(cycle.end(), cycle.begin(), cycle.end());  // twice round: no wrapping below
    const std::size_t weights = fractions_.size();
    std::vector<bool> plain_is_exact;
    for (const float fraction : fractions_) {
      plain_is_exact.push_back(PlainFormIsExact(fraction));
    }
    for (std::size_t j = 0; j < columns; ++j) {
      const float fraction = fractions_[j % weights];
      tables_.index.push_back(static_cast<std::int32_t>(j));
      tables_.fraction.push_back(fraction);
      tables_.weight.push_back(WeightFromFraction(fraction));
    }
    const std::size_t rows = weights;
    const std::size_t source_pixels = columns + 1;
    source_.resize(rows * source_pixels * bytes_per_pixel_);
    expected_.resize(rows * columns * bytes_per_pixel_);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < bytes_per_pixel_; ++c) {
        const std::uint8_t* pairs = cycle.data() + r + 21845 * c;
        for (std::size_t x = 0; x < source_pixels; ++x) {
          source_[(r * source_pixels + x) * bytes_per_pixel_ + c] = std::byte{pairs[x]};
        }
        for (std::size_t j = 0; j < columns; ++j) {
          const std::size_t k = j % weights;
          const std::uint8_t value = plain_is_exact[k]
                                         ? InterpolatePlain(pairs[j], pairs[j + 1], fractions_[k])
                                         : InterpolateExact(pairs[j], pairs[j + 1], fractions_[k]);
          expected_[(r * columns + j) * bytes_per_pixel_ + c] = std::byte{value};
        }
      }
    }
  }

  // The first byte where the fixed-point form the plain row kernels use
  // differs, or "".
  std::string CheckFixedPoint() const {
    return Check("fixed point", [this](std::span<const std::byte> from, std::span<std::byte> to) {
      for (std::size_t j = 0; j < tables_.index.size(); ++j) {
        const std::size_t left = static_cast<std::size_t>(tables_.index[j]) * bytes_per_pixel_;
        for (std::size_t c = 0; c < bytes_per_pixel_; ++c) {
          to[j * bytes_per_pixel_ + c] = std::byte{InterpolateFixed(
              std::to_integer<std::uint8_t>(from[left + c]),
              std::to_integer<std::uint8_t>(from[left + bytes_per_pixel_ + c]), tables_.weight[j])};
        }
      }
    });
  }

  // The same for the gathered kernel on each of `targets`, with the plan
  // `choice` gives; `form` receives the weight form the plan chose.
  std::string CheckGathered(std::span<const std::int64_t> targets, WeightChoice choice,
                            WeightForm& form) const {
    const std::optional<GatherPlan> plan =
        BuildGatherPlan(tables_, bytes_per_pixel_, SourceRowBytes(), choice);
    if (!plan) {
      return "no gather plan";
    }
    form = plan->form;
    std::string mismatch;
    for (const std::int64_t target : targets) {
      hwy::SetSupportedTargetsForTest(target);
      const GatheredRowFunction row_function = SelectGatheredRow(*plan);
      hwy::SetSupportedTargetsForTest(0);
      if (IsFallbackTarget(target)) {
        if (row_function != nullptr) {
          return std::string("a gathered kernel on ") + hwy::TargetName(target);
        }
        continue;
      }
      if (row_function == nullptr) {
        return std::string("no gathered kernel on ") + hwy::TargetName(target);
      }
      mismatch =
          Check(std::string(hwy::TargetName(target)) +
                    (form == WeightForm::kNarrow ? ", narrow" : ", wide"),
                [&plan, row_function](std::span<const std::byte> from, std::span<std::byte> to) {
                  row_function(reinterpret_cast<const std::uint8_t*>(from.data()),
                               reinterpret_cast<std::uint8_t*>(to.data()), *plan);
                });
      if (!mismatch.empty()) {
        break;
      }
    }
    return mismatch;
  }

 private:
  std::size_t SourceRowBytes() const { return (tables_.index.size() + 1) * bytes_per_pixel_; }

  template <typename Kernel>
  std::string Check(const std::string& kernel_name, const Kernel& kernel) const {
    const std::size_t output_row = tables_.index.size() * bytes_per_pixel_;
    std::vector<std::byte> row(output_row);
    for (std::size_t r = 0; r < fractions_.size(); ++r) {
      const std::span<const std::byte> from =
          std::span<const std::byte>(source_).subspan(r * SourceRowBytes(), SourceRowBytes());
      kernel(from, std::span<std::byte>(row));
      const auto mismatch = std::mismatch(
          row.begin(), row.end(), expected_.begin() + static_cast<std::ptrdiff_t>(r * output_row));
      if (mismatch.first != row.end()) {
        const auto at = static_cast<std::size_t>(mismatch.first - row.begin());
        const std::size_t j = at / bytes_per_pixel_;
        const std::size_t c = at % bytes_per_pixel_;
        const auto byte_at = [&](std::size_t pixel) {
          return std::to_integer<int>(from[pixel * bytes_per_pixel_ + c]);
        };
        std::ostringstream message;
        message.precision(std::numeric_limits<float>::max_digits10);
        message << kernel_name << ": F = " << tables_.fraction[j] << ", a = " << byte_at(j)
                << ", b = " << byte_at(j + 1) << ", " << bytes_per_pixel_ * 8
                << "-bit: " << std::to_integer<int>(*mismatch.first) << " instead of "
                << std::to_integer<int>(*mismatch.second);
        return message.str();
      }
    }
    return "";
  }

  std::vector<float> fractions_;
  std::size_t bytes_per_pixel_;
  ColumnTables tables_;
  std::vector<std::byte> source_;
  std::vector<std::byte> expected_;
};

constexpr std::size_t kSweepWeights = 64;

// Runs every kernel over every byte pair and weight (or the weights `sample`
// keeps), kSweepWeights weights at a time. Weights with an exact narrow form
// are swept apart from the others, so that both forms are tried on each of
// them. Returns the number of sweeps in each weight form.
std::vector<int> ExpectEveryKernelExact(std::vector<float> all_fractions,
                                        std::size_t bytes_per_pixel,
                                        WeightSample sample = WeightSample::kAll) {
  std::sort(all_fractions.begin(), all_fractions.end());
  const auto all_narrow_end =
      std::stable_partition(all_fractions.begin(), all_fractions.end(), [](float f) {
        const std::optional<std::int64_t> weight = GridWeight(f, 15);
        return weight && *weight >= std::numeric_limits<std::int16_t>::min() &&
               *weight <= std::numeric_limits<std::int16_t>::max();
      });
  const auto narrow_count = static_cast<std::size_t>(all_narrow_end - all_fractions.begin());
  const std::span<const float> all(all_fractions);
  std::vector<float> fractions = SampleOf(all.first(narrow_count), sample);
  const auto narrow_size = static_cast<std::ptrdiff_t>(fractions.size());
  const std::vector<float> wide = SampleOf(all.subspan(narrow_count), sample);
  fractions.insert(fractions.end(), wide.begin(), wide.end());
  const auto narrow_end = fractions.begin() + narrow_size;
  const std::vector<std::int64_t> targets = KernelTargets();
  std::vector<int> sweeps(2, 0);
  const auto sweep_range = [&](auto begin, auto end) {
    for (auto chunk = begin; chunk < end;) {
      const auto chunk_end = end - chunk > static_cast<std::ptrdiff_t>(kSweepWeights)
                                 ? chunk + static_cast<std::ptrdiff_t>(kSweepWeights)
                                 : end;
      const PairSweep sweep(
          std::span<const float>(&*chunk, static_cast<std::size_t>(chunk_end - chunk)),
          bytes_per_pixel);
      EXPECT_EQ(sweep.CheckFixedPoint(), "");
      for (const WeightChoice choice : {WeightChoice::kNarrowWhenExact, WeightChoice::kWideOnly}) {
        WeightForm form = WeightForm::kWide;
        EXPECT_EQ(sweep.CheckGathered(targets, choice, form), "");
        ++sweeps[static_cast<std::size_t>(form)];
      }
      chunk = chunk_end;
    }
  };
  sweep_range(fractions.begin(), narrow_end);
  sweep_range(narrow_end, fractions.end());
  return sweeps;
}

// About 9,500 weights times 65,536 byte pairs, for each kernel (a sample of
// the weights under the sanitizers, see kBuiltInSample).
TEST(Interpolate, EveryKernelMatchesPlainFormForEveryWeightOfTheBuiltInMaps) {
  const std::vector<float> fractions = DistinctFractions({2048, 2047, 2708, 5416, 100, 12000});
  // Left of column 0 (the 12000-pixel map reaches there) the tables give
  // the edge sample with weight 0, so no weight is negative; the boundary
  // weights below try negative ones.
  EXPECT_GE(fractions.front(), 0.0F);
  for (const float fraction : fractions) {
    // The plain form is the exact value for this weight, so it is the
    // reference, wherever long double is only double too.
    ASSERT_TRUE(PlainFormIsExact(fraction)) << fraction;
  }
  const std::vector<int> sweeps = ExpectEveryKernelExact(fractions, 1, kBuiltInSample);
  // Both weight forms ran; the 100-pixel map has weights only the wide one holds.
  EXPECT_GT(sweeps[static_cast<std::size_t>(WeightForm::kNarrow)], 0);
  EXPECT_GT(sweeps[static_cast<std::size_t>(WeightForm::kWide)], 0);
#if HWY_ARCH_X86_64
  // Every x86-64 processor of the last fifteen years has SSSE3 at least, so
  // the gathered kernel ran on some vector target.
  const std::vector<std::int64_t> targets = KernelTargets();
  EXPECT_TRUE(std::any_of(targets.begin(), targets.end(),
                          [](std::int64_t target) { return !IsFallbackTarget(target); }));
#endif
}

// Weights no map of the built-in sets produces, down to the smallest float:
// every kernel must still give the exact value's truncation.
TEST(Interpolate, EveryKernelMatchesExactValueForBoundaryWeights) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::vector<float> weights = {
      0.0F,
      -0.0F,
      0.5F,
      0.1F,
      0.7F,
      std::nextafter(1.0F, 0.0F),
      0.5F + std::ldexp(1.0F, -15),  // 15 fractional bits: the narrow form's last
      0.5F + std::ldexp(1.0F, -16),  // 16: only the wide form holds it
      std::ldexp(1.0F, -15),
      std::ldexp(1.0F, -16),
      std::ldexp(1.0F, -24),
      std::ldexp(1.0F, -8),
      std::nextafter(std::ldexp(1.0F, -8), 1.0F),   // 31: between grid weights of the wide form
      std::nextafter(std::ldexp(1.0F, -7), 0.0F),   // 31
      std::ldexp(1.37F, -8),                        // 31
      std::nextafter(std::ldexp(1.0F, -8), 0.0F),   // 32 fractional bits
      std::nextafter(std::ldexp(1.0F, -9), 1.0F),   // 32 fractional bits
      std::nextafter(std::ldexp(1.0F, -10), 1.0F),  // 33: the weight is truncated
      std::ldexp(1.0F, -32),
      std::ldexp(1.0F, -33),
      std::ldexp(1.0F, -40),
      std::ldexp(1.0F, -60),  // too fine for the plain form in 80 bits
      std::numeric_limits<float>::min(),
      tiny,
      -0.25F,
      -0.75F,
      -0.00048828125F,
      std::nextafter(-1.0F, 0.0F),
      -0.5F - std::ldexp(1.0F, -16),
      -std::ldexp(1.0F, -24),
      -std::nextafter(std::ldexp(1.0F, -8), 1.0F),
      -std::ldexp(1.37F, -8),
      -std::ldexp(1.0F, -33),
      -std::ldexp(1.0F, -60),
      -tiny,
  };
  int plain_checked = 0;
  for (const float fraction : weights) {
    const std::int64_t weight = WeightFromFraction(fraction);
    const bool plain_is_exact = PlainFormIsExact(fraction);
    plain_checked += plain_is_exact ? 1 : 0;
    for (int a = 0; a < 256; ++a) {
      for (int b = 0; b < 256; ++b) {
        const auto a8 = static_cast<std::uint8_t>(a);
        const auto b8 = static_cast<std::uint8_t>(b);
        const std::uint8_t exact = InterpolateExact(a8, b8, fraction);
        const std::uint8_t fixed = InterpolateFixed(a8, b8, weight);
        if (fixed != exact || (plain_is_exact && InterpolatePlain(a8, b8, fraction) != exact)) {
          FAIL() << "F = " << fraction << ", a = " << a << ", b = " << b << ": exact " << int{exact}
                 << ", fixed point " << int{fixed} << ", plain "
                 << int{InterpolatePlain(a8, b8, fraction)};
        }
      }
    }
  }
  // The exact form is itself checked against the plain one on most of them.
  EXPECT_GE(plain_checked, 18);
  // The vector kernel on every target, in both layouts.
  ExpectEveryKernelExact(weights, 1);
  ExpectEveryKernelExact(weights, 3);
}

// A weight with more fractional bits than the grid gets a neighbour that
// floors every product alike; the coarse 15-bit grid cannot always do that.
TEST(GridWeight, FindsAnEquivalentNeighbourOrNone) {
  EXPECT_EQ(GridWeight(0.5F, 15), std::optional<std::int64_t>(16384));
  EXPECT_EQ(GridWeight(-0.25F, 30), std::optional<std::int64_t>(-(std::int64_t{1} << 28)));
  const float tiny = std::ldexp(1.0F, -40);
  EXPECT_EQ(GridWeight(tiny, 30), std::optional<std::int64_t>(1));  // above 0: F * d < 0 for d < 0
  EXPECT_EQ(GridWeight(-tiny, 30), std::optional<std::int64_t>(-1));  // below 0
  // Just above 17/200, where the floors of F * 200 and F * -200 change, with
  // no multiple of 2^-15 between it and the next such fraction.
  EXPECT_EQ(GridWeight(std::nextafter(0.085F, 1.0F), 15), std::nullopt);
  EXPECT_TRUE(GridWeight(std::nextafter(0.085F, 1.0F), 16));
  for (const float fraction : {std::ldexp(1.37F, -8), std::nextafter(std::ldexp(1.0F, -7), 0.0F),
                               1.0F / 3.0F, std::nextafter(1.0F, 0.0F), -0.7F}) {
    const std::optional<std::int64_t> weight = GridWeight(fraction, 30);
    ASSERT_TRUE(weight) << fraction;
    for (std::int32_t d = -255; d <= 255; ++d) {
      EXPECT_EQ((*weight * d) >> 30, FloorProduct(fraction, d)) << fraction << " " << d;
    }
  }
}

struct InterpolationCase {
  std::uint8_t a;
  std::uint8_t b;
  float fraction;
  std::uint8_t expected;
};

// Values worked out by hand. Negative weights leave 0..255 and are clamped.
TEST(Interpolate, TruncatesExactValueAndClamps) {
  const InterpolationCase cases[] = {
      {0, 100, 0.5F, 50},
      {0, 10, 0.7F, 6},  // 0.7F is 0.69999998..., so 6.9999998
      {0, 10, 0.1F, 1},  // 0.1F is 0.10000000149...
      {200, 255, 0.75F, 241},
      {9, 200, 0.0F, 9},
      {0, 100, -0.25F, 0},                // -25; its low 8 bits would be 231
      {255, 0, -0.25F, 255},              // 318.75; its low 8 bits would be 62
      {100, 0, -0.5F, 150},               // negative weight, value in range
      {5, 0, std::ldexp(1.0F, -100), 4},  // 5 - 5 * 2^-100
      {5, 9, std::ldexp(1.0F, -100), 5},
      {0, 9, -std::ldexp(1.0F, -100), 0},
      {5, 0, std::numeric_limits<float>::denorm_min(), 4},
  };
  for (const InterpolationCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "a = " << int{c.a} << ", b = " << int{c.b} << ", F = " << c.fraction);
    EXPECT_EQ(InterpolateExact(c.a, c.b, c.fraction), c.expected);
    EXPECT_EQ(InterpolateFixed(c.a, c.b, WeightFromFraction(c.fraction)), c.expected);
    if (PlainFormIsExact(c.fraction)) {
      EXPECT_EQ(InterpolatePlain(c.a, c.b, c.fraction), c.expected);
    }
  }
}

}  // namespace
}  // namespace swathmend::detail
