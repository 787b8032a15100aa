// Results kept on the grid of a PNG's declared precision (its sBIT chunk):
// 10-bit counts stored as multiples of 64 in 16-bit samples, say.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/resample.h"

namespace swathmend {

// For each channel, the sample values its counts are stored as, when the
// image declares fewer significant bits s than its depth D and every sample
// of the channel is one of them: count k as k * 2^(D - s) (low bits zero)
// or as k with its bits repeated into the low bits (the scaling PNG
// recommends). Empty for a channel without such a grid.
struct SignificantGrid {
  std::array<std::vector<std::uint16_t>, 4> levels;
  [[nodiscard]] bool empty() const noexcept;
  friend bool operator==(const SignificantGrid&, const SignificantGrid&) = default;
};

// The grid of an image whose rows are looked at a band at a time: the
// grid FindSignificantGrid gives for the image those bands make.
class SignificantGridFinder {
 public:
  // For images like `description` (its rows are not looked at).
  explicit SignificantGridFinder(const Bitmap& description);
  // Looks at every sample of the next rows.
  void Look(const Bitmap& rows);
  // The grid of the rows looked at so far.
  [[nodiscard]] SignificantGrid Grid() const;
  // False when no rows can give a grid (no declaration below the depth).
  [[nodiscard]] bool MayFindGrid() const noexcept;

 private:
  unsigned depth_ = 8;
  std::size_t channels_ = 0;
  std::array<unsigned, 4> bits_{};
  SignificantGrid zero_filled_;
  SignificantGrid replicated_;
  std::array<bool, 4> on_zero_filled_{true, true, true, true};
  std::array<bool, 4> on_replicated_{true, true, true, true};
};

// The grid of `source` (grey, grey+alpha, RGB, RGBA of 8 or 16 bits with an
// significant bits declared; none for any other bitmap). Reads every sample once.
[[nodiscard]] SignificantGrid FindSignificantGrid(const Bitmap& source);

// Puts every resampled sample of `bitmap` back on `grid`, so the values
// stay counts of the declared precision (and the noise interpolation leaves
// in the low bits does not reach the file):
//  - kLinear results (the floor rule) take the largest grid value not above
//    them: for zero-filled counts, the floor rule applied to the counts;
//  - kCubic results (rounded to nearest) take the nearest grid value, ties
//    up, so overshoot clamps to the top count;
//  - kNearest keeps the source's values and is left alone.
void RoundToSignificantBits(Bitmap& bitmap, const SignificantGrid& grid, ResampleKind kind);

}  // namespace swathmend
