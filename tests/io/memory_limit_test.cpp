// The default memory limit, read from fake /proc and /sys trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "swathmend/memory_limit.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

// The mount's root is /, so a group's path is appended unchanged to /sys/fs/cgroup.
constexpr const char* kV2Mount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";

// Writes each file of `files` (path below the root, contents) into `root`.
void WriteTree(const fs::path& root, const std::map<std::string, std::string>& files) {
  // Files already in the tree stay unless named again, so a second call can add to the first.
  for (const auto& [path, text] : files) {
    fs::create_directories((root / path).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it.
    std::ofstream(root / path) << text;
  }
}

TEST(ControlGroupHeadroom, IsTheSmallestLimitLessUseFromTheOwnGroupUpToTheMountRoot) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    // Empty when no limit was found, which differs from 0, a limit already used up.
    std::optional<std::uint64_t> headroom;
  };
  // The parent's 1000 - 400 = 600 binds while the own group says max; an own limit of 500 - 300 =
  // 200 is smaller and wins. Use above the limit gives 0 rather than wrapping round, and a missing
  // use file counts as no use. In the first v1 case the mount's root equals the group's path, so
  // the files lie right at the mount point. In the second, \040 is mountinfo's octal escape for a
  // space, and 700 - 100 = 600 is far below the parent's limit.
  const Case cases[] = {
      {"v2 nested: the parent's limit binds",
       {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/user.slice/memory.max", "1000\n"},
        {"sys/fs/cgroup/user.slice/memory.current", "400\n"},
        {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
        {"sys/fs/cgroup/user.slice/app.scope/memory.current", "300\n"}},
       600},
      {"v2 nested: the own group's limit binds",
       {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/user.slice/memory.max", "1000\n"},
        {"sys/fs/cgroup/user.slice/memory.current", "400\n"},
        {"sys/fs/cgroup/user.slice/app.scope/memory.max", "500\n"},
        {"sys/fs/cgroup/user.slice/app.scope/memory.current", "300\n"}},
       200},
      {"v2 at the namespace root",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/memory.max", "1000\n"},
        {"sys/fs/cgroup/memory.current", "100\n"}},
       900},
      {"v2 without mountinfo: the usual mount point",
       {{"proc/self/cgroup", "0::/a\n"},
        {"sys/fs/cgroup/a/memory.max", "1000\n"},
        {"sys/fs/cgroup/a/memory.current", "1200\n"}},
       0},
      {"v2 with no limit anywhere",
       {{"proc/self/cgroup", "0::/a\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/a/memory.max", "max\n"},
        {"sys/fs/cgroup/a/memory.current", "100\n"}},
       std::nullopt},
      {"v2 limit without its use",
       {{"proc/self/cgroup", "0::/a\n"}, {"sys/fs/cgroup/a/memory.max", "1000\n"}},
       1000},
      {"v1, the mount showing the container's own group at its top",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/\n"},
        {"proc/self/mountinfo",
         "40 30 0:35 /docker/abc /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup "
         "rw,memory\n41 30 0:36 /docker/abc /sys/fs/cgroup/cpu ro - cgroup cgroup rw,cpu\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "2000\n"},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", "500\n"}},
       1500},
      {"v1 below the mount's root, in a mount point with a space",
       {{"proc/self/cgroup", "4:memory:/batch/job\n"},
        {"proc/self/mountinfo",
         "40 30 0:35 / /sys/fs/cgroup/mem\\040ory rw - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/mem ory/batch/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/mem ory/batch/job/memory.limit_in_bytes", "700\n"},
        {"sys/fs/cgroup/mem ory/batch/job/memory.usage_in_bytes", "100\n"}},
       600},
      {"no control group file", {}, std::nullopt},
      {"a group whose folder is not there",
       {{"proc/self/cgroup", "0::/gone\n"}, {"proc/self/mountinfo", kV2Mount}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that no file of an earlier case can supply a limit.
    const test::TempFolder root;
    WriteTree(root.path(), c.files);
    EXPECT_EQ(ControlGroupHeadroom(root.path()), c.headroom);
  }
}

#if defined(__linux__)
// The expected values are bytes, while meminfo counts in units of 1024.
TEST(DefaultMemoryLimit, IsThreeQuartersOfTheSmallerOfMemAvailableAndTheGroupsHeadroom) {
  const test::TempFolder root;
  WriteTree(root.path(), {{"proc/meminfo", "MemTotal:  16 kB\nMemAvailable:   8 kB\n"}});
  // 8 kB available is 8192 bytes, and three quarters of that is 6144; MemTotal plays no part.
  EXPECT_EQ(DefaultMemoryLimit(root.path()), 6144U);
  // Adds a group to the same tree, where meminfo still offers 8192 bytes. There is no mountinfo,
  // so the usual mount point is used.
  WriteTree(root.path(), {{"proc/self/cgroup", "0::/a\n"},
                          {"sys/fs/cgroup/a/memory.max", "5000\n"},
                          {"sys/fs/cgroup/a/memory.current", "1000\n"}});
  // The group's 5000 - 1000 = 4000 is now the smaller, and three quarters of it is 3000.
  EXPECT_EQ(DefaultMemoryLimit(root.path()), 3000U);
  const test::TempFolder empty;
  // With neither source to read, the result is the largest value, which means no limit.
  EXPECT_EQ(DefaultMemoryLimit(empty.path()), UINT64_MAX);
}
#endif

}  // namespace
}  // namespace swathmend
