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

#include "gathered_write.h"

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

// A name for the file under construction: beside the target, so the final
// rename stays within one file system and is atomic, and hidden by its
// leading dot where the system hides such names. Built on the native name,
// which a narrow string may not hold on Windows.
std::filesystem::path TemporaryCandidate(const std::filesystem::path& target,
                                         std::random_device& entropy) {
  std::uniform_int_distribution<unsigned> digit(0, 35);
  constexpr const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix = ".";
  for (int i = 0; i < 8; ++i) {
    suffix += kDigits[digit(entropy)];
  }
  std::filesystem::path name(".");
  name += target.filename().native();
  name += suffix + ".tmp";
  return FolderOf(target) / name;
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

 private:
  HANDLE handle_;
};

ByteBuffer ReadWhole(const std::filesystem::path& path) {
  // Others may go on reading, writing, renaming or deleting the file, as they
  // could on a POSIX system.
  const Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    // A folder cannot be opened this way and reports "Access is denied". A
    // missing file or folder reports the generic code, as it does on POSIX
    // systems, so that front ends can tell it by one test.
    if (error == ERROR_ACCESS_DENIED && IsFolder(path)) {
      throw SystemError(FileAccess::kRead, path, EISDIR);
    }
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      throw SystemError(FileAccess::kRead, path, ENOENT);
    }
    throw WindowsError(FileAccess::kRead, path, error);
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    throw FileError(FileAccess::kRead, path, FileProblem::kNotARegularFile);
  }
  LARGE_INTEGER size{};
  const bool sized = ::GetFileSizeEx(file.get(), &size) != 0;
  const auto read_some = [&](std::byte* destination, std::size_t room) {
    DWORD got = 0;
    if (::ReadFile(file.get(), destination, static_cast<DWORD>(std::min(room, kMaxTransfer)), &got,
                   nullptr) == 0) {
      throw WindowsError(FileAccess::kRead, path, ::GetLastError());
    }
    return static_cast<std::size_t>(got);
  };
  return ReadToEnd(sized ? static_cast<std::size_t>(size.QuadPart) : 0, read_some);
}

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

ByteBuffer ReadWhole(const std::filesystem::path& path) {
  // Opened without waiting, so that a pipe without a writer cannot hold the
  // read up, and without becoming a terminal's controlling process; what
  // the descriptor is then decides whether it is read at all.
  const Descriptor file(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    throw SystemError(FileAccess::kRead, path, errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    throw SystemError(FileAccess::kRead, path, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw SystemError(FileAccess::kRead, path, EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    throw FileError(FileAccess::kRead, path, FileProblem::kNotARegularFile);
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw SystemError(FileAccess::kRead, path, errno);
  }
  return ReadToEnd(static_cast<std::size_t>(status.st_size),
                   [&](std::byte* destination, std::size_t room) {
                     for (;;) {
                       const ssize_t got = ::read(file.get(), destination, room);
                       if (got >= 0) {
                         return static_cast<std::size_t>(got);
                       }
                       if (errno != EINTR) {
                         throw SystemError(FileAccess::kRead, path, errno);
                       }
                     }
                   });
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

ByteBuffer ReadFile(const std::filesystem::path& path) { return ReadWhole(path); }

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
  if (target_.filename().empty()) {
    throw FileError(FileAccess::kWrite, target_, FileProblem::kNoFileName);
  }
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
#ifndef _WIN32
  // Replacing a file keeps its permissions; a new file gets the usual ones
  // (0666 less the umask, applied by open above).
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    static_cast<void>(::fchmod(AsFd(file_), existing.st_mode & 07777));
  }
#endif
}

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
  if (::fsync(AsFd(file_)) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  const int fd = AsFd(std::exchange(file_, -1));
  if (::close(fd) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  committed_ = true;
  // Make the rename itself durable; the file is already in place, so a
  // failure here is not worth failing the save for.
  const Descriptor folder(OpenRetrying(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() >= 0) {
    static_cast<void>(::fsync(folder.get()));
  }
#endif
}

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::byte> data) {
  AtomicFileWriter writer(path);
  writer.Write(data);
  writer.Commit();
}

}  // namespace swathmend
