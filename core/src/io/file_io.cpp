#include "swathmend/file_io.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "resample/gathered_write.h"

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

// A FileError for the errno left by a failed call.
FileError SystemError(FileAccess access, const std::filesystem::path& path, int error) {
  return FileError(access, path, std::error_code(error, std::generic_category()));
}

// The folder a file of this name lives in ("." for a bare file name).
std::filesystem::path FolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A name for the file under construction where it must have one: beside
// the target, so the final rename stays within one file system and is
// atomic, and hidden by its leading dot where the system hides such names.
// Its length does not depend on the target's, so every name the folder
// takes as a target can be written. Built on the native name, which a
// narrow string may not hold on Windows.
std::filesystem::path TemporaryCandidate(const std::filesystem::path& target,
                                         std::random_device& entropy) {
  std::uniform_int_distribution<unsigned> digit(0, 35);
  constexpr const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = ".swathmend-";
  for (int i = 0; i < 8; ++i) {
    name += kDigits[digit(entropy)];
  }
  name += ".tmp";
  return FolderOf(target) / std::filesystem::path(name);
}

// Reads until the end of the file into a new buffer made for `expected`
// bytes. `read_some(destination, room)` reads up to `room` bytes and returns
// how many, 0 at the end of the file.
template <typename ReadSome>
ByteBuffer ReadToEnd(std::size_t expected, ReadSome read_some) {
  // Read until end of file rather than trusting the size: the file may
  // change while it is read, and some files (those of /proc) report no size.
  // Reads past the expected size go through a small buffer so that the usual
  // case allocates exactly once.
  ByteBuffer data(expected);
  std::size_t used = 0;
  std::array<std::byte, 65536> overflow{};
  for (;;) {
    const bool into_data = used < data.size();
    std::byte* const destination = into_data ? data.data() + used : overflow.data();
    const std::size_t room = into_data ? data.size() - used : overflow.size();
    const std::size_t got = read_some(destination, room);
    if (got == 0) {
      break;
    }
    if (!into_data) {
      data.insert(data.end(), overflow.begin(),
                  overflow.begin() + static_cast<std::ptrdiff_t>(got));
    }
    used += got;
  }
  data.resize(used);
  return data;
}

#ifdef _WIN32

// ReadFile and WriteFile move at most this much per call (a DWORD count).
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

HANDLE AsHandle(std::intptr_t file) noexcept { return reinterpret_cast<HANDLE>(file); }

// The system's text for a Windows error code, in UTF-8 like the paths, without
// the closing period and line break ("Access is denied").
std::string WindowsMessage(DWORD error) {
  std::array<wchar_t, 512> text{};
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, error, 0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  while (length > 0 && (text[length - 1] == L'.' || text[length - 1] == L' ' ||
                        text[length - 1] == L'\r' || text[length - 1] == L'\n')) {
    --length;
  }
  const int size = length == 0
                       ? 0
                       : ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(length),
                                               nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return "system error " + std::to_string(error);
  }
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(length), result.data(), size,
                        nullptr, nullptr);
  return result;
}

// A FileError for a Windows error code.
FileError WindowsError(FileAccess access, const std::filesystem::path& path, DWORD error) {
  return FileError(access, path, std::error_code(static_cast<int>(error), std::system_category()));
}

bool IsFolder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Closes a handle on scope exit.
class Handle {
 public:
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
  }
  [[nodiscard]] HANDLE get() const noexcept { return handle_; }
  [[nodiscard]] bool valid() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// Renames `from` over `to` and returns once the rename is on disk. Another
// program (a virus scanner, a search indexer) may hold either file open for
// a moment, so a refusal is tried again a few times. Returns the last error,
// or ERROR_SUCCESS.
DWORD RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  constexpr int kAttempts = 10;
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      return ERROR_SUCCESS;
    }
    const DWORD error = ::GetLastError();
    const bool busy = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                      error == ERROR_ACCESS_DENIED;
    if (!busy || attempt == kAttempts) {
      return error;
    }
    ::Sleep(50);
  }
}

#else

int AsFd(std::intptr_t file) noexcept { return static_cast<int>(file); }

// A name for an open descriptor that linkat can follow to its file.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Closes a descriptor on scope exit.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

#endif  // _WIN32

}  // namespace

std::string PathText(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

const std::error_category& FileProblemCategory() noexcept {
  static const FileProblemCategoryImpl category;
  return category;
}

std::error_code make_error_code(FileProblem problem) noexcept {
  return {static_cast<int>(problem), FileProblemCategory()};
}

std::string ReasonText(const std::error_code& code) {
#ifdef _WIN32
  // The library's text for a Windows code is in the local code page.
  if (code.category() == std::system_category()) {
    return WindowsMessage(static_cast<DWORD>(code.value()));
  }
#endif
  // std::error_code's text, unlike std::strerror, is safe to ask for from
  // several converter threads at once.
  return code.message();
}

FileError::FileError(FileAccess access, const std::filesystem::path& path, std::error_code code)
    : std::runtime_error(
          std::string(access == FileAccess::kRead ? "cannot read " : "cannot write ") +
          PathText(path) + ": " + ReasonText(code)),
      code_(code),
      path_(std::make_shared<const std::filesystem::path>(path)) {}

#ifdef _WIN32

FileReader::FileReader(std::filesystem::path path) : path_(std::move(path)) {
  // Others may go on reading, writing, renaming or deleting the file, as they
  // could on a POSIX system.
  const HANDLE file = ::CreateFileW(path_.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened this way and reports "Access is denied". A
    // missing file or folder reports the generic code, as it does on POSIX
    // systems, so that front ends can tell it by one test.
    if (error == ERROR_ACCESS_DENIED && IsFolder(path_)) {
      throw SystemError(FileAccess::kRead, path_, EISDIR);
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      throw SystemError(FileAccess::kRead, path_, ENOENT);
    }
    throw WindowsError(FileAccess::kRead, path_, error);
  }
  Handle owner(file);
  LARGE_INTEGER size{};
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    throw FileError(FileAccess::kRead, path_, FileProblem::kNotARegularFile);
  }
  if (::GetFileSizeEx(file, &size) == 0) {
    throw WindowsError(FileAccess::kRead, path_, ::GetLastError());
  }
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  file_ = reinterpret_cast<std::intptr_t>(owner.release());
}

FileReader::~FileReader() {
  if (file_ != -1) {
    ::CloseHandle(AsHandle(file_));
  }
}

std::size_t FileReader::ReadSome(std::byte* destination, std::size_t room) {
  DWORD got = 0;
  if (::ReadFile(AsHandle(file_), destination, static_cast<DWORD>(std::min(room, kMaxTransfer)),
                 &got, nullptr) == 0) {
    throw WindowsError(FileAccess::kRead, path_, ::GetLastError());
  }
  return static_cast<std::size_t>(got);
}

void FileReader::Rewind() {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(AsHandle(file_), start, nullptr, FILE_BEGIN) == 0) {
    throw WindowsError(FileAccess::kRead, path_, ::GetLastError());
  }
}

#else

FileReader::FileReader(std::filesystem::path path) : path_(std::move(path)) {
  // Opened once, and without waiting: a pipe without a writer cannot hold
  // the open up, nor a terminal become the controlling one. What the
  // descriptor turns out to be decides whether it is read at all, so a name
  // swapped for something else between a check and the open cannot be.
  Descriptor file(OpenRetrying(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw SystemError(FileAccess::kRead, path_, EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    throw FileError(FileAccess::kRead, path_, FileProblem::kNotARegularFile);
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
  file_ = file.release();
}

FileReader::~FileReader() {
  if (file_ != -1) {
    ::close(AsFd(file_));
  }
}

std::size_t FileReader::ReadSome(std::byte* destination, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(AsFd(file_), destination, room);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw SystemError(FileAccess::kRead, path_, errno);
    }
  }
}

void FileReader::Rewind() {
  if (::lseek(AsFd(file_), 0, SEEK_SET) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
}

#endif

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
  return ReadToEnd(
      static_cast<std::size_t>(size_),
      [this](std::byte* destination, std::size_t room) { return ReadSome(destination, room); });
}

ByteBuffer ReadFile(const std::filesystem::path& path) { return FileReader(path).ReadAll(); }

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
  if (target_.filename().empty()) {
    throw FileError(FileAccess::kWrite, target_, FileProblem::kNoFileName);
  }
#ifndef _WIN32
  // A name the folder cannot hold fails now rather than after the work.
  errno = 0;
  const long name_max = ::pathconf(FolderOf(target_).c_str(), _PC_NAME_MAX);
  if (name_max > 0 && target_.filename().native().size() > static_cast<std::size_t>(name_max)) {
    throw SystemError(FileAccess::kWrite, target_, ENAMETOOLONG);
  }
  if (OpenUnnamed()) {
    return;
  }
#endif
  // Creating the file exclusively makes a clash with another writer fail
  // instead of sharing the file; then another name is tried.
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = TemporaryCandidate(target_, entropy);
#ifdef _WIN32
    const HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<std::intptr_t>(file);
      temporary_ = std::move(candidate);
      break;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw WindowsError(FileAccess::kWrite, target_, error);
    }
#else
    const int fd = OpenRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      file_ = fd;
      temporary_ = std::move(candidate);
      TakePrivateMode();
      break;
    }
    if (errno != EEXIST) {
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
#endif
  }
  if (file_ < 0) {
    throw FileError(FileAccess::kWrite, target_, FileProblem::kNoTemporaryName);
  }
}

#ifndef _WIN32

bool AtomicFileWriter::OpenUnnamed() {
#ifdef O_TMPFILE
  const int fd = OpenRetrying(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY, 0666);
  if (fd < 0) {
    // Where the system or the file system has no unnamed files, a named
    // temporary file does; every other failure is the folder's own.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return false;
    }
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  // Commit gives the file its name through /proc; without /proc it could
  // not, so a named file is used instead.
  struct stat link {};
  if (::stat(DescriptorPath(fd).c_str(), &link) != 0) {
    ::close(fd);
    return false;
  }
  file_ = fd;
  TakePrivateMode();
  return true;
#else
  return false;
#endif
}

void AtomicFileWriter::TakePrivateMode() {
  // The file was created 0666 less the umask, which is the mode a new
  // target gets; until it is complete only its owner may open it.
  struct stat created {};
  new_file_mode_ = ::fstat(AsFd(file_), &created) == 0 ? (created.st_mode & 0777) : 0644;
  static_cast<void>(::fchmod(AsFd(file_), 0600));
}

#endif

AtomicFileWriter::~AtomicFileWriter() {
#ifdef _WIN32
  if (file_ >= 0) {
    ::CloseHandle(AsHandle(file_));
  }
  if (!committed_ && !temporary_.empty()) {
    ::DeleteFileW(temporary_.c_str());
  }
#else
  if (file_ >= 0) {
    ::close(AsFd(file_));
  }
  if (!committed_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
#endif
}

void AtomicFileWriter::Write(std::span<const std::byte> data) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::Write after Commit");
  }
#ifdef _WIN32
  while (!data.empty()) {
    DWORD written = 0;
    if (::WriteFile(AsHandle(file_), data.data(),
                    static_cast<DWORD>(std::min(data.size(), kMaxTransfer)), &written,
                    nullptr) == 0) {
      throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
    }
    data = data.subspan(written);
  }
#else
  while (!data.empty()) {
    const ssize_t written = ::write(AsFd(file_), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
#endif
}

void AtomicFileWriter::WriteGathered(std::span<const std::span<const std::byte>> pieces) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::WriteGathered after Commit");
  }
#if defined(_WIN32)
  for (const std::span<const std::byte> piece : pieces) {
    Write(piece);
  }
#else
#if defined(IOV_MAX)
  constexpr std::size_t kMaxPieces = std::min<std::size_t>(IOV_MAX, 1024);
#else
  constexpr std::size_t kMaxPieces = 16;  // the least POSIX allows
#endif
  std::array<std::span<const std::byte>, kMaxPieces> batch{};
  std::array<iovec, kMaxPieces> vectors{};
  for (detail::GatherPosition at = detail::AdvanceGather(pieces, {}, 0);
       at.piece < pieces.size();) {
    const std::size_t count = detail::NextGatherBatch(pieces, at, batch);
    for (std::size_t i = 0; i < count; ++i) {
      // iovec has no const; writev only reads.
      vectors[i].iov_base = const_cast<std::byte*>(batch[i].data());
      vectors[i].iov_len = batch[i].size();
    }
    const ssize_t written = ::writev(AsFd(file_), vectors.data(), static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    at = detail::AdvanceGather(pieces, at, static_cast<std::size_t>(written));
  }
#endif
}

void AtomicFileWriter::Commit() {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::Commit called twice");
  }
  // The data must be on disk before the rename makes it visible under the
  // target's name, or a crash could leave an empty file there.
#ifdef _WIN32
  if (::FlushFileBuffers(AsHandle(file_)) == 0) {
    throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
  }
  if (::CloseHandle(AsHandle(std::exchange(file_, -1))) == 0) {
    throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
  }
  // Write-through makes the rename durable before the call returns.
  if (const DWORD error = RenameOver(temporary_, target_); error != ERROR_SUCCESS) {
    throw WindowsError(FileAccess::kWrite, target_, error);
  }
  committed_ = true;
#else
  // Replacing a regular file keeps its permission bits (never set-id or
  // sticky bits); anything else, a link included, gives way to a new file
  // with the usual permissions.
  struct stat existing {};
  const bool replacing = ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (::fchmod(AsFd(file_), replacing ? (existing.st_mode & 0777) : new_file_mode_) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  if (::fsync(AsFd(file_)) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  if (temporary_.empty()) {
    LinkUnnamed();
  }
  const int fd = AsFd(std::exchange(file_, -1));
  if (::close(fd) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  if (!committed_) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    committed_ = true;
  }
  // Make the new name itself durable; the file is already in place, so a
  // failure here is not worth failing the save for.
  const Descriptor folder(OpenRetrying(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() >= 0) {
    static_cast<void>(::fsync(folder.get()));
  }
#endif
}

#ifndef _WIN32

void AtomicFileWriter::LinkUnnamed() {
  const std::string source = DescriptorPath(AsFd(file_));
  // A new target is created by the link itself, atomically.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    committed_ = true;
    return;
  }
  if (errno != EEXIST) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  // An existing target is replaced through a uniquely named link and a
  // rename, which is atomic where a link over a name is not possible.
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = TemporaryCandidate(target_, entropy);
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST) {
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
  }
  throw FileError(FileAccess::kWrite, target_, FileProblem::kNoTemporaryName);
}

#endif

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::byte> data) {
  AtomicFileWriter writer(path);
  writer.Write(data);
  writer.Commit();
}

}  // namespace swathmend
