#include "memory_budget.h"

#include <chrono>

namespace swathmend::cli {

bool MemoryBudget::Acquire(std::uint64_t bytes, const std::atomic<int>& stop) {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // A stop request cannot notify the condition (it comes from a signal
  // handler), so a waiting file looks again now and then.
  constexpr auto kStopCheck = std::chrono::milliseconds(100);
  while (ticket != serving_ || (in_use_ != 0 && (in_use_ > limit_ || bytes > limit_ - in_use_))) {
    if (stop.load() != 0) {
      // Give the turn on, so that no later file waits for this one.
      if (ticket == serving_) ++serving_;
      changed_.notify_all();
      return false;
    }
    changed_.wait_for(lock, kStopCheck);
  }
  in_use_ += bytes;
  ++serving_;
  changed_.notify_all();
  return true;
}

void MemoryBudget::Release(std::uint64_t bytes) {
  {
    const std::scoped_lock lock(mutex_);
    in_use_ -= bytes;
  }
  changed_.notify_all();
}

}  // namespace swathmend::cli
