// What the shared part of file_io and its POSIX and Windows parts share.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "swathmend/file_io.h"

namespace swathmend::detail {

// A FileError for the errno left by a failed call.
[[nodiscard]] FileError SystemError(FileAccess access, const std::filesystem::path& path,
                                    int error);

// The folder a file of this name lives in ("." for a bare file name).
[[nodiscard]] std::filesystem::path FolderOf(const std::filesystem::path& path);

// A name for the file under construction where it must have one: beside
// the target, so the final rename stays within one file system and is
// atomic, and hidden by its leading dot where the system hides such names.
// It carries the writer's process id and a tag of its host, so that a later
// writer can tell the file of a writer that died from one still being
// written. Its length does not depend on the target's, so every name the
// folder takes as a target can be written.
[[nodiscard]] std::filesystem::path TemporaryCandidate(const std::filesystem::path& target,
                                                       std::random_device& entropy);

// Removes the stale temporary files of `folder` the first time this process
// writes into it; later writes into the same folder skip the look.
void RemoveStaleTemporaryFilesOnce(const std::filesystem::path& folder) noexcept;

// Provided by the platform's part.
[[nodiscard]] std::uint32_t CurrentProcessId() noexcept;
// Removes the temporary file `path` when no writer holds it and it was last
// written at least `age` ago; true when it was removed. Anything uncertain
// (no lock to be had on this file system, no access) keeps the file.
[[nodiscard]] bool RemoveIfAbandoned(const std::filesystem::path& path,
                                     std::chrono::seconds age) noexcept;
// Takes the lock that tells a sweep the file is being written, where the
// system and the file system have one; held until the file is closed.
void HoldAsWriter(std::intptr_t file) noexcept;
// The machine's name, or empty when the system does not say.
[[nodiscard]] std::string HostName();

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

}  // namespace swathmend::detail
