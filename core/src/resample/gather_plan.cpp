/*
 * Prepares the gathered kernel's plan: integer weights that floor like the float fractions, and an
 * output row cut into blocks of shuffle indices. BuildGatherPlan first rejects sizes the plan
 * can't hold, then has one weight form chosen for the whole row, and last cuts the blocks, which
 * copy each column's weight into their lanes. The plan's vectors run in parallel, so every block
 * must append the same number of lanes, used or not.
 */
#include "resample/gather_plan.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

namespace swathmend::detail {
namespace {

constexpr int kNarrowBits = 15;
constexpr int kWideBits = 30;

// Every column's weight on the 2^-15 grid as one 16-bit value, or nothing
// when one of them has no exact narrow weight.
std::optional<std::vector<std::int16_t>> NarrowWeights(std::span<const float> fractions) {
  std::vector<std::int16_t> weights;
  weights.reserve(fractions.size());
  for (const float fraction : fractions) {
    const std::optional<std::int64_t> weight = GridWeight(fraction, kNarrowBits);
    // A fraction of 1 would give 32768, one above the 16-bit limit. A single column that fails
    // sends the whole row to the wide form, as a plan has only one form.
    if (!weight || *weight < std::numeric_limits<std::int16_t>::min() ||
        *weight > std::numeric_limits<std::int16_t>::max()) {
      return std::nullopt;
    }
    weights.push_back(static_cast<std::int16_t>(*weight));
  }
  return weights;
}

// Cuts the output row into blocks (see GatherPlan) and lays out each
// block's shuffle indices and weights. `plan` has its sizes set.
void CutIntoBlocks(const ColumnTables& tables, const ColumnWeights& weights, GatherPlan& plan) {
  const std::size_t bytes_per_pixel = plan.bytes_per_pixel;
  const std::size_t source_bytes = plan.source_bytes;
  const std::size_t output_bytes = plan.output_bytes;
  // Source byte of output byte `o`'s left neighbour: K * bytes_per_pixel + channel.
  const auto left_byte = [&](std::size_t o) {
    return bytes_per_pixel * static_cast<std::size_t>(tables.index[o / bytes_per_pixel]) +
           o % bytes_per_pixel;
  };
  // The right neighbour lies bytes_per_pixel further on and must stay in
  // the row, as must both windows.
  const std::size_t last_window = source_bytes - kBlockLanes - bytes_per_pixel;
  for (std::size_t first = 0; first < output_bytes;) {
    std::size_t lowest = left_byte(first);
    std::size_t highest = lowest;
    std::size_t count = 1;
    for (; count < kBlockLanes && first + count < output_bytes; ++count) {
      const std::size_t next = left_byte(first + count);
      // Lowest and highest are both tracked because a map may run backwards. With 3 bytes per
      // pixel and K = 0, 2, 4, 6 the left bytes are 0, 1, 2, 6, 7, 8, 12, 13, 14, 18; 18 is too
      // far from 0, so the block ends with 9 bytes.
      if (std::max(highest, next) - std::min(lowest, next) >= kBlockLanes) {
        break;
      }
      lowest = std::min(lowest, next);
      highest = std::max(highest, next);
    }
    if (highest + bytes_per_pixel >= source_bytes) {
      throw std::invalid_argument("column tables reach beyond a source row of " +
                                  std::to_string(source_bytes) + " bytes");
    }
    // Moving the window back near the row's end keeps the indices within 0..15, thanks to the
    // check above. For 30 source bytes at 3 per pixel last_window is 11, and the highest left byte
    // allowed, 26, gets index 15.
    const std::size_t window = std::min(lowest, last_window);
    plan.window.push_back(static_cast<std::uint32_t>(window));
    plan.output.push_back(static_cast<std::uint32_t>(first));
    plan.count.push_back(static_cast<std::uint8_t>(count));
    // Runs over all 16 lanes even in a short block, so that block b's shuffle indices start at 16
    // * b and its weights at 8 * b in each vector.
    for (std::size_t lane = 0; lane < kBlockLanes; ++lane) {
      const bool used = lane < count;
      const std::size_t column = used ? (first + lane) / bytes_per_pixel : 0;
      const auto shuffle =
          used ? static_cast<std::uint8_t>(left_byte(first + lane) - window) : kZeroLane;
      std::vector<std::uint8_t>& lanes = lane % 2 == 0 ? plan.even_lanes : plan.odd_lanes;
      lanes.push_back(shuffle);
      lanes.push_back(kZeroLane);
      (lane % 2 == 0 ? plan.even_high : plan.odd_high)
          .push_back(used ? weights.high[column] : std::int16_t{0});
      (lane % 2 == 0 ? plan.even_low : plan.odd_low)
          .push_back(used ? weights.low[column] : std::int16_t{0});
    }
    // Tests the full 16 bytes, not `count`, since the store writes them all. `first` only grows,
    // so the blocks counted are the leading ones.
    if (first + kBlockLanes <= output_bytes) {
      ++plan.whole_blocks;
    }
    first += count;
  }
}

}  // namespace

std::optional<std::int64_t> GridWeight(float fraction, int bits) {
  const double scaled = std::ldexp(static_cast<double>(fraction), bits);  // exact
  const double below = std::floor(scaled);
  if (below == scaled) {
    return static_cast<std::int64_t>(scaled);
  }
  // Beyond 2^-40, F * d is below 1 in magnitude.
  const auto [mantissa, shift] = Decompose(fraction, 40);
  // For F the float nearest 1/3 and 15 bits, `scaled` is about 10922.67. Candidate 10922 fails at
  // d = 3, where it floors to 0 and F to 1; 10923 passes for every d.
  for (const double candidate : {below, below + 1}) {
    const auto weight = static_cast<std::int64_t>(candidate);
    bool same = true;
    for (std::int64_t d = -255; d <= 255; ++d) {
      // The right shift floors negative products too, which a division would not. The limit of 40
      // given to Decompose also keeps the shift count below the 64 bits of the type.
      same = same && ((weight * d) >> bits) == ((mantissa * d) >> shift);
    }
    if (same) {
      return weight;
    }
  }
  return std::nullopt;
}

ColumnWeights ChooseWeights(std::span<const float> fractions, WeightChoice choice) {
  ColumnWeights weights;
  weights.negative =
      std::any_of(fractions.begin(), fractions.end(), [](float fraction) { return fraction < 0; });
  // Filled in the narrow form as well, because CutIntoBlocks reads `low` for every used lane
  // whatever the form.
  weights.low.assign(fractions.size(), 0);
  if (choice == WeightChoice::kNarrowWhenExact) {
    std::optional<std::vector<std::int16_t>> narrow = NarrowWeights(fractions);
    if (narrow) {
      weights.form = WeightForm::kNarrow;
      weights.high = std::move(*narrow);
      return weights;
    }
  }
  weights.form = WeightForm::kWide;
  weights.high.reserve(fractions.size());
  for (std::size_t j = 0; j < fractions.size(); ++j) {
    const std::optional<std::int64_t> weight = GridWeight(fractions[j], kWideBits);
    if (!weight) {
      throw std::logic_error("no exact 30-bit weight for a column fraction");  // see GridWeight
    }
    // The float nearest 1/3 has weight 357913952, split into high 10922 and low 21856. A weight of
    // -1 becomes high -1 and low 32767, so the sign lives in `high` alone.
    weights.high.push_back(static_cast<std::int16_t>(*weight >> kNarrowBits));  // floor
    weights.low[j] = static_cast<std::int16_t>(*weight & ((std::int64_t{1} << kNarrowBits) - 1));
  }
  return weights;
}

std::optional<GatherPlan> BuildGatherPlan(const ColumnTables& tables, std::size_t bytes_per_pixel,
                                          std::size_t source_bytes, WeightChoice choice) {
  // The kernel reads pairs of bytes as little-endian 16-bit lanes.
  if constexpr (std::endian::native != std::endian::little) {
    return std::nullopt;
  }
  const std::size_t output_bytes = tables.index.size() * bytes_per_pixel;
  constexpr std::size_t kOffsetLimit = std::numeric_limits<std::uint32_t>::max();
  // The lower bound also keeps last_window in CutIntoBlocks from wrapping below zero, as its
  // subtraction is unsigned.
  if (source_bytes < kBlockLanes + bytes_per_pixel || source_bytes > kOffsetLimit ||
      output_bytes > kOffsetLimit) {
    return std::nullopt;
  }
  const ColumnWeights weights = ChooseWeights(tables.fraction, choice);
  GatherPlan plan;
  plan.bytes_per_pixel = bytes_per_pixel;
  plan.source_bytes = source_bytes;
  plan.output_bytes = output_bytes;
  plan.form = weights.form;
  // For F in 0..1 the value a + floor(F * d) stays between a and b, so only a negative weight can
  // push it below 0 or above 255.
  plan.clamp = weights.negative;
  CutIntoBlocks(tables, weights, plan);
  return plan;
}

}  // namespace swathmend::detail
