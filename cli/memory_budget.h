// Memory shared by the files a batch converts at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

namespace swathmend::cli {

// Three quarters of the memory available now, or no limit (the largest
// value) where the system does not say. On Linux that is the smaller of
// MemAvailable and the headroom of the process's control groups. `root` is
// where the system's /proc and /sys are found: "/" but in tests.
[[nodiscard]] std::uint64_t DefaultMemoryLimit(const std::filesystem::path& root = "/");

// The memory the control groups of this process (cgroup v1's memory
// controller and cgroup v2, read through root/proc/self/cgroup and found
// through root/proc/self/mountinfo) still let it use: over its own group
// and every ancestor up to the root of the mount, the smallest of the
// group's limit less its use. Nothing when no group sets a limit.
[[nodiscard]] std::optional<std::uint64_t> ControlGroupHeadroom(const std::filesystem::path& root);

// Lets a file start only when its bytes fit beside those of the files
// running. A file whose bytes fit the limit alone always starts in the end,
// once enough of the others have finished; files start in the order they
// asked, so a large one is not overtaken for ever by small ones.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}

  [[nodiscard]] std::uint64_t limit() const noexcept { return limit_; }

  // Waits until `bytes` (at most limit()) fit; false when `stop` became
  // non-zero first.
  [[nodiscard]] bool Acquire(std::uint64_t bytes, const std::atomic<int>& stop);
  void Release(std::uint64_t bytes);

 private:
  const std::uint64_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  std::uint64_t next_ticket_ = 0;  // handed to the next file that asks
  std::uint64_t serving_ = 0;      // the ticket whose turn it is
};

}  // namespace swathmend::cli
