// The parts of file_io that are the same on every system; the system calls
// are in file_io_posix.cpp and file_io_windows.cpp.
#include "swathmend/file_io.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "io/file_io_internal.h"

namespace swathmend {
namespace {

class FileProblemCategoryImpl final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "swathmend file"; }
  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<FileProblem>(value)) {
      case FileProblem::kNotARegularFile:
        return "not a regular file";
      case FileProblem::kNoFileName:
        return "the path names no file";
      case FileProblem::kNoTemporaryName:
        return "no free temporary name in its folder";
    }
    return "file problem " + std::to_string(value);
  }
};

constexpr std::string_view kTemporaryPrefix = ".swathmend-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kRandomDigits = 8;
constexpr std::size_t kHostTagDigits = 8;

// Eight hex digits for this machine's name (FNV-1a), so that writers of
// several machines sharing a folder leave each other's files alone: a
// process id means something only on its own host.
const std::string& HostTag() {
  static const std::string tag = [] {
    std::uint32_t hash = 2166136261U;
    for (const char c : detail::HostName()) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
    }
    constexpr const char* kHex = "0123456789abcdef";
    std::string text(kHostTagDigits, '0');
    for (std::size_t i = 0; i < kHostTagDigits; ++i) {
      text[kHostTagDigits - 1 - i] = kHex[(hash >> (4 * i)) & 0xFU];
    }
    return text;
  }();
  return tag;
}

// Whether `name` is a temporary name of this host's writers
// (".swathmend-PID-HOST-RANDOM.tmp").
bool NamedByThisHost(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
    return false;
  }
  name.remove_prefix(kTemporaryPrefix.size());
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10) {
    return false;
  }
  for (const char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  const std::string_view rest = name.substr(dash + 1);
  return rest.size() == kHostTagDigits + 1 + kRandomDigits &&
         rest.substr(0, kHostTagDigits) == HostTag() && rest[kHostTagDigits] == '-';
}

}  // namespace

namespace detail {

FileError SystemError(FileAccess access, const std::filesystem::path& path, int error) {
  return FileError(access, path, std::error_code(error, std::generic_category()));
}

std::filesystem::path FolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::filesystem::path TemporaryCandidate(const std::filesystem::path& target,
                                         std::random_device& entropy) {
  std::uniform_int_distribution<unsigned> digit(0, 35);
  constexpr const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name(kTemporaryPrefix);
  name += std::to_string(CurrentProcessId());
  name += '-';
  name += HostTag();
  name += '-';
  for (std::size_t i = 0; i < kRandomDigits; ++i) {
    name += kDigits[digit(entropy)];
  }
  name += kTemporarySuffix;
  // Built on the native name, which a narrow string may not hold on Windows.
  return FolderOf(target) / std::filesystem::path(name);
}

void RemoveStaleTemporaryFilesOnce(const std::filesystem::path& folder) noexcept {
  try {
    static std::mutex mutex;
    static std::set<std::filesystem::path> swept;
    std::error_code error;
    std::filesystem::path key = std::filesystem::absolute(folder, error);
    if (error) {
      key = folder;
    }
    {
      const std::scoped_lock lock(mutex);
      if (!swept.insert(key.lexically_normal()).second) {
        return;
      }
    }
    static_cast<void>(RemoveStaleTemporaryFiles(folder));
  } catch (const std::exception&) {
    // Out of memory: the sweep is a courtesy, the write goes on.
  }
}

}  // namespace detail

const std::error_category& FileProblemCategory() noexcept {
  static const FileProblemCategoryImpl category;
  return category;
}

std::error_code make_error_code(FileProblem problem) noexcept {
  return {static_cast<int>(problem), FileProblemCategory()};
}

FileError::FileError(FileAccess access, const std::filesystem::path& path, std::error_code code)
    : std::runtime_error(
          std::string(access == FileAccess::kRead ? "cannot read " : "cannot write ") +
          PathText(path) + ": " + ReasonText(code)),
      code_(code),
      path_(std::make_shared<const std::filesystem::path>(path)) {}

std::vector<std::byte> FileReader::ReadStart(std::size_t count) {
  Rewind();
  std::vector<std::byte> data(count);
  std::size_t used = 0;
  while (used < count) {
    const std::size_t got = ReadSome(data.data() + used, count - used);
    if (got == 0) {
      break;
    }
    used += got;
  }
  data.resize(used);
  return data;
}

ByteBuffer FileReader::ReadAll() {
  Rewind();
  return detail::ReadToEnd(
      static_cast<std::size_t>(size_),
      [this](std::byte* destination, std::size_t room) { return ReadSome(destination, room); });
}

ByteBuffer ReadFile(const std::filesystem::path& path) { return FileReader(path).ReadAll(); }

std::size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder) noexcept {
  std::size_t removed = 0;
  try {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    const std::filesystem::directory_iterator end;
    for (; !error && entries != end; entries.increment(error)) {
      const std::filesystem::path& path = entries->path();
      // Only this host's names, and only files no writer holds: a live
      // writer's file is its to finish or remove.
      if (NamedByThisHost(PathText(path.filename())) &&
          detail::RemoveIfAbandoned(path, kStaleTemporaryAge)) {
        ++removed;
      }
      error.clear();
    }
  } catch (const std::exception&) {
    // Out of memory while listing: what was removed stays removed.
  }
  return removed;
}

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::byte> data) {
  AtomicFileWriter writer(path);
  writer.Write(data);
  writer.Commit();
}

}  // namespace swathmend
