// Whole-file reads and crash-safe writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "swathmend/zeroed_allocator.h"

namespace swathmend {

// The path as messages show it: in UTF-8 on Windows, elsewhere the name's
// bytes.
[[nodiscard]] std::string PathText(const std::filesystem::path& path);

// Failures that have no system error code of their own.
enum class FileProblem : std::uint8_t {
  kNotARegularFile = 1,  // a folder is reported as EISDIR instead
  kNoFileName,           // a path to write to ends in a separator
  kNoTemporaryName,      // every temporary name tried was taken
};
[[nodiscard]] const std::error_category& FileProblemCategory() noexcept;
[[nodiscard]] std::error_code make_error_code(FileProblem problem) noexcept;

// The text of an error code as messages show it ("Permission denied"), in
// UTF-8 on Windows as well.
[[nodiscard]] std::string ReasonText(const std::error_code& code);

// What was being done to a file when it failed.
enum class FileAccess : std::uint8_t { kRead, kWrite };

// A file could not be read or written. The message names the file and the
// reason ("cannot write /x/a.bmp: Permission denied"); code() and path()
// let a front end word its own report instead.
class FileError : public std::runtime_error {
 public:
  FileError(FileAccess access, const std::filesystem::path& path, std::error_code code);

  [[nodiscard]] const std::error_code& code() const noexcept { return code_; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return *path_; }

 private:
  std::error_code code_;
  // Shared, so that copying the exception cannot throw.
  std::shared_ptr<const std::filesystem::path> path_;
};

// A regular file (or a link to one) opened once for reading. Anything else
// is refused when opened, without being read or waited for (a folder with
// EISDIR, a pipe or a device with FileProblem::kNotARegularFile). Throws
// FileError.
class FileReader {
 public:
  explicit FileReader(std::filesystem::path path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The size when the file was opened.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // The size now, which a writer may have changed since. Throws FileError.
  [[nodiscard]] std::uint64_t CurrentSize() const;
  // Whether a writer changed the file since it was opened: its size, its
  // modification or change time, or which file its name names (a file put
  // in its place). A rewrite in place at the same size shows in the times.
  // Throws FileError.
  [[nodiscard]] bool ChangedSinceOpened() const;
  // The first `count` bytes, or the whole file when it is shorter.
  [[nodiscard]] std::vector<std::byte> ReadStart(std::size_t count);
  // The whole file, read to its end (which may have moved since the open).
  [[nodiscard]] ByteBuffer ReadAll();
  // Up to destination.size() bytes from `offset` on, fewer only where the
  // file ends first; returns how many were read. Leaves the position of
  // the other reads alone. Throws FileError.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::byte> destination);

 private:
  // What tells one state of a file from another: its size, times (in the
  // system's units) and identity.
  struct Stamp {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::uint64_t changed = 0;
    std::uint64_t file = 0;
    std::uint64_t device = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  [[nodiscard]] Stamp StampNow() const;
  std::size_t ReadSome(std::byte* destination, std::size_t room);
  void Rewind();

  std::filesystem::path path_;
  std::intptr_t file_ = -1;  // a POSIX descriptor or a Windows HANDLE
  std::uint64_t size_ = 0;
  Stamp opened_;
};

// Reads the whole regular file (or link to one) into memory, through a
// FileReader: a large file lands in huge pages with no zero fill before the
// read, which matters for images of hundreds of megabytes. Throws FileError,
// or std::bad_alloc.
[[nodiscard]] ByteBuffer ReadFile(const std::filesystem::path& path);

// Whether a writer may build its file without a name.
enum class UnnamedFile : std::uint8_t {
  kWhereSupported,  // Linux's O_TMPFILE where the file system has it
  kNever,           // always a named temporary file, as elsewhere
};

// Builds a file in the target's folder and puts it in the target's place on
// Commit(), after flushing it to disk. On Linux, where the file system
// supports it, the file has no name until then (O_TMPFILE), so not even a
// killed process leaves a partial file; elsewhere it has a short hidden
// temporary name (".swathmend-PID-HOST-RANDOM.tmp"), which destroying an
// uncommitted writer removes, RemoveLiveTemporaryFiles() removes from a
// signal handler, and the first writer of a later process into that folder
// removes once nobody holds it (see RemoveStaleTemporaryFiles). The writer
// holds a lock on its file from creation to commit (POSIX flock), which is
// what tells a later writer, on this machine or another one sharing the
// folder, that the file is still being written. Either way a failed save
// leaves no partial file and an existing file of that name untouched. The
// file is private to its owner until it is complete; a replaced regular
// file's permission bits (0777) are kept, and a new target gets 0666 less
// the umask.
class AtomicFileWriter {
 public:
  // Creates the temporary file. Throws FileError.
  explicit AtomicFileWriter(std::filesystem::path target,
                            UnnamedFile unnamed = UnnamedFile::kWhereSupported);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  void Write(std::span<const std::byte> data);  // throws FileError
  // Writes the pieces one after the other, with as few system calls as the
  // system allows and no copy. Throws FileError.
  void WriteGathered(std::span<const std::span<const std::byte>> pieces);
  // Writes `data` at `offset`, leaving the position Write() appends at
  // alone; a gap before it reads as zeros until written. Throws FileError.
  void WriteAt(std::uint64_t offset, std::span<const std::byte> data);
  void Commit();  // throws FileError

  // Commits several writers as one save: all their data are flushed to disk
  // at once (a file system then writes them in one go, where one after the
  // other each waits for its own), then each is put in place in the order
  // given, then each folder is synced once. A failure before the first is in
  // place leaves every target as it was; a later one leaves those before it
  // in place. Throws FileError.
  static void CommitTogether(std::span<AtomicFileWriter* const> writers);

 private:
#ifndef _WIN32
  // Commit's steps: the data to disk, the file in place, its folder synced.
  void Flush();
  void PutInPlace();
  void SyncFolder() const noexcept;
  bool OpenUnnamed();  // false where the system has no unnamed files
  void TakePrivateMode();
  void LinkUnnamed();
#endif

  std::filesystem::path target_;
  std::filesystem::path temporary_;     // empty while the file has no name
  std::intptr_t file_ = -1;             // a POSIX descriptor or a Windows HANDLE; -1 for none
  std::uint32_t new_file_mode_ = 0644;  // permissions for a new target (POSIX)
  std::int32_t live_slot_ = -1;         // the temporary name's place for a signal handler (POSIX)
  bool committed_ = false;
};

// Removes from `folder` the temporary files that writers on this machine
// left behind when they were killed. A file goes only when no writer holds
// its lock and it was last written more than kStaleTemporaryAge ago; where
// the file system cannot lock, or the file cannot be opened to try, it
// stays. A process id means nothing here: another machine or container of
// the same name has processes of the same numbers. Files named by other
// machines are left alone, since their locks may not reach this one.
// Returns how many were removed; what cannot be listed or removed is
// skipped.
std::size_t RemoveStaleTemporaryFiles(const std::filesystem::path& folder) noexcept;

// How long a temporary file must have gone unwritten before a sweep may
// remove it: it covers the moment between a writer creating its file and
// taking the lock, and file systems whose locks are local to one machine.
inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};

#ifndef _WIN32
// Removes the named temporary files of every writer not yet committed. Safe
// in a signal handler that ends the process next (it calls only unlink);
// the writers must not be used afterwards.
void RemoveLiveTemporaryFiles() noexcept;
#endif

// Writes `data` to a temporary file in the target's folder, flushes it and
// renames it over `path`. On failure nothing is left behind, an existing
// file of that name is untouched, and FileError is thrown.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::byte> data);

}  // namespace swathmend

template <>
struct std::is_error_code_enum<swathmend::FileProblem> : std::true_type {};
