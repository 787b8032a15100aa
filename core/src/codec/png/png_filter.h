// PNG row filters (filter method 0) and the choice of one per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace swathmend::png {

// The five filter types, as their byte in the image data.
enum class RowFilter : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// A set of RowFilter values: bit (1 << type).
using FilterSet = unsigned;
inline constexpr FilterSet kAllFilters = 0x1F;
[[nodiscard]] constexpr FilterSet FilterBit(RowFilter filter) {
  return FilterSet{1} << static_cast<unsigned>(filter);
}

// Writes `row` filtered with `filter` to `out` (row.size() bytes), given the
// unfiltered `previous` row (all zeros above the first row) and the bytes
// per complete pixel (1 for depths below 8 bits).
void ApplyFilter(RowFilter filter, std::span<const std::uint8_t> previous,
                 std::span<const std::uint8_t> row, std::size_t pixel_bytes, std::uint8_t* out);

// Chooses the filter in `allowed` whose filtered bytes, read as signed
// values, have the smallest sum of magnitudes (the usual heuristic: small
// residuals compress best), and writes the filter byte followed by the
// filtered row to `out` (row.size() + 1 bytes). Ties go to the lower type.
class RowFilterChooser {
 public:
  RowFilter FilterRow(FilterSet allowed, std::span<const std::uint8_t> previous,
                      std::span<const std::uint8_t> row, std::size_t pixel_bytes,
                      std::uint8_t* out);

 private:
  std::vector<std::uint8_t> candidate_;  // Average and Paeth, to be summed
};

}  // namespace swathmend::png
