// An image's rows read from its file and written to another in bands, top
// row first, so that a conversion holds a few bands of rows at a time
// rather than the whole image: a long pass converts in the same memory as a
// short one. Formats (and files) whose rows cannot be had in order, such as
// an interlaced PNG or a run-length encoded BMP, are decoded whole instead.
#pragma once

#include <cstdint>
#include <memory>

#include "swathmend/bitmap.h"
#include "swathmend/image_error.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h
class FileReader;        // swathmend/file_io.h

// Reads the rows of one image in order, a band at a time.
class ImageRowReader {
 public:
  ImageRowReader() = default;
  ImageRowReader(const ImageRowReader&) = delete;
  ImageRowReader& operator=(const ImageRowReader&) = delete;
  virtual ~ImageRowReader() = default;

  // The image without its rows: pixel format, width, palette, masks,
  // resolution and chunks, as the whole decoder gives them; height 0.
  [[nodiscard]] virtual const Bitmap& description() const noexcept = 0;
  // Rows of the whole image.
  [[nodiscard]] virtual std::int32_t height() const noexcept = 0;
  // Fills `band` (of the description's pixel format and width) with the
  // next band.height() rows, as the whole decoder would have them. Throws
  // ImageError or FileError.
  virtual void ReadRows(Bitmap& band) = 0;
  // After the last row: reads what the file holds after the rows, and
  // checks it as the whole decoder does. Throws ImageError or FileError.
  virtual void Finish() = 0;
};

// Writes the rows of one image in order, a band at a time, into a file
// that the caller commits once Finish() has returned.
class ImageRowWriter {
 public:
  ImageRowWriter() = default;
  ImageRowWriter(const ImageRowWriter&) = delete;
  ImageRowWriter& operator=(const ImageRowWriter&) = delete;
  virtual ~ImageRowWriter() = default;

  // The next band.height() rows (of the description's format and width).
  virtual void WriteRows(const Bitmap& band) = 0;
  // After the last row. The file then holds exactly what the format's whole
  // save writes for the image these rows make.
  virtual void Finish() = 0;
};

}  // namespace swathmend
