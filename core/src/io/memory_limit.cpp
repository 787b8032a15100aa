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
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace swathmend {
namespace {

// A number of bytes from a one-line file such as memory.max; nothing for
// "max" (no limit) or a file that is missing or says something else.
std::optional<std::uint64_t> NumberFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

// MemAvailable, in bytes.
std::optional<std::uint64_t> MemAvailable(const std::filesystem::path& root) {
  std::ifstream meminfo(root / "proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.rfind("MemAvailable:", 0) != 0) continue;
    std::istringstream fields(line.substr(13));
    std::uint64_t kib = 0;
    if (fields >> kib) return kib * 1024;
  }
  return std::nullopt;
}

// A path of /proc/self/mountinfo, whose spaces and the like are written as
// octal escapes ("\040").
std::string Unescape(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      result += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      result += text[i];
    }
  }
  return result;
}

// One control-group hierarchy with a memory limit: the files that give a
// group's limit and use, and where the process's group is mounted.
struct Hierarchy {
  const char* limit_file;
  const char* usage_file;
  std::string group;                 // the process's group, from /proc/self/cgroup
  std::filesystem::path mount_root;  // the group the mount shows at its top
  std::filesystem::path mount_point;
};

// Where the hierarchy is mounted, from mountinfo: a cgroup2 mount, or a
// cgroup (v1) mount with the memory controller.
void FindMount(const std::filesystem::path& root, Hierarchy& hierarchy, bool version2) {
  std::ifstream mountinfo(root / "proc/self/mountinfo");
  for (std::string line; std::getline(mountinfo, line);) {
    const std::size_t separator = line.find(" - ");
    if (separator == std::string::npos) continue;
    std::istringstream before(line.substr(0, separator));
    std::istringstream after(line.substr(separator + 3));
    std::string id, parent, device, mount_root, mount_point, type, source, options;
    if (!(before >> id >> parent >> device >> mount_root >> mount_point)) continue;
    if (!(after >> type >> source >> options)) continue;
    const bool match =
        version2 ? type == "cgroup2"
                 : type == "cgroup" && ("," + options + ",").find(",memory,") != std::string::npos;
    if (!match) continue;
    hierarchy.mount_root = Unescape(mount_root);
    hierarchy.mount_point = Unescape(mount_point);
    return;
  }
}

// The smallest headroom over the process's group and its ancestors within
// the mount.
std::optional<std::uint64_t> HeadroomOf(const std::filesystem::path& root,
                                        const Hierarchy& hierarchy) {
  const std::filesystem::path top = root / hierarchy.mount_point.relative_path();
  // The group's path relative to the mount's top: outside a control-group
  // namespace the mount may show a group below the hierarchy's root.
  std::filesystem::path relative = std::filesystem::path(hierarchy.group).relative_path();
  const std::filesystem::path mount_root = hierarchy.mount_root.relative_path();
  if (!mount_root.empty()) {
    const std::filesystem::path below = relative.lexically_relative(mount_root);
    relative = below.empty() || *below.begin() == ".." ? std::filesystem::path() : below;
  }
  if (relative == ".") relative.clear();
  std::optional<std::uint64_t> smallest;
  for (std::filesystem::path group = relative;; group = group.parent_path()) {
    const std::filesystem::path folder = group.empty() ? top : top / group;
    if (const std::optional<std::uint64_t> limit = NumberFile(folder / hierarchy.limit_file)) {
      const std::uint64_t use = NumberFile(folder / hierarchy.usage_file).value_or(0);
      const std::uint64_t headroom = *limit > use ? *limit - use : 0;
      smallest = smallest ? std::min(*smallest, headroom) : headroom;
    }
    if (group.empty()) break;
  }
  return smallest;
}

std::optional<std::uint64_t> AvailableMemory(const std::filesystem::path& root) {
#if defined(_WIN32)
  static_cast<void>(root);
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  if (::GlobalMemoryStatusEx(&status) == 0) return std::nullopt;
  return status.ullAvailPhys;
#elif defined(__linux__)
  std::optional<std::uint64_t> available = MemAvailable(root);
  // In a container, or under a service manager's limit, the control
  // group's headroom may be the tighter one.
  if (const std::optional<std::uint64_t> group = ControlGroupHeadroom(root)) {
    available = available ? std::min(*available, *group) : *group;
  }
  return available;
#elif defined(_SC_AVPHYS_PAGES)
  static_cast<void>(root);
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#else
  static_cast<void>(root);
  return std::nullopt;
#endif
}

}  // namespace

std::optional<std::uint64_t> ControlGroupHeadroom(const std::filesystem::path& root) {
  // "0::/path" names the cgroup v2 group; "N:memory:/path" (the controller
  // possibly listed with others) the v1 memory controller's.
  Hierarchy version2{"memory.max", "memory.current", {}, "/", "/sys/fs/cgroup"};
  Hierarchy version1{
      "memory.limit_in_bytes", "memory.usage_in_bytes", {}, "/", "/sys/fs/cgroup/memory"};
  bool has_version2 = false;
  bool has_version1 = false;
  std::ifstream groups(root / "proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (id == "0" && controllers.empty()) {
      version2.group = group;
      has_version2 = true;
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      version1.group = group;
      has_version1 = true;
    }
  }
  std::optional<std::uint64_t> headroom;
  const auto take = [&headroom](std::optional<std::uint64_t> value) {
    if (value) headroom = headroom ? std::min(*headroom, *value) : *value;
  };
  if (has_version2) {
    FindMount(root, version2, true);
    take(HeadroomOf(root, version2));
  }
  if (has_version1) {
    FindMount(root, version1, false);
    take(HeadroomOf(root, version1));
  }
  return headroom;
}

std::uint64_t DefaultMemoryLimit(const std::filesystem::path& root) {
  const std::optional<std::uint64_t> available = AvailableMemory(root);
  if (!available) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(1, *available / 4 * 3);
}

void ReuseFreedMemory() noexcept {
#if defined(__GLIBC__)
  // glibc's own thresholds adapt to the largest block freed so far, and
  // until they have, each band's buffers are fresh pages: measured on 40
  // 2048 x 600 PNG files, ten times the page faults and a fifth more time.
  constexpr int kMapFromBytes = 8 << 20;
  constexpr int kKeepFreeBytes = 16 << 20;
  static_cast<void>(mallopt(M_MMAP_THRESHOLD, kMapFromBytes));
  static_cast<void>(mallopt(M_TRIM_THRESHOLD, kKeepFreeBytes));
#endif
}

}  // namespace swathmend
