// Reference TIFF files made by GDAL, Pillow and tiffcp (tiff_reference.py)
// in every layout and compression the decoder reads: a fixture whose files
// are made once for each suite that uses it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace swathmend::test {

class TiffReferenceFiles : public ::testing::Test {
 protected:
  struct Case {
    std::string name;
    std::filesystem::path file;
    int pages = 1;
  };

  static void SetUpTestSuite() {
    folder_ = new TempFolder();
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

  // What the reference script prints for `arguments`.
  static std::string Run(const std::string& arguments) {
    const std::filesystem::path output = folder_->path() / "run.txt";
    const std::string command = std::string(SWATHMEND_TIFF_PYTHON) + " " +
                                SWATHMEND_TIFF_REFERENCE_SCRIPT + " " + arguments + " > " +
                                output.string() + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  inline static TempFolder* folder_ = nullptr;
  inline static int status_ = 0;
  inline static std::vector<Case> cases_;
};

}  // namespace swathmend::test
