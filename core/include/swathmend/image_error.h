// The common base of the codecs' errors: a file that is not an image this
// program reads, or an image it cannot write in the format asked for.
#pragma once

#include <stdexcept>

namespace swathmend {

class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace swathmend
