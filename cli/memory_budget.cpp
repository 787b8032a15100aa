#include "memory_budget.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace swathmend::cli {
namespace {

#if defined(__linux__)
// A number of bytes from a one-line file such as memory.max ("max": none).
std::optional<std::uint64_t> NumberFile(const char* path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

// MemAvailable, in bytes.
std::optional<std::uint64_t> MemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return std::nullopt;
}
#endif

std::optional<std::uint64_t> AvailableMemory() {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (::GlobalMemoryStatusEx(&status) == 0) return std::nullopt;
  return status.ullAvailPhys;
#elif defined(__linux__)
  std::optional<std::uint64_t> available = MemAvailable();
  // In a container the control group's limit may be the tighter one.
  const std::optional<std::uint64_t> group_limit = NumberFile("/sys/fs/cgroup/memory.max");
  const std::optional<std::uint64_t> group_use = NumberFile("/sys/fs/cgroup/memory.current");
  if (group_limit && group_use) {
    const std::uint64_t group_free = *group_limit > *group_use ? *group_limit - *group_use : 0;
    available = available ? std::min(*available, group_free) : group_free;
  }
  return available;
#elif defined(_SC_AVPHYS_PAGES)
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#else
  return std::nullopt;
#endif
}

}  // namespace

std::uint64_t DefaultMemoryLimit() {
  const std::optional<std::uint64_t> available = AvailableMemory();
  if (!available) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(1, *available / 4 * 3);
}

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
