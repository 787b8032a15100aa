// Where a corrected pass lies, in the files GIS tools read: ground control
// points in a GDAL sidecar (NAME.aux.xml) or, in a TIFF, as GeoTIFF tie
// points, and, on request, geolocation arrays with a GDAL VRT over the image
// that points at them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "swathmend/element_set.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_table.h"
#include "swathmend/ground_control.h"
#include "swathmend/image_format.h"
#include "swathmend/scan_model.h"

namespace swathmend {

class AtomicFileWriter;
class Bitmap;
struct ImageMetadata;  // swathmend/image_metadata.h

// The orbit of a pass and the timing of its lines.
struct PassOrbit {
  ElementSet element_set;
  UtcTime start;  // first line's first sample, any clock offset applied
  double line_rate_hz = 6.0;
  // Each line's time after `start`, where the receiver stamped every line
  // (a product file); empty: the lines follow at line_rate_hz.
  std::vector<double> line_times_s;
  double sample_duration_s = kAvhrrScan.sample_duration_s;
  // Lines a scan gives at once, sharing its time (ScanSettings).
  std::int32_t lines_per_scan = 1;
  TrackFrame frame = TrackFrame::kOrbitalVelocity;
  Attitude attitude;
};

// What is written beside an image with an orbit.
struct GeoreferenceOptions {
  PassOrbit orbit;
  std::int32_t gcp_step = 64;  // pixels between ground control points
  // Also geolocation arrays, a point every this many pixels; none: not.
  std::optional<std::int32_t> geolocation_step;
  // The orbit's line rate and sample timing are defaults (no satellite's
  // row asked for, no rate given): the row the conversion chooses for the
  // image gives its satellite's instead.
  bool timing_from_geometry = false;
  // An attitude was given, so a row's measured roll is not applied.
  bool attitude_given = false;
};

// A satellite's row on the orbit: its sample and scan timing, the frame it
// flies in, and its measured roll unless an attitude was given. The line
// rate is the caller's (a given rate wins over the row's).
void ApplySatelliteFacts(const SatelliteFacts& facts, GeoreferenceOptions& options);

// The scan model of a raw image `raw_width` samples wide that the
// conversion corrects with `geometry`: its samples lie at the angles the
// correction assumes (the outermost sample centres at the maximum scan
// angle's fraction of the position map; an aggregating scanner's columns,
// for an image as wide as its columns, at their zones' angles), one sample
// duration apart, its lines timed and turned as the orbit says.
// Throws as ScanModel.
[[nodiscard]] ScanModel PassScanModel(const PassOrbit& orbit, const SwathGeometry& geometry,
                                      std::int32_t raw_width);

// The pass as a result line names it.
struct PassSummary {
  std::string satellite;  // DescribeElementSet
  UtcTime start;
  UtcTime end;  // the last line's nadir sample
  PassDirection direction = PassDirection::kSouthbound;
  GroundPoint track_start;  // nadir of the first and last line
  GroundPoint track_end;
};

// Throws std::invalid_argument when the orbit's line times are for
// another number of lines than the image's `line_count`.
[[nodiscard]] PassSummary SummarisePass(const ScanModel& model, const PassOrbit& orbit,
                                        std::int32_t line_count);

// "NOAA 19 2026-12-15T10:41:18.250Z northbound, track 12.345N 3.210W to
// 45.678N 8.901E".
[[nodiscard]] std::string DescribePass(const PassSummary& pass);

// NAME.EXT.aux.xml: where GDAL looks for the sidecar of NAME.EXT.
[[nodiscard]] std::filesystem::path SidecarFileName(const std::filesystem::path& image);

// A GDAL PAMDataset holding the points as a GCPList in WGS 84 (EPSG:4326).
[[nodiscard]] std::string GcpSidecarText(std::span<const GroundControlPoint> points);
// The same text written to `out` a piece at a time. Throws FileError.
void WriteGcpSidecar(std::span<const GroundControlPoint> points, AtomicFileWriter& out);

// The most points a GeoTIFF's tie point tag holds (six values each).
inline constexpr std::size_t kMaxGeoTiffControlPoints = 65535 / 6;

// Makes the points the image's ground control points (pixel, line,
// longitude, latitude, 0) in WGS 84 longitude and latitude (EPSG:4326),
// pixel-is-area, so that GDAL reads the same GCPs from a TIFF written with
// them as from the sidecar. They replace whatever points and coordinate
// system `metadata` held. Throws std::invalid_argument for more than
// kMaxGeoTiffControlPoints points.
void PutControlPoints(std::span<const GroundControlPoint> points, ImageMetadata& metadata);

// A regular grid of points over a corrected image: point (i, j) is the
// pixel centre (0.5 + i * pixel_step, 0.5 + j * line_step); the steps are
// chosen so that the first and last points sit on the first and last pixel
// centres.
struct GeolocationGrid {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
  double pixel_step = 1;
  double line_step = 1;
};

// The grid of about one point every `step` pixels over an image `width` x
// `height`. Throws std::invalid_argument for an empty image or a step
// below 1.
[[nodiscard]] GeolocationGrid GeolocationGridOf(std::int32_t width, std::int32_t height,
                                                std::int32_t step);

// The files of --geolocation beside NAME-corrected.EXT: the arrays as a
// two-band float32 TIFF (band 1 longitude, band 2 latitude) and a VRT over
// the image whose GEOLOCATION metadata points at it.
struct GeolocationFiles {
  std::filesystem::path arrays;  // NAME-corrected.geoloc.tif
  std::filesystem::path image;   // NAME-corrected.vrt
};
[[nodiscard]] GeolocationFiles GeolocationFileNames(const std::filesystem::path& image);

// Writes to `out` the arrays' TIFF of `grid` over an image corrected with
// `source_positions` (the position map) and `height` lines, turned as
// `orientation` says: longitude and latitude of each point as float32
// pairs, in the machine's byte order, uncompressed (quickest to write and
// to read for gdalwarp), the bands described as GDAL names them. The points
// are located as they are written, a band of rows at a time, so that the
// file never lies in memory whole (fresh memory is costly to touch).
// Throws std::invalid_argument for a grid beyond a TIFF's 4 GiB (before
// writing anything), what ScanModel::Locate throws, and FileError.
void WriteGeolocationTiff(const ScanModel& model, std::span<const float> source_positions,
                          std::int32_t height, const GeolocationGrid& grid,
                          ImageOrientation orientation, AtomicFileWriter& out);

// The VRT over an image like `bitmap` (its width, layout and palette; its
// rows are not looked at) and `rows` rows high, as saved in `format` at
// `image_name`, with the GEOLOCATION metadata of `grid` in `arrays_name`;
// both lie beside the VRT and are named relative to it, so the three files
// move together. The
// bands are those GDAL reads from such a file: grey, grey and alpha, RGB or
// RGBA, 8 or 16 bits; palette images as one band with its colour table.
[[nodiscard]] std::string GeolocatedImageVrt(const Bitmap& bitmap, std::int32_t rows,
                                             ImageFormat format,
                                             const std::filesystem::path& image_name,
                                             const GeolocationGrid& grid,
                                             const std::filesystem::path& arrays_name);

// Whether the file at each name is one this program wrote there, by its
// content: a sidecar holding nothing but the points GcpSidecarText writes;
// geolocation arrays as WriteGeolocationTiff writes them; a VRT as
// GeolocatedImageVrt writes it over the image named `image` beside it.
// False for a file that cannot be read. Each reads no more than the start
// and the end of the file.
[[nodiscard]] bool IsOwnGcpSidecar(const std::filesystem::path& sidecar) noexcept;
[[nodiscard]] bool IsOwnGeolocationArrays(const std::filesystem::path& arrays) noexcept;
[[nodiscard]] bool IsOwnGeolocatedVrt(const std::filesystem::path& vrt,
                                      const std::filesystem::path& image) noexcept;

}  // namespace swathmend
