// The gathered vector kernel's plan, prepared once per image from the column
// tables (column_tables.h): its weights and the row cut into blocks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "resample/column_tables.h"

namespace swathmend::detail {

// The gathered kernel's plan. As a is a whole number, trunc(a + F * d) with
// d = b - a is a + floor(F * d) wherever the value is not negative, and a
// negative value clamps to 0 either way: every byte is
// clamp(a + floor(F * d)), so a weight serves exactly when it floors each
// product F * d (d in -255..255) as F does.
// An output row is cut into blocks of up to 16 bytes whose left source bytes
// (a) all lie in one 16-byte window of the source row; the right bytes (b)
// lie in the window one pixel further on. A block's lanes are split by the
// parity of the output byte so that a byte shuffle of each window yields a
// and b already widened to 16 bits. Everything a row needs is prepared here
// once per image; the kernel only loads, shuffles, multiplies and stores.
inline constexpr std::size_t kBlockLanes = 16;
inline constexpr std::size_t kHalfLanes = kBlockLanes / 2;
// Shuffle index that yields a zero byte.
inline constexpr std::uint8_t kZeroLane = 0x80;

// How the weights are held.
//  - kNarrow: one 16-bit weight w on the 2^-15 grid per lane (see
//    GridWeight): F * 2^15 when F has at most 15 fractional bits, as every
//    weight of the built-in maps for rows wider than 1024 pixels has.
//  - kWide: a weight w on the 2^-30 grid that floors every F * d alike, held
//    as w = high * 2^15 + low with 0 <= low < 2^15.
enum class WeightForm : std::uint8_t { kNarrow, kWide };

// Whether BuildGatherPlan may use the narrow form when it is exact (the
// tests also force the wide one).
enum class WeightChoice : std::uint8_t { kNarrowWhenExact, kWideOnly };

// Every column's weight in one form: high (and low, wide form only) per
// column, and whether some weight is negative.
struct ColumnWeights {
  WeightForm form = WeightForm::kNarrow;
  bool negative = false;
  std::vector<std::int16_t> high;
  std::vector<std::int16_t> low;
};

struct GatherPlan {
  std::size_t bytes_per_pixel = 1;
  std::size_t source_bytes = 0;  // bytes of pixel data in a source row
  std::size_t output_bytes = 0;  // bytes of pixel data in an output row
  WeightForm form = WeightForm::kNarrow;
  bool clamp = false;            // some weight is negative, so values can leave 0..255
  std::size_t whole_blocks = 0;  // leading blocks whose 16-byte store stays in the row
  // Per block: source offset of the a window, first output byte, and the
  // number of output bytes it computes (the lanes beyond are zero and the
  // next block overwrites them).
  std::vector<std::uint32_t> window;
  std::vector<std::uint32_t> output;
  std::vector<std::uint8_t> count;
  // kBlockLanes per block: shuffle indices of the even and odd output bytes,
  // each followed by kZeroLane (the high byte of the 16-bit lane).
  std::vector<std::uint8_t> even_lanes;
  std::vector<std::uint8_t> odd_lanes;
  // kHalfLanes per block: the weights of the even and odd output bytes
  // (low only in the wide form).
  std::vector<std::int16_t> even_high;
  std::vector<std::int16_t> odd_high;
  std::vector<std::int16_t> even_low;
  std::vector<std::int16_t> odd_low;
};

// The weight on the 2^-bits grid (as a multiple of 2^-bits) whose product
// with every byte difference d in -255..255 has the same floor as F * d: F
// itself when it has at most `bits` fractional bits, otherwise the grid
// neighbour below or above F that passes that check. Weights with the same
// floors form an open interval around F between two fractions with
// denominators up to 255, at least 1/(255 * 255) > 2^-16 long; for bits >= 16
// one of the two neighbours lies inside it. Returns nothing when neither
// does (only possible for bits < 16).
std::optional<std::int64_t> GridWeight(float fraction, int bits);

// The narrow form when `choice` allows it and every fraction has an exact
// narrow weight, the wide form otherwise.
ColumnWeights ChooseWeights(std::span<const float> fractions, WeightChoice choice);

// The plan for rows of `tables` in a format of `bytes_per_pixel` bytes.
// Returns nothing for a source row too narrow to hold a window pair
// (16 + bytes_per_pixel bytes) or too long for 32-bit offsets; the plain
// kernel handles those. Throws std::invalid_argument when the tables reach
// beyond a row of `source_bytes`.
std::optional<GatherPlan> BuildGatherPlan(const ColumnTables& tables, std::size_t bytes_per_pixel,
                                          std::size_t source_bytes,
                                          WeightChoice choice = WeightChoice::kNarrowWhenExact);

}  // namespace swathmend::detail
