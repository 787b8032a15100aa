#include "swathmend/codec_table.h"

#include <array>
#include <limits>

#include "codec/content_sniffing.h"
#include "codec/layout_conversion.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/name_match.h"
#include "swathmend/png_codec.h"
#include "swathmend/tiff_codec.h"

namespace swathmend {
namespace {

constexpr std::array<std::string_view, 1> kBmpExtensions = {"bmp"};
constexpr std::array<std::string_view, 1> kPngExtensions = {"png"};
constexpr std::array<std::string_view, 2> kJpegExtensions = {"jpg", "jpeg"};

constexpr std::array<std::string_view, 2> kTiffExtensions = {"tif", "tiff"};

// A TIFF file's headers: its first bytes at most, the directories wherever
// the offsets point.
constexpr std::size_t kTiffHeaderBytes = 16;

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
              return ImageLayout{ImageFormat::kJpeg, jpeg.width, jpeg.height, jpeg.format,
                                 jpeg.decoder_bytes};
            },
        .decode = [](std::span<const std::byte> file,
                     const DecodeOptions& /*options*/) { return DecodeJpeg(file); },
        .stores = JpegStores,
        .convert = ConvertToJpegLayout,
        .save =
            [](const Bitmap& bitmap, const std::filesystem::path& path,
               const EncodeOptions& options) {
              SaveJpeg(bitmap, path, JpegSettings{.quality = options.jpeg_quality});
            },
        .write =
            [](const Bitmap& bitmap, AtomicFileWriter& writer, const EncodeOptions& options) {
              writer.Write(EncodeJpeg(bitmap, JpegSettings{.quality = options.jpeg_quality}));
            },
        .max_file_bytes = std::numeric_limits<std::uint64_t>::max(),
        .check_file_size = nullptr,
        .rows_in_order = JpegRowsInOrder,
        .read_rows = ReadJpegRows,
        .write_rows =
            [](const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
               const EncodeOptions& options) {
              return WriteJpegRows(description, height, writer,
                                   JpegSettings{.quality = options.jpeg_quality});
            },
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
            [](std::span<const std::byte> file) {
              const TiffLayout tiff = ReadTiffLayout(file);
              return ImageLayout{ImageFormat::kTiff, tiff.width, tiff.height,
                                 tiff.format,        0,          tiff.pages};
            },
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
        .read_file_layout =
            [](FileReader& file) {
              const TiffLayout tiff = ReadTiffLayout(file);
              return ImageLayout{ImageFormat::kTiff, tiff.width, tiff.height,
                                 tiff.format,        0,          tiff.pages};
            },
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
