// Where the tests find files that live outside the project: the public
// conformance suites (the SWATHMEND_BMPSUITE_DIR and SWATHMEND_PNGSUITE_DIR
// cache variables) and the saved fuzz inputs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

namespace swathmend::test {

// BMP Suite 2.8: the folders g (good), q (questionable) and b (bad).
[[nodiscard]] std::filesystem::path BmpSuiteFolder();
// The PNG Suite.
[[nodiscard]] std::filesystem::path PngSuiteFolder();
// fuzz/regressions: inputs that once made a fuzz target fail.
[[nodiscard]] std::filesystem::path FuzzRegressionsFolder();

}  // namespace swathmend::test

// Skips the running test, saying where the corpus was looked for and which
// cache variable names its folder, when `folder` does not exist.
#define SWATHMEND_SKIP_WITHOUT_CORPUS(folder, corpus_name, cache_variable)                  \
  do {                                                                                      \
    if (!std::filesystem::is_directory(folder)) {                                           \
      GTEST_SKIP() << "skipped: " << (corpus_name) << " is not at " << (folder).string()    \
                   << " (place it there, or set " << (cache_variable) << " to its folder)"; \
    }                                                                                       \
  } while (false)
