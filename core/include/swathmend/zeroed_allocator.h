// Memory for pixel rows and whole files. Large blocks come straight from the
// system, which hands them out zeroed and, where it can, backed by huge pages,
// so that neither a zero fill nor a fault per small page touches them one
// page at a time; small blocks come zeroed from the C heap.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace swathmend {

namespace detail {

// Zeroed memory for `bytes` bytes (at least one), aligned for any type.
// Throws std::bad_alloc.
[[nodiscard]] void* AllocateZeroedBytes(std::size_t bytes);
// Releases memory from AllocateZeroedBytes(bytes) with the same `bytes`.
void FreeZeroedBytes(void* memory, std::size_t bytes) noexcept;

}  // namespace detail

// Allocator whose new elements are default-initialised: with the zeroed
// memory beneath, a fresh std::vector<std::byte>(n) reads as zeros without a
// pass that writes them. (Only fresh memory is zero: a vector that shrinks
// and grows again within its capacity gets its old bytes back.)
template <typename T>
class ZeroedAllocator {
 public:
  using value_type = T;

  ZeroedAllocator() noexcept = default;
  template <typename U>
  ZeroedAllocator(const ZeroedAllocator<U>& /*other*/) noexcept {}  // NOLINT: rebinding

  [[nodiscard]] T* allocate(std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(detail::AllocateZeroedBytes(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    detail::FreeZeroedBytes(memory, count * sizeof(T));
  }

  template <typename U>
  void construct(U* where) noexcept(noexcept(::new (static_cast<void*>(where)) U)) {
    ::new (static_cast<void*>(where)) U;
  }
  template <typename U, typename... Args>
  void construct(U* where, Args&&... args) {
    ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  friend bool operator==(const ZeroedAllocator& /*a*/, const ZeroedAllocator<U>& /*b*/) noexcept {
    return true;
  }
};

// Bytes in such memory: pixel rows of a Bitmap, a file read whole.
using ByteBuffer = std::vector<std::byte, ZeroedAllocator<std::byte>>;

}  // namespace swathmend
