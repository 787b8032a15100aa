#include "batch_plan.h"

namespace swathmend::cli {

std::vector<PlannedFile> PlanBatch(const BatchSettings& settings) {
  BatchRequest request;
  request.files = settings.files;
  request.conversion = settings.conversion;
  request.output_like_inputs =
      settings.force ? OutputLikeInputs::kConvert : OutputLikeInputs::kSkip;
  // --no-clobber keeps any existing output, however old.
  if (settings.no_clobber) {
    request.existing_outputs = ExistingOutputs::kKeep;
  } else if (settings.update) {
    request.existing_outputs = ExistingOutputs::kKeepWhenUpToDate;
  }
  request.output_folders =
      settings.keep_folders ? OutputFolders::kKeepFolders : OutputFolders::kFlat;
  request.option_names = {.force = "--force", .no_clobber = "--no-clobber", .update = "--update"};
  return swathmend::PlanBatch(request);
}

}  // namespace swathmend::cli
