// One file from its path to its saved corrected counterpart. The window and
// the command-line converter both run this pipeline, so their outputs are
// identical for the same input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "swathmend/bitmap.h"
#include "swathmend/geometry.h"
#include "swathmend/image_io.h"
#include "swathmend/progress.h"

namespace swathmend {

// The input name with its extension replaced by "-corrected.bmp" (or
// "-corrected.png" for PNG output). The extension is the part from the last
// "." after the last path separator ("/" everywhere; also "\" and ":" on
// Windows); a name without one gets the suffix appended.
[[nodiscard]] std::filesystem::path CorrectedFileName(const std::filesystem::path& input,
                                                      ImageFormat format = ImageFormat::kBmp);

// True for an existing regular file or a link to one; a folder is not a file.
[[nodiscard]] bool IsExistingFile(const std::filesystem::path& path) noexcept;

// Told about each stage as the conversion reaches it; progress of the
// correction arrives through the ProgressSink part.
class ConversionObserver : public ProgressSink {
 public:
  virtual void Correcting() {}  // decoded; the correction starts next
  virtual void Saving() {}      // corrected; the save starts next
};

// The format of the corrected file: the input's own, or the one given.
enum class OutputFormat : std::uint8_t { kSame, kBmp, kPng };

struct ConversionOptions {
  // Geometry to use instead of the built-in choice by width.
  std::optional<SwathGeometry> geometry;
  // Folder to write into instead of the input's own.
  std::optional<std::filesystem::path> output_dir;
  OutputFormat format = OutputFormat::kSame;
};

struct ConversionResult {
  std::filesystem::path output;
  ImageFormat input_format = ImageFormat::kBmp;
  ImageFormat output_format = ImageFormat::kBmp;
  PixelFormat pixel_format = PixelFormat::k24Bit;  // the input's, which is corrected
  std::string layout;  // the input's layout in words: "16-bit grey", "24-bit"
  std::int32_t input_width = 0;
  std::int32_t output_width = 0;
  std::int32_t height = 0;
  // Swath mode used by the built-in choice; empty with a caller's geometry.
  std::optional<std::uint8_t> swath_mode;
  // 8-bit indices into a palette that is not a grey ramp: interpolating them
  // as numbers is right only for ordered enhancement tables.
  bool colour_palette = false;
};

// Converts file data already read into memory, BMP or PNG as the content
// says (a BMP's header is repaired in place first, so `file` changes):
// decode, correction, layout change for another output format, palette
// removed from 24-bit BMP output, atomic save to `output`. Throws ImageError
// (BmpError, PngError), FileError or std::exception from the correction.
ConversionResult ConvertImageData(std::span<std::byte> file, const std::filesystem::path& output,
                                  ConversionObserver& observer,
                                  const ConversionOptions& options = {});

// Reads `input` and converts it beside itself (or into options.output_dir)
// as CorrectedFileName names it for the output format. Throws FileError
// when the file cannot be read.
ConversionResult ConvertImageFile(const std::filesystem::path& input, ConversionObserver& observer,
                                  const ConversionOptions& options = {});

}  // namespace swathmend
