// file_io on Windows: handles, UTF-8 messages, and renames that wait out a
// scanner holding the file for a moment.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "io/file_io_internal.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

using detail::FolderOf;
using detail::SystemError;
using detail::TemporaryCandidate;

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

}  // namespace

namespace detail {

std::uint32_t CurrentProcessId() noexcept { return ::GetCurrentProcessId(); }

bool RemoveIfAbandoned(const std::filesystem::path& path, std::chrono::seconds age) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) == 0 ||
      (attributes.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
          0) {
    return false;
  }
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) | time.dwLowDateTime;
  };
  const std::uint64_t written = ticks(attributes.ftLastWriteTime);
  const std::uint64_t now = ticks(now_time);
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  if (now < written || now - written < static_cast<std::uint64_t>(age.count()) * kTicksPerSecond) {
    return false;
  }
  // A writer opens its file sharing nothing, so this open fails while one
  // holds it; closing the handle removes the file.
  const HANDLE file =
      ::CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::CloseHandle(file);
  return true;
}

void HoldAsWriter(std::intptr_t /*file*/) noexcept {
  // The writer's handle shares nothing, which is its lock.
}

std::string HostName() {
  std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> name{};
  DWORD length = static_cast<DWORD>(name.size());
  if (::GetComputerNameW(name.data(), &length) == 0) {
    return {};
  }
  return PathText(std::filesystem::path(std::wstring(name.data(), length)));
}

}  // namespace detail

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string ReasonText(const std::error_code& code) {
  // The library's text for a Windows code is in the local code page.
  if (code.category() == std::system_category()) {
    return WindowsMessage(static_cast<DWORD>(code.value()));
  }
  return code.message();
}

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
  opened_ = StampNow();
}

FileReader::Stamp FileReader::StampNow() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(file_), &info) == 0) {
    throw WindowsError(FileAccess::kRead, path_, ::GetLastError());
  }
  const auto join = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32U) | low;
  };
  return {join(info.nFileSizeHigh, info.nFileSizeLow),
          join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime), 0,
          join(info.nFileIndexHigh, info.nFileIndexLow), info.dwVolumeSerialNumber};
}

bool FileReader::ChangedSinceOpened() const { return StampNow() != opened_; }

std::uint64_t FileReader::CurrentSize() const {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(reinterpret_cast<HANDLE>(file_), &size) == 0) {
    throw SystemError(FileAccess::kRead, path_, ::GetLastError());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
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

std::size_t FileReader::ReadAt(std::uint64_t offset, std::span<std::byte> destination) {
  // ReadFile with an offset moves the file pointer; ReadSome's callers
  // rewind before they read, so that does not disturb them.
  std::size_t done = 0;
  while (done < destination.size()) {
    OVERLAPPED at{};
    const std::uint64_t position = offset + done;
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(position >> 32);
    DWORD got = 0;
    if (::ReadFile(AsHandle(file_), destination.data() + done,
                   static_cast<DWORD>(std::min(destination.size() - done, kMaxTransfer)), &got,
                   &at) == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      throw WindowsError(FileAccess::kRead, path_, error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void FileReader::Rewind() {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(AsHandle(file_), start, nullptr, FILE_BEGIN) == 0) {
    throw WindowsError(FileAccess::kRead, path_, ::GetLastError());
  }
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, UnnamedFile /*unnamed*/)
    : target_(std::move(target)) {
  if (target_.filename().empty()) {
    throw FileError(FileAccess::kWrite, target_, FileProblem::kNoFileName);
  }
  detail::RemoveStaleTemporaryFilesOnce(FolderOf(target_));
  // Creating the file exclusively makes a clash with another writer fail
  // instead of sharing the file; then another name is tried.
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = TemporaryCandidate(target_, entropy);
    const HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = reinterpret_cast<std::intptr_t>(file);
      temporary_ = std::move(candidate);
      return;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw WindowsError(FileAccess::kWrite, target_, error);
    }
  }
  throw FileError(FileAccess::kWrite, target_, FileProblem::kNoTemporaryName);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (file_ >= 0) {
    ::CloseHandle(AsHandle(file_));
  }
  if (!committed_ && !temporary_.empty()) {
    ::DeleteFileW(temporary_.c_str());
  }
}

void AtomicFileWriter::Write(std::span<const std::byte> data) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::Write after Commit");
  }
  while (!data.empty()) {
    DWORD written = 0;
    if (::WriteFile(AsHandle(file_), data.data(),
                    static_cast<DWORD>(std::min(data.size(), kMaxTransfer)), &written,
                    nullptr) == 0) {
      throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
    }
    data = data.subspan(written);
  }
}

void AtomicFileWriter::WriteAt(std::uint64_t offset, std::span<const std::byte> data) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::WriteAt after Commit");
  }
  // WriteFile with an offset moves the file pointer: it is put back, so
  // that Write() goes on appending where it was.
  LARGE_INTEGER none{};
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(AsHandle(file_), none, &position, FILE_CURRENT) == 0) {
    throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
  }
  while (!data.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (::WriteFile(AsHandle(file_), data.data(),
                    static_cast<DWORD>(std::min(data.size(), kMaxTransfer)), &written, &at) == 0) {
      throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
    }
    data = data.subspan(written);
    offset += written;
  }
  if (::SetFilePointerEx(AsHandle(file_), position, nullptr, FILE_BEGIN) == 0) {
    throw WindowsError(FileAccess::kWrite, target_, ::GetLastError());
  }
}

void AtomicFileWriter::WriteGathered(std::span<const std::span<const std::byte>> pieces) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::WriteGathered after Commit");
  }
  for (const std::span<const std::byte> piece : pieces) {
    Write(piece);
  }
}

void AtomicFileWriter::Commit() {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::Commit called twice");
  }
  // The data must be on disk before the rename makes it visible under the
  // target's name, or a crash could leave an empty file there.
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
}

void AtomicFileWriter::CommitTogether(std::span<AtomicFileWriter* const> writers) {
  // Write-through renames: one after the other.
  for (AtomicFileWriter* writer : writers) {
    writer->Commit();
  }
}

}  // namespace swathmend
