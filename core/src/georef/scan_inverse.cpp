#include "swathmend/scan_inverse.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <utility>

#include "swathmend/vector3.h"

namespace swathmend {
namespace {

constexpr double kRadian = std::numbers::pi / 180.0;

// The coarse grid's spacing, in lines and samples: fine enough that the
// bracketing cell's bilinear guess lies within a few pixels of the answer.
constexpr std::int32_t kGridLineStep = 16;
constexpr std::int32_t kGridSampleStep = 32;
// Points further than this from the bracketing cell (about 60 degrees of
// arc) cannot be seen from it: the far side of the Earth is refused early.
constexpr double kLeastCosineToCell = 0.5;
// Newton stops when a step moves less than this many pixels.
constexpr double kConverged = 1e-5;
constexpr int kMostSteps = 16;
constexpr int kMostHalvings = 10;
// The squared distance, on the unit sphere, within which a settled point
// is the target: 1e-7 is about 0.6 m.
constexpr double kSettledResidual = 1e-14;
// How far past the swath a step may go before the point is called outside.
constexpr double kStepMargin = 8.0;

std::vector<double> GridPositions(std::int32_t count, std::int32_t step) {
  std::vector<double> positions;
  for (std::int32_t i = 0; i < count - 1; i += step) {
    positions.push_back(i);
  }
  positions.push_back(count - 1);
  return positions;
}

double SignOf(double value) { return value < 0 ? -1.0 : 1.0; }

}  // namespace

ScanInverse::ScanInverse(ScanModel model, std::int32_t line_count)
    : model_(std::move(model)), line_count_(line_count) {
  if (line_count < 2) {
    throw std::invalid_argument("a swath of " + std::to_string(line_count) +
                                " lines has no area to find points in");
  }
  // The model's samples (an aggregating scanner's columns, whose angles
  // are not in equal steps).
  sample_count_ = model_.SampleCount();
  grid_lines_ = GridPositions(line_count_, kGridLineStep);
  grid_samples_ = GridPositions(sample_count_, kGridSampleStep);
  std::vector<double> angles;
  angles.reserve(grid_samples_.size());
  for (const double sample : grid_samples_) {
    angles.push_back(model_.ScanAngleOfSample(sample));
  }
  nodes_.reserve(grid_lines_.size() * grid_samples_.size());
  model_.LocateGrid(grid_lines_, angles, [this](std::span<const GroundPoint> row) {
    for (const GroundPoint& point : row) {
      nodes_.push_back(UnitOf(point));
    }
  });
  // Each row's scan line as a great circle through its ends, and each
  // cell's columns as great circles through their two nodes: the sign of a
  // point's distance from them tells which side it lies on.
  const std::size_t columns = grid_samples_.size();
  row_planes_.reserve(grid_lines_.size());
  for (std::size_t row = 0; row < grid_lines_.size(); ++row) {
    row_planes_.push_back(Plane(nodes_[row * columns], nodes_[row * columns + columns - 1]));
  }
  column_planes_.reserve((grid_lines_.size() - 1) * columns);
  for (std::size_t row = 0; row + 1 < grid_lines_.size(); ++row) {
    for (std::size_t column = 0; column < columns; ++column) {
      column_planes_.push_back(
          Plane(nodes_[row * columns + column], nodes_[(row + 1) * columns + column]));
    }
  }
}

ScanInverse::UnitVector ScanInverse::UnitOf(const GroundPoint& point) {
  const double latitude = point.latitude_deg * kRadian;
  const double longitude = point.longitude_deg * kRadian;
  return {std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude),
          std::sin(latitude)};
}

ScanInverse::UnitVector ScanInverse::Plane(const UnitVector& a, const UnitVector& b) {
  const Vector3 normal = swathmend::Cross({a.x, a.y, a.z}, {b.x, b.y, b.z});
  const double length = Norm(normal);
  return {normal.x / length, normal.y / length, normal.z / length};
}

double ScanInverse::Dot(const UnitVector& a, const UnitVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

std::optional<RawPosition> ScanInverse::Find(GroundPoint point) const {
  const UnitVector target = UnitOf(point);
  const std::optional<RawPosition> start = Bracket(target);
  if (!start) {
    return std::nullopt;
  }
  return Inside(Solve(target, *start, kStepMargin));
}

std::optional<RawPosition> ScanInverse::FindNear(GroundPoint point, RawPosition guess) const {
  const UnitVector target = UnitOf(point);
  if (const std::optional<RawPosition> found = Solve(target, guess, kStepMargin)) {
    return Inside(found);
  }
  const std::optional<RawPosition> start = Bracket(target);
  if (!start) {
    return std::nullopt;
  }
  return Inside(Solve(target, *start, kStepMargin));
}

std::optional<RawPosition> ScanInverse::Extend(GroundPoint point, RawPosition guess) const {
  const UnitVector target = UnitOf(point);
  std::optional<RawPosition> found = Solve(target, guess, kReach + 2);
  if (found && (found->line < -kReach || found->line > line_count_ - 1 + kReach ||
                found->sample < -kReach || found->sample > sample_count_ - 1 + kReach)) {
    found.reset();
  }
  return found;
}

std::optional<RawPosition> ScanInverse::Inside(std::optional<RawPosition> found) const {
  if (!found || found->line < -0.5 || found->line > line_count_ - 0.5 || found->sample < -0.5 ||
      found->sample > sample_count_ - 0.5) {
    return std::nullopt;
  }
  return found;
}

// Which side of a family of ordered planes a point lies on changes once;
// the index of the last plane before the change, and the fraction of the
// way to the next. Without a change, the end the point lies nearer,
// extrapolated a little.
ScanInverse::Crossing ScanInverse::FindCrossing(const UnitVector& target, std::size_t count,
                                                const UnitVector* planes, std::size_t stride) {
  const auto distance = [&](std::size_t i) { return Dot(planes[i * stride], target); };
  std::size_t low = 0;
  std::size_t high = count - 1;
  double at_low = distance(low);
  double at_high = distance(high);
  if (SignOf(at_low) == SignOf(at_high)) {
    if (std::abs(at_low) < std::abs(at_high)) {
      high = 1;
      at_high = distance(high);
    } else {
      low = count - 2;
      at_low = distance(low);
    }
  } else {
    while (high - low > 1) {
      const std::size_t middle = (low + high) / 2;
      const double at_middle = distance(middle);
      if (SignOf(at_middle) == SignOf(at_low)) {
        low = middle;
        at_low = at_middle;
      } else {
        high = middle;
        at_high = at_middle;
      }
    }
  }
  const double fraction = at_low == at_high ? 0.0 : at_low / (at_low - at_high);
  return {low, std::clamp(fraction, -1.0, 2.0)};
}

std::optional<RawPosition> ScanInverse::Bracket(const UnitVector& target) const {
  const std::size_t columns = grid_samples_.size();
  const Crossing row = FindCrossing(target, grid_lines_.size(), row_planes_.data(), 1);
  const UnitVector& middle = nodes_[row.index * columns + columns / 2];
  if (Dot(middle, target) < kLeastCosineToCell) {
    return std::nullopt;
  }
  const Crossing column =
      FindCrossing(target, columns, column_planes_.data() + row.index * columns, 1);
  const auto between = [](const std::vector<double>& positions, const Crossing& crossing) {
    const double low = positions[crossing.index];
    return low + crossing.fraction * (positions[crossing.index + 1] - low);
  };
  return RawPosition{between(grid_lines_, row), between(grid_samples_, column)};
}

ScanInverse::UnitVector ScanInverse::Where(RawPosition position) const {
  return UnitOf(model_.Locate(position.line, model_.ScanAngleOfSample(position.sample)));
}

std::optional<RawPosition> ScanInverse::Solve(const UnitVector& target, RawPosition start,
                                              double margin) const {
  // Residuals in the plane tangent to the sphere at the target, along two
  // directions square to it (any two: the pole has no east).
  const UnitVector axis = std::abs(target.z) < 0.9 ? UnitVector{0, 0, 1} : UnitVector{1, 0, 0};
  const UnitVector east = Plane(axis, target);
  const Vector3 north_vector =
      swathmend::Cross({target.x, target.y, target.z}, {east.x, east.y, east.z});
  const UnitVector north{north_vector.x, north_vector.y, north_vector.z};
  const auto residual = [&](const UnitVector& seen, double& along_east, double& along_north) {
    const UnitVector offset{seen.x - target.x, seen.y - target.y, seen.z - target.z};
    along_east = Dot(offset, east);
    along_north = Dot(offset, north);
  };
  const auto size = [](double along_east, double along_north) {
    return along_east * along_east + along_north * along_north;
  };
  // Newton steps with the Jacobian by differences a tenth of a pixel wide.
  // Stamped line times bend the model at whole lines, where a full step
  // can jump to and fro over a stretch of lost lines: a step that does not
  // bring the point nearer is halved until it does.
  constexpr double kDifference = 0.1;
  RawPosition position = start;
  try {
    double r_east = 0;
    double r_north = 0;
    residual(Where(position), r_east, r_north);
    for (int step = 0; step < kMostSteps; ++step) {
      double jacobian[2][2];
      double e = 0;
      double n = 0;
      residual(Where({position.line + kDifference, position.sample}), e, n);
      jacobian[0][0] = (e - r_east) / kDifference;
      jacobian[1][0] = (n - r_north) / kDifference;
      residual(Where({position.line, position.sample + kDifference}), e, n);
      jacobian[0][1] = (e - r_east) / kDifference;
      jacobian[1][1] = (n - r_north) / kDifference;
      const double determinant = jacobian[0][0] * jacobian[1][1] - jacobian[0][1] * jacobian[1][0];
      if (determinant == 0 || !std::isfinite(determinant)) {
        return std::nullopt;
      }
      double d_line = -(jacobian[1][1] * r_east - jacobian[0][1] * r_north) / determinant;
      double d_sample = -(jacobian[0][0] * r_north - jacobian[1][0] * r_east) / determinant;
      const double before = size(r_east, r_north);
      RawPosition next{};
      for (int halving = 0;; ++halving) {
        next = {position.line + d_line, position.sample + d_sample};
        if (!(next.line > -margin && next.line < line_count_ - 1 + margin &&
              next.sample > -margin && next.sample < sample_count_ - 1 + margin)) {
          return std::nullopt;
        }
        residual(Where(next), e, n);
        if (size(e, n) < before || halving == kMostHalvings) {
          break;
        }
        d_line *= 0.5;
        d_sample *= 0.5;
      }
      position = next;
      r_east = e;
      r_north = n;
      if (std::abs(d_line) < kConverged && std::abs(d_sample) < kConverged) {
        // Settled where the sample sees the point, not stuck beside it.
        return size(r_east, r_north) < kSettledResidual ? std::optional(position) : std::nullopt;
      }
    }
  } catch (const std::domain_error&) {
    // A line of sight beside the Earth: the point is past the swath's edge.
  }
  return std::nullopt;
}

}  // namespace swathmend
