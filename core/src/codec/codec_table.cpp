#include "swathmend/codec_table.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/content_sniffing.h"
#include "codec/layout_conversion.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/jpeg_info.h"
#include "swathmend/name_match.h"
#include "swathmend/png_codec.h"
#include "swathmend/tiff_codec.h"
#include "swathmend/tiff_info.h"

namespace swathmend {
namespace {

constexpr std::array<std::string_view, 1> kBmpExtensions = {"bmp"};
constexpr std::array<std::string_view, 1> kPngExtensions = {"png"};
constexpr std::array<std::string_view, 2> kJpegExtensions = {"jpg", "jpeg"};

constexpr std::array<std::string_view, 2> kTiffExtensions = {"tif", "tiff"};

// A TIFF file's headers: its first bytes at most, the directories wherever
// the offsets point.
constexpr std::size_t kTiffHeaderBytes = 16;

ImageLayout LayoutOfTiff(const TiffLayout& tiff) {
  ImageLayout layout{ImageFormat::kTiff, tiff.width, tiff.height, tiff.format, 0, tiff.pages};
  layout.block_rows = tiff.block_rows;
  return layout;
}

// A block of decoded samples: its rows across the whole image (a row of
// tiles, or a strip).
std::uint64_t TiffBlockBytes(const ImageLayout& layout) {
  return PaddedRowBytes(layout.pixel_format, layout.width) *
         static_cast<std::uint64_t>(std::max(layout.block_rows, 1));
}

// A corrected BMP keeps no palette beside 24-bit pixels (a colour table
// they do not use); the format has no text field to mark.
void MarkBmpOutput(Bitmap& bitmap, std::string_view /*software*/,
                   const std::string& /*description*/) {
  if (bitmap.pixel_format() == PixelFormat::k24Bit) bitmap.ClearPalette();
}

// The Software and Description text entries replace the input's.
void MarkPngOutput(Bitmap& bitmap, std::string_view software, const std::string& description) {
  std::vector<TextEntry>& entries = bitmap.metadata().text;
  std::erase_if(entries, [](const TextEntry& entry) {
    return entry.keyword == "Software" || entry.keyword == "Description";
  });
  TextEntry program;
  program.keyword = "Software";
  program.text = software;
  entries.push_back(std::move(program));
  TextEntry text;
  text.keyword = "Description";
  text.text = description;
  entries.push_back(std::move(text));
}

// A comment marker "software: description" in place of an earlier
// correction's, which begins with the program's name (the software text up
// to its version).
void MarkJpegOutput(Bitmap& bitmap, std::string_view software, const std::string& description) {
  const std::size_t space = software.find(' ');
  const std::string_view program =
      space == std::string_view::npos ? software : software.substr(0, space + 1);
  const auto earlier = [program](const JpegMarker& marker) {
    return IsCommentStartingWith(marker, program);
  };
  const std::string comment = std::string(software) + ": " + description;
  JpegInfo info = JpegInfoOf(bitmap.metadata());
  std::erase_if(info.markers, earlier);
  const auto bytes = std::as_bytes(std::span(comment));
  info.markers.push_back({kJpegCommentMarker, std::vector<std::byte>(bytes.begin(), bytes.end())});
  SetJpegInfo(bitmap.metadata(), std::move(info));
}

// The software replaces the input's; the description gains a line.
void MarkTiffOutput(Bitmap& bitmap, std::string_view software, const std::string& description) {
  ImageMetadata& metadata = bitmap.metadata();
  metadata.software = std::string(software);
  metadata.description = metadata.description && !metadata.description->empty()
                             ? *metadata.description + "\n" + description
                             : description;
}

constexpr std::array<Codec, 4> kCodecs = {{
    {
        .format = ImageFormat::kBmp,
        .name = "bmp",
        .display_name = "BMP",
        .file_type = "Bitmap files",
        .extensions = kBmpExtensions,
        .mime_type = "image/bmp",
        .header_bytes = kBmpHeadersBytes,
        .sniff = HasBmpSignature,
        .read_layout =
            [](std::span<const std::byte> file_start) {
              const BmpLayout bmp = ReadBmpLayout(file_start);
              return ImageLayout{ImageFormat::kBmp, bmp.width, bmp.height, bmp.format};
            },
        .decode = DecodeBmp,
        .stores = BmpStores,
        .convert = ConvertToBmpLayout,
        .save = [](const Bitmap& bitmap, const std::filesystem::path& path,
                   const EncodeOptions& /*options*/) { SaveBmp(bitmap, path); },
        .write = [](const Bitmap& bitmap, AtomicFileWriter& writer,
                    const EncodeOptions& /*options*/) { WriteBmp(bitmap, writer); },
        .max_file_bytes = kMaxBmpFileBytes,
        .check_file_size = CheckBmpFileSize,
        .rows_in_order = BmpRowsInOrder,
        .read_rows = ReadBmpRows,
        .write_rows =
            [](const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
               const EncodeOptions& /*options*/) {
              return WriteBmpRows(description, height, writer);
            },
        .row_writer_bytes = [](PixelFormat /*format*/, std::int32_t /*width*/,
                               std::int32_t /*height*/) { return kBmpRowWriterBytes; },
        .mark_output = MarkBmpOutput,
    },
    {
        .format = ImageFormat::kPng,
        .name = "png",
        .display_name = "PNG",
        .file_type = "PNG images",
        .extensions = kPngExtensions,
        .mime_type = "image/png",
        .header_bytes = kPngHeadersBytes,
        .sniff = HasPngSignature,
        .read_layout =
            [](std::span<const std::byte> file_start) {
              const PngLayout png = ReadPngLayout(file_start);
              return ImageLayout{ImageFormat::kPng, png.width, png.height, png.format};
            },
        .decode =
            [](std::span<const std::byte> file, const DecodeOptions& options) {
              return DecodePng(file, kMaxPngImageBytes, options.stop);
            },
        .stores = PngStores,
        .convert = ConvertToPngLayout,
        .save = [](const Bitmap& bitmap, const std::filesystem::path& path,
                   const EncodeOptions& /*options*/) { SavePng(bitmap, path); },
        .write = [](const Bitmap& bitmap, AtomicFileWriter& writer,
                    const EncodeOptions& /*options*/) { WritePng(bitmap, writer); },
        .max_file_bytes = std::numeric_limits<std::uint64_t>::max(),
        .check_file_size = nullptr,
        .rows_in_order = [](FileReader& file,
                            const ImageLayout& /*layout*/) { return PngRowsInOrder(file); },
        .read_rows = [](FileReader& file, const ImageLayout& /*layout*/,
                        const DecodeOptions& options) { return ReadPngRows(file, options.stop); },
        .write_rows =
            [](const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
               const EncodeOptions& /*options*/) {
              return WritePngRows(description, height, writer);
            },
        .decoder_bytes =
            [](const ImageLayout& layout, std::uint64_t file_size) {
              return PngDecoderBytes(layout.width, layout.pixel_format, file_size);
            },
        .ancillary_bytes = PngAncillaryAllowance,
        // The decoder, as for the whole decode, and the bytes read ahead.
        .row_reader_bytes = [](const ImageLayout& /*layout*/, std::uint64_t decoder,
                               std::int32_t /*band_rows*/) { return decoder + kPngReadAheadBytes; },
        .row_writer_bytes = [](PixelFormat /*format*/, std::int32_t /*width*/,
                               std::int32_t /*height*/) { return PngRowWriterBytes(); },
        .mark_output = MarkPngOutput,
    },
    {
        .format = ImageFormat::kJpeg,
        .name = "jpeg",
        .display_name = "JPEG",
        .file_type = "JPEG images",
        .extensions = kJpegExtensions,
        .mime_type = "image/jpeg",
        // Enough for the usual JFIF header and tables; EXIF or ICC segments
        // before the frame header make the layout reader ask for more.
        .header_bytes = kImageHeadersBytes,
        .sniff = HasJpegSignature,
        .read_layout =
            [](std::span<const std::byte> file_start) {
              const JpegLayout jpeg = ReadJpegLayout(file_start);
              ImageLayout layout{ImageFormat::kJpeg, jpeg.width, jpeg.height, jpeg.format,
                                 jpeg.decoder_bytes};
              layout.metadata_bytes = jpeg.segment_bytes;
              return layout;
            },
        .decode =
            [](std::span<const std::byte> file, const DecodeOptions& options) {
              return DecodeJpeg(file, kMaxJpegImageBytes, options.stop);
            },
        .stores = JpegStores,
        .convert = ConvertToJpegLayout,
        .save =
            [](const Bitmap& bitmap, const std::filesystem::path& path,
               const EncodeOptions& options) {
              SaveJpeg(bitmap, path, JpegSettings{.quality = options.jpeg_quality});
            },
        .write =
            [](const Bitmap& bitmap, AtomicFileWriter& writer, const EncodeOptions& options) {
              WriteJpeg(bitmap, writer, JpegSettings{.quality = options.jpeg_quality});
            },
        .max_file_bytes = std::numeric_limits<std::uint64_t>::max(),
        .check_file_size = nullptr,
        .read_file_layout =
            [](FileReader& file) {
              const JpegLayout jpeg = ReadJpegLayout(file);
              ImageLayout layout{ImageFormat::kJpeg, jpeg.width, jpeg.height, jpeg.format,
                                 jpeg.decoder_bytes};
              layout.metadata_bytes = jpeg.segment_bytes;
              return layout;
            },
        .rows_in_order = JpegRowsInOrder,
        .read_rows = ReadJpegRows,
        .write_rows =
            [](const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
               const EncodeOptions& options) {
              return WriteJpegRows(description, height, writer,
                                   JpegSettings{.quality = options.jpeg_quality});
            },
        // With optimised Huffman tables libjpeg holds every coefficient of
        // the image until the last row: two bytes a sample at most (4:4:4),
        // and the blocks' padding to 8 x 8; the file goes out as it is made.
        .encoder_bytes =
            [](std::uint64_t stored_bytes, std::uint64_t /*file_size*/) {
              return stored_bytes / 1024 * 2100 + (std::uint64_t{1} << 20);
            },
        // The read-ahead and libjpeg's rows (a few MCU rows of every
        // component).
        .row_reader_bytes =
            [](const ImageLayout& layout, std::uint64_t /*decoder*/, std::int32_t /*band_rows*/) {
              return kJpegReadAheadBytes + 48 * PaddedRowBytes(layout.pixel_format, layout.width);
            },
        .row_writer_bytes =
            [](PixelFormat format, std::int32_t width, std::int32_t height) {
              // Every coefficient of the image, at most as many as 4:4:4 has.
              Bitmap description(format, width, 0);
              JpegInfo info;
              info.sampling = {{{1, 1}, {1, 1}, {1, 1}}};
              SetJpegInfo(description.metadata(), std::move(info));
              return JpegRowWriterBytes(description, height);
            },
        .mark_output = MarkJpegOutput,
    },
    {
        .format = ImageFormat::kTiff,
        .name = "tiff",
        .display_name = "TIFF",
        .file_type = "TIFF images",
        .extensions = kTiffExtensions,
        .mime_type = "image/tiff",
        .header_bytes = kTiffHeaderBytes,
        .sniff = HasTiffSignature,
        .read_layout =
            [](std::span<const std::byte> file) { return LayoutOfTiff(ReadTiffLayout(file)); },
        .decode = [](std::span<const std::byte> file,
                     const DecodeOptions& /*options*/) { return DecodeTiff(file); },
        .stores = TiffStores,
        .convert = ConvertToTiffLayout,
        .save = [](const Bitmap& bitmap, const std::filesystem::path& path,
                   const EncodeOptions& /*options*/) { SaveTiff(bitmap, path); },
        .write = [](const Bitmap& bitmap, AtomicFileWriter& writer,
                    const EncodeOptions& /*options*/) { writer.Write(EncodeTiff(bitmap)); },
        // BigTIFF takes over where classic offsets end.
        .max_file_bytes = std::numeric_limits<std::uint64_t>::max(),
        .check_file_size = nullptr,
        .layout_source = LayoutSource::kWholeFile,
        .read_file_layout = [](FileReader& file) { return LayoutOfTiff(ReadTiffLayout(file)); },
        .decode_pages = [](std::span<const std::byte> file,
                           const DecodeOptions& /*options*/) { return DecodeTiffPages(file); },
        .write_pages = [](std::span<const Bitmap> pages,
                          AtomicFileWriter& writer) { writer.Write(EncodeTiff(pages)); },
        .rows_in_order = TiffRowsInOrder,
        .read_rows = ReadTiffRows,
        .write_rows =
            [](const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
               const EncodeOptions& /*options*/) {
              return WriteTiffRows(description, height, writer);
            },
        // The decoder's block of samples and the compressed block libtiff
        // reads it from, at most about as large: one strip holding the
        // whole image (a Deflate bomb of a few kilobytes included) doubles
        // the image.
        .decoder_bytes = [](const ImageLayout& layout,
                            std::uint64_t /*file_size*/) { return 2 * TiffBlockBytes(layout); },
        // The file is built in memory before it is written: at most about
        // the raw samples (Deflate's worst case adds a few bytes per 16 KiB,
        // the tags less than the input file had).
        .encoder_bytes =
            [](std::uint64_t stored_bytes, std::uint64_t file_size) {
              return stored_bytes / 1024 * 1025 + file_size / 8;
            },
        // The rows of blocks that hold a band (a block more above and below
        // it at most), and the blocks they are decoded from.
        .row_reader_bytes =
            [](const ImageLayout& layout, std::uint64_t decoder, std::int32_t band_rows) {
              return PaddedRowBytes(layout.pixel_format, layout.width) *
                         (static_cast<std::uint64_t>(band_rows) +
                          2 * static_cast<std::uint64_t>(layout.block_rows)) +
                     decoder;
            },
        .row_writer_bytes =
            [](PixelFormat format, std::int32_t width, std::int32_t /*height*/) {
              return TiffRowWriterBytes(PaddedRowBytes(format, width));
            },
        .mark_output = MarkTiffOutput,
        .holds_control_points = true,
    },
}};

constexpr bool RowsInFormatOrder() {
  for (std::size_t i = 0; i < kCodecs.size(); ++i) {
    if ((i > 0 && kCodecs[i - 1].format >= kCodecs[i].format) ||
        kCodecs[i].header_bytes > kImageHeadersBytes) {
      return false;
    }
  }
  return kSniffedBytes <= kImageHeadersBytes;
}
static_assert(RowsInFormatOrder(), "rows in the order of ImageFormat, headers within reach");

// One field of every row as a list in words: "A, B and C".
std::string ListOf(std::string_view Codec::*field, std::string_view last_separator) {
  std::string text;
  for (std::size_t i = 0; i < kCodecs.size(); ++i) {
    if (i > 0) {
      text += i + 1 == kCodecs.size() ? last_separator : ", ";
    }
    text += kCodecs[i].*field;
  }
  return text;
}

}  // namespace

std::span<const Codec> Codecs() noexcept { return kCodecs; }

const Codec& CodecFor(ImageFormat format) noexcept {
  // Every ImageFormat has its row; a value with none is a programming error.
  for (const Codec& codec : kCodecs) {
    if (codec.format == format) {
      return codec;
    }
  }
  return kCodecs.front();
}

std::optional<ImageFormat> FindCodecByName(std::string_view name) noexcept {
  // As people type them: "PNG", "Tiff", and extensions such as "JPG".
  for (const Codec& codec : kCodecs) {
    bool match = NamesMatch(name, codec.name);
    for (const std::string_view extension : codec.extensions) {
      match = match || NamesMatch(name, extension);
    }
    if (match) {
      return codec.format;
    }
  }
  return std::nullopt;
}

std::string ReadableFormatsText() { return ListOf(&Codec::display_name, " and "); }

std::string CodecNamesText() { return ListOf(&Codec::name, " or "); }

}  // namespace swathmend
