// Runs a batch of conversions on several threads and reports each file.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>

#include "command_line.h"

namespace swathmend::cli {

enum class ProgressDisplay : std::uint8_t { kNone, kTerminal };

// Exit status of a batch in which some file failed, or whose report could
// not be written.
inline constexpr int kSomeFileFailed = 1;

// Converts every file of the batch as PlanBatch plans it, up to
// settings.jobs at once and only as many as fit the memory limit together,
// each through the core's conversion pipeline. Prints one line per
// converted file to `out` (unless errors only are wanted), one line per
// failed file to `err` as "swathmend-cli: FILE: reason" and one note per
// skipped file to `err` (unless errors only are wanted), whole lines only, in
// the order the files were given. With ProgressDisplay::kTerminal a progress
// line is drawn on `err` and erased before each of those lines.
//
// Once `stop` is non-zero (set from a signal handler, say) no file starts,
// the files being converted are abandoned without an output, and the files
// finished by then are reported.
//
// Returns 0 when every file was converted or skipped, kSomeFileFailed
// otherwise or when `out` failed (after "swathmend-cli: write error: REASON"
// on `err`).
[[nodiscard]] int RunBatch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
                           ProgressDisplay progress, const std::atomic<int>& stop);

}  // namespace swathmend::cli
