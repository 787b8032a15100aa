// A scratch folder for one test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace swathmend::test {

// Creates an empty folder under the system's temporary folder, named after
// the running test and the process so that tests run side by side never
// share one, and removes it with everything in it at the end of the test,
// after giving back any permission a test took away.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
    return path_ / name;
  }
  // The names in the folder, sorted; shows that no temporary file was left.
  [[nodiscard]] std::vector<std::string> Entries() const;

 private:
  std::filesystem::path path_;
};

// The names in `folder`, sorted.
[[nodiscard]] std::vector<std::string> EntriesOf(const std::filesystem::path& folder);

}  // namespace swathmend::test
