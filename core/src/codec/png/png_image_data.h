// The image data of a PNG file: rows filtered, compressed into one zlib
// stream in bands on several threads, written as IDAT chunks, then IEND.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "swathmend/bitmap.h"
#include "swathmend/png_codec.h"

namespace swathmend::png {

using ByteSink = std::function<void(std::span<const std::byte>)>;

// Filtered bytes per band compressed as one deflate segment. Bands are cut
// by this size alone, so the output does not depend on the thread count.
inline constexpr std::size_t kBandBytes = std::size_t{256} << 10;

// Bands at the start of an image whose rows the writer holds until it has
// chosen the settings from the content.
inline constexpr std::int32_t kProbeSpanBands = 48;

// The IDAT chunks and the IEND chunk of an image of `format`, `width` x
// `height` pixels (a layout PNG holds, non-interlaced), written to `sink`
// as its rows are handed in, top row first, in bands of any height: a few
// bands are held at a time however tall the image. The settings chosen from
// the content are chosen on the image's first bands (up to 48). Throws
// ImageError when zlib fails, and whatever `sink` throws.
class ImageDataWriter {
 public:
  ImageDataWriter(PixelFormat format, std::int32_t width, std::int32_t height,
                  const PngCompression& compression, ByteSink sink);
  ImageDataWriter(const ImageDataWriter&) = delete;
  ImageDataWriter& operator=(const ImageDataWriter&) = delete;
  ~ImageDataWriter();

  // The next rows.height() rows (rows of the writer's format and width).
  void WriteRows(const Bitmap& rows);
  // After the last row: the rest of the data, its checksum and IEND.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Writes the IDAT chunks of `bitmap` (a layout PNG holds, non-interlaced)
// and the IEND chunk to `sink`. Throws ImageError when zlib fails, and
// whatever `sink` throws.
void WriteImageData(const Bitmap& bitmap, const PngCompression& compression, const ByteSink& sink);

}  // namespace swathmend::png
