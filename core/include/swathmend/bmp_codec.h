// Windows BMP decoding and encoding. The decoder never reads outside the
// buffer it is given and refuses anything it cannot represent exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "swathmend/bitmap.h"

namespace swathmend {

// Why a file was refused, so front ends can group their messages. Each
// message starts with the words of its kind ("not a BMP", "truncated",
// "unsupported", "invalid", "too large"), so it reads whole on its own.
enum class BmpErrorKind : std::uint8_t {
  kNotBmp,       // wrong signature or a header that is not a BMP header
  kTruncated,    // header, palette or pixel data shorter than the header says
  kUnsupported,  // a real BMP variant this program does not read
  kInvalid,      // contradictory or impossible header values, bad RLE data
  kTooLarge,     // sizes beyond what the program will allocate
};

class BmpError : public std::runtime_error {
 public:
  BmpError(BmpErrorKind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] BmpErrorKind kind() const noexcept { return kind_; }

 private:
  BmpErrorKind kind_;
};

// Largest decoded RLE image, in pixels (width x height), the decoder accepts.
// Uncompressed images are bounded by the file size instead.
inline constexpr std::uint64_t kMaxRlePixels = std::uint64_t{1} << 28;

struct DecodeOptions {
  // Ignore the info header's image-size field. Writers often leave a wrong
  // value there; the decoder needs only the other fields, and by default
  // refuses a file whose field claims more bytes than the file holds. Only
  // headers of 40 bytes and more have the field: in a 12-byte OS/2 header
  // those bytes (34..37) are palette or pixel bytes, read as ever.
  bool ignore_image_size_field = false;
};

// Decodes a complete BMP file held in memory. Throws BmpError.
[[nodiscard]] Bitmap DecodeBmp(std::span<const std::byte> file, const DecodeOptions& options = {});

// Encodes as a BMP file: 14-byte file header, 40-byte info header, the
// palette with exactly its entry count, bottom-up rows. 16/32-bit images with
// masks set (non-zero) are written as BI_BITFIELDS; one with an alpha mask
// gets a 108-byte V4 info header, as a 40-byte one cannot hold that mask.
// Masks of other formats are not written. Throws BmpError for an empty
// image, invalid masks, or a file over 4 GiB.
[[nodiscard]] std::vector<std::byte> EncodeBmp(const Bitmap& bitmap);

// The bytes EncodeBmp writes before the pixel rows (file header, info
// header, masks, palette).
[[nodiscard]] std::vector<std::byte> EncodeBmpHeaders(const Bitmap& bitmap);

// Saves as EncodeBmp would encode it, streaming the rows straight from the
// bitmap into an AtomicFileWriter (no whole-file copy in memory). Throws
// FileError (or BmpError as EncodeBmp); a failed save leaves no partial file.
void SaveBmp(const Bitmap& bitmap, const std::filesystem::path& path);

}  // namespace swathmend
