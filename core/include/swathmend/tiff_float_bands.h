// A TIFF of float32 bands, written through libtiff a band of rows at a time
// so that the image never lies in memory whole: geolocation arrays and the
// like, which GIS tools read as data rather than as a picture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace swathmend {

class AtomicFileWriter;

// The bands' descriptions as GDAL keeps them in its metadata tag, as the
// writer stores them.
[[nodiscard]] std::string GdalBandDescriptions(std::span<const std::string> descriptions);

class TiffFloatBandsWriter {
 public:
  // A TIFF of `width` x `height` pixels, each of one float32 sample per
  // entry of `band_descriptions` (interleaved, uncompressed, in the
  // machine's byte order), each band described as GDAL names it (its
  // DESCRIPTION metadata item), in strips of `rows_per_strip` rows.
  // Throws std::invalid_argument for an empty image, no band or a strip of
  // no rows, and std::runtime_error when libtiff refuses the layout.
  TiffFloatBandsWriter(AtomicFileWriter& out, std::int32_t width, std::int32_t height,
                       std::span<const std::string> band_descriptions, std::int32_t rows_per_strip);
  TiffFloatBandsWriter(const TiffFloatBandsWriter&) = delete;
  TiffFloatBandsWriter& operator=(const TiffFloatBandsWriter&) = delete;
  ~TiffFloatBandsWriter();

  // The next strip: rows_per_strip rows (fewer for the last) of width x
  // bands samples each. Throws std::invalid_argument for another number of
  // samples or a strip past the last, FileError when the file cannot be
  // written, std::runtime_error when libtiff fails.
  void WriteStrip(std::span<const float> samples);

  // Writes the directory after the last strip. Throws std::logic_error
  // when strips are missing, and as WriteStrip.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace swathmend
