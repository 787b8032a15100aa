// The files written beside an output: the ground control points, the
// geolocation arrays and their VRT, and the position map; and the commit
// that puts them in place with the image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "conversion/correction_plan.h"
#include "swathmend/bitmap.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/georeference.h"
#include "swathmend/image_metadata.h"

namespace swathmend::detail {

// The files that say where the pixels lie, beside the image: the points
// are computed first, and their files written on a thread while the image
// is corrected and saved (the processor is idle while the image goes to
// disk); nothing is put in place before all are complete, so a pass the
// orbit cannot reach leaves no image without them.
class LocatedFiles {
 public:
  LocatedFiles(const CorrectionPlan& plan, const std::filesystem::path& output,
               const ConversionOptions& options)
      : plan_(plan) {
    if (!plan.model) return;
    const ImageOrientation orientation =
        plan.resample.flip ? ImageOrientation::kTurnedHalfway : ImageOrientation::kAsScanned;
    const std::int32_t height = plan.result.height;
    points_ = ComputeGroundControlPoints(*plan.model, plan.map, height,
                                         options.georeference->gcp_step, orientation);
    if (CodecFor(plan.result.output_format).holds_control_points) {
      // Into the file itself once it is converted; tried here so that a
      // grid the file cannot hold is refused before anything is saved.
      ImageMetadata trial;
      PutControlPoints(points_, trial);
    } else {
      gcp_file_ = SidecarFileName(output);
      sidecar_.emplace(*gcp_file_);
    }
    if (const auto step = options.georeference->geolocation_step) {
      grid_ = GeolocationGridOf(static_cast<std::int32_t>(plan.map.size()), height, *step);
      files_ = GeolocationFileNames(output);
      arrays_.emplace(files_->arrays);
    }
    const auto write = [this, height, orientation] {
      if (sidecar_) WriteGcpSidecar(points_, *sidecar_);
      if (arrays_) {
        WriteGeolocationTiff(*plan_.model, plan_.map, height, *grid_, orientation, *arrays_);
      }
    };
    try {
      written_ = std::async(std::launch::async, write);
    } catch (const std::system_error&) {
      write();  // no thread to be had: here, then
    }
  }
  LocatedFiles(const LocatedFiles&) = delete;
  LocatedFiles& operator=(const LocatedFiles&) = delete;
  ~LocatedFiles() {
    if (written_.valid()) written_.wait();  // before the writers it uses go
  }

  // The orbit's points in place of a TIFF page's own.
  void PutInTiff(Bitmap& page) const {
    if (!plan_.model || !CodecFor(plan_.result.output_format).holds_control_points) return;
    PutControlPoints(points_, page.metadata());
  }

  // The VRT over the image saved at `output`, like `description` (in the
  // output's layout) and `height` rows high, when arrays are written.
  void AddVrt(const Bitmap& description, std::int32_t height, const std::filesystem::path& output) {
    if (!grid_) return;
    const std::string text = GeolocatedImageVrt(description, height, plan_.result.output_format,
                                                output, *grid_, files_->arrays);
    vrt_.emplace(files_->image);
    vrt_->Write(std::as_bytes(std::span(text)));
  }

  // Waits for the files written on the thread, and their failure, if any.
  void Wait() {
    if (written_.valid()) written_.get();
  }

  // The writers to commit together with the image, right after it.
  [[nodiscard]] std::vector<AtomicFileWriter*> Writers() {
    std::vector<AtomicFileWriter*> writers;
    for (std::optional<AtomicFileWriter>* writer : {&sidecar_, &arrays_, &vrt_}) {
      if (writer->has_value()) writers.push_back(&writer->value());
    }
    return writers;
  }

  [[nodiscard]] const std::optional<std::filesystem::path>& gcp_file() const { return gcp_file_; }
  [[nodiscard]] const std::optional<GeolocationFiles>& files() const { return files_; }

 private:
  const CorrectionPlan& plan_;
  std::vector<GroundControlPoint> points_;
  std::optional<std::filesystem::path> gcp_file_;
  std::optional<AtomicFileWriter> sidecar_;
  std::optional<GeolocationGrid> grid_;
  std::optional<GeolocationFiles> files_;
  std::optional<AtomicFileWriter> arrays_;
  std::optional<AtomicFileWriter> vrt_;
  std::future<void> written_;  // last: waited for before the writers go
};

// Commits the image written into `image` with the files that belong to it:
// the map (options.write_map) first, then the image, then the files of
// where its pixels lie. A map that fails leaves the old image and map as
// they were; an image that fails after its map was put in place takes that
// map away again, so that no map ever stands beside an image of another
// geometry. The message of either failure says which file was not saved.
// Once they are committed, the side files in result.output's names that
// the conversion did not write are settled (SettleStaleSideFiles).
void CommitImage(AtomicFileWriter& image, CorrectionPlan& plan, LocatedFiles& located,
                 const ConversionOptions& options);

// Removes the sidecar, geolocation arrays and VRT in result.output's names
// that were not written for it this time (result.gcp_file,
// result.geolocation_files) where their content shows this program wrote
// them (IsOwnGcpSidecar and its kin), listing them in
// result.stale_files_removed; a sidecar of other content is left with a
// warning, as GDAL would apply it to the new image.
void SettleStaleSideFiles(ConversionResult& result);

}  // namespace swathmend::detail
