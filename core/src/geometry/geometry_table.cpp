#include "swathmend/geometry_table.h"

#include <stdexcept>
#include <string>

namespace swathmend {

const NamedGeometry& NamedGeometryOf(SwathMode mode) {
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
    if (row.name == name) return &row;
  }
  return nullptr;
}

const SwathGeometry& BuiltInGeometry(SwathMode mode) { return NamedGeometryOf(mode).geometry; }

SwathMode SelectSwathMode(std::int32_t width) noexcept {
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.selecting_width == width) return row.mode;
  }
  return kDefaultSwathMode;
}

std::vector<std::string_view> OtherGeometriesForWidth(std::int32_t width) {
  const auto made_for = [width](const NamedGeometry& row) {
    return width > 0 && (row.sample_counts[0] == width || row.sample_counts[1] == width);
  };
  std::vector<std::string_view> names;
  if (made_for(NamedGeometryOf(SelectSwathMode(width)))) return names;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (made_for(row)) names.push_back(row.name);
  }
  return names;
}

}  // namespace swathmend
