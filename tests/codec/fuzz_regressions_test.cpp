// The inputs saved in fuzz/regressions, replayed on every test run through
// the codec their name says (.tif: TIFF, else BMP): whatever a file holds,
// the decoder either refuses it with an ImageError or gives images that
// encode and decode to themselves, as the fuzz targets demand.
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
#include "swathmend/tiff_codec.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

void ReplayBmp(const ByteBuffer& data) {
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
    return;  // refused cleanly
  }
  EXPECT_EQ(DecodeBmp(EncodeBmp(bitmap)), bitmap);
}

void ReplayTiff(const ByteBuffer& data) {
  // The fuzz target's limit on decoded bytes.
  constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 24;
  std::vector<Bitmap> pages;
  try {
    pages = DecodeTiffPages(data, kMaxImageBytes);
  } catch (const ImageError&) {
    return;  // refused cleanly
  }
  EXPECT_EQ(DecodeTiffPages(EncodeTiff(pages)), pages);
}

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
    if (input.extension() == ".tif") {
      ReplayTiff(data);
    } else {
      ReplayBmp(data);
    }
  }
}

}  // namespace
}  // namespace swathmend
