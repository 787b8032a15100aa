// A request to stop a conversion early, looked at inside the long loops
// (decoding rows, resampling bands), so that a stop acts within a fraction
// of a second even on the largest images.
#pragma once

#include <atomic>
#include <exception>

namespace swathmend {

// Thrown out of a conversion whose StopToken was set; nothing is saved.
class Stopped final : public std::exception {
 public:
  [[nodiscard]] const char* what() const noexcept override { return "stopped"; }
};

// Watches a flag that another thread or a signal handler sets (any value
// but 0 asks to stop); a default token never stops. The flag must outlive
// the work it is given to.
class StopToken {
 public:
  constexpr StopToken() noexcept = default;
  explicit constexpr StopToken(const std::atomic<int>& flag) noexcept : flag_(&flag) {}

  [[nodiscard]] bool Requested() const noexcept {
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed) != 0;
  }

  // Throws Stopped once a stop is asked for.
  void ThrowIfRequested() const {
    if (Requested()) throw Stopped();
  }

 private:
  const std::atomic<int>* flag_ = nullptr;
};

}  // namespace swathmend
