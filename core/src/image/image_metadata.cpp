#include "swathmend/image_metadata.h"

#include <algorithm>

namespace swathmend {
namespace {

// GTRasterTypeGeoKey from the key directory: 1 pixel-is-area (the default),
// 2 pixel-is-point.
std::uint16_t RasterType(const std::vector<std::uint16_t>& directory) {
  constexpr std::uint16_t kRasterTypeKey = 1025;
  for (std::size_t i = 4; i + 3 < directory.size(); i += 4) {
    if (directory[i] == kRasterTypeKey && directory[i + 1] == 0) {
      return directory[i + 3];
    }
  }
  return 1;
}

// The output position whose map value is `column`, for a map that rises or
// falls; straight lines past either end.
double InverseMap(std::span<const float> map, double column) {
  if (map.size() < 2) {
    return 0;
  }
  const bool rising = map.back() >= map.front();
  const auto before = [&](float value, double target) {
    return rising ? value < target : value > target;
  };
  const auto found = std::lower_bound(map.begin(), map.end(), column, before);
  std::size_t j = static_cast<std::size_t>(found - map.begin());
  j = std::clamp<std::size_t>(j, 1, map.size() - 1);
  const double a = map[j - 1];
  const double b = map[j];
  const double t = b == a ? 0.0 : (column - a) / (b - a);
  return static_cast<double>(j - 1) + t;
}

}  // namespace

void MoveControlPoints(GroundControl& control, std::span<const float> map, std::int32_t height,
                       ControlPointTurn turn) {
  const double centre = RasterType(control.key_directory) == 2 ? 0.0 : 0.5;
  const auto width = static_cast<double>(map.size());
  for (ControlPoint& point : control.points) {
    const double column = InverseMap(map, point.column - centre) + centre;
    if (turn == ControlPointTurn::kHalfway) {
      // Pixel edges mirror about the width; centres at +0.5 mirror alike.
      point.column = width - column - 2 * (0.5 - centre);
      point.line = static_cast<double>(height) - point.line - 2 * (0.5 - centre);
    } else {
      point.column = column;
    }
  }
}

}  // namespace swathmend
