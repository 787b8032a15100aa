// JPEG decoding and encoding (through libjpeg). Baseline, extended and
// progressive files of 8-bit samples, greyscale or three components, are
// read into 8-bit grey or RGB; how the file was written (quality,
// subsampling, progressive mode, markers) is kept as the image's JPEG info
// (swathmend/jpeg_info.h) so that the encoder writes the image back the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_error.h"
#include "swathmend/image_format.h"
#include "swathmend/jpeg_info.h"
#include "swathmend/row_stream.h"
#include "swathmend/stop_token.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h
class FileReader;        // swathmend/file_io.h
struct ImageLayout;      // swathmend/codec_table.h

// Largest decoded image, in bytes of padded rows, DecodeJpeg allocates by
// default: 4 GiB, as for PNG. A progressive file's coefficients, which the
// decoder holds for the whole image, are held to the same limit.
inline constexpr std::uint64_t kMaxJpegImageBytes = std::uint64_t{1} << 32;

// True when `file` starts with a JPEG start-of-image marker and another
// marker after it.
[[nodiscard]] bool HasJpegSignature(std::span<const std::byte> file) noexcept;

// Size and pixel format of a JPEG image from the start of its file, read up
// to the frame header (which may follow large EXIF or ICC segments: give at
// least that much, or the whole file). Checked as DecodeJpeg checks them,
// the size limit included. `decoder_bytes` is the memory the decoder needs
// besides the decoded image: the whole-image coefficients of a progressive
// file, 0 otherwise. Throws ImageError.
struct JpegLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format;
  std::uint64_t decoder_bytes = 0;
  // Payload bytes of the APPn and COM segments before the frame header,
  // which the decoded image keeps.
  std::uint64_t segment_bytes = 0;
};
[[nodiscard]] JpegLayout ReadJpegLayout(std::span<const std::byte> file_start,
                                        std::uint64_t max_image_bytes = kMaxJpegImageBytes);
// The same from a file on disk, walking its segments a small window at a
// time: segments before the frame header, however many or large, are
// skipped once, not read. Throws ImageError or FileError.
[[nodiscard]] JpegLayout ReadJpegLayout(FileReader& file,
                                        std::uint64_t max_image_bytes = kMaxJpegImageBytes);

// Decodes a complete JPEG file held in memory into 8-bit grey or 8-bit RGB
// with the accurate integer DCT, so the samples are the same on every
// machine. Corrupt data is an error, not a warning. CMYK, 12-bit, lossless,
// hierarchical and arithmetic-coded files are refused, as are more APPn
// and COM segments than 1000 or 16 MiB. Throws ImageError, and Stopped
// once `stop` is set while the segments are read.
[[nodiscard]] Bitmap DecodeJpeg(std::span<const std::byte> file,
                                std::uint64_t max_image_bytes = kMaxJpegImageBytes,
                                const StopToken& stop = {});

// Whether the rows of the JPEG file `file`, whose headers read as `layout`,
// come a band at a time without the decoder holding the whole image: true
// for a file of one scan (baseline or extended sequential), false for a
// progressive or multi-scan one (libjpeg then holds every coefficient), and
// false for a file DecodeJpeg refuses, so that it says why. Reads the
// headers alone. Throws FileError.
[[nodiscard]] bool JpegRowsInOrder(FileReader& file, const ImageLayout& layout);

// The rows of the JPEG file `file`, decoded and checked as DecodeJpeg does
// (its default size limit included), a band at a time; the file is read in
// pieces as the rows need it. The description holds the JPEG info
// DecodeJpeg gives. Throws ImageError or FileError, and Stopped once
// options.stop is set (looked at before each band).
[[nodiscard]] std::unique_ptr<ImageRowReader> ReadJpegRows(FileReader& file,
                                                           const ImageLayout& layout,
                                                           const DecodeOptions& options = {});

// `quality` (1 to 100) replaces the one in the bitmap's JPEG info.
struct JpegSettings {
  std::optional<int> quality;
};

// Quality written for an image that did not come from a JPEG file.
inline constexpr int kDefaultJpegQuality = 90;

// Encodes 8-bit grey, RGB or BMP's 24-bit layout as JPEG, as its JPEG info
// says (quality, subsampling, progressive mode, colour coding, density,
// markers in their order), with optimised Huffman tables. Throws ImageError.
[[nodiscard]] std::vector<std::byte> EncodeJpeg(const Bitmap& bitmap,
                                                const JpegSettings& settings = {});

// Saves as EncodeJpeg would encode it through an AtomicFileWriter. Throws
// FileError or ImageError; a failed save leaves no partial file.
void SaveJpeg(const Bitmap& bitmap, const std::filesystem::path& path,
              const JpegSettings& settings = {});
// The same bytes into `writer` as they are encoded, a buffer at a time,
// leaving the commit to the caller. Throws FileError or ImageError.
void WriteJpeg(const Bitmap& bitmap, AtomicFileWriter& writer, const JpegSettings& settings = {});

// Writes the file SaveJpeg writes for an image like `description` (its
// rows are not looked at), `height` rows high, into `writer` as its rows
// are handed in, in pieces. With optimised Huffman tables libjpeg holds the
// image's coefficients until the last row: two bytes a sample of each
// component after subsampling (as much as the RGB rows with 4:2:0, twice
// that with 4:4:4). Throws as SaveJpeg, the checks of the image before any
// row.
[[nodiscard]] std::unique_ptr<ImageRowWriter> WriteJpegRows(const Bitmap& description,
                                                            std::int32_t height,
                                                            AtomicFileWriter& writer,
                                                            const JpegSettings& settings = {});

// Bytes ReadJpegRows reads ahead of libjpeg.
inline constexpr std::uint64_t kJpegReadAheadBytes = std::uint64_t{64} << 10;

// Memory WriteJpegRows holds beside the rows handed in, for an image like
// `description`, `height` rows high: libjpeg's coefficients of the whole
// image (as the encoder samples it) and the output buffer.
[[nodiscard]] std::uint64_t JpegRowWriterBytes(const Bitmap& description,
                                               std::int32_t height) noexcept;

// The quality on the IJG scale (1 to 100) whose scaled standard tables are
// nearest to `luma` and, when given, `chroma` (64 values each, in natural
// order, not zigzag).
[[nodiscard]] int EstimateJpegQuality(std::span<const std::uint16_t, 64> luma,
                                      std::optional<std::span<const std::uint16_t, 64>> chroma);

}  // namespace swathmend
