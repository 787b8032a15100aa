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

}  // namespace swathmend
