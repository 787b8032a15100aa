// The converter's command line: options, their checks, and the settings a
// batch runs with.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "swathmend/batch_plan.h"
#include "swathmend/conversion.h"

namespace swathmend::cli {

enum class Verbosity : std::uint8_t { kNormal, kErrorsOnly };

// The converter's name, as its messages begin and --version says.
inline constexpr std::string_view kProgramName = "swathmend-cli";

// How long a watched folder must be quiet after a new image before it is
// converted: long enough for a station to write the rest of its pass.
inline constexpr std::chrono::milliseconds kDefaultSettle{5000};

struct BatchSettings {
  // What the core's planner is given: the files, what every conversion of
  // the batch is given (geometry, empty: each file's by width, overrides,
  // resampling, map file, output folder and format), --force as
  // output_like_inputs, --no-clobber and --update as existing_outputs,
  // --keep-folders as output_folders, and the option names its refusals use.
  BatchRequest batch;
  // How the result lines name a given geometry ("hrpt", "custom H=...") and
  // add the overrides ("with H=830km"; empty for none).
  std::string geometry_label;
  std::string overrides_label;
  unsigned jobs = 1;
  Verbosity verbosity = Verbosity::kNormal;
  // One JSON object per file instead of the text lines (--json).
  bool json = false;
  // Bytes the files converted at once may need together; empty: a share of
  // the memory available when the batch starts.
  std::optional<std::uint64_t> memory_limit;
  // How deep the folders among batch.files are walked for images when the
  // batch starts (-r).
  FolderDepth folder_depth = FolderDepth::kPassFolder;
  // --watch DIR: the folder watched instead of FILEs, and how long a new
  // image's folder must be quiet before it is converted (--settle).
  std::optional<std::filesystem::path> watch;
  std::chrono::milliseconds settle{kDefaultSettle};
};

// The run ends after parsing with this exit status: 0 after --help or
// --version, kUsageError after a bad command line.
struct ParseExit {
  int status = 0;
};
inline constexpr int kUsageError = 2;

// Reads a size such as "512M", "1.5G" or "4096" (bytes; suffixes K, M, G
// and T count in powers of 1024). Empty for anything else or for 0.
[[nodiscard]] std::optional<std::uint64_t> ParseSize(std::string_view text);

// The named geometries, one line each: name, altitude in km, maximum scan
// angle in degrees and spacing in km, each in the fewest digits that read
// back to the value used, then a description; headings start with "#".
[[nodiscard]] std::string GeometryListing();

// Parses and checks the command line. Help, version and geometry-list
// texts go to `out`, usage errors to `err`. The geometry is resolved
// (ResolveGeometry) here, so a batch never starts with one that fails.
[[nodiscard]] std::variant<BatchSettings, ParseExit> ParseCommandLine(int argc,
                                                                      const char* const* argv,
                                                                      std::ostream& out,
                                                                      std::ostream& err);

}  // namespace swathmend::cli
