#include "swathmend/failure_text.h"

#include <new>
#include <system_error>

#include "swathmend/conversion.h"
#include "swathmend/file_io.h"

namespace swathmend {

std::string DescribeFailure(const std::exception& error, const std::filesystem::path& input) {
  if (const auto* file_error = dynamic_cast<const FileError*>(&error)) {
    if (file_error->path() != input) return file_error->what();
    const std::error_code& code = file_error->code();
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
      return "no such file";  // a folder on the way is missing or is a file
    }
    if (code == std::errc::is_a_directory) return "is a folder";
    return ReasonText(code);
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return std::string(kNotEnoughMemory);
  }
  return error.what();
}

}  // namespace swathmend
