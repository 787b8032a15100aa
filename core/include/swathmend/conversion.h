// One file from its path to its saved corrected counterpart. The window and
// the command-line converter both run this pipeline, so their outputs are
// identical for the same input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "swathmend/bitmap.h"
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

struct ConversionOptions {
  // Geometry to use instead of the built-in choice by width.
  std::optional<SwathGeometry> geometry;
  // Folder to write into instead of the input's own.
  std::optional<std::filesystem::path> output_dir;
};

struct ConversionResult {
  std::filesystem::path output;
  PixelFormat pixel_format = PixelFormat::k24Bit;
  std::int32_t input_width = 0;
  std::int32_t output_width = 0;
  std::int32_t height = 0;
  // Swath mode used by the built-in choice; empty with a caller's geometry.
  std::optional<SwathMode> swath_mode;
  bool corrected = false;  // false: a pixel format that is saved unchanged
};

// The reason both front ends give when a file needs more memory than the
// program can get (std::bad_alloc).
inline constexpr std::string_view kNotEnoughMemory = "not enough memory to convert it";

// Both conversions decode ignoring the image-size field, correct, drop the
// palette of 24-bit images and save atomically. They throw BmpError,
// FileError, std::bad_alloc or std::exception from the correction.

// The command-line converter's conversion: reads `input` and converts it
// beside itself (or into options.output_dir, under the same file name). The
// file's bytes are released once decoded.
ConversionResult ConvertBmpFile(const std::filesystem::path& input, ConversionObserver& observer,
                                const ConversionOptions& options = {});

// The window's conversion: of a file it has read itself (with ReadFile), so
// that it can report a failed read apart from the failures that follow.
ConversionResult ConvertBmpData(std::span<const std::byte> file,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options = {});

}  // namespace swathmend
