// The 16-bit sample kernel against the exact value: every pair of a grid of
// sample values that holds the extremes, with every weight of the built-in
// maps and boundary weights, on every vector instruction set it was built
// for that this processor runs; the plain kernel against the same values.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "resample/gather_plan.h"
#include "resample/reference_interpolation.h"
#include "resample/resample_kernel.h"
#include "resample/resample_layouts.h"
#include "resample/resample_samples16.h"
#include "resample/sweep_support.h"
#include "swathmend/geometry.h"

namespace swathmend::detail {
namespace {

using testing_support::DistinctFractions;
using testing_support::IsFallbackTarget;
using testing_support::kBuiltInSample;
using testing_support::SampleOf;

using testing_support::InterpolateExact16;

// The sample values swept: both ends of the range and the middle with their
// neighbours, and a grid of every 521st value. 139 values, an odd count, so
// that rows end with a part-filled vector.
std::vector<std::uint16_t> SweptValues() {
  std::vector<std::uint16_t> values = {0,     1,     2,     3,     255,   256,   32766,
                                       32767, 32768, 32769, 65532, 65533, 65534, 65535};
  for (int v = 521; v < 65535; v += 521) {
    values.push_back(static_cast<std::uint16_t>(v));
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Every ordered pair of n symbols once as neighbours in a cycle of n * n
// (the Lyndon words of length 1 and 2 in order: a de Bruijn sequence).
std::vector<std::size_t> AllPairsCycle(std::size_t n) {
  std::vector<std::size_t> cycle;
  for (std::size_t x = 0; x < n; ++x) {
    cycle.push_back(x);
    for (std::size_t y = x + 1; y < n; ++y) {
      cycle.push_back(x);
      cycle.push_back(y);
    }
  }
  return cycle;
}

// One source row in which output column j interpolates pixels j and j + 1,
// so that each channel meets every pair of swept values once; channel c
// runs through the cycle from a further c * n * n / 3 on. Each weight is
// swept by setting it on every column of the plan.
class Samples16Sweep {
 public:
  explicit Samples16Sweep(std::size_t channels) : channels_(channels) {
    const std::vector<std::uint16_t> values = SweptValues();
    const std::vector<std::size_t> cycle = AllPairsCycle(values.size());
    columns_ = cycle.size();
    source_.resize(2 * channels * (columns_ + 1));
    for (std::size_t x = 0; x <= columns_; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        const std::uint16_t value = values[cycle[(x + c * columns_ / 3) % columns_]];
        std::memcpy(source_.data() + 2 * (channels * x + c), &value, sizeof value);
      }
    }
    for (std::size_t j = 0; j < columns_; ++j) {
      tables_.index.push_back(static_cast<std::int32_t>(j));
      tables_.fraction.push_back(0.0F);
      tables_.weight.push_back(0);
    }
    plan_ = BuildSamples16Plan(tables_, channels, source_.size());
  }

  bool HasPlan() const { return plan_.has_value(); }

  // The first sample where the plain or the vector kernel on one of
  // `targets` differs from the exact value with weight `fraction`, or "".
  // The vector kernel runs in the form the weight needs and, with
  // Forms::kBoth, also in the form with three parts.
  enum class Forms : std::uint8_t { kNeeded, kBoth };
  std::string Check(float fraction, std::span<const std::int64_t> targets, Forms forms) {
    const std::size_t samples = columns_ * channels_;
    expected_.resize(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      expected_[i] = InterpolateExact16(Sample(i), Sample(i + channels_), fraction);
    }
    const ExactWeight exact = ExactWeightOf(fraction);
    for (std::size_t i = 0; i < samples; ++i) {
      const auto plain = static_cast<std::uint16_t>(
          InterpolateSample(Sample(i), Sample(i + channels_), exact, 0xFFFF));
      if (plain != expected_[i]) {
        return Describe("plain", fraction, i, plain);
      }
    }
    const SplitWeight weight = SplitWeightOf(fraction);
    std::fill_n(plan_->high.begin(), samples, weight.high);
    std::fill_n(plan_->middle.begin(), samples, weight.middle);
    std::fill_n(plan_->low.begin(), samples, weight.low);
    const bool needs_fine = weight.middle != 0 || weight.low != 0;
    std::vector<std::uint16_t> row(samples);
    for (const std::int64_t target : targets) {
      for (const bool fine : {needs_fine, true}) {
        if (fine && !needs_fine && forms == Forms::kNeeded) {
          break;
        }
        plan_->fine = fine;
        hwy::SetSupportedTargetsForTest(target);
        const Samples16RowFunction row_function = SelectSamples16Row(*plan_);
        hwy::SetSupportedTargetsForTest(0);
        const std::string name = std::string(hwy::TargetName(target)) + (fine ? ", fine" : "");
        if (IsFallbackTarget(target) != (row_function == nullptr)) {
          return name + ": kernel " + (row_function == nullptr ? "missing" : "built on a fallback");
        }
        if (row_function == nullptr) {
          continue;
        }
        row_function(source_.data(), reinterpret_cast<std::uint8_t*>(row.data()), *plan_);
        const auto mismatch = std::mismatch(row.begin(), row.end(), expected_.begin());
        if (mismatch.first != row.end()) {
          return Describe(name, fraction, static_cast<std::size_t>(mismatch.first - row.begin()),
                          *mismatch.first);
        }
      }
    }
    return "";
  }

 private:
  std::uint16_t Sample(std::size_t i) const {
    std::uint16_t value = 0;
    std::memcpy(&value, source_.data() + 2 * i, sizeof value);
    return value;
  }

  std::string Describe(const std::string& kernel, float fraction, std::size_t i,
                       std::uint16_t got) const {
    std::ostringstream message;
    message.precision(std::numeric_limits<float>::max_digits10);
    message << kernel << ", " << channels_ << " channels: F = " << fraction << ", a = " << Sample(i)
            << ", b = " << Sample(i + channels_) << ": " << got << " instead of " << expected_[i];
    return message.str();
  }

  std::size_t channels_;
  std::size_t columns_ = 0;
  std::vector<std::uint8_t> source_;
  ColumnTables tables_;
  std::optional<Samples16Plan> plan_;
  std::vector<std::uint16_t> expected_;
};

// Weights no built-in map gives, down to the smallest float, of both signs:
// each part of the split weight alone, the last fractional bit each form
// holds exactly, and those that only keep their sign.
std::vector<float> BoundaryFractions() {
  const float tiny = std::numeric_limits<float>::denorm_min();
  std::vector<float> fractions = {
      0.0F,
      -0.0F,
      0.5F,
      0.1F,
      0.7F,
      1.0F / 3.0F,
      std::nextafter(1.0F, 0.0F),    // 24 fractional bits, high part 2^15 - 1
      std::nextafter(-1.0F, 0.0F),   // high part -2^15
      0.5F + std::ldexp(1.0F, -15),  // one product exact
      0.5F + std::ldexp(1.0F, -16),  // the middle part
      std::ldexp(1.0F, -15),
      std::ldexp(1.0F, -16),
      std::ldexp(1.0F, -17),  // F * 65535 just below 1/2
      std::ldexp(1.0F, -24),
      std::ldexp(1.0F, -30),
      std::ldexp(1.0F, -31),                        // the low part alone
      std::nextafter(std::ldexp(1.0F, -8), 1.0F),   // 31 fractional bits
      std::nextafter(std::ldexp(1.0F, -21), 1.0F),  // 44
      std::nextafter(std::ldexp(1.0F, -22), 1.0F),  // 45: the last exact one
      std::nextafter(std::ldexp(1.0F, -23), 1.0F),  // 46: only its sign kept
      std::ldexp(1.0F, -45),
      std::ldexp(1.0F, -46),
      std::ldexp(1.0F, -60),
      std::numeric_limits<float>::min(),
      tiny,
  };
  for (const float fraction : std::vector<float>(fractions)) {
    fractions.push_back(-fraction);
  }
  fractions.push_back(-0.00048828125F);
  return fractions;
}

// Some 9,500 weights of the built-in maps (a sample of them under the
// sanitizers, see kBuiltInSample) and 50 boundary ones, 19,321 pairs each.
// The kernels of one and of several channels differ only in where b is
// loaded from: the second sweeps the boundary weights and every 16th of the
// maps' weights the first sweeps, and the three-part form runs on the
// weights that need only one product there.
TEST(Samples16Kernel, MatchesExactValueForEveryWeightAndSweptPair) {
  const std::vector<float> built_in = DistinctFractions({2048, 2047, 2708, 5416, 100, 12000});
  // Left of column 0 (the 12000-pixel map reaches there) the tables give
  // weight 0; the boundary weights hold the negative ones.
  ASSERT_GE(built_in.front(), 0.0F);
  const std::vector<float> boundary = BoundaryFractions();
  const std::vector<std::int64_t> targets = KernelTargets();
#if HWY_ARCH_X86_64
  // Every x86-64 processor of the last fifteen years has SSSE3 at least.
  ASSERT_TRUE(std::any_of(targets.begin(), targets.end(),
                          [](std::int64_t target) { return !IsFallbackTarget(target); }));
#endif
  using Forms = Samples16Sweep::Forms;
  Samples16Sweep grey(1);
  ASSERT_TRUE(grey.HasPlan());
  const std::vector<float> swept = SampleOf(built_in, kBuiltInSample);
  for (const float fraction : swept) {
    ASSERT_EQ(grey.Check(fraction, targets, Forms::kNeeded), "");
  }
  Samples16Sweep rgb(3);
  ASSERT_TRUE(rgb.HasPlan());
  for (const float fraction : boundary) {
    ASSERT_EQ(grey.Check(fraction, targets, Forms::kBoth), "");
    ASSERT_EQ(rgb.Check(fraction, targets, Forms::kBoth), "");
  }
  for (std::size_t k = 0; k < swept.size(); k += 16) {
    ASSERT_EQ(rgb.Check(swept[k], targets, Forms::kBoth), "");
  }
}

// The split weight is F * 2^45 wherever F has at most 45 fractional bits,
// and keeps only the sign of a finer F.
TEST(Samples16Kernel, SplitsWeightsExactly) {
  const auto whole = [](SplitWeight w) {
    return std::int64_t{w.high} * (std::int64_t{1} << 30) + std::int64_t{w.middle} * (1 << 15) +
           w.low;
  };
  EXPECT_EQ(whole(SplitWeightOf(0.5F)), std::int64_t{1} << 44);
  EXPECT_EQ(whole(SplitWeightOf(-0.5F)), -(std::int64_t{1} << 44));
  EXPECT_EQ(whole(SplitWeightOf(std::ldexp(1.0F, -45))), 1);
  EXPECT_EQ(whole(SplitWeightOf(std::nextafter(std::ldexp(1.0F, -22), 1.0F))), (1 << 23) + 1);
  EXPECT_EQ(whole(SplitWeightOf(std::ldexp(1.0F, -60))), 1);
  EXPECT_EQ(whole(SplitWeightOf(-std::numeric_limits<float>::denorm_min())), -1);
  EXPECT_EQ(whole(SplitWeightOf(0.0F)), 0);
  const SplitWeight below_one = SplitWeightOf(std::nextafter(-1.0F, 0.0F));
  EXPECT_EQ(below_one.high, -32768);
  EXPECT_EQ(below_one.middle, 64);  // -2^45 + 2^21
  EXPECT_EQ(below_one.low, 0);
}

}  // namespace
}  // namespace swathmend::detail
