/*
 * Turns one row of image bytes into PNG-filtered bytes and, where several filters are allowed,
 * picks one by comparing residual sums. FilterRow first counts the allowed filters: with at most
 * one it goes straight to ApplyFilter, otherwise it sums each candidate and then has ApplyFilter
 * write the winner. The cost functions must see the same bytes that the matching filter would
 * write, so a change to one of the pair belongs in the other too. All differences wrap modulo 256,
 * which lets a decoder undo them by adding.
 */
#include "codec/png/png_filter.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace swathmend::png {
namespace {

// Plain loops over independent bytes, written so that the compiler
// vectorises them: each output byte reads the unfiltered rows only.

void Sub(const std::uint8_t* __restrict row, std::size_t size, std::size_t bpp,
         std::uint8_t* __restrict out) {
  // The first bpp bytes have no pixel to their left, so they pass unchanged; the minimum keeps a
  // row shorter than one pixel in bounds.
  const std::size_t head = std::min(bpp, size);
  for (std::size_t i = 0; i < head; ++i) {
    out[i] = row[i];
  }
  for (std::size_t i = head; i < size; ++i) {
    // The cast keeps the low eight bits: 3 - 250 = -247 is stored as 9, and 250 + 9 wraps back to
    // 3.
    out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
  }
}

void Up(const std::uint8_t* __restrict previous, const std::uint8_t* __restrict row,
        std::size_t size, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
  }
}

void Average(const std::uint8_t* __restrict previous, const std::uint8_t* __restrict row,
             std::size_t size, std::size_t bpp, std::uint8_t* __restrict out) {
  const std::size_t head = std::min(bpp, size);
  for (std::size_t i = 0; i < head; ++i) {
    // The missing left byte counts as zero, so the mean is half the byte above.
    out[i] = static_cast<std::uint8_t>(row[i] - (previous[i] >> 1));
  }
  for (std::size_t i = head; i < size; ++i) {
    // Added as unsigned int, the sum keeps its ninth bit: 255 and 255 give 510 and a mean of 255,
    // where a byte sum would wrap. Halves round down.
    const unsigned mean = (unsigned{row[i - bpp]} + unsigned{previous[i]}) >> 1;
    out[i] = static_cast<std::uint8_t>(row[i] - mean);
  }
}

// Returns whichever of a (left), b (above) and c (above left) is nearest to a + b - c. The
// distances are simplified: that estimate minus a is b - c, for instance. With a = 10, b = 20, c =
// 12 they are 8, 2 and 6, so b is returned. Ties must go to a, then b, then c, as a decoder
// repeats the same choice.
std::uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : bc);
}

void Paeth(const std::uint8_t* __restrict previous, const std::uint8_t* __restrict row,
           std::size_t size, std::size_t bpp, std::uint8_t* __restrict out) {
  const std::size_t head = std::min(bpp, size);
  // Left of the first pixel, a and c are zero: the predictor is the byte above.
  for (std::size_t i = 0; i < head; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - previous[i]);
  }
  for (std::size_t i = head; i < size; ++i) {
    const int a = row[i - bpp];
    const int b = previous[i];
    const int c = previous[i - bpp];
    out[i] = static_cast<std::uint8_t>(row[i] - PaethPredictor(a, b, c));
  }
}

// A filtered byte read as a signed residual: its magnitude is the smaller
// of d and 256 - d.
inline std::uint8_t Magnitude(std::uint8_t d) { return std::min(d, static_cast<std::uint8_t>(-d)); }

// Sums are taken in blocks whose 32-bit totals cannot overflow (at most 128
// a byte), which the compiler keeps in vector lanes.
constexpr std::size_t kSumBlock = std::size_t{1} << 16;

std::uint64_t SumOfMagnitudes(const std::uint8_t* __restrict bytes, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t start = 0; start < size; start += kSumBlock) {
    // The last block may be shorter; an empty row runs no block and sums to 0.
    const std::size_t end = std::min(size, start + kSumBlock);
    std::uint32_t block = 0;
    for (std::size_t i = start; i < end; ++i) {
      block += Magnitude(bytes[i]);
    }
    sum += block;
  }
  return sum;
}

// The Sub and Up residual sums, computed from the rows without writing the
// filtered bytes: only the chosen filter is written.
std::uint64_t SubCost(const std::uint8_t* __restrict row, std::size_t size, std::size_t bpp) {
  const std::size_t head = std::min(bpp, size);
  // Sub copies these head bytes unchanged, so they are summed as they stand.
  std::uint64_t sum = SumOfMagnitudes(row, head);
  for (std::size_t start = head; start < size; start += kSumBlock) {
    const std::size_t end = std::min(size, start + kSumBlock);
    std::uint32_t block = 0;
    for (std::size_t i = start; i < end; ++i) {
      // The difference is cut to a byte before its magnitude is taken, as in Sub: 3 - 250 becomes
      // 9 and costs 9, not 247.
      block += Magnitude(static_cast<std::uint8_t>(row[i] - row[i - bpp]));
    }
    sum += block;
  }
  return sum;
}

std::uint64_t UpCost(const std::uint8_t* __restrict previous, const std::uint8_t* __restrict row,
                     std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t start = 0; start < size; start += kSumBlock) {
    const std::size_t end = std::min(size, start + kSumBlock);
    std::uint32_t block = 0;
    for (std::size_t i = start; i < end; ++i) {
      block += Magnitude(static_cast<std::uint8_t>(row[i] - previous[i]));
    }
    sum += block;
  }
  return sum;
}

}  // namespace

// `previous` is read by Up, Average and Paeth alone, and must then be at least as long as `row`.
// `out` must overlap neither row, since the loops take their pointers as __restrict.
void ApplyFilter(RowFilter filter, std::span<const std::uint8_t> previous,
                 std::span<const std::uint8_t> row, std::size_t pixel_bytes, std::uint8_t* out) {
  const std::size_t size = row.size();
  switch (filter) {
    case RowFilter::kNone:
      std::memcpy(out, row.data(), size);
      return;
    case RowFilter::kSub:
      Sub(row.data(), size, pixel_bytes, out);
      return;
    case RowFilter::kUp:
      Up(previous.data(), row.data(), size, out);
      return;
    case RowFilter::kAverage:
      Average(previous.data(), row.data(), size, pixel_bytes, out);
      return;
    case RowFilter::kPaeth:
      Paeth(previous.data(), row.data(), size, pixel_bytes, out);
      return;
  }
}

RowFilter RowFilterChooser::FilterRow(FilterSet allowed, std::span<const std::uint8_t> previous,
                                      std::span<const std::uint8_t> row, std::size_t pixel_bytes,
                                      std::uint8_t* out) {
  constexpr std::array<RowFilter, 5> kFilters = {RowFilter::kNone, RowFilter::kSub, RowFilter::kUp,
                                                 RowFilter::kAverage, RowFilter::kPaeth};
  RowFilter only = RowFilter::kNone;
  int count = 0;
  for (const RowFilter filter : kFilters) {
    if ((allowed & FilterBit(filter)) != 0) {
      only = filter;
      ++count;
    }
  }
  // With nothing to compare, no sums are taken; an empty set leaves `only` at None.
  if (count <= 1) {
    out[0] = static_cast<std::uint8_t>(only);
    ApplyFilter(only, previous, row, pixel_bytes, out + 1);
    return only;
  }
  RowFilter best = RowFilter::kNone;
  std::uint64_t best_sum = std::numeric_limits<std::uint64_t>::max();
  const auto consider = [&](RowFilter filter, std::uint64_t sum) {
    // The strict comparison, with kFilters in ascending order, keeps the lower type on a tie: None
    // at 40 stays ahead of Sub at 40.
    if (sum < best_sum) {
      best_sum = sum;
      best = filter;
    }
  };
  for (const RowFilter filter : kFilters) {
    if ((allowed & FilterBit(filter)) == 0) {
      continue;
    }
    switch (filter) {
      case RowFilter::kNone:
        consider(filter, SumOfMagnitudes(row.data(), row.size()));
        break;
      case RowFilter::kSub:
        consider(filter, SubCost(row.data(), row.size(), pixel_bytes));
        break;
      case RowFilter::kUp:
        consider(filter, UpCost(previous.data(), row.data(), row.size()));
        break;
      case RowFilter::kAverage:
      case RowFilter::kPaeth:
        // These two are filtered into scratch memory that is reused from row to row, so one
        // chooser must not serve two threads at once.
        candidate_.resize(row.size());
        ApplyFilter(filter, previous, row, pixel_bytes, candidate_.data());
        consider(filter, SumOfMagnitudes(candidate_.data(), candidate_.size()));
        break;
    }
  }
  out[0] = static_cast<std::uint8_t>(best);
  // The winner is filtered afresh from the rows, because candidate_ may hold a later filter that
  // lost.
  ApplyFilter(best, previous, row, pixel_bytes, out + 1);
  return best;
}

}  // namespace swathmend::png
