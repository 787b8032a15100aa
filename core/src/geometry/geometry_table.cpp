/*
 * Looks up rows of kNamedGeometries by mode, name or image width, and turns unaggregated scan
 * positions back into columns. Width matching compares against a row's two sample counts.
 * SelectSwathMode falls back to kDefaultSwathMode when no by-width row matches, so IsScannerWidth
 * and OtherGeometriesForWidth test the chosen row's counts again to tell a match from the
 * fallback.
 */
#include "swathmend/geometry_table.h"

#include <stdexcept>
#include <string>

#include "swathmend/geometry.h"
#include "swathmend/name_match.h"

namespace swathmend {
namespace {

// Whether `width` is one of the row's sample counts.
bool MadeFor(const NamedGeometry& row, std::int32_t width) noexcept {
  // A row's second count may be 0, so width 0 must not reach the comparison.
  return width > 0 && (row.sample_counts[0] == width || row.sample_counts[1] == width);
}

}  // namespace

double ScanAggregation::ColumnOf(double unaggregated_position) const noexcept {
  // The pair of neighbouring columns whose centres enclose the position
  // (the outermost pair beyond the ends), by bisection: the centres
  // increase with the column.
  std::int32_t low = 0;
  std::int32_t high = columns - 2;
  while (low < high) {
    // Rounding up guarantees progress: with low 3 and high 4 it tests 4, while rounding down would
    // test 3 and could leave low there forever.
    const std::int32_t middle = low + (high - low + 1) / 2;
    if (CentreOf(middle) <= unaggregated_position) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  const double left = CentreOf(low);
  // Beyond the outermost centres the same line is extended, so the result can lie below 0 or above
  // columns - 1.
  return low + (unaggregated_position - left) / (CentreOf(low + 1) - left);
}

const NamedGeometry& NamedGeometryOf(SwathMode mode) {
  // The mode's value is the row's index, so the table must keep the enum's order.
  const auto index = static_cast<std::size_t>(mode);
  if (index >= kNamedGeometries.size()) {
    throw std::invalid_argument("there is no swath mode " + std::to_string(index) +
                                "; the named geometries are 0 to " +
                                std::to_string(kNamedGeometries.size() - 1));
  }
  return kNamedGeometries[index];
}

const NamedGeometry* FindNamedGeometry(std::string_view name) noexcept {
  for (const NamedGeometry& row : kNamedGeometries) {
    if (NamesMatch(name, row.name)) return &row;
  }
  return nullptr;
}

const SwathGeometry& BuiltInGeometry(SwathMode mode) { return NamedGeometryOf(mode).geometry; }

SwathGeometry GeometryForWidth(const NamedGeometry& row, std::int32_t width) {
  SwathGeometry geometry = row.geometry;
  // Only the second sample count gets its own maximum angle; other widths keep the row's.
  if (row.sample_step_deg > 0 && row.sample_counts[1] != 0 && width == row.sample_counts[1]) {
    geometry.max_scan_angle_rad = RadiansFromDegrees(MapAngleDegrees(row.sample_step_deg, width));
  }
  return geometry;
}

SwathMode SelectSwathMode(std::int32_t width) noexcept {
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.selection == WidthSelection::kByWidth && MadeFor(row, width)) return row.mode;
  }
  return kDefaultSwathMode;
}

bool IsScannerWidth(std::int32_t width) noexcept {
  return SelectSwathMode(width) != kDefaultSwathMode ||
         MadeFor(NamedGeometryOf(kDefaultSwathMode), width);
}

std::vector<std::int32_t> OwnOutputWidths() {
  std::vector<std::int32_t> widths;
  // One entry per row in table order, because ChooseByWidth uses the index to name the geometry.
  for (const NamedGeometry& row : kNamedGeometries) {
    // The map's length does not depend on the image width.
    widths.push_back(static_cast<std::int32_t>(BuildPositionMap(row.geometry, 2).size()));
  }
  return widths;
}

std::vector<std::string_view> OtherGeometriesForWidth(std::int32_t width) {
  std::vector<std::string_view> names;
  // Past this check no by-width row fits, so the names found belong to rows that must be chosen
  // explicitly.
  if (MadeFor(NamedGeometryOf(SelectSwathMode(width)), width)) return names;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (MadeFor(row, width)) names.push_back(row.name);
  }
  return names;
}

}  // namespace swathmend
