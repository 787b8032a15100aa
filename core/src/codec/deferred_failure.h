#pragma once

// A failure met inside a C library's callback (a read or write of the file
// it decodes or encodes), which must not be thrown through the library's C
// code: kept, then rethrown in place of the error the library reports for
// it, so that a user reads "cannot read FILE: ..." rather than the
// library's words for a short read.

#include <exception>
#include <utility>

#include "swathmend/image_error.h"

namespace swathmend {

class DeferredFailure {
 public:
  // Keeps the exception being handled, unless one is kept already.
  void KeepCurrent() noexcept {
    if (!failure_) failure_ = std::current_exception();
  }

  // Rethrows the kept failure, if any, and forgets it.
  void RethrowIfAny() {
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

  // Runs `step`, the kept failure taking the place of its result or of the
  // ImageError it throws for it.
  template <typename Step>
  auto Around(Step step) {
    try {
      auto result = step();
      RethrowIfAny();
      return result;
    } catch (const ImageError&) {
      RethrowIfAny();
      throw;
    }
  }

 private:
  std::exception_ptr failure_;
};

}  // namespace swathmend
