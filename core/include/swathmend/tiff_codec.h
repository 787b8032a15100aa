// TIFF decoding and encoding (through libtiff, GeoTIFF tags through
// libgeotiff). Grey, RGB, RGB with alpha and palette images of 1 to 16-bit
// unsigned or 32-bit float samples are read into the layout the file has,
// whatever their compression, planes, strips or tiles; the file's tags are
// kept in the image's metadata (description, software, ICC profile, no-data
// value, GeoTIFF tie points as ground control points with their keys) and
// its TIFF info (swathmend/tiff_info.h) so that the encoder writes them back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_error.h"
#include "swathmend/image_format.h"
#include "swathmend/row_stream.h"
#include "swathmend/tiff_info.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h
class FileReader;        // swathmend/file_io.h
struct ImageLayout;      // swathmend/codec_table.h

// Largest decoded image, in bytes of padded rows over all pages, DecodeTiff
// allocates by default: 4 GiB, as for PNG.
inline constexpr std::uint64_t kMaxTiffImageBytes = std::uint64_t{1} << 32;

// True when `file` starts with a classic or BigTIFF header of either byte
// order.
[[nodiscard]] bool HasTiffSignature(std::span<const std::byte> file) noexcept;

// Size and pixel format of a TIFF image from its directories, checked as
// DecodeTiff checks them, the size limit (over every page kept) included,
// without reading any pixel. The directories may lie anywhere in a TIFF
// file: give the whole file, or a start that holds them. Throws ImageError.
struct TiffLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format;
  std::int32_t pages = 1;  // pages of this size and layout, the first included
  // Rows of the first page's strips or tiles: what the decoder decodes at
  // once.
  std::int32_t block_rows = 0;
};
[[nodiscard]] TiffLayout ReadTiffLayout(std::span<const std::byte> file,
                                        std::uint64_t max_image_bytes = kMaxTiffImageBytes);
// The same from a file on disk, reading only its header and directories.
// Throws ImageError or FileError.
[[nodiscard]] TiffLayout ReadTiffLayout(FileReader& file,
                                        std::uint64_t max_image_bytes = kMaxTiffImageBytes);

// Decodes every page of a complete TIFF file held in memory: the first
// page, then each later page of the same size and layout (the channels of a
// multi-channel product). Reduced-resolution copies and transparency masks
// are skipped; any other page is refused with its number. A GeoTIFF already
// on a map grid (a pixel scale with a tie point, or a transformation) is
// refused: there is nothing to correct. Min-is-white grey is inverted (see
// GreyPolarity). An image beyond `max_image_bytes` is refused before
// anything is allocated. Throws ImageError.
[[nodiscard]] std::vector<Bitmap> DecodeTiffPages(
    std::span<const std::byte> file, std::uint64_t max_image_bytes = kMaxTiffImageBytes);

// The first page alone, checked as DecodeTiffPages checks the file.
[[nodiscard]] Bitmap DecodeTiff(std::span<const std::byte> file,
                                std::uint64_t max_image_bytes = kMaxTiffImageBytes);

// Encodes pages of one size and layout (grey of 1, 2, 4, 8 or 16 bits or
// 32-bit float, grey+alpha, RGB, RGBA, palette, and BMP's 24-bit layout as
// RGB) as one TIFF page each, Deflate-compressed with the horizontal
// predictor (the floating-point one for floats) in strips of about 64 KiB,
// with the first page's metadata as tags. Throws ImageError.
[[nodiscard]] std::vector<std::byte> EncodeTiff(std::span<const Bitmap> pages);
[[nodiscard]] std::vector<std::byte> EncodeTiff(const Bitmap& bitmap);

// Saves as EncodeTiff would encode it through an AtomicFileWriter. Throws
// FileError or ImageError; a failed save leaves no partial file.
void SaveTiff(std::span<const Bitmap> pages, const std::filesystem::path& path);
void SaveTiff(const Bitmap& bitmap, const std::filesystem::path& path);

// Rows a band at a time (see swathmend/row_stream.h).

// Whether the rows of `file` can be read in order: those of a file of one
// page (strips or tiles alike; a band of tiles is decoded at a time). False
// for a file of several pages, and for one libtiff cannot open, which the
// whole decoder then judges. Throws FileError.
[[nodiscard]] bool TiffRowsInOrder(FileReader& file, const ImageLayout& layout);

// A reader of the first page's rows (TiffRowsInOrder true), reading the
// file where libtiff asks rather than whole, holding the strips or tiles
// of one band (decoded on several threads when large): refuses exactly
// what DecodeTiff refuses, with the same messages, and gives the same rows
// and description (palette, metadata). Throws ImageError or
// FileError, Stopped when options.stop asks (looked at once a band);
// Finish() throws std::logic_error unless every row was read.
[[nodiscard]] std::unique_ptr<ImageRowReader> ReadTiffRows(FileReader& file,
                                                           const ImageLayout& layout,
                                                           const DecodeOptions& options = {});

// Memory WriteTiffRows holds at most beside the rows handed in, for rows
// of `row_bytes`: the strip being filled and, four a worker thread, strips
// waiting to be compressed or written (raw, predicted and compressed).
[[nodiscard]] std::uint64_t TiffRowWriterBytes(std::uint64_t row_bytes) noexcept;

// A writer of the file EncodeTiff writes for an image like `description`
// (its tags and palette; its rows are not looked at), `height` rows high,
// given top row first: strips compressed on worker threads and written as
// they complete, the directory at the end. Refuses what EncodeTiff refuses
// (ImageError) before any row; Finish() throws std::logic_error unless
// every row was given. Throws FileError when the file cannot be written.
[[nodiscard]] std::unique_ptr<ImageRowWriter> WriteTiffRows(const Bitmap& description,
                                                            std::int32_t height,
                                                            AtomicFileWriter& writer);

}  // namespace swathmend
