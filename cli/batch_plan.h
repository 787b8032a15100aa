// What a batch does with each input, decided before any file is converted:
// where its output goes, and which inputs are skipped or refused because of
// another input or an existing file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace swathmend::cli {

enum class PlanStep : std::uint8_t {
  kConvert,
  kSkip,  // a note on stderr; not an error
  kFail,  // an error line; the batch fails
};

struct PlannedFile {
  std::filesystem::path input;
  std::filesystem::path output;
  PlanStep step = PlanStep::kConvert;
  std::string reason;  // for kSkip and kFail, after "swathmend-cli: FILE: "
};

// One entry per input, in the order given. The first input keeps its
// output; a later one whose output is the same file fails, and so does one
// whose map file (settings.write_map) is an earlier one's. The same input
// given again is skipped, as are, unless settings.force, inputs named like
// an output (NAME-corrected.EXT) and inputs that are another input's output;
// with settings.no_clobber also inputs whose output exists.
[[nodiscard]] std::vector<PlannedFile> PlanBatch(const BatchSettings& settings);

// A path as the report shows it: UTF-8 on Windows, as main() sets up the
// console for, elsewhere the name's bytes; control characters escaped as in
// C ("\n", "\t", "\x1b"), so that every report stays one line.
[[nodiscard]] std::string ReportName(const std::filesystem::path& path);

// Control characters of `text` escaped as in C.
[[nodiscard]] std::string EscapeControlCharacters(std::string_view text);

}  // namespace swathmend::cli
