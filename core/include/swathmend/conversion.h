// One file from its path to its saved corrected counterpart. The window and
// the command-line converter both run this pipeline, so their outputs are
// identical for the same input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry.h"
#include "swathmend/progress.h"

namespace swathmend {

// The input name with its extension replaced by "-corrected.bmp". The
// extension is the part from the last "." after the last path separator
// ("/" everywhere; also "\" and ":" on Windows); a name without one gets the
// suffix appended.
[[nodiscard]] std::filesystem::path CorrectedFileName(const std::filesystem::path& input);

// True for an existing regular file or a link to one; a folder is not a file.
[[nodiscard]] bool IsExistingFile(const std::filesystem::path& path) noexcept;

// Told about each stage as the conversion reaches it; progress of the
// correction arrives through the ProgressSink part.
class ConversionObserver : public ProgressSink {
 public:
  virtual void Correcting() {}  // decoded; the correction starts next
  virtual void Saving() {}      // corrected; the save starts next
};

// Reports nowhere, as NullProgress; for callers that show no progress.
class NullObserver final : public ConversionObserver {
 public:
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int /*position*/) override {}
};

// Values that replace one each of the geometry a conversion uses (the
// caller's or the one chosen by width), such as a pass's own altitude.
struct GeometryOverrides {
  std::optional<double> altitude_km;
  std::optional<double> max_scan_angle_rad;
  std::optional<double> sample_spacing_km;
  // The spacing from the image width instead: NativeSpacingKm.
  bool native_spacing = false;
};

struct ConversionOptions {
  // Geometry to use instead of the built-in choice by width.
  std::optional<SwathGeometry> geometry;
  GeometryOverrides overrides;
  // Resampling kind and flip.
  ResampleOptions resample;
  // Also save the position map beside the output (MapFileName).
  bool write_map = false;
  // Folder to write into instead of the input's own.
  std::optional<std::filesystem::path> output_dir;
};

// The geometry a conversion with `options` uses for an image `width` pixels
// wide: options.geometry or the one the width selects, with the overrides
// applied. Throws std::invalid_argument as NativeSpacingKm for a native
// spacing.
[[nodiscard]] SwathGeometry ConversionGeometry(const ConversionOptions& options,
                                               std::int32_t width);

// Where the position map of `output` is saved: its name with the extension
// replaced by ".map.csv" (NAME-corrected.map.csv).
[[nodiscard]] std::filesystem::path MapFileName(const std::filesystem::path& output);

// The position map as the map file holds it: a line naming the geometry
// ("# geometry NAME: ..."; NAME is a named geometry's when the values are
// its, "custom" otherwise), a line of column names, then one line per output
// column: the column, its source position (the float as stored), its scan
// angle in degrees and its signed ground distance from nadir in km. For a
// flipped output (ResampleOptions::flip) the columns are those of the
// turned image: column j lists the map's column n - 1 - j.
[[nodiscard]] std::string PositionMapText(const SwathGeometry& geometry, std::span<const float> map,
                                          std::int32_t source_width, bool flipped = false);

struct ConversionResult {
  std::filesystem::path output;
  PixelFormat pixel_format = PixelFormat::k24Bit;
  std::int32_t input_width = 0;
  std::int32_t output_width = 0;
  std::int32_t height = 0;
  // Swath mode used by the built-in choice; empty with a caller's geometry.
  std::optional<SwathMode> swath_mode;
  // The geometry used, overrides applied (for corrected formats).
  SwathGeometry geometry;
  // The position map saved beside the output, when one was.
  std::optional<std::filesystem::path> map_file;
  bool corrected = false;  // false: a pixel format that is saved unchanged
};

// The reason both front ends give when a file needs more memory than the
// program can get (std::bad_alloc).
inline constexpr std::string_view kNotEnoughMemory = "not enough memory to convert it";

// What converting one file takes, known from its headers alone.
struct ConversionNeeds {
  std::int32_t output_width = 0;  // the input's width for a format that is not corrected
  // Memory at the peak: the decoded image together with the larger of the
  // file's bytes (held until decoded) and the corrected image. The output
  // format's encoder streams rows and adds nothing of note.
  std::uint64_t peak_bytes = 0;
};

// The needs of converting a file of `file_size` bytes whose headers are
// `layout`. Throws BmpError (kTooLarge) when the output would be larger than
// its format can hold (a BMP file: 4 GiB).
[[nodiscard]] ConversionNeeds EstimateConversion(const BmpLayout& layout, std::uint64_t file_size,
                                                 const ConversionOptions& options = {});

// An input opened once, with its headers read and checked; the rest of the
// file is read only by Decode(), so a file refused by its headers or its
// needs costs no more than those bytes.
class BmpInput {
 public:
  // Throws FileError (cannot be opened, not a regular file) or BmpError (the
  // headers are refused).
  explicit BmpInput(const std::filesystem::path& path);

  [[nodiscard]] const BmpLayout& layout() const noexcept { return layout_; }
  [[nodiscard]] std::uint64_t file_size() const noexcept { return reader_.size(); }

  // Reads the whole file and decodes it, ignoring the header's image-size
  // field, which many writers get wrong; the file's bytes are released
  // before it returns. Throws FileError or BmpError.
  [[nodiscard]] Bitmap Decode();

 private:
  FileReader reader_;
  BmpLayout layout_;
};

// Everything after decoding: correction, palette removed from 24-bit images,
// atomic save to `output`. Throws BmpError, FileError or std::exception from
// the correction.
ConversionResult CorrectAndSave(Bitmap bitmap, const std::filesystem::path& output,
                                ConversionObserver& observer,
                                const ConversionOptions& options = {});

// Where a conversion of `input` saves: beside it as NAME-corrected.bmp, or
// under that name in options.output_dir.
[[nodiscard]] std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                                  const ConversionOptions& options = {});

// Opens `input` as a BmpInput, decodes it and converts it to
// OutputPathFor(input, options). Throws as BmpInput and CorrectAndSave.
ConversionResult ConvertBmpFile(const std::filesystem::path& input, ConversionObserver& observer,
                                const ConversionOptions& options = {});

// The same for file data already in memory, to be saved to `output`.
ConversionResult ConvertBmpData(std::span<const std::byte> file,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options = {});

}  // namespace swathmend
