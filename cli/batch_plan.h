// The converter's batch as the core's planner plans it, with the options
// of its command line.
#pragma once

#include <vector>

#include "command_line.h"
#include "swathmend/batch_plan.h"

namespace swathmend::cli {

// PlanBatch of the core for the files and options of `settings`: --force
// converts inputs that look like outputs, --no-clobber keeps existing
// outputs, --update keeps those not older than their input, --keep-folders
// keeps the inputs' folders under --output-dir.
[[nodiscard]] std::vector<PlannedFile> PlanBatch(const BatchSettings& settings);

}  // namespace swathmend::cli
