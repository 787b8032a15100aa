// Whole files through the conversion pipeline, byte for byte against the
// plain formula: large images go through the huge-page buffers, the vector
// kernel and gathered writes of more than one batch of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <vector>

#include "noise_image.h"
#include "resample/resample_test_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

struct FileCase {
  PixelFormat format;
  std::int32_t width;
  std::int32_t height;
  std::int32_t corrected_width;
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << BitsPerPixel(c.format) << "-bit " << c.width << " x " << c.height;
}

class LargeFile : public testing::TestWithParam<FileCase> {
 protected:
  test::TempFolder dir_;
};

TEST_P(LargeFile, ConvertsToThePlainFormulasImageByteForByte) {
  const FileCase& c = GetParam();
  Bitmap original(c.format, c.width, c.height);
  test::FillNoise(original, 777);
  original.SetResolution({3780, 3780});
  if (c.format == PixelFormat::k8Bit) {
    original.SetPalette(test::GreyPalette());
  }
  const fs::path input = dir_ / "pass.bmp";
  SaveBmp(original, input);

  // What the plain formula gives, saved the way the pipeline saves it.
  Bitmap expected = testing_support::PlainReference(original, testing_support::BuiltInMap(c.width));
  expected.SetResolution(original.resolution());
  expected.SetPalette(original.palette());
  ASSERT_EQ(expected.width(), c.corrected_width);
  const std::vector<std::byte> expected_file = EncodeBmp(expected);

  NullObserver observer;
  const ConversionResult from_file = ConvertImageFile(input, observer);
  EXPECT_EQ(from_file.output_width, c.corrected_width);
  EXPECT_TRUE(std::ranges::equal(ReadFile(from_file.output), expected_file));

  // The window's path: the file already in memory.
  const ByteBuffer data = ReadFile(input);
  const fs::path other = dir_ / "other.bmp";
  static_cast<void>(ConvertImageData(data, other, observer));
  EXPECT_TRUE(std::ranges::equal(ReadFile(other), expected_file));
}

INSTANTIATE_TEST_SUITE_P(Sets, LargeFile,
                         testing::Values(FileCase{PixelFormat::k24Bit, 2048, 1100, 2722},
                                         FileCase{PixelFormat::k8Bit, 2708, 700, 4662},
                                         FileCase{PixelFormat::k24Bit, 5416, 200, 9320}));

}  // namespace
}  // namespace swathmend
