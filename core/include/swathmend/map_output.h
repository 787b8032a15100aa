// A pass's map saved as a file GIS tools place: NAME-map.EXT, its CRS and
// grid in GeoTIFF keys (TIFF) or in a world file and a GDAL sidecar
// (PNG, JPEG, BMP), which plain viewers ignore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_format.h"
#include "swathmend/image_metadata.h"
#include "swathmend/map_grid.h"
#include "swathmend/map_projection.h"
#include "swathmend/overlay.h"
#include "swathmend/resample.h"
#include "swathmend/scan_model.h"

namespace swathmend {

// Whether the map is written beside the corrected swath or instead of it.
enum class MapOutputs : std::uint8_t { kMapAndSwath, kMapOnly };

struct MapOptions {
  std::string projection = "equirectangular";  // a MapProjection name
  // The stereographic centre; none: the pass's middle.
  std::optional<GroundPoint> station;
  std::optional<MapBounds> bounds;  // none: the pass's footprint
  // Metres a pixel; none: the swath's own sampling at nadir.
  std::optional<double> resolution_m;
  MapOutputs outputs = MapOutputs::kMapAndSwath;
  // Lines drawn over the map (coastlines, borders, graticule, station).
  std::optional<OverlayRequest> overlay;
};

// NAME-map.EXT for an output NAME-corrected.EXT (NAME-map.EXT for any
// other NAME.EXT).
[[nodiscard]] std::filesystem::path MapOutputName(const std::filesystem::path& output);
// The world file of a map image: its extension's first and last letters
// and "w" (".pgw", ".jgw", ".bpw", ".tfw").
[[nodiscard]] std::filesystem::path WorldFileName(const std::filesystem::path& image);
// The six lines of a world file: pixel size, rotations, the first pixel's
// centre.
[[nodiscard]] std::string WorldFileText(const MapGrid& grid);
// A GDAL sidecar (PAMDataset) holding the CRS and the grid.
[[nodiscard]] std::string MapSidecarText(const MapProjection& projection, const MapGrid& grid);
// The grid and CRS as GeoTIFF tags: one tie point, the pixel scale and the
// keys of an EPSG system or of a stereographic one about its centre.
// Without either (another PROJ string) false, and the keys name the model
// only: the CRS then goes into a sidecar too.
bool PutMapGeoKeys(const MapProjection& projection, const MapGrid& grid, GroundControl& control);

struct MapResult {
  std::filesystem::path file;
  std::vector<std::filesystem::path> side_files;  // world file, sidecar
  std::string crs;                                // MapProjection::Definition
  MapGrid grid;
};

// The map of the raw swath `raw` seen by `model`: projection and grid as
// `options` say, the raw samples resampled with `kind` and saved as
// `format` to `file`, with its side files, all committed together.
// `nadir_spacing_m` is the resolution when options give none. Throws
// std::invalid_argument for options the pass cannot be mapped with,
// ImageError for a layout the format cannot hold, FileError.
MapResult SaveMap(const Bitmap& raw, const ScanModel& model, const MapOptions& options,
                  ResampleKind kind, double nadir_spacing_m, ImageFormat format,
                  const EncodeOptions& encoding, const std::filesystem::path& file);

}  // namespace swathmend
