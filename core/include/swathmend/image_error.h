// The one error of the codecs: a file that is not an image this program
// reads, or an image it cannot write in the format asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "swathmend/image_format.h"

namespace swathmend {

// Why a file was refused, so front ends can group their messages. Each
// message starts with the words of its kind ("not a BMP", "truncated",
// "unsupported", "invalid", "too large"), so it reads whole on its own.
enum class ImageErrorKind : std::uint8_t {
  kNotThisFormat,  // a signature or header of another format, or none
  kTruncated,      // the file ends before the data its headers promise
  kInvalid,        // contradictory or impossible values, corrupt data
  kUnsupported,    // a real variant this program does not read or write
  kTooLarge,       // sizes beyond what the program will allocate
  // An image that needs no correction (a GeoTIFF on a map grid already): a
  // batch skips it rather than failing.
  kNothingToCorrect,
};

class ImageError : public std::runtime_error {
 public:
  // `format` is the display name of the format the message speaks of
  // ("BMP", "PNG", or one the program does not read, "JPEG"); empty when
  // the file has none (an empty file).
  ImageError(ImageErrorKind kind, std::string_view format, const std::string& message)
      : std::runtime_error(message), kind_(kind), format_(format) {}

  [[nodiscard]] ImageErrorKind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& format() const noexcept { return format_; }

  // The format that would hold the image where this one cannot (16-bit
  // samples refused by BMP fit PNG), for a front end to say how to ask
  // for it.
  [[nodiscard]] std::optional<ImageFormat> fitting_format() const noexcept {
    return fitting_format_;
  }
  ImageError& SetFittingFormat(ImageFormat format) noexcept {
    fitting_format_ = format;
    return *this;
  }

 private:
  ImageErrorKind kind_;
  std::string format_;
  std::optional<ImageFormat> fitting_format_;
};

}  // namespace swathmend
