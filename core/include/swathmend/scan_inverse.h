// Which raw sample of a scanner image sees a place on the ground: the scan
// model run backwards, for drawing on a swath and resampling it onto a map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "swathmend/scan_model.h"

namespace swathmend {

// A position in the raw image, fractions allowed: line 0 is the first
// line's centre, sample 0 the first sample's.
struct RawPosition {
  double line = 0;
  double sample = 0;
};

// The inverse of a ScanModel over a swath of `line_count` lines of the
// model's samples. A coarse grid of the forward model brackets the point
// between two scan lines and two columns; Newton steps on the line and the
// sample then solve the forward model itself, so an answer is exact to a
// ten-thousandth of a pixel wherever the forward model is.
class ScanInverse {
 public:
  // Throws std::invalid_argument for fewer than two lines, and as
  // ScanModel::LocateGrid when the swath's lines of sight miss the Earth.
  ScanInverse(ScanModel model, std::int32_t line_count);

  // The raw position that sees `point`, or nothing when no sample of the
  // swath does: the point lies more than half a pixel beyond its first or
  // last line or sample, or on the far side of the Earth.
  [[nodiscard]] std::optional<RawPosition> Find(GroundPoint point) const;
  // The same, starting from the answer for a point nearby (a neighbouring
  // map pixel's): no search when the guess is close.
  [[nodiscard]] std::optional<RawPosition> FindNear(GroundPoint point, RawPosition guess) const;

  // The position of the forward model carried on past the swath's edges
  // (up to kReach pixels beyond them), starting from a guess within a few
  // cells of it: for interpolating positions across an edge. Nothing where
  // the point lies further out.
  static constexpr double kReach = 48;
  [[nodiscard]] std::optional<RawPosition> Extend(GroundPoint point, RawPosition guess) const;

  [[nodiscard]] std::int32_t LineCount() const { return line_count_; }
  [[nodiscard]] std::int32_t SampleCount() const { return sample_count_; }
  [[nodiscard]] const ScanModel& Model() const { return model_; }

 private:
  struct UnitVector {
    double x, y, z;
  };
  // The last of a family of ordered planes a point lies beyond, and the
  // fraction of the way to the next.
  struct Crossing {
    std::size_t index;
    double fraction;
  };
  [[nodiscard]] static UnitVector UnitOf(const GroundPoint& point);
  // The unit normal of the great circle through two points.
  [[nodiscard]] static UnitVector Plane(const UnitVector& a, const UnitVector& b);
  [[nodiscard]] static double Dot(const UnitVector& a, const UnitVector& b);
  [[nodiscard]] static Crossing FindCrossing(const UnitVector& target, std::size_t count,
                                             const UnitVector* planes, std::size_t stride);
  // Where the forward model's sample at `position` looks.
  [[nodiscard]] UnitVector Where(RawPosition position) const;
  // A first guess from the coarse grid, or nothing for the far side.
  [[nodiscard]] std::optional<RawPosition> Bracket(const UnitVector& target) const;
  // Newton steps from `start`; nothing when they leave the swath's
  // neighbourhood or do not settle.
  [[nodiscard]] std::optional<RawPosition> Solve(const UnitVector& target, RawPosition start,
                                                 double margin) const;
  [[nodiscard]] std::optional<RawPosition> Inside(std::optional<RawPosition> found) const;

  ScanModel model_;
  std::int32_t line_count_;
  std::int32_t sample_count_;
  // The forward model on a coarse grid: the lines and samples of its rows
  // and columns, and where each node looks, as unit vectors of geodetic
  // latitude and longitude.
  std::vector<double> grid_lines_;
  std::vector<double> grid_samples_;
  std::vector<UnitVector> nodes_;
  std::vector<UnitVector> row_planes_;     // one a row
  std::vector<UnitVector> column_planes_;  // one a column of each cell row
};

}  // namespace swathmend
