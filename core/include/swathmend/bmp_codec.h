// Windows BMP decoding and encoding. The decoder never reads outside the
// buffer it is given and refuses anything it cannot represent exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_error.h"
#include "swathmend/image_format.h"
#include "swathmend/row_stream.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h
class FileReader;        // swathmend/file_io.h
struct ImageLayout;      // swathmend/codec_table.h

// Largest decoded RLE image, in bytes of padded rows (what it takes in
// memory), the decoder accepts. Uncompressed images are bounded by the file
// size instead.
inline constexpr std::uint64_t kMaxRleBytes = std::uint64_t{1} << 28;

// Largest BMP file: its size fields have 32 bits.
inline constexpr std::uint64_t kMaxBmpFileBytes = 0xFFFF'FFFF;

// Bytes a BMP file's headers take at most: the 14-byte file header and the
// longest info header (124 bytes).
inline constexpr std::size_t kBmpHeadersBytes = 14 + 124;

// True when `file` starts with "BM".
[[nodiscard]] bool HasBmpSignature(std::span<const std::byte> file) noexcept;

// Size and pixel format of a BMP image, from its headers alone.
struct BmpLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows, whichever order they are stored in
  PixelFormat format = PixelFormat::k24Bit;
  bool run_length_encoded = false;
};

// Reads and checks the headers at the start of a BMP file (its first
// kBmpHeadersBytes bytes, or the whole file when shorter) as DecodeBmp does
// first, so a file refused here is refused by DecodeBmp with the same
// message; nothing beyond the headers is looked at. Throws ImageError.
[[nodiscard]] BmpLayout ReadBmpLayout(std::span<const std::byte> file_start);

// Bytes of the smallest BMP file EncodeBmp writes for an image of this size
// and format (no palette, no masks).
[[nodiscard]] std::uint64_t SmallestBmpFileBytes(PixelFormat format, std::int64_t width,
                                                 std::int64_t height);

// "too large: a W x H pixel image needs X, more than a BMP file can hold
// (4 GiB)", with enough digits in X to be true of `file_bytes`.
[[nodiscard]] std::string TooLargeForBmp(std::int64_t width, std::int64_t height,
                                         std::uint64_t file_bytes);

// Refuses (ImageError, kTooLarge) an image of this size and stored format
// whose BMP file would be larger than kMaxBmpFileBytes.
void CheckBmpFileSize(PixelFormat format, std::int64_t width, std::int64_t height);

// Decodes a complete BMP file held in memory. Throws ImageError.
[[nodiscard]] Bitmap DecodeBmp(std::span<const std::byte> file, const DecodeOptions& options = {});

// Encodes as a BMP file: 14-byte file header, 40-byte info header, the
// palette with exactly its entry count, bottom-up rows. 16/32-bit images with
// masks set (non-zero) are written as BI_BITFIELDS; one with an alpha mask
// gets a 108-byte V4 info header, as a 40-byte one cannot hold that mask.
// Masks of other formats are not written. Throws ImageError for an empty
// image, a pixel format BMP does not have (PNG's layouts: see
// ConvertForFormat), invalid masks, or a file over 4 GiB.
[[nodiscard]] std::vector<std::byte> EncodeBmp(const Bitmap& bitmap);

// The bytes EncodeBmp writes before the pixel rows (file header, info
// header, masks, palette).
[[nodiscard]] std::vector<std::byte> EncodeBmpHeaders(const Bitmap& bitmap);
// The same for an image like `description` (its rows not looked at) that
// is `height` rows high.
[[nodiscard]] std::vector<std::byte> EncodeBmpHeaders(const Bitmap& description,
                                                      std::int32_t height);

// Saves as EncodeBmp would encode it, streaming the rows straight from the
// bitmap into an AtomicFileWriter (no whole-file copy in memory). Throws
// FileError (or ImageError as EncodeBmp); a failed save leaves no partial file.
void SaveBmp(const Bitmap& bitmap, const std::filesystem::path& path);

// Writes the file SaveBmp saves into `writer` without committing it, so a
// caller can commit it together with another file. Throws as SaveBmp.
void WriteBmp(const Bitmap& bitmap, AtomicFileWriter& writer);

// Rows a band at a time (see swathmend/row_stream.h).

// Whether the rows of `file` can be read in order: every BMP but a
// run-length encoded one. Throws FileError.
[[nodiscard]] bool BmpRowsInOrder(FileReader& file, const ImageLayout& layout);

// A reader of the rows of an uncompressed BMP file (BmpRowsInOrder true),
// refusing exactly what DecodeBmp refuses, with the same messages, and
// giving the same rows. Throws ImageError or FileError; std::logic_error
// for a run-length encoded file.
[[nodiscard]] std::unique_ptr<ImageRowReader> ReadBmpRows(FileReader& file,
                                                          const ImageLayout& layout,
                                                          const DecodeOptions& options = {});

// A writer of the file WriteBmp writes for an image like `description`,
// `height` rows high, given top row first. Refuses what EncodeBmpHeaders
// refuses (ImageError); Finish() throws std::logic_error unless every row
// was given.
// Memory the row writer holds at most beside the rows handed in: the
// buffer a band's rows are turned bottom-up in.
inline constexpr std::uint64_t kBmpRowWriterBytes = std::uint64_t{1} << 20;

[[nodiscard]] std::unique_ptr<ImageRowWriter> WriteBmpRows(const Bitmap& description,
                                                           std::int32_t height,
                                                           AtomicFileWriter& writer);

}  // namespace swathmend
