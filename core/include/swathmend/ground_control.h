// Ground control points of a corrected image: where the pixels of a grid
// over it lie on the Earth, and which way the pass went.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "swathmend/scan_model.h"

namespace swathmend {

// The rows or columns of a grid every `step` pixels over `count` of them,
// always with the first and the last: 0, step, 2 step, ..., count - 1.
// Throws std::invalid_argument for a count or step below 1.
[[nodiscard]] std::vector<std::int32_t> GridIndices(std::int32_t count, std::int32_t step);

// Whether the image is as scanned or turned by 180 degrees (the last line
// first, each line reversed).
enum class ImageOrientation : std::uint8_t { kAsScanned, kTurnedHalfway };

// One point in the image's own pixel coordinates, as GDAL counts them: the
// centre of pixel (column c, row r) is (c + 0.5, r + 0.5).
struct GroundControlPoint {
  double pixel = 0;
  double line = 0;
  double longitude_deg = 0;
  double latitude_deg = 0;
};

// The points of the grid GridIndices(width, step) x GridIndices(height,
// step) over a corrected image whose column c was taken from the source
// position source_positions[c] of its raw line (width =
// source_positions.size()), rows first. Row r of the corrected image is raw
// line r, or height - 1 - r once turned. Throws what ScanModel::Locate
// throws, std::invalid_argument for an empty image, and what
// CheckGroundControlPoints throws.
[[nodiscard]] std::vector<GroundControlPoint> ComputeGroundControlPoints(
    const ScanModel& model, std::span<const float> source_positions, std::int32_t height,
    std::int32_t step, ImageOrientation orientation);

// Throws std::domain_error naming the first point whose pixel or line is
// not a finite number, or whose longitude is not within -180 to 180 or
// latitude within -90 to 90 degrees: such a point is never written.
void CheckGroundControlPoints(std::span<const GroundControlPoint> points);

enum class PassDirection : std::uint8_t { kNorthbound, kSouthbound };

// Northbound when the nadir of the last line lies further north than that
// of the first (such passes are shown turned, north up).
[[nodiscard]] PassDirection DirectionOfPass(const ScanModel& model, std::int32_t line_count);

}  // namespace swathmend
