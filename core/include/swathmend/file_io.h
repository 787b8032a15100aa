// Whole-file reads and crash-safe writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "swathmend/zeroed_allocator.h"

namespace swathmend {

// A file could not be read or written. The message names the file and the
// system's reason ("cannot write /x/a.bmp: Permission denied").
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A regular file (or a link to one) opened once for reading. A folder, a
// pipe or a device is refused when opened, without being read or waited
// for. Throws FileError.
class FileReader {
 public:
  explicit FileReader(std::filesystem::path path);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // The size when the file was opened.
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // The first `count` bytes, or the whole file when it is shorter.
  [[nodiscard]] std::vector<std::byte> ReadStart(std::size_t count);
  // The whole file, read to its end (which may have moved since the open).
  [[nodiscard]] ByteBuffer ReadAll();

 private:
  std::size_t ReadSome(std::byte* destination, std::size_t room);
  void Rewind();

  std::filesystem::path path_;
  std::intptr_t file_ = -1;  // a POSIX descriptor or a Windows HANDLE
  std::uint64_t size_ = 0;
};

// Reads the whole regular file into memory. Throws FileError.
[[nodiscard]] std::vector<std::byte> ReadFile(const std::filesystem::path& path);

// The same into a ByteBuffer: a large file lands in huge pages with no zero
// fill before the read, which matters for images of hundreds of megabytes.
[[nodiscard]] ByteBuffer ReadFileToBuffer(const std::filesystem::path& path);

// Builds a file in the target's folder and puts it in the target's place on
// Commit(), after flushing it to disk. On Linux the file has no name until
// then (O_TMPFILE), so not even a killed process leaves a partial file;
// elsewhere it has a short hidden temporary name, which destroying an
// uncommitted writer removes. Either way a failed save leaves no partial file
// and an existing file of that name untouched. The file is private to its
// owner until it is complete; a replaced regular file's permission bits
// (0777) are kept, and a new target gets 0666 less the umask.
class AtomicFileWriter {
 public:
  // Creates the temporary file. Throws FileError.
  explicit AtomicFileWriter(std::filesystem::path target);
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  void Write(std::span<const std::byte> data);  // throws FileError
  // Writes the pieces one after the other, with as few system calls as the
  // system allows and no copy. Throws FileError.
  void WriteGathered(std::span<const std::span<const std::byte>> pieces);
  void Commit();  // throws FileError

 private:
#ifndef _WIN32
  bool OpenUnnamed();  // false where the system has no unnamed files
  void TakePrivateMode();
  void LinkUnnamed();
#endif

  std::filesystem::path target_;
  std::filesystem::path temporary_;     // empty while the file has no name
  std::intptr_t file_ = -1;             // a POSIX descriptor or a Windows HANDLE; -1 for none
  std::uint32_t new_file_mode_ = 0644;  // permissions for a new target (POSIX)
  bool committed_ = false;
};

// Writes `data` to a temporary file in the target's folder, flushes it and
// renames it over `path`. On failure nothing is left behind, an existing
// file of that name is untouched, and FileError is thrown.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::byte> data);

}  // namespace swathmend
