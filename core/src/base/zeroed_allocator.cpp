#include "swathmend/zeroed_allocator.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// AddressSanitizer guards only the C heap: keep every block there when it
// runs, so that a read past a pixel buffer is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define SWATHMEND_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SWATHMEND_HEAP_ONLY 1
#endif
#endif

#if defined(__linux__) && !defined(SWATHMEND_HEAP_ONLY)
#define SWATHMEND_MAP_LARGE_BLOCKS 1
#endif

namespace swathmend::detail {

#if defined(SWATHMEND_MAP_LARGE_BLOCKS)
namespace {

// Blocks from this size on are mapped directly. Below it the C heap serves
// them; it may hand out recycled memory, which calloc clears.
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t MappedSize(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace
#endif

void* AllocateZeroedBytes(std::size_t bytes) {
#if defined(SWATHMEND_MAP_LARGE_BLOCKS)
  if (bytes >= kLargeBlock) {
    if (bytes > SIZE_MAX - 2 * kHugePage) {
      throw std::bad_alloc();
    }
    // One huge page more than needed, so the block can start on a huge-page
    // boundary; the spare head and tail go back at once.
    const std::size_t size = MappedSize(bytes);
    void* const mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      throw std::bad_alloc();
    }
    // Trim the mapping to a block that starts on a huge-page boundary.
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::size_t lead = (kHugePage - start % kHugePage) % kHugePage;
    std::byte* const aligned = static_cast<std::byte*>(mapped) + lead;
    if (lead != 0) {
      ::munmap(mapped, lead);
    }
    const std::size_t spare = kHugePage - lead;
    if (spare != 0) {
      ::munmap(aligned + size, spare);
    }
    // Huge pages cut the number of page faults 512-fold; without them the
    // block still works, page by page.
    static_cast<void>(::madvise(aligned, size, MADV_HUGEPAGE));
    return aligned;
  }
#endif
  void* const memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}

void FreeZeroedBytes(void* memory, std::size_t bytes) noexcept {
  static_cast<void>(bytes);  // only mapped blocks need it
  if (memory == nullptr) {
    return;
  }
#if defined(SWATHMEND_MAP_LARGE_BLOCKS)
  if (bytes >= kLargeBlock) {
    ::munmap(memory, MappedSize(bytes));
    return;
  }
#endif
  std::free(memory);
}

}  // namespace swathmend::detail
