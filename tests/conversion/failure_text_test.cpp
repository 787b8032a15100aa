// The reason both front ends give after a file's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "swathmend/conversion.h"
#include "swathmend/failure_text.h"
#include "swathmend/file_io.h"
#include "swathmend/image_error.h"

namespace swathmend {
namespace {

// No file is opened: each error is built from a bare code, so the cases do not depend on the disk
// or on the user's rights.
TEST(DescribeFailure, InputFileErrorsInShortWords) {
  const std::filesystem::path input = "passes/a.bmp";
  const struct {
    // Two codes may share a reason: a path such as passes/a.bmp gives not_a_directory when passes
    // is itself a file.
    std::errc code;
    const char* reason;
  } cases[] = {
      {std::errc::no_such_file_or_directory, "no such file"},
      {std::errc::not_a_directory, "no such file"},
      {std::errc::is_a_directory, "is a folder"},
      {std::errc::permission_denied, "Permission denied"},
  };
  for (const auto& c : cases) {
    // The error carries the same path that DescribeFailure is given, which marks it as being about
    // the input.
    const FileError error(FileAccess::kRead, input, std::make_error_code(c.code));
    EXPECT_EQ(DescribeFailure(error, input), c.reason) << error.what();
  }
}

TEST(DescribeFailure, OtherFilesAndOtherErrorsKeepTheirMessage) {
  const std::filesystem::path input = "a.bmp";
  // Differs from the input in both path and access, so permission_denied here must yield the full
  // message, not the short reason.
  const FileError output_error(FileAccess::kWrite, "a-corrected.bmp",
                               std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(DescribeFailure(output_error, input), output_error.what());
  EXPECT_EQ(
      DescribeFailure(ImageError(ImageErrorKind::kNotThisFormat, "BMP", "not a BMP file"), input),
      "not a BMP file");
  // The text of bad_alloc's what() varies between standard libraries, so a fixed constant is
  // expected instead.
  EXPECT_EQ(DescribeFailure(std::bad_alloc(), input), kNotEnoughMemory);
  EXPECT_EQ(DescribeFailure(std::invalid_argument("too wide"), input), "too wide");
}

}  // namespace
}  // namespace swathmend
