#include "swathmend/significant_bits.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <optional>
#include <utility>

namespace swathmend {
namespace {

// The declared bits of each channel, and the channel count (0: no grid).
struct Declared {
  std::array<unsigned, 4> bits{};
  std::size_t channels = 0;
};

Declared DeclaredBits(const Bitmap& bitmap) {
  const std::optional<SignificantBits>& bits = bitmap.significant_bits();
  const PixelFormat format = bitmap.pixel_format();
  Declared declared;
  if (!bits || (format.bits != 8 && format.bits != 16)) {
    return declared;
  }
  // The fields: grey, red, green, blue, alpha.
  const SignificantBits& b = *bits;
  switch (format.kind) {
    case SampleKind::kGrey:
      declared = {{b[0]}, 1};
      break;
    case SampleKind::kGreyAlpha:
      declared = {{b[0], b[4]}, 2};
      break;
    case SampleKind::kRgb:
      declared = {{b[1], b[2], b[3]}, 3};
      break;
    case SampleKind::kRgba:
      declared = {{b[1], b[2], b[3], b[4]}, 4};
      break;
    default:
      break;  // palette entries, BMP layouts
  }
  return declared;
}

// Count k of `bits` bits repeated from the top of a `depth`-bit sample down.
std::uint16_t Replicated(unsigned k, unsigned bits, unsigned depth) {
  unsigned value = 0;
  for (int shift = static_cast<int>(depth) - static_cast<int>(bits);
       shift > -static_cast<int>(bits); shift -= static_cast<int>(bits)) {
    value |= shift >= 0 ? k << shift : k >> -shift;
  }
  return static_cast<std::uint16_t>(value);
}

template <typename Sample, typename Visit>
void ForEachSample(const Bitmap& bitmap, std::size_t channels, Visit&& visit) {
  const std::size_t count = bitmap.row_bytes() / sizeof(Sample);
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    const auto* row = reinterpret_cast<const Sample*>(bitmap.row(y).data());
    for (std::size_t i = 0; i < count; ++i) {
      visit(i % channels, row[i]);
    }
  }
}

template <typename Sample>
void RoundRows(Bitmap& bitmap, const SignificantGrid& grid, std::size_t channels, unsigned depth,
               ResampleKind kind) {
  std::array<unsigned, 4> shift{};
  for (std::size_t c = 0; c < channels; ++c) {
    const std::size_t levels = grid.levels[c].size();
    shift[c] = levels == 0 ? 0 : depth - static_cast<unsigned>(std::countr_zero(levels));
  }
  const std::size_t count = bitmap.row_bytes() / sizeof(Sample);
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    auto* row = reinterpret_cast<Sample*>(bitmap.row(y).data());
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<std::uint16_t>& levels = grid.levels[i % channels];
      if (levels.empty()) {
        continue;
      }
      const unsigned value = row[i];
      // Count k's value lies in [k q, (k + 1) q): the answer is k - 1, k or
      // k + 1 with k = value >> shift.
      std::size_t k = value >> shift[i % channels];
      if (levels[k] > value) {
        --k;  // levels[0] is 0, so k > 0 here
      }
      if (kind == ResampleKind::kCubic && k + 1 < levels.size() &&
          value - levels[k] >= levels[k + 1] - value) {
        ++k;
      }
      row[i] = static_cast<Sample>(levels[k]);
    }
  }
}

}  // namespace

bool SignificantGrid::empty() const noexcept {
  return std::all_of(levels.begin(), levels.end(), [](const auto& l) { return l.empty(); });
}

SignificantGridFinder::SignificantGridFinder(const Bitmap& description)
    : depth_(static_cast<unsigned>(description.pixel_format().bits)) {
  const Declared declared = DeclaredBits(description);
  channels_ = declared.channels;
  for (std::size_t c = 0; c < declared.channels; ++c) {
    const unsigned bits = declared.bits[c];
    bits_[c] = bits;
    if (bits < 1 || bits >= depth_) {
      continue;  // every bit significant, or a declaration that says nothing
    }
    for (unsigned k = 0; k < (1U << bits); ++k) {
      zero_filled_.levels[c].push_back(static_cast<std::uint16_t>(k << (depth_ - bits)));
      replicated_.levels[c].push_back(Replicated(k, bits, depth_));
    }
  }
}

void SignificantGridFinder::Look(const Bitmap& rows) {
  if (zero_filled_.empty()) {
    return;
  }
  const auto check = [&](std::size_t c, unsigned value) {
    const std::vector<std::uint16_t>& zero = zero_filled_.levels[c];
    if (zero.empty()) {
      return;
    }
    const unsigned k = value >> (depth_ - bits_[c]);
    on_zero_filled_[c] = on_zero_filled_[c] && zero[k] == value;
    on_replicated_[c] = on_replicated_[c] && replicated_.levels[c][k] == value;
  };
  if (depth_ == 8) {
    ForEachSample<std::uint8_t>(rows, channels_, check);
  } else {
    ForEachSample<std::uint16_t>(rows, channels_, check);
  }
}

SignificantGrid SignificantGridFinder::Grid() const {
  // Each channel keeps the grid all its samples lie on, if any.
  SignificantGrid grid;
  for (std::size_t c = 0; c < channels_; ++c) {
    if (zero_filled_.levels[c].empty()) {
      continue;
    }
    if (on_zero_filled_[c]) {
      grid.levels[c] = zero_filled_.levels[c];
    } else if (on_replicated_[c]) {
      grid.levels[c] = replicated_.levels[c];
    }
  }
  return grid;
}

bool SignificantGridFinder::MayFindGrid() const noexcept { return !zero_filled_.empty(); }

SignificantGrid FindSignificantGrid(const Bitmap& source) {
  SignificantGridFinder finder(source);
  finder.Look(source);
  return finder.Grid();
}

void RoundToSignificantBits(Bitmap& bitmap, const SignificantGrid& grid, ResampleKind kind) {
  const Declared declared = DeclaredBits(bitmap);
  if (kind == ResampleKind::kNearest || grid.empty() || declared.channels == 0) {
    return;
  }
  const auto depth = static_cast<unsigned>(bitmap.pixel_format().bits);
  if (depth == 8) {
    RoundRows<std::uint8_t>(bitmap, grid, declared.channels, depth, kind);
  } else {
    RoundRows<std::uint16_t>(bitmap, grid, declared.channels, depth, kind);
  }
}

}  // namespace swathmend
