// A small world map (plate carrée: longitude and latitude in equal steps)
// with its coastlines and the ground track of a georeferenced pass drawn on it as a band as
// wide as the swath.
#pragma once

#include <QImage>
#include <QSize>

#include "swathmend/georeference.h"

namespace swathmend {

// The map `size` pixels large (twice as wide as high shows the whole
// Earth undistorted in steps) with the coastlines (from Debian's
// gmt-gshhg packages, where installed), a graticule every 30 degrees, and the
// pass's track from its first to its last line, `swath_km` wide.
[[nodiscard]] QImage FootprintMap(const PassSummary& pass, double swath_km, QSize size);

}  // namespace swathmend
