// How much memory a conversion may take when the user sets no limit; the
// window and the converter use the same figure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace swathmend {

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

// Lets the C heap keep freed blocks for reuse where the system allows it
// (glibc): blocks below 8 MiB (bands of rows and their buffers, small
// images) come from the heap, and up to 16 MiB of freed memory stays there,
// so that a conversion's bands reuse the pages of the bands before them
// instead of faulting in fresh ones. Larger blocks are mapped from the system.
// Called once at the start of a program that converts.
void ReuseFreedMemory() noexcept;

}  // namespace swathmend
