// Runs a batch of conversions on several threads and reports each file.
#pragma once

#include <cstdint>
#include <ostream>

#include "command_line.h"

namespace swathmend::cli {

enum class ProgressDisplay : std::uint8_t { kNone, kTerminal };

// Exit status of a batch in which some file failed.
inline constexpr int kSomeFileFailed = 1;

// Converts every file of the batch, up to settings.jobs at once, each through
// the core's conversion pipeline. Prints one line per converted file to `out`
// (unless errors only are wanted) and one line per failed file to `err` as
// "swathmend-cli: FILE: reason", whole lines only, in the order the files were
// given. With ProgressDisplay::kTerminal a progress line is drawn on `err`
// and erased before each of those lines. Returns 0 when every file was
// converted and kSomeFileFailed otherwise.
[[nodiscard]] int RunBatch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
                           ProgressDisplay progress);

}  // namespace swathmend::cli
