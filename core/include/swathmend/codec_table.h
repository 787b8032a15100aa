// The table of image formats: one row a format, read in order by every
// place that dispatches on the format (decoding, layout changes, saving,
// the conversion's memory estimate and the text it marks outputs with, the
// converter's -f names and help, the window's file filters, the installed
// MIME list). Adding a format means its codec files, its ImageFormat id,
// one row here, the MIME lines of the desktop files and its library in
// scripts/install-deps.sh; no code outside the codec folder picks a format
// by name (a test scans the sources for it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_format.h"
#include "swathmend/row_stream.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h
class FileReader;        // swathmend/file_io.h

// Format, size and pixel layout of an image, from its headers alone.
struct ImageLayout {
  ImageFormat format = ImageFormat::kBmp;
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat pixel_format;
  // Memory the decoder holds besides the decoded image (a progressive
  // JPEG's coefficients); 0 where it adds nothing of note.
  std::uint64_t decoder_bytes = 0;
  // Pages of this size and layout the file holds, corrected alike (the
  // channels of a multi-channel product); 1 in formats of one image.
  std::int32_t pages = 1;
  // Whether the rows can be read in order a band at a time (Codec's
  // read_rows), so that converting the file need not hold the whole image.
  // Set by the reader of the file (ImageInput), not by read_layout.
  bool streams = false;
  // Rows the decoder decodes at once (a TIFF's strip, or row of tiles),
  // which a reader of rows holds beside its band; 0 where it decodes a
  // few rows at a time.
  std::int32_t block_rows = 0;
  // Bytes of metadata the headers carry and the image keeps (a JPEG's APPn
  // and COM segments before its frame header).
  std::uint64_t metadata_bytes = 0;
};

// What a row's read_layout needs of the file.
enum class LayoutSource : std::uint8_t {
  kHeaders,    // the first header_bytes bytes
  kWholeFile,  // the whole file: its headers may lie anywhere in it (TIFF)
};

struct Codec {
  ImageFormat format;
  std::string_view name;          // as typed on the command line: "bmp"
  std::string_view display_name;  // in messages and result lines: "BMP"
  std::string_view file_type;     // a file dialog's filter label: "Bitmap files"
  // Lower case, without the dot; outputs get the first.
  std::span<const std::string_view> extensions;
  std::string_view mime_type;
  // Bytes at the start of a file that hold its headers in most files.
  std::size_t header_bytes;
  // True when the file starts with this format's signature.
  bool (*sniff)(std::span<const std::byte> file) noexcept;
  // Size and layout from the first header_bytes bytes, checked as decode
  // checks them first. Throws ImageError; kTruncated where the headers
  // go on past the bytes given (a JPEG's frame header can follow large
  // EXIF or ICC segments), so that a reader gives it more of the file.
  ImageLayout (*read_layout)(std::span<const std::byte> file_start);
  // The whole image, every size checked before anything is allocated.
  // Throws ImageError.
  Bitmap (*decode)(std::span<const std::byte> file, const DecodeOptions& options);
  // True for the pixel layouts a file of this format holds.
  bool (*stores)(PixelFormat format) noexcept;
  // The same image in a stored layout, exact wherever the layout can hold
  // the values; an image already stored is returned unchanged. Throws
  // ImageError (kUnsupported) for what the format cannot hold.
  Bitmap (*convert)(Bitmap bitmap);
  // Atomic save of an image in a stored layout. Throws FileError or
  // ImageError.
  void (*save)(const Bitmap& bitmap, const std::filesystem::path& path,
               const EncodeOptions& options);
  // The same file written into `writer` without committing it, so that a
  // caller can commit it together with another file (the position map).
  void (*write)(const Bitmap& bitmap, AtomicFileWriter& writer, const EncodeOptions& options);
  // Largest file the format can hold, and the check that refuses an image
  // whose file would be larger (none where only memory limits it).
  std::uint64_t max_file_bytes;
  void (*check_file_size)(PixelFormat stored, std::int64_t width, std::int64_t height);
  // Where read_layout finds the headers (see LayoutSource).
  LayoutSource layout_source = LayoutSource::kHeaders;
  // For a row whose headers may lie anywhere, or go on far (a JPEG's
  // segments before its frame header): the layout read_layout gives, read
  // from the file on disk through its headers alone, once. Throws
  // ImageError or FileError.
  ImageLayout (*read_file_layout)(FileReader& file) = nullptr;
  // Formats of several pages: every page decode keeps, and the save of
  // them all. None where a file holds one image.
  std::vector<Bitmap> (*decode_pages)(std::span<const std::byte> file,
                                      const DecodeOptions& options) = nullptr;
  void (*write_pages)(std::span<const Bitmap> pages, AtomicFileWriter& writer) = nullptr;
  // Rows a band at a time, in formats that have it (none elsewhere).
  // Whether the rows of `file`, whose headers read_layout read as `layout`,
  // can be read in order: not those of an interlaced PNG or a run-length
  // encoded BMP, nor a PNG's whose text follows its image data. Throws
  // FileError.
  bool (*rows_in_order)(FileReader& file, const ImageLayout& layout) = nullptr;
  // A reader of those rows (rows_in_order true), decoding as decode does.
  // Throws ImageError or FileError.
  std::unique_ptr<ImageRowReader> (*read_rows)(FileReader& file, const ImageLayout& layout,
                                               const DecodeOptions& options) = nullptr;
  // A writer of the rows of an image like `description` (a layout the
  // format stores; its rows are not looked at), `height` rows high, into
  // `writer`: the file save writes, band by band. Throws ImageError.
  std::unique_ptr<ImageRowWriter> (*write_rows)(const Bitmap& description, std::int32_t height,
                                                AtomicFileWriter& writer,
                                                const EncodeOptions& options) = nullptr;

  // What a conversion's estimate of memory needs to know of the format.
  // Memory the whole decode holds beside the file's bytes and the image,
  // for a file of `file_size` bytes; `layout.decoder_bytes` where none.
  std::uint64_t (*decoder_bytes)(const ImageLayout& layout, std::uint64_t file_size) = nullptr;
  // Ancillary data a decoded image keeps beside its rows (a PNG's chunks),
  // at most, for a file of `file_size` bytes; none where not given.
  std::uint64_t (*ancillary_bytes)(std::uint64_t file_size) = nullptr;
  // Memory the save holds beside an image of `stored_bytes` bytes in a
  // stored layout (a file built whole before it is written), the input
  // file being `file_size` bytes; none where not given.
  std::uint64_t (*encoder_bytes)(std::uint64_t stored_bytes, std::uint64_t file_size) = nullptr;
  // What read_rows's reader holds beside the band of `band_rows` rows it
  // fills, `decoder` being what decoder_bytes gives; none where not given.
  std::uint64_t (*row_reader_bytes)(const ImageLayout& layout, std::uint64_t decoder,
                                    std::int32_t band_rows) = nullptr;
  // What write_rows's writer holds beside the band handed in, for an image
  // `width` x `height` in the layout `format`; none where not given.
  std::uint64_t (*row_writer_bytes)(PixelFormat format, std::int32_t width,
                                    std::int32_t height) = nullptr;

  // Marks an image about to be saved in this format as a corrected output:
  // `software` ("Swathmend 1.2") and `description` (the correction) go
  // into the format's own text, in place of an earlier correction's, and
  // what the output should not carry over is dropped. None where the
  // format has nothing to mark.
  void (*mark_output)(Bitmap& bitmap, std::string_view software,
                      const std::string& description) = nullptr;
  // Whether a file of this format holds ground control points itself
  // (GeoTIFF tie points); they go to a file beside the others.
  bool holds_control_points = false;
};

// The rows, in the order of ImageFormat; their signatures do not overlap,
// so sniffing tries them in this order too.
[[nodiscard]] std::span<const Codec> Codecs() noexcept;

// The format whose decoder takes what no row recognises (and no other
// signature names), so that its message says what is wrong with the file.
inline constexpr ImageFormat kFallbackFormat = ImageFormat::kBmp;

[[nodiscard]] const Codec& CodecFor(ImageFormat format) noexcept;

// The format named `name` ("png", "PNG") or one of its extensions ("jpg",
// "TIF"), matched as NamesMatch does; none for another name.
[[nodiscard]] std::optional<ImageFormat> FindCodecByName(std::string_view name) noexcept;

// The display names of every row, as a list in words: "BMP, PNG, JPEG and TIFF".
[[nodiscard]] std::string ReadableFormatsText();

// The names as typed of every row, as a choice in words: "bmp, png or jpeg".
[[nodiscard]] std::string CodecNamesText();

// Bytes at the start of a file that decide its format and hold its headers
// in any row (a JPEG's frame header may need more: see read_layout).
inline constexpr std::size_t kImageHeadersBytes = 14 + 124;

}  // namespace swathmend
