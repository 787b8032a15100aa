// Every file of the public BMP Suite and PngSuite through the whole
// conversion: valid files are corrected in their own layout, damaged PNGs
// are refused without output. The suites are read from the
// SWATHMEND_BMPSUITE_DIR and SWATHMEND_PNGSUITE_DIR folders; the tests skip
// plainly when they are not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "corpus_folders.h"
#include "provenance.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/image_io.h"
#include "swathmend/png_codec.h"
#include "swathmend/significant_bits.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

class SuiteConversionTest : public ::testing::Test {
 protected:
  // Converts `input` into the scratch folder and checks that the output is
  // the input's decoded image corrected in its own layout.
  ConversionResult ExpectCorrected(const fs::path& input) {
    ConversionOptions options;
    options.output_dir = dir_.path();
    NullObserver observer;
    const ConversionResult result = ConvertImageFile(input, observer, options);
    Bitmap expected = DecodeImage(ReadFile(input), {.ignore_image_size_field = true});
    NullProgress progress;
    if (result.palette_taken_nearest) {  // a palette of colours keeps them
      const SwathGeometry& geometry = BuiltInGeometry(SelectSwathMode(expected.width()));
      ResampleRows(expected, BuildPositionMap(geometry, expected.width()), progress,
                   {ResampleKind::kNearest});
    } else {
      // Samples on the grid of a declared precision (sBIT) stay on it.
      const SignificantGrid grid = FindSignificantGrid(expected);
      RectifyBitmap(expected, progress);
      RoundToSignificantBits(expected, grid, ResampleKind::kLinear);
    }
    if (expected.pixel_format() == PixelFormat::k24Bit) {
      expected.ClearPalette();  // as every 24-bit BMP output
    }
    EXPECT_EQ(test::WithoutProvenance(DecodeImage(ReadFile(result.output))),
              test::WithoutProvenance(expected));
    EXPECT_EQ(result.output_width, 2722);
    // Most files are converted a band of rows at a time: the file is the
    // one the whole image gives, byte for byte.
    ConversionOptions whole = options;
    whole.source_name = input;
    const test::TempFolder whole_dir;
    const fs::path whole_output = whole_dir / result.output.filename();
    static_cast<void>(ConvertImageData(ReadFile(input), whole_output, observer, whole));
    const ByteBuffer streamed_file = ReadFile(result.output);
    const ByteBuffer whole_file = ReadFile(whole_output);
    EXPECT_TRUE(std::equal(streamed_file.begin(), streamed_file.end(), whole_file.begin(),
                           whole_file.end()));
    return result;
  }

  test::TempFolder dir_;
};

std::vector<fs::path> Files(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == extension) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(SuiteConversionTest, EveryValidPngIsCorrectedAndEveryCorruptOneRefused) {
  const fs::path suite = test::PngSuiteFolder();
  SWATHMEND_SKIP_WITHOUT_CORPUS(suite, "The PngSuite", "SWATHMEND_PNGSUITE_DIR");
  int valid = 0;
  for (const fs::path& path : Files(suite, ".png")) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    if (name[0] != 'x') {
      const ConversionResult result = ExpectCorrected(path);
      EXPECT_EQ(result.output.filename().extension(), ".png");
      ++valid;
      continue;
    }
    ConversionOptions options;
    options.output_dir = dir_.path();
    NullObserver observer;
    EXPECT_THROW(static_cast<void>(ConvertImageFile(path, observer, options)), ImageError);
  }
  EXPECT_GT(valid, 140);
  // Nothing but the valid files' outputs: no output, no temporary file for
  // a refused one.
  EXPECT_EQ(dir_.Entries().size(), static_cast<std::size_t>(valid));
}

TEST_F(SuiteConversionTest, EveryGoodBmpIsCorrectedInItsOwnLayout) {
  const fs::path suite = test::BmpSuiteFolder();
  SWATHMEND_SKIP_WITHOUT_CORPUS(suite, "BMP Suite 2.8", "SWATHMEND_BMPSUITE_DIR");
  // What the result line calls each file's layout.
  const std::map<std::string, std::string> layouts = {
      {"pal1.bmp", "1-bit palette"},
      {"pal1bg.bmp", "1-bit palette"},
      {"pal1wb.bmp", "1-bit palette"},
      {"pal4.bmp", "4-bit palette"},
      {"pal4gs.bmp", "4-bit palette"},
      {"pal4rle.bmp", "4-bit palette"},
      {"pal8-0.bmp", "8-bit palette"},
      {"pal8.bmp", "8-bit palette"},
      {"pal8gs.bmp", "8-bit palette"},
      {"pal8nonsquare.bmp", "8-bit palette"},
      {"pal8os2.bmp", "8-bit palette"},
      {"pal8rle.bmp", "8-bit palette"},
      {"pal8topdown.bmp", "8-bit palette"},
      {"pal8v4.bmp", "8-bit palette"},
      {"pal8v5.bmp", "8-bit palette"},
      {"pal8w124.bmp", "8-bit palette"},
      {"pal8w125.bmp", "8-bit palette"},
      {"pal8w126.bmp", "8-bit palette"},
      {"rgb16-565.bmp", "16-bit 5-6-5"},
      {"rgb16-565pal.bmp", "16-bit 5-6-5"},
      {"rgb16.bmp", "16-bit 5-5-5"},
      {"rgb16bfdef.bmp", "16-bit 5-5-5"},
      {"rgb24.bmp", "24-bit"},
      {"rgb24pal.bmp", "24-bit"},
      {"rgb32.bmp", "32-bit"},
      {"rgb32bf.bmp", "32-bit 8-8-8"},
      {"rgb32bfdef.bmp", "32-bit 8-8-8"},
  };
  const std::vector<fs::path> files = Files(suite / "g", ".bmp");
  EXPECT_EQ(files.size(), layouts.size());
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const ConversionResult result = ExpectCorrected(path);
    EXPECT_EQ(result.output.filename().extension(), ".bmp");
    const auto layout = layouts.find(name);
    ASSERT_NE(layout, layouts.end()) << "no entry in the table";
    EXPECT_EQ(result.layout, layout->second);
    EXPECT_EQ(result.colour_palette, name.starts_with("pal8") && name != "pal8gs.bmp");
    EXPECT_EQ(result.palette_taken_nearest, result.colour_palette);
  }
}

}  // namespace
}  // namespace swathmend
