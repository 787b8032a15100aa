// Memory shared by the files a batch converts at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>

#include <optional>

#include "swathmend/memory_limit.h"

namespace swathmend::cli {

// The default limit and the control groups' headroom are the core's, which
// the window uses too.
using swathmend::ControlGroupHeadroom;
using swathmend::DefaultMemoryLimit;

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
