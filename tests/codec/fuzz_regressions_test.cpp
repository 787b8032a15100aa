// The inputs saved in fuzz/regressions, replayed on every test run: whatever
// a file holds, the decoder either refuses it with a ImageError or gives a
// bitmap that encodes and decodes to itself, as the fuzz target demands.
// Under the asan preset this also shows that no read or write goes astray.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "corpus_folders.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryInputIsRefusedCleanlyOrRoundTrips) {
  const fs::path folder = test::FuzzRegressionsFolder();
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::vector<fs::path> inputs;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") {
      inputs.push_back(entry.path());
    }
  }
  if (inputs.empty()) {
    GTEST_SKIP() << "no saved fuzz inputs in " << folder.string();
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.filename().string());
    const ByteBuffer data = ReadFile(input);
    // The conversion's decode, which skips the image-size field, as the fuzz
    // target runs it: any outcome but a clean refusal or an image fails.
    try {
      static_cast<void>(DecodeBmp(data, {.ignore_image_size_field = true}));
    } catch (const ImageError&) {
    }
    Bitmap bitmap;
    try {
      bitmap = DecodeBmp(data);
    } catch (const ImageError&) {
      continue;  // refused cleanly
    }
    const std::vector<std::byte> encoded = EncodeBmp(bitmap);
    EXPECT_EQ(DecodeBmp(encoded), bitmap);
  }
}

}  // namespace
}  // namespace swathmend
