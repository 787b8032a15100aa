#include "corpus_folders.h"

namespace swathmend::test {

std::filesystem::path BmpSuiteFolder() { return SWATHMEND_BMPSUITE_DIR; }

std::filesystem::path PngSuiteFolder() { return SWATHMEND_PNGSUITE_DIR; }

std::filesystem::path FuzzRegressionsFolder() { return SWATHMEND_FUZZ_REGRESSIONS_DIR; }

}  // namespace swathmend::test
