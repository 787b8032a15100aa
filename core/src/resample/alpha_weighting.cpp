#include "resample/alpha_weighting.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace swathmend::detail {
namespace {

template <typename Sample>
std::int64_t Load(const std::byte* row, std::size_t sample) noexcept {
  Sample value = 0;
  std::memcpy(&value, row + sizeof(Sample) * sample, sizeof value);
  return value;
}

template <typename Sample>
void Store(std::byte* row, std::size_t sample, std::int64_t value) noexcept {
  const auto narrow = static_cast<Sample>(value);
  std::memcpy(row + sizeof(Sample) * sample, &narrow, sizeof narrow);
}

template <typename Sample>
void WeightRow(std::span<const std::byte> source, std::span<std::byte> destination,
               std::span<const std::int32_t> left, std::span<const ExactWeight> weights,
               std::size_t channels) noexcept {
  const std::size_t alpha = channels - 1;
  const std::int64_t top = (std::int64_t{1} << (8 * sizeof(Sample))) - 1;
  // Most rows have one alpha throughout (every row of an opaque image): a
  // scan of the source row is cheaper than a look at every output column.
  const std::size_t pixels = source.size() / (channels * sizeof(Sample));
  if (pixels == 0) return;
  const std::int64_t first = Load<Sample>(source.data(), alpha);
  bool uniform = true;
  for (std::size_t x = 1; x < pixels; ++x) {
    uniform &= Load<Sample>(source.data(), channels * x + alpha) == first;
  }
  if (uniform) return;
  for (std::size_t j = 0; j < left.size(); ++j) {
    const std::size_t a = channels * static_cast<std::size_t>(left[j]);
    const std::size_t b = a + channels;
    const std::int64_t a0 = Load<Sample>(source.data(), a + alpha);
    const std::int64_t a1 = Load<Sample>(source.data(), b + alpha);
    if (a0 == a1) continue;  // the plain interpolation is the weighted one
    for (std::size_t c = 0; c < alpha; ++c) {
      const std::optional<std::int64_t> value =
          AlphaWeightedSample(Load<Sample>(source.data(), a + c),
                              Load<Sample>(source.data(), b + c), a0, a1, weights[j], top);
      if (value) Store<Sample>(destination.data(), channels * j + c, *value);
    }
  }
}

}  // namespace

std::optional<std::int64_t> AlphaWeightedSample(std::int64_t c0, std::int64_t c1, std::int64_t a0,
                                                std::int64_t a1, ExactWeight weight,
                                                std::int64_t top) noexcept {
  if (a0 == a1) return std::nullopt;
  // With F = m / 2^s, numerator and denominator times 2^s are
  //   N = (2^s - m) c0 a0 + m c1 a1,  D = 2^s a0 + m (a1 - a0),
  // and N - c0 D = m a1 (c1 - c0) =: X, so the value is c0 + floor(X / D).
  // |m| < 2^24 and a1 (c1 - c0) < 2^32 keep X below 2^56.
  const std::int64_t m = weight.mantissa;
  const std::int64_t x = m * a1 * (c1 - c0);
  std::int64_t quotient = 0;
  if (a0 != 0 &&
      weight.shift + static_cast<int>(std::bit_width(static_cast<std::uint64_t>(a0))) > 61) {
    // D is at least 2^61 - 2^56, beyond |X|: the quotient lies in (-1, 1).
    quotient = x < 0 ? -1 : 0;
  } else {
    const std::int64_t d = (a0 << weight.shift) + m * (a1 - a0);
    if (d <= 0) return std::nullopt;
    quotient = x / d;
    if (x % d != 0 && x < 0) --quotient;  // floor, not truncation
  }
  return std::clamp<std::int64_t>(c0 + quotient, 0, top);
}

void WeightColoursByAlpha(std::span<const std::byte> source, std::span<std::byte> destination,
                          std::span<const std::int32_t> left, std::span<const ExactWeight> weights,
                          std::size_t channels, std::size_t sample_bytes) noexcept {
  if (sample_bytes == 1) {
    WeightRow<std::uint8_t>(source, destination, left, weights, channels);
  } else {
    WeightRow<std::uint16_t>(source, destination, left, weights, channels);
  }
}

}  // namespace swathmend::detail
