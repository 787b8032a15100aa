// The coordinate system of a map: a projection by name (PROJ builds it),
// points carried to and from it in arrays, and the descriptions GIS files
// hold of it.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "swathmend/scan_model.h"

namespace swathmend {

// A map's coordinate system. `name` is one of the names below, "EPSG:N", or
// a PROJ string ("+proj=..."); `centre` places the projections that follow
// the pass: stereographic is centred there and utm takes its zone there.
//   equirectangular  longitude and latitude in degrees (EPSG:4326)
//   mercator         web Mercator (EPSG:3857)
//   stereographic    oblique stereographic on WGS 84, centred on `centre`
//   polar-north      Arctic polar stereographic (EPSG:3995)
//   polar-south      Antarctic polar stereographic (EPSG:3031)
//   utm              UTM on WGS 84, the zone holding `centre`
class MapProjection {
 public:
  // Throws std::invalid_argument for a name that is none of these, or a
  // code or string PROJ does not know.
  MapProjection(std::string_view name, GroundPoint centre);
  ~MapProjection();
  MapProjection(MapProjection&&) noexcept;
  MapProjection& operator=(MapProjection&&) noexcept;

  // Longitudes in `x` and latitudes in `y` (degrees) replaced by map
  // coordinates, in place; points the projection cannot take become
  // infinite.
  void Forward(std::span<double> x, std::span<double> y) const;
  // Map coordinates replaced by longitudes and latitudes, likewise.
  void Inverse(std::span<double> x, std::span<double> y) const;

  // Whether map coordinates are degrees of longitude and latitude.
  [[nodiscard]] bool Geographic() const noexcept { return geographic_; }
  // The EPSG code of the system, when it has one.
  [[nodiscard]] std::optional<int> Epsg() const noexcept { return epsg_; }
  // The stereographic centre of a projection without a code.
  [[nodiscard]] std::optional<GroundPoint> StereographicCentre() const noexcept {
    return stereographic_centre_;
  }
  // The definition PROJ was given ("EPSG:3857", "+proj=stere ...").
  [[nodiscard]] const std::string& Definition() const noexcept { return definition_; }
  // The system as WKT (GDAL's form), for the files beside a map.
  [[nodiscard]] const std::string& Wkt() const noexcept { return wkt_; }

  // The projection names this class takes by name, as a choice in words.
  [[nodiscard]] static std::string Choices();

 private:
  struct Proj;
  std::unique_ptr<Proj> proj_;
  std::string definition_;
  std::string wkt_;
  bool geographic_ = false;
  std::optional<int> epsg_;
  std::optional<GroundPoint> stereographic_centre_;
};

}  // namespace swathmend
