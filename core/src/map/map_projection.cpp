/*
 * Turns a projection's name into a PROJ transformation and carries points through it both ways.
 * The constructor maps the name to a definition, checks that PROJ takes it for a coordinate
 * system, reads its kind, code and WKT for describing the map, then builds the transformation.
 * Forward and Inverse work on arrays in place and mark points that fail with infinities.
 */
#include "swathmend/map_projection.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace swathmend {

// A context of its own, so that maps made on several threads at once do
// not share PROJ's state, and the transformation from WGS 84 longitude and
// latitude to the map's coordinates, axes in east-north order.
struct MapProjection::Proj {
  PJ_CONTEXT* context = nullptr;
  PJ* crs = nullptr;
  PJ* transform = nullptr;
  // PROJ objects go before the context they were made in. Each may still be null, as the
  // constructor can throw halfway and proj_ is then destroyed with what it holds.
  ~Proj() {
    if (transform != nullptr) proj_destroy(transform);
    if (crs != nullptr) proj_destroy(crs);
    if (context != nullptr) proj_context_destroy(context);
  }
};

namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// The definition PROJ is given for a name, and the stereographic centre
// where the projection has no code.
struct ProjectionText {
  std::string text;
  std::optional<GroundPoint> centre;
};

ProjectionText DefinitionOf(std::string_view name, GroundPoint centre) {
  if (name == "equirectangular") return {"EPSG:4326", {}};
  if (name == "mercator") return {"EPSG:3857", {}};
  if (name == "polar-north") return {"EPSG:3995", {}};
  if (name == "polar-south") return {"EPSG:3031", {}};
  if (name == "stereographic") {
    return {"+proj=stere +lat_0=" + Number(centre.latitude_deg) +
                " +lon_0=" + Number(centre.longitude_deg) +
                " +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs +type=crs",
            centre};
  }
  if (name == "utm") {
    // Longitude 10.5 gives floor(190.5 / 6) + 1 = 32, so EPSG:32632 north of the equator and
    // EPSG:32732 south of it. Longitude 180 would give 61 and is held at 60.
    const int zone =
        std::clamp(static_cast<int>(std::floor((centre.longitude_deg + 180.0) / 6.0)) + 1, 1, 60);
    return {"EPSG:" + std::to_string((centre.latitude_deg >= 0 ? 32600 : 32700) + zone), {}};
  }
  if (name.size() > 5 && (name.substr(0, 5) == "EPSG:" || name.substr(0, 5) == "epsg:")) {
    return {"EPSG:" + std::string(name.substr(5)), {}};
  }
  if (name.starts_with("+")) {
    std::string text(name);
    // Without +type=crs PROJ reads such a string as an operation, and the proj_is_crs check would
    // refuse it.
    if (text.find("+type=crs") == std::string::npos) text += " +type=crs";
    return {text, {}};
  }
  throw std::invalid_argument("\"" + std::string(name) + "\" is no map projection; choose " +
                              MapProjection::Choices());
}

// Overwrites x and y, which must be equally long; no heights or times are passed.
void Transform(PJ* transform, PJ_DIRECTION direction, std::span<double> x, std::span<double> y) {
  proj_trans_generic(transform, direction, x.data(), sizeof(double), x.size(), y.data(),
                     sizeof(double), y.size(), nullptr, 0, 0, nullptr, 0, 0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) {
      // Both are set when either fails, so a caller that tests only one still sees the failure.
      x[i] = y[i] = std::numeric_limits<double>::infinity();
    }
  }
}

}  // namespace

std::string MapProjection::Choices() {
  return "equirectangular, mercator, stereographic, polar-north, polar-south, utm, EPSG:N or a "
         "PROJ string (+proj=...)";
}

MapProjection::MapProjection(std::string_view name, GroundPoint centre)
    : proj_(std::make_unique<Proj>()) {
  const ProjectionText definition = DefinitionOf(name, centre);
  definition_ = definition.text;
  stereographic_centre_ = definition.centre;
  proj_->context = proj_context_create();
  if (proj_->context == nullptr) {
    throw std::runtime_error("PROJ could not start: not enough memory");
  }
  proj_log_level(proj_->context, PJ_LOG_NONE);
  proj_->crs = proj_create(proj_->context, definition_.c_str());
  if (proj_->crs == nullptr || !proj_is_crs(proj_->crs)) {
    throw std::invalid_argument("PROJ knows no coordinate system \"" + definition_ + "\"; choose " +
                                Choices());
  }
  const PJ_TYPE type = proj_get_type(proj_->crs);
  geographic_ = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
  // A bare PROJ string carries no identifier, so epsg_ stays unset and the map has to be described
  // by other means.
  if (const char* authority = proj_get_id_auth_name(proj_->crs, 0);
      authority != nullptr && std::string_view(authority) == "EPSG") {
    epsg_ = std::stoi(proj_get_id_code(proj_->crs, 0));
  }
  if (const char* wkt = proj_as_wkt(proj_->context, proj_->crs, PJ_WKT1_GDAL, nullptr)) {
    wkt_ = wkt;
  }
  PJ* raw = proj_create_crs_to_crs(proj_->context, "EPSG:4326", definition_.c_str(), nullptr);
  if (raw == nullptr) {
    throw std::invalid_argument("PROJ cannot carry WGS 84 longitudes and latitudes to \"" +
                                definition_ + "\"");
  }
  // EPSG:4326 has latitude first; the normalised copy takes longitude first and gives easting
  // before northing. It is a new object, so the first is destroyed at once, before the null check
  // can throw.
  proj_->transform = proj_normalize_for_visualization(proj_->context, raw);
  proj_destroy(raw);
  if (proj_->transform == nullptr) {
    throw std::invalid_argument("PROJ cannot carry WGS 84 longitudes and latitudes to \"" +
                                definition_ + "\"");
  }
}

// Defaulted here because destroying or moving proj_ needs the complete Proj, which is defined
// above and not in the header.
MapProjection::~MapProjection() = default;
MapProjection::MapProjection(MapProjection&&) noexcept = default;
MapProjection& MapProjection::operator=(MapProjection&&) noexcept = default;

void MapProjection::Forward(std::span<double> x, std::span<double> y) const {
  Transform(proj_->transform, PJ_FWD, x, y);
}

void MapProjection::Inverse(std::span<double> x, std::span<double> y) const {
  Transform(proj_->transform, PJ_INV, x, y);
}

}  // namespace swathmend
