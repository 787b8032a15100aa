/*
 * Renders a raw pass onto a map and writes the image with its georeferencing. SaveMap runs the
 * chain: a centre, the projection, the grid, the sampler, the rendered pixels, the overlay, then
 * the conversion to the file's format. That format decides where the grid is recorded: as GeoTIFF
 * keys inside the image or in a world file beside it, with an XML sidecar when the keys are absent
 * or do not fully describe the projection. The files are committed together at the end.
 */
#include "swathmend/map_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/xml_text.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/georeference.h"
#include "swathmend/image_io.h"
#include "swathmend/map_render.h"
#include "swathmend/scan_inverse.h"

namespace swathmend {
namespace {

// 17 significant digits bring a double back bit for bit when read; the longest such text is about
// 24 characters.
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// GeoTIFF key numbers and values (GeoTIFF 1.0, section 6).
enum GeoKey : std::uint16_t {
  kModelType = 1024,
  kRasterType = 1025,
  kGeographicType = 2048,
  kProjectedType = 3072,
  kProjection = 3074,
  kCoordinateTransform = 3075,
  kLinearUnits = 3076,
  kFalseEasting = 3082,
  kFalseNorthing = 3083,
  kCentreLongitude = 3088,
  kCentreLatitude = 3089,
  kScaleAtCentre = 3093,
};
constexpr std::uint16_t kModelProjected = 1;
constexpr std::uint16_t kModelGeographic = 2;
constexpr std::uint16_t kPixelIsArea = 1;
constexpr std::uint16_t kUserDefined = 32767;
constexpr std::uint16_t kStereographic = 14;
constexpr std::uint16_t kMetre = 9001;
constexpr std::uint16_t kWgs84 = 4326;
constexpr std::uint16_t kDoubleParamsTag = 34736;

}  // namespace

// Both pass-corrected.png and pass.png become pass-map.png. A stem that is nothing but -corrected
// keeps it, as no name would be left otherwise.
std::filesystem::path MapOutputName(const std::filesystem::path& output) {
  std::string stem = PathText(output.stem());
  constexpr std::string_view kCorrected = "-corrected";
  if (stem.size() > kCorrected.size() &&
      std::string_view(stem).substr(stem.size() - kCorrected.size()) == kCorrected) {
    stem.resize(stem.size() - kCorrected.size());
  }
  return output.parent_path() / std::filesystem::path(stem + "-map" + PathText(output.extension()));
}

// First and last letter of the extension, then w: .tif gives .tfw and .jpeg gives .jgw. An
// extension of fewer than two letters falls back to .wld.
std::filesystem::path WorldFileName(const std::filesystem::path& image) {
  const std::string extension = PathText(image.extension());
  std::filesystem::path world = image;
  if (extension.size() >= 3) {
    world.replace_extension(std::string(".") + extension[1] + extension.back() + "w");
  } else {
    world.replace_extension(".wld");
  }
  return world;
}

// A world file's last two numbers are the centre of the top left pixel, hence ColumnX(0) and
// RowY(0) and not grid.left and grid.top. The step down is negative because y falls from row to
// row.
std::string WorldFileText(const MapGrid& grid) {
  return Number(grid.step) + "\n0\n0\n" + Number(-grid.step) + "\n" + Number(grid.ColumnX(0)) +
         "\n" + Number(grid.RowY(0)) + "\n";
}

std::string MapSidecarText(const MapProjection& projection, const MapGrid& grid) {
  // Without an axis mapping GDAL takes the geotransform's x as easting or
  // longitude, whatever the order of the CRS's own axes.
  return "<PAMDataset>\n  <SRS>" + XmlEscaped(projection.Wkt()) + "</SRS>\n  <GeoTransform>" +
         Number(grid.left) + ", " + Number(grid.step) + ", 0, " + Number(grid.top) + ", 0, " +
         Number(-grid.step) + "</GeoTransform>\n</PAMDataset>\n";
}

// Fills control afresh and returns whether the keys alone describe the projection; on false
// SaveMap adds the sidecar with its WKT. GeoTIFF wants the keys in rising order of their numbers,
// so a new key has to be pushed at its place in that order.
bool PutMapGeoKeys(const MapProjection& projection, const MapGrid& grid, GroundControl& control) {
  control = {};
  // Ties the outer corner of pixel 0, 0, not its centre, to the grid's top left corner, in keeping
  // with kPixelIsArea.
  control.points.push_back({0, 0, grid.left, grid.top, 0});
  control.pixel_scale = {grid.step, grid.step, 0};
  std::vector<std::array<std::uint16_t, 4>> keys;
  const auto key = [&keys](std::uint16_t id, std::uint16_t value) {
    keys.push_back({id, 0, 1, value});
  };
  const auto double_key = [&keys, &control](std::uint16_t id, double value) {
    // The entry holds where its number sits in double_params, so size() is read before the push:
    // kFalseNorthing, the second, gets 1.
    keys.push_back(
        {id, kDoubleParamsTag, 1, static_cast<std::uint16_t>(control.double_params.size())});
    control.double_params.push_back(value);
  };
  bool described = true;
  if (projection.Geographic()) {
    key(kModelType, kModelGeographic);
    key(kRasterType, kPixelIsArea);
    // A system with no code of its own is entered as WGS 84, and described turns false so that the
    // sidecar gives the real one.
    key(kGeographicType, static_cast<std::uint16_t>(projection.Epsg().value_or(kWgs84)));
    described = projection.Epsg().has_value();
  } else if (const std::optional<int> code = projection.Epsg()) {
    key(kModelType, kModelProjected);
    key(kRasterType, kPixelIsArea);
    key(kProjectedType, static_cast<std::uint16_t>(*code));
  } else if (const std::optional<GroundPoint> centre = projection.StereographicCentre()) {
    key(kModelType, kModelProjected);
    key(kRasterType, kPixelIsArea);
    key(kGeographicType, kWgs84);
    key(kProjectedType, kUserDefined);
    key(kProjection, kUserDefined);
    key(kCoordinateTransform, kStereographic);
    key(kLinearUnits, kMetre);
    double_key(kFalseEasting, 0);
    double_key(kFalseNorthing, 0);
    double_key(kCentreLongitude, centre->longitude_deg);
    double_key(kCentreLatitude, centre->latitude_deg);
    double_key(kScaleAtCentre, 1);
  } else {
    key(kModelType, kModelProjected);
    key(kRasterType, kPixelIsArea);
    described = false;
  }
  // The directory's header: version 1, revision 1.0, then the number of four-value entries that
  // follow.
  control.key_directory = {1, 1, 0, static_cast<std::uint16_t>(keys.size())};
  for (const auto& entry : keys) {
    control.key_directory.insert(control.key_directory.end(), entry.begin(), entry.end());
  }
  return described;
}

namespace {

// The part of the globe a map shows: its border carried back to
// longitude and latitude, widened to a pole inside it and to the whole
// circle when it crosses the antimeridian.
GeoRegion RegionOf(const MapProjection& projection, const MapGrid& grid) {
  constexpr int kSteps = 64;
  std::vector<double> x;
  std::vector<double> y;
  for (int i = 0; i <= kSteps; ++i) {
    // Column -0.5 is the left edge of the first pixel and width - 0.5 the right edge of the last,
    // so the points run along the outer border.
    const double column = -0.5 + grid.width * static_cast<double>(i) / kSteps;
    const double row = -0.5 + grid.height * static_cast<double>(i) / kSteps;
    for (const auto& [cx, ry] : {std::pair{column, -0.5}, std::pair{column, grid.height - 0.5},
                                 std::pair{-0.5, row}, std::pair{grid.width - 0.5, row}}) {
      x.push_back(grid.ColumnX(cx));
      y.push_back(grid.RowY(ry));
    }
  }
  projection.Inverse(x, y);
  GeoRegion region{180, 90, -180, -90};
  for (std::size_t i = 0; i < x.size(); ++i) {
    // With one border point off the globe the extremes would mean little, so a default GeoRegion
    // is returned.
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return GeoRegion{};
    region.west_deg = std::min(region.west_deg, x[i]);
    region.east_deg = std::max(region.east_deg, x[i]);
    region.south_deg = std::min(region.south_deg, y[i]);
    region.north_deg = std::max(region.north_deg, y[i]);
  }
  const auto inside = [&](double latitude) {
    double px[] = {0};
    double py[] = {latitude};
    projection.Forward(px, py);
    const double column = (px[0] - grid.left) / grid.step;
    const double row = (grid.top - py[0]) / grid.step;
    return std::isfinite(column) && std::isfinite(row) && column >= 0 && column <= grid.width &&
           row >= 0 && row <= grid.height;
  };
  const bool north_pole = inside(90);
  const bool south_pole = inside(-90);
  if (north_pole) region.north_deg = 90;
  if (south_pole) region.south_deg = -90;
  // On a map across the antimeridian, border points at 179 and -179 degrees look 358 apart; any
  // span over 180 is taken as such a crossing.
  if (north_pole || south_pole || region.east_deg - region.west_deg > 180) {
    region.west_deg = -180;
    region.east_deg = 180;
  }
  return region;
}

// The map's lines drawn through its own projection.
void DrawMapOverlay(Bitmap& map, const OverlayRequest& overlay, const MapProjection& projection,
                    const MapGrid& grid) {
  const OverlayProjector project = [&](double lon_deg,
                                       double lat_deg) -> std::optional<std::array<double, 2>> {
    double x[] = {lon_deg};
    double y[] = {lat_deg};
    projection.Forward(x, y);
    if (!std::isfinite(x[0]) || !std::isfinite(y[0])) return std::nullopt;
    // Pixels counted from the map's top left corner, so the point at grid.left, grid.top gives 0,
    // 0.
    return std::array<double, 2>{(x[0] - grid.left) / grid.step, (grid.top - y[0]) / grid.step};
  };
  // A degree of latitude is 111.32 km on a geographic grid.
  const double km_per_pixel = projection.Geographic() ? grid.step * 111.32 : grid.step / 1000.0;
  DrawOverlays(map, overlay, project, RegionOf(projection, grid), km_per_pixel);
}

}  // namespace

MapResult SaveMap(const Bitmap& raw, const ScanModel& model, const MapOptions& options,
                  ResampleKind kind, double nadir_spacing_m, ImageFormat format,
                  const EncodeOptions& encoding, const std::filesystem::path& file) {
  const ScanInverse inverse(model, raw.height());
  const GroundPoint centre = options.station.value_or(model.Locate(0.5 * (raw.height() - 1), 0.0));
  const MapProjection projection(options.projection, centre);
  const MapGrid grid = PlanMapGrid(projection, inverse, raw.width(),
                                   options.resolution_m.value_or(nadir_spacing_m), options.bounds);
  const MapSampler sampler(inverse, projection, grid, raw.width());
  Bitmap rendered = RenderMap(raw, sampler, kind);
  if (options.overlay) DrawMapOverlay(rendered, *options.overlay, projection, grid);
  Bitmap map = ConvertForFormat(std::move(rendered), format);
  MapResult result{file, {}, projection.Definition(), grid};
  bool sidecar = true;
  // A format that holds ground control points holds the grid's GeoTIFF keys.
  if (CodecFor(format).holds_control_points) {
    // Put on the converted image, before it moves into pages, so that the keys sit in the metadata
    // handed to the encoder.
    sidecar = !PutMapGeoKeys(projection, grid, map.metadata().ground_control);
  } else {
    result.side_files.push_back(WorldFileName(file));
  }
  if (sidecar) result.side_files.push_back(SidecarFileName(file));
  AtomicFileWriter image(file);
  const Bitmap pages[] = {std::move(map)};
  WriteImagePages(pages, format, image, encoding);
  std::vector<std::unique_ptr<AtomicFileWriter>> beside;
  std::vector<AtomicFileWriter*> writers = {&image};
  for (const std::filesystem::path& side : result.side_files) {
    // Held by pointer, so the addresses in writers stay valid while beside grows.
    beside.push_back(std::make_unique<AtomicFileWriter>(side));
    // A world file's name ends in w or .wld, so .xml tells the sidecar apart.
    const std::string text =
        side.extension() == ".xml" ? MapSidecarText(projection, grid) : WorldFileText(grid);
    beside.back()->Write(std::as_bytes(std::span(text)));
    writers.push_back(beside.back().get());
  }
  // Reached only when every file has been written: an exception before this leaves nothing
  // committed.
  AtomicFileWriter::CommitTogether(writers);
  return result;
}

}  // namespace swathmend
