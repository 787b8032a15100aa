/*
 * Puts an output and the files that describe it in place, and clears away what an earlier
 * conversion left under the same names. CommitImage waits for the located files, commits, and
 * records the paths in the result; SettleStaleSideFiles then compares those paths with what lies
 * on disk. FilesWrittenBeside foretells the names without touching the disk, and PositionMapText
 * composes the map file's text. Prediction, commit and clean-up agree because they take their
 * names from the same helper functions.
 */
#include "conversion/side_files.h"

#include <cmath>
#include <numbers>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>

#include "conversion/provenance.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace detail {

void CommitImage(AtomicFileWriter& image, CorrectionPlan& plan, LocatedFiles& located,
                 const ConversionOptions& options) {
  ConversionResult& result = plan.result;
  // The image first, when no map was committed before it.
  std::vector<AtomicFileWriter*> beside;
  // With a map the image is committed on its own further down, so that its failure can take the
  // map away again. Without one it leads the files committed together.
  if (!options.write_map) beside.push_back(&image);
  for (AtomicFileWriter* writer : located.Writers()) beside.push_back(writer);
  // Must come before the first commit: it ends the thread's use of the writers and rethrows its
  // failure while nothing has been put in place.
  located.Wait();
  if (options.write_map) {
    const std::filesystem::path map_file = MapFileName(result.output);
    const std::string text = PositionMapText(result.geometry, plan.map, result.input_width,
                                             plan.resample.flip, options.map_label);
    try {
      AtomicFileWriter map(map_file);
      map.Write(std::as_bytes(std::span(text)));
      map.Commit();
    } catch (const FileError& error) {
      throw std::runtime_error(std::string(error.what()) + "; " + PathText(result.output) +
                               " was not saved either");
    }
    try {
      image.Commit();
    } catch (const FileError& error) {
      std::error_code ignored;
      std::filesystem::remove(map_file, ignored);
      throw std::runtime_error(std::string(error.what()) + "; its map file " + PathText(map_file) +
                               " was removed");
    }
    result.map_file = map_file;
  }
  // After a map this holds just the located files' writers, the image being in place already.
  AtomicFileWriter::CommitTogether(beside);
  result.gcp_file = located.gcp_file();
  result.geolocation_files = located.files();
  // Needs gcp_file and geolocation_files set above; without them it would take the files just
  // committed for stale ones and remove them.
  SettleStaleSideFiles(result);
}

void SettleStaleSideFiles(ConversionResult& result) {
  const std::filesystem::path sidecar = SidecarFileName(result.output);
  const GeolocationFiles geolocation = GeolocationFileNames(result.output);
  const auto written = [&result](const std::filesystem::path& path) {
    return (result.gcp_file && *result.gcp_file == path) ||
           (result.geolocation_files &&
            (result.geolocation_files->arrays == path || result.geolocation_files->image == path));
  };
  // `path` refers to the locals above, which outlive the array. Each `own` is settled before
  // anything is removed, and a file written this time is not opened to look at its content.
  const struct {
    const std::filesystem::path& path;
    bool own;
  } candidates[] = {
      {sidecar, !written(sidecar) && IsOwnGcpSidecar(sidecar)},
      {geolocation.arrays,
       !written(geolocation.arrays) && IsOwnGeolocationArrays(geolocation.arrays)},
      {geolocation.image,
       !written(geolocation.image) && IsOwnGeolocatedVrt(geolocation.image, result.output)},
  };
  for (const auto& [path, own] : candidates) {
    if (!own) continue;
    std::error_code error;
    // Returns false without an error when the file is already gone, which needs no report.
    if (std::filesystem::remove(path, error)) {
      result.stale_files_removed.push_back(path);
    } else if (error) {
      result.warnings.push_back(
          "cannot remove " + PathText(path) +
          ", which described the image this conversion replaced: " + error.message());
    }
  }
  // GDAL reads NAME.aux.xml with the image whoever wrote it.
  std::error_code error;
  // candidates[0] must stay the sidecar. If it was this program's own but could not be removed,
  // the loop has warned already. symlink_status does not follow links, so a link with a missing
  // target is noticed too.
  if (!written(sidecar) && !candidates[0].own &&
      std::filesystem::exists(std::filesystem::symlink_status(sidecar, error))) {
    result.warnings.push_back("left " + PathText(sidecar) +
                              ", which this program did not write; GDAL applies what it says "
                              "to the new image too");
  }
}

}  // namespace detail

using detail::GeometryText;

// The conditions mirror those in LocatedFiles: a format that holds control points gets no sidecar,
// and the arrays and their VRT come as a pair when a geolocation step is set. A change to one must
// be made in the other.
std::vector<std::filesystem::path> FilesWrittenBeside(const std::filesystem::path& output,
                                                      ImageFormat output_format,
                                                      const ConversionOptions& options) {
  std::vector<std::filesystem::path> files;
  if (options.write_map) files.push_back(MapFileName(output));
  if (options.georeference) {
    if (!CodecFor(output_format).holds_control_points) files.push_back(SidecarFileName(output));
    if (options.georeference->geolocation_step) {
      const GeolocationFiles geolocation = GeolocationFileNames(output);
      files.push_back(geolocation.arrays);
      files.push_back(geolocation.image);
    }
  }
  return files;
}

std::string PositionMapText(const SwathGeometry& geometry, std::span<const float> map,
                            std::int32_t source_width, bool flipped, std::string_view label) {
  const double degrees_per_radian = 180.0 / std::numbers::pi;
  std::string text = "# " + GeometryText(geometry, label) + "; " + std::to_string(source_width) +
                     " source columns, " + std::to_string(map.size()) + " output columns" +
                     (flipped ? "; turned by 180 degrees" : "") + "\n" +
                     "column,source_position,scan_angle_deg,ground_distance_km\n";
  // The map's columns lie at (j - n + 1/2) spacings from nadir, n = half
  // their number; the scan angle is the map's angle of that distance.
  const auto radius = static_cast<double>(kEarthRadiusKm);
  // With 2048 columns and a spacing of 1.1 km, half is 1024: column 0 lies at -1023.5 * 1.1 =
  // -1125.85 km and column 1024 at 0.55 km.
  const double half = static_cast<double>(map.size() / 2);
  for (std::size_t j = 0; j < map.size(); ++j) {
    // Turned, output column j holds the map's column n - 1 - j.
    const std::size_t m = flipped ? map.size() - 1 - j : j;
    const double distance = (static_cast<double>(m) - half + 0.5) * geometry.sample_spacing_km;
    // The angle at the Earth's centre. The next step divides all lengths by the radius: sideways
    // sin(theta), downwards the drop of the curved ground plus the altitude.
    const double theta = std::abs(distance) / radius;
    const double angle =
        std::atan(std::sin(theta) / ((1 - std::cos(theta)) + geometry.altitude_km / radius));
    // The first field counts output columns, the others belong to map column m. Source positions
    // thus stay in the input's own columns even when the output is turned. The angle was computed
    // from the absolute distance, so copysign restores its side of nadir.
    text += std::to_string(j) + "," + ShortestText(map[m]) + "," +
            FixedText(std::copysign(angle, distance) * degrees_per_radian, 6) + "," +
            FixedText(distance, 4) + "\n";
  }
  return text;
}

}  // namespace swathmend
