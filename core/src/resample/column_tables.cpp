/*
 * Turns a position map into the per-column tables that the row kernels interpolate with. The
 * tables are built once per image, after every entry has passed the finite check. Columns at or
 * past the last sample can't be expressed as a pair with weight 0, so they are listed apart, and
 * CopyLastSample must run after the kernel has written a row, or the kernel would overwrite its
 * pixels.
 */
#include "resample/column_tables.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace swathmend::detail {

void CheckPositionsAreFinite(std::span<const float> map) {
  for (std::size_t j = 0; j < map.size(); ++j) {
    if (!std::isfinite(map[j])) {
      throw std::invalid_argument("position map entry " + std::to_string(j) +
                                  " is not a finite number");
    }
  }
}

ColumnTables BuildColumnTables(std::span<const float> map, std::int32_t source_width) {
  if (source_width < 2) {
    throw std::invalid_argument("a source row of " + std::to_string(source_width) +
                                " pixels has no pair of columns to interpolate between");
  }
  // This must come before the loop: a NaN fails both comparisons there and would quietly become
  // sample 0.
  CheckPositionsAreFinite(map);
  const auto last = static_cast<double>(source_width - 1);
  ColumnTables tables;
  tables.index.reserve(map.size());
  tables.fraction.reserve(map.size());
  tables.weight.reserve(map.size());
  for (std::size_t j = 0; j < map.size(); ++j) {
    const float position = map[j];
    std::int32_t left = 0;
    float fraction = 0;  // outside the row: the edge sample, with no share of its neighbour
    // With 10 source pixels `last` is 9: position 8.75 gives K = 8 and F = 0.75, while 9.0 gives K
    // = 8, F = 0 and an entry in last_sample.
    if (static_cast<double>(position) >= last) {
      // The pair's left sample with weight 0; the resampler then copies the
      // last sample over the column, which no pair gives with weight 0.
      left = source_width - 2;
      tables.last_sample.push_back(static_cast<std::int32_t>(j));
    } else if (position >= 0) {
      const float whole = std::trunc(position);  // at most W - 2 here
      left = static_cast<std::int32_t>(whole);
      fraction = position - whole;  // exact
    }
    tables.index.push_back(left);
    tables.fraction.push_back(fraction);
    tables.weight.push_back(WeightFromFraction(fraction));
  }
  return tables;
}

void CopyLastSample(std::span<const std::byte> source, std::span<std::byte> destination,
                    std::span<const std::int32_t> columns, std::int32_t source_width,
                    std::size_t bytes_per_pixel) noexcept {
  // Found from the width, not from the end of `source`, so bytes after the last pixel do no harm.
  const std::span<const std::byte> last =
      source.subspan(static_cast<std::size_t>(source_width - 1) * bytes_per_pixel, bytes_per_pixel);
  for (const std::int32_t column : columns) {
    std::copy(last.begin(), last.end(),
              destination.begin() + static_cast<std::ptrdiff_t>(column) *
                                        static_cast<std::ptrdiff_t>(bytes_per_pixel));
  }
}

}  // namespace swathmend::detail
