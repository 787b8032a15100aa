/*
 * Moves GeoTIFF tags between a TIFF directory and a GroundControl. Reading turns away images
 * already on a map grid, copies the tie points and key arrays out, and then has libgeotiff parse
 * the keys purely as a check. Errors from that parse come back through a thread-local pointer that
 * is set only around the call. Writing sets a tag for each part that is not empty, and the key
 * parameters only along with a key directory.
 */
#include "codec/tiff/tiff_geo_tags.h"

#include <geotiff.h>
#include <xtiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/tiff/tiff_session.h"
#include "swathmend/echoed_text.h"
#include "swathmend/image_error.h"

namespace swathmend::tiff {
namespace {

// The first error libgeotiff reports while it reads the keys of this
// thread's file, instead of its own line on stderr.
thread_local std::string* geotiff_error = nullptr;

// libgeotiff's message is a printf format and its arguments.
__attribute__((format(printf, 3, 4))) void KeepGeoTiffError(GTIF* /*keys*/, int level,
                                                            const char* format, ...) {
  // Warnings are dropped, and so is every error after the first, since the string is no longer
  // empty by then.
  if (level != LIBGEOTIFF_ERROR || geotiff_error == nullptr || !geotiff_error->empty()) return;
  std::array<char, 512> text{};
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  *geotiff_error = text.data();
  // Trailing newlines and spaces go, because the text ends up inside brackets in an exception
  // message.
  while (!geotiff_error->empty() &&
         (geotiff_error->back() == '\n' || geotiff_error->back() == ' ')) {
    geotiff_error->pop_back();
  }
  // An empty string means no error to ReadGeoTags, so a blank message needs some text or the
  // damage would go unnoticed.
  if (geotiff_error->empty()) *geotiff_error = "an error without words";
}

}  // namespace

// Tie points are appended to those already in `control`, while the key fields are replaced. An
// exception partway can leave `control` partly filled.
void ReadGeoTags(TIFF* tiff, GroundControl& control) {
  std::uint16_t count = 0;
  double* values = nullptr;
  const bool has_scale = TIFFGetField(tiff, TIFFTAG_GEOPIXELSCALE, &count, &values) == 1;
  const bool has_matrix = TIFFGetField(tiff, TIFFTAG_GEOTRANSMATRIX, &count, &values) == 1;
  // All three lookups share `count` and `values`, and the array belongs to libtiff, so the tie
  // points are copied out at once.
  std::vector<double> tie_points;
  if (TIFFGetField(tiff, TIFFTAG_GEOTIEPOINTS, &count, &values) == 1 && values != nullptr) {
    tie_points.assign(values, values + count);
  }
  // A transformation matrix is enough by itself, but a pixel scale places the image only together
  // with a tie point; a scale alone passes.
  if (has_matrix || (has_scale && !tie_points.empty())) {
    throw ImageError(ImageErrorKind::kNothingToCorrect, "TIFF",
                     "unsupported TIFF: already on a map grid; nothing to correct");
  }
  if (!std::all_of(tie_points.begin(), tie_points.end(),
                   [](double v) { return std::isfinite(v); })) {
    FailInvalid("a GeoTIFF tie point is not a finite number");
  }
  // The loop below reads up to index i + 4 of each set, which this check keeps in range: 24 values
  // make 4 points, 25 are refused.
  if (tie_points.size() % 6 != 0) {
    FailInvalid("GeoTIFF tie points are not sets of six values");
  }
  for (std::size_t i = 0; i < tie_points.size(); i += 6) {
    // Raster z (i + 2) is always 0 for a two-dimensional image.
    control.points.push_back({tie_points[i], tie_points[i + 1], tie_points[i + 3],
                              tie_points[i + 4], tie_points[i + 5]});
  }
  control.key_directory = ArrayField<std::uint16_t>(tiff, TIFFTAG_GEOKEYDIRECTORY);
  control.double_params = ArrayField<double>(tiff, TIFFTAG_GEODOUBLEPARAMS);
  if (!std::all_of(control.double_params.begin(), control.double_params.end(),
                   [](double v) { return std::isfinite(v); })) {
    FailInvalid("a GeoTIFF key's value is not a finite number");
  }
  if (const auto ascii = StringField(tiff, TIFFTAG_GEOASCIIPARAMS)) {
    control.ascii_params = *ascii;
  }
  if (!control.key_directory.empty()) {
    // libgeotiff checks the key directory against its parameters; a key
    // it reports as wrong is damage, as a directory it cannot read is.
    std::string error;
    // The pointer refers to a local string, so it is cleared straight after the call; left set, a
    // later error on this thread would be written to a destroyed object.
    geotiff_error = &error;
    GTIF* keys = GTIFNewEx(tiff, KeepGeoTiffError, nullptr);
    geotiff_error = nullptr;
    // The parsed keys are thrown away; what the caller gets are the raw arrays copied above.
    if (keys != nullptr) GTIFFree(keys);
    if (keys == nullptr || !error.empty()) {
      // libgeotiff's words whole: they name the key and both counts.
      FailInvalid("the GeoTIFF key directory is damaged" +
                  (error.empty() ? std::string() : " (" + EchoedText(error, 300) + ")"));
    }
  }
}

void WriteGeoTags(TIFF* tiff, const GroundControl& control) {
  if (!control.points.empty()) {
    std::vector<double> values;
    for (const ControlPoint& point : control.points) {
      // Six values a point, in the order ReadGeoTags takes them apart, with 0 for raster z: two
      // points give a count of 12.
      values.insert(values.end(), {point.column, point.line, 0.0, point.x, point.y, point.z});
    }
    TIFFSetField(tiff, TIFFTAG_GEOTIEPOINTS, static_cast<std::uint16_t>(values.size()),
                 values.data());
  }
  if (!control.pixel_scale.empty()) {
    TIFFSetField(tiff, TIFFTAG_GEOPIXELSCALE,
                 static_cast<std::uint16_t>(control.pixel_scale.size()),
                 control.pixel_scale.data());
  }
  // Keys in the directory refer to the double and ASCII parameters by position, so without a
  // directory those would have no meaning and are left out.
  if (!control.key_directory.empty()) {
    TIFFSetField(tiff, TIFFTAG_GEOKEYDIRECTORY,
                 static_cast<std::uint16_t>(control.key_directory.size()),
                 control.key_directory.data());
    if (!control.double_params.empty()) {
      TIFFSetField(tiff, TIFFTAG_GEODOUBLEPARAMS,
                   static_cast<std::uint16_t>(control.double_params.size()),
                   control.double_params.data());
    }
    if (!control.ascii_params.empty()) {
      TIFFSetField(tiff, TIFFTAG_GEOASCIIPARAMS, control.ascii_params.c_str());
    }
  }
}

}  // namespace swathmend::tiff
