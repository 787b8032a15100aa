// PNG decoding (through libspng) and encoding (libspng writes the chunks
// around the image data; the rows are filtered and compressed here, on
// several threads). Every colour type and bit depth is read into the layout
// the file has; interlaced files are read and written back without
// interlacing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_error.h"
#include "swathmend/png_info.h"
#include "swathmend/row_stream.h"
#include "swathmend/stop_token.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h
class FileReader;        // swathmend/file_io.h

// Largest decoded image, in bytes of padded rows, DecodePng allocates by
// default: 4 GiB, also the largest BMP file.
inline constexpr std::uint64_t kMaxPngImageBytes = std::uint64_t{1} << 32;

inline constexpr std::size_t kPngSignatureBytes = 8;
// The signature and the IHDR chunk, which every PNG file starts with.
inline constexpr std::size_t kPngHeadersBytes = kPngSignatureBytes + 25;

// True when `file` starts with the 8-byte PNG signature.
[[nodiscard]] bool HasPngSignature(std::span<const std::byte> file) noexcept;

// Size and pixel format of a PNG image from its first kPngHeadersBytes
// bytes (the signature and IHDR), checked as DecodePng checks them, the
// size limit included. Throws ImageError.
struct PngLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format;
};
[[nodiscard]] PngLayout ReadPngLayout(std::span<const std::byte> file_start,
                                      std::uint64_t max_image_bytes = kMaxPngImageBytes);

// Decodes a complete PNG file held in memory into its own layout (grey,
// grey+alpha, RGB, RGBA of 1 to 16 bits, or palette indices with the
// palette), with text and iCCP as the image's metadata, sBIT as its
// significant bits and tRNS, colour and pHYs chunks as its PNG chunks.
// Checksums of every chunk are verified. An image of more than
// `max_image_bytes` is refused before anything is allocated. Throws ImageError,
// or Stopped once `stop` is set (looked at before each row).
[[nodiscard]] Bitmap DecodePng(std::span<const std::byte> file,
                               std::uint64_t max_image_bytes = kMaxPngImageBytes,
                               const StopToken& stop = {});

// The ancillary data (colour profile, text; decompressed) DecodePng lets
// libspng hold for a file of `file_size` bytes: 4 MiB more than the file,
// at most 16 MiB. A file holding more is refused as too large, so that a
// small file cannot unpack a large profile past the memory estimate.
[[nodiscard]] std::uint64_t PngAncillaryAllowance(std::uint64_t file_size) noexcept;

// Memory DecodePng takes beside the decoded image for a file of
// `file_size` bytes and rows of `width` pixels of `format`: libspng's
// scanline buffers (two rows, a third for an interlaced image's passes, all
// counted), and the ancillary data twice, held by libspng and copied into
// the bitmap.
[[nodiscard]] std::uint64_t PngDecoderBytes(std::int32_t width, PixelFormat format,
                                            std::uint64_t file_size) noexcept;

// Filter and zlib settings of the encoder: `filters` is a set of libspng's
// SPNG_FILTER_CHOICE_* bits (each row takes the one of the set whose
// filtered bytes are smallest; palette images and depths below 8 bits are
// never filtered), `level` and `strategy` are zlib's, or the strategy is
// kPngStrategyFromContent.
struct PngCompression {
  int level = 0;
  int filters = 0;
  int strategy = 0;
};

// zlib's default strategy or Z_RLE, whichever compresses a few bands spread
// over the image into fewer bytes (images of fewer bands take the default):
// noisy scenes come out a few per cent smaller and twice as fast as run
// lengths, smooth ones keep the matches only the default finds.
inline constexpr int kPngStrategyFromContent = -1;

// The default, chosen on the content set (bench/png_content.sh): each row's
// filter chosen among None, Sub and Up (Average and Paeth, applied byte by
// byte, mislead on 16-bit samples and gained nothing on 8-bit ones), zlib
// level 4 (the level at which the encoder costs what a single-threaded Up
// filter cost before; level 6 is 1.5 to 5 times that) and the strategy
// chosen from the content.
[[nodiscard]] PngCompression DefaultPngCompression() noexcept;

// Encodes a bitmap of a PNG layout (not BMP's 24-bit, packed or 4-bit-only
// layouts: see ConvertForFormat) as a non-interlaced PNG with its chunks.
// Throws ImageError.
[[nodiscard]] std::vector<std::byte> EncodePng(
    const Bitmap& bitmap, const PngCompression& compression = DefaultPngCompression());

// Saves as EncodePng would encode it through an AtomicFileWriter. Throws
// FileError or ImageError; a failed save leaves no partial file.
void SavePng(const Bitmap& bitmap, const std::filesystem::path& path,
             const PngCompression& compression = DefaultPngCompression());

// Writes the file SavePng saves into `writer` without committing it, so a
// caller can commit it together with another file. Throws as SavePng.
void WritePng(const Bitmap& bitmap, AtomicFileWriter& writer,
              const PngCompression& compression = DefaultPngCompression());

// Whether the rows of the PNG file `file` can be read in order: not those
// of an interlaced image, nor of a file with text after its image data
// (known only after the rows) or a chain of chunks that does not reach
// IEND. Looks at the chunk headers alone. Throws FileError.
[[nodiscard]] bool PngRowsInOrder(FileReader& file);

// The rows of a PNG file of which PngRowsInOrder is true, decoded and
// checked as DecodePng does (its size limit included), a band at a time;
// the file is read as the rows need it. The description holds the palette
// and chunks DecodePng gives. Throws ImageError or FileError, and Stopped
// once `stop` is set (looked at before each row).
[[nodiscard]] std::unique_ptr<ImageRowReader> ReadPngRows(FileReader& file,
                                                          const StopToken& stop = {});

// Bytes ReadPngRows reads ahead of the decoder.
inline constexpr std::uint64_t kPngReadAheadBytes = std::uint64_t{256} << 10;

// Memory WritePngRows holds at most beside the rows handed in: the rows of
// the bands the settings are chosen on, and on each worker thread two
// bands' rows, filtered bytes, compressed bytes and zlib's state.
[[nodiscard]] std::uint64_t PngRowWriterBytes() noexcept;

// Writes the file WritePng writes for an image like `description`, `height`
// rows high, into `writer` as its rows are handed in: a few bands are held
// at a time. Throws as WritePng, the checks of the image before any row.
[[nodiscard]] std::unique_ptr<ImageRowWriter> WritePngRows(
    const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
    const PngCompression& compression = DefaultPngCompression());

}  // namespace swathmend
