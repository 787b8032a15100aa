// SGP4: the orbit of a near-Earth satellite from its element set, as in
// "Revisiting Spacetrack Report #3" (Vallado, Crawford, Hujsak and Kelso,
// 2006), with the WGS-72 constants the element sets are fitted with.
// Deep-space sets (a period of 225 minutes or more) are refused: SDP4's
// lunar and solar terms are not implemented, and no weather satellite that
// scans line by line flies that high.
#pragma once

#include <memory>
#include <stdexcept>

#include "swathmend/element_set.h"
#include "swathmend/utc_time.h"
#include "swathmend/vector3.h"

namespace swathmend {

// An element set this model cannot use, or a time it cannot reach from it
// (the orbit decayed on the way).
class OrbitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Position (km) and velocity (km/s) in the true-equator, mean-equinox
// frame (TEME) SGP4 works in.
struct StateVector {
  Vector3 position_km;
  Vector3 velocity_km_s;
};

class Sgp4 {
 public:
  // Throws OrbitError for a deep-space set.
  explicit Sgp4(const ElementSet& set);

  // Throws OrbitError when the elements fall apart at that time: the
  // eccentricity leaves 0 to 1, or the orbit sinks below the Earth's
  // surface (the satellite decayed, or the set is far too old or new for
  // the time).
  [[nodiscard]] StateVector Propagate(double minutes_since_epoch) const;
  [[nodiscard]] StateVector At(UtcTime time) const;

  [[nodiscard]] UtcTime epoch() const;

 private:
  struct Model;
  std::shared_ptr<const Model> model_;  // shared: the model never changes
};

}  // namespace swathmend
