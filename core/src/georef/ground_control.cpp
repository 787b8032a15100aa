/*
 * Ties a sparse grid of image positions to longitude and latitude, and tells from latitudes
 * whether a pass runs north or south. The grid takes row and column indices, converts them to raw
 * lines and scan angles, has the model locate them all in one call, and checks the points before
 * handing them back, so a caller gets a complete plausible set or an exception.
 */
#include "swathmend/ground_control.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "swathmend/number_text.h"

namespace swathmend {

// Steps from 0 and appends the last index separately, so both edges are always covered and the
// final gap may be shorter: count 10, step 4 gives 0, 4, 8, 9, while count 9 gives 0, 4, 8 without
// a duplicate. One pixel gives just 0.
std::vector<std::int32_t> GridIndices(std::int32_t count, std::int32_t step) {
  if (count < 1 || step < 1) {
    throw std::invalid_argument("a grid needs at least one pixel and a step of at least 1 (got " +
                                std::to_string(count) + " pixels, step " + std::to_string(step) +
                                ")");
  }
  std::vector<std::int32_t> indices;
  // The 64-bit counter cannot overflow when a large step passes the end of a 32-bit count.
  for (std::int64_t i = 0; i < count - 1; i += step) {
    indices.push_back(static_cast<std::int32_t>(i));
  }
  indices.push_back(count - 1);
  return indices;
}

std::vector<GroundControlPoint> ComputeGroundControlPoints(const ScanModel& model,
                                                           std::span<const float> source_positions,
                                                           std::int32_t height, std::int32_t step,
                                                           ImageOrientation orientation) {
  if (source_positions.empty() || height < 1) {
    throw std::invalid_argument("an image without pixels has no ground control points");
  }
  const auto width = static_cast<std::int32_t>(source_positions.size());
  const bool turned = orientation == ImageOrientation::kTurnedHalfway;
  const std::vector<std::int32_t> rows = GridIndices(height, step);
  const std::vector<std::int32_t> columns = GridIndices(width, step);
  // Every row looks at the same source positions: one scan angle a column.
  std::vector<double> angles;
  angles.reserve(columns.size());
  for (const std::int32_t c : columns) {
    // In a turned image column 0 shows the last source position, so columns are mirrored here and
    // rows below.
    const float source = source_positions[static_cast<std::size_t>(turned ? width - 1 - c : c)];
    angles.push_back(model.ScanAngleOfSample(source));
  }
  std::vector<double> raw_lines;
  raw_lines.reserve(rows.size());
  for (const std::int32_t r : rows) {
    raw_lines.push_back(turned ? height - 1 - r : r);
  }
  const std::vector<GroundPoint> places = model.LocateGrid(raw_lines, angles);
  std::vector<GroundControlPoint> points;
  points.reserve(places.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // The places come row by row, in the order of raw_lines and angles, so j and i must index
      // the same lists.
      const GroundPoint& place = places[j * columns.size() + i];
      // The half moves an index to its pixel's centre; the output keeps image coordinates even
      // when turned.
      points.push_back({columns[i] + 0.5, rows[j] + 0.5, place.longitude_deg, place.latitude_deg});
    }
  }
  CheckGroundControlPoints(points);
  return points;
}

void CheckGroundControlPoints(std::span<const GroundControlPoint> points) {
  for (const GroundControlPoint& point : points) {
    // A NaN longitude or latitude fails its comparison, so it is refused too.
    const bool placed = std::isfinite(point.pixel) && std::isfinite(point.line) &&
                        std::abs(point.longitude_deg) <= 180 && std::abs(point.latitude_deg) <= 90;
    if (!placed) {
      throw std::domain_error("the ground control point at pixel " + GeneralText(point.pixel, 10) +
                              ", line " + GeneralText(point.line, 10) + " lies at longitude " +
                              GeneralText(point.longitude_deg, 10) + ", latitude " +
                              GeneralText(point.latitude_deg, 10) +
                              " degrees, no place on the Earth; no points were written");
    }
  }
}

PassDirection DirectionOfPass(const ScanModel& model, std::int32_t line_count) {
  const double first = model.Locate(0, 0).latitude_deg;
  const double last = model.Locate(std::max(line_count - 1, 0), 0).latitude_deg;
  return last > first ? PassDirection::kNorthbound : PassDirection::kSouthbound;
}

}  // namespace swathmend
