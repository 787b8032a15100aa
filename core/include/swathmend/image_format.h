// The image formats the program reads and writes, as one id, and the
// options of decoding any of them. The codec table (codec_table.h) holds
// everything else about each format.
#pragma once

#include <cstdint>
#include <optional>

#include "swathmend/stop_token.h"

namespace swathmend {

enum class ImageFormat : std::uint8_t { kBmp, kPng, kJpeg, kTiff };

struct DecodeOptions {
  // BMP: ignore the info header's image-size field. Writers often leave a
  // wrong value there; the decoder needs only the other fields, and by
  // default refuses a file whose field claims more bytes than the file
  // holds. Only headers of 40 bytes and more have the field: in a 12-byte
  // OS/2 header those bytes (34..37) are palette or pixel bytes, read as
  // ever.
  bool ignore_image_size_field = false;
  // Looked at between rows (bands of rows where a row is quick), so that
  // the decoding of a large image stops soon; throws Stopped.
  StopToken stop = {};
};

struct EncodeOptions {
  // JPEG: the quality (1 to 100) instead of the input's estimated one.
  // Formats without a quality ignore it.
  std::optional<int> jpeg_quality;
};

}  // namespace swathmend
