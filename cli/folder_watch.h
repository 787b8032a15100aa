// The converter as a station's service: a folder watched for new images
// and pass folders, each converted once it is complete.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <ostream>

#include "command_line.h"

namespace swathmend::cli {

// Watches `folder` (every level) and converts each new image once its
// folder has been quiet for `settle` after the image appeared, was closed
// for writing or was moved in, as a batch of walked inputs with `settings` (so what is no
// pass is left alone with a note). Images already there when the watch
// starts, or whose outputs are missing or older (-u's rule), are converted
// first: outputs that exist keep a restart from converting a file twice. A
// folder removed and made again is watched again. Waits without using the
// processor while nothing arrives. Returns 0 once `stop` is set, after the
// batch in progress stopped; kSomeFileFailed when the folder cannot be
// watched at all (the reason on `err`).
[[nodiscard]] int WatchFolder(const std::filesystem::path& folder, BatchSettings settings,
                              std::chrono::milliseconds settle, std::ostream& out,
                              std::ostream& err, const std::atomic<int>& stop);

}  // namespace swathmend::cli
