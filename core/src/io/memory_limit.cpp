#include "swathmend/memory_limit.h"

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
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace swathmend {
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

}  // namespace swathmend
