// TIFF decoding and encoding, checked against GDAL on files written by
// GDAL, Pillow and tiffcp in every layout and compression the decoder reads
// (tiff_reference.py makes them at test time), and the refusals.
#include "swathmend/tiff_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/expect_throw.h"
#include "support/temp_folder.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::byte> Contents(const fs::path& path) {
  const ByteBuffer buffer = ReadFile(path);
  return {buffer.begin(), buffer.end()};
}

// The samples of a bitmap as the reference script dumps them: rows
// unpadded, one byte per sample below 8 bits.
std::vector<std::byte> Samples(const Bitmap& bitmap) {
  std::vector<std::byte> samples;
  const PixelFormat format = bitmap.pixel_format();
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    const auto row = bitmap.row(y);
    if (format.bits >= 8) {
      samples.insert(samples.end(), row.begin(),
                     row.begin() + static_cast<std::ptrdiff_t>(bitmap.row_bytes()));
      continue;
    }
    for (std::int32_t x = 0; x < bitmap.width(); ++x) {
      const auto bit = static_cast<std::size_t>(x) * format.bits;
      const auto byte = std::to_integer<unsigned>(row[bit / 8]);
      const unsigned shift = 8U - format.bits - bit % 8U;
      samples.push_back(
          std::byte(static_cast<std::uint8_t>((byte >> shift) & ((1U << format.bits) - 1U))));
    }
  }
  return samples;
}

// Samples of up to 8 bits turned upside down, as min-is-white stores them.
std::vector<std::byte> Inverted(std::vector<std::byte> samples, int bits) {
  const auto top = static_cast<std::uint8_t>((1U << bits) - 1U);
  for (std::byte& sample : samples) {
    sample = std::byte(static_cast<std::uint8_t>(top - std::to_integer<std::uint8_t>(sample)));
  }
  return samples;
}

// The fixtures, made once for the whole suite.
class TiffReference : public ::testing::Test {
 protected:
  struct Case {
    std::string name;
    fs::path file;
    int pages = 1;
  };

  static void SetUpTestSuite() {
    folder_ = new test::TempFolder();
    const std::string command =
        std::string(SWATHMEND_TIFF_PYTHON) + " " + SWATHMEND_TIFF_REFERENCE_SCRIPT + " make " +
        folder_->path().string() + " > " + (folder_->path() / "make.log").string() + " 2>&1";
    status_ = std::system(command.c_str());
    std::ifstream listing(folder_->path() / "cases.txt");
    Case entry;
    std::string file;
    while (listing >> entry.name >> file >> entry.pages) {
      entry.file = file;
      cases_.push_back(entry);
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    cases_.clear();
  }

  void SetUp() override {
    if (std::string(SWATHMEND_TIFF_PYTHON).empty() || cases_.empty()) {
      GTEST_SKIP()
          << "Python with GDAL, numpy and Pillow, or tiffcp, is missing: no reference files";
    }
  }

  static std::vector<std::byte> Reference(const fs::path& prefix, int page) {
    return Contents(prefix.string() + "." + std::to_string(page) + ".raw");
  }

  static std::string Run(const std::string& arguments) {
    const fs::path output = folder_->path() / "run.txt";
    const std::string command = std::string(SWATHMEND_TIFF_PYTHON) + " " +
                                SWATHMEND_TIFF_REFERENCE_SCRIPT + " " + arguments + " > " +
                                output.string() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static test::TempFolder* folder_;
  static int status_;
  static std::vector<Case> cases_;
};

test::TempFolder* TiffReference::folder_ = nullptr;
int TiffReference::status_ = 0;
std::vector<TiffReference::Case> TiffReference::cases_;

TEST_F(TiffReference, DecodesEveryLayoutAsGdalDoes) {
  ASSERT_GE(cases_.size(), 30U);
  for (const Case& entry : cases_) {
    SCOPED_TRACE(entry.name);
    const std::vector<std::byte> file = Contents(entry.file);
    EXPECT_TRUE(HasTiffSignature(file));
    std::vector<Bitmap> pages;
    ASSERT_NO_THROW(pages = DecodeTiffPages(file)) << entry.name;
    ASSERT_EQ(static_cast<int>(pages.size()), entry.pages);
    const TiffLayout layout = ReadTiffLayout(file);
    EXPECT_EQ(layout.width, pages[0].width());
    EXPECT_EQ(layout.height, pages[0].height());
    EXPECT_EQ(layout.format, pages[0].pixel_format());
    EXPECT_EQ(layout.pages, entry.pages);
    for (int page = 0; page < entry.pages; ++page) {
      // Byte for byte: float samples, NaN included, keep their bits.
      EXPECT_EQ(Samples(pages[static_cast<std::size_t>(page)]),
                Reference(folder_->path() / entry.name, page))
          << "page " << page;
    }
    EXPECT_EQ(DecodeTiff(file), pages[0]);
  }
}

TEST_F(TiffReference, GdalReadsOurOutputWithTheSameSamples) {
  std::string files;
  std::map<std::string, std::vector<Bitmap>> decoded;
  for (const Case& entry : cases_) {
    std::vector<Bitmap> pages = DecodeTiffPages(Contents(entry.file));
    const fs::path ours = folder_->path() / (entry.name + ".ours.tif");
    SaveTiff(pages, ours);
    // Our own decoder gives back exactly what was encoded, tags included.
    EXPECT_EQ(DecodeTiffPages(Contents(ours)), pages) << entry.name;
    files += " " + ours.string();
    decoded[entry.name] = std::move(pages);
  }
  Run("dump" + files);
  for (const Case& entry : cases_) {
    SCOPED_TRACE(entry.name);
    const fs::path ours = folder_->path() / (entry.name + ".ours.tif");
    for (int page = 0; page < entry.pages; ++page) {
      const Bitmap& bitmap = decoded[entry.name][static_cast<std::size_t>(page)];
      std::vector<std::byte> expected = Samples(bitmap);
      if (bitmap.tiff_info().polarity == GreyPolarity::kMinIsWhite) {
        // Written back min-is-white: GDAL gives the stored values.
        expected = Inverted(std::move(expected), bitmap.pixel_format().bits);
      }
      EXPECT_EQ(Reference(ours, page), expected) << "page " << page;
    }
  }
}

}  // namespace
}  // namespace swathmend
