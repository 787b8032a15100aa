#include "swathmend/codec_table.h"

#include <array>
#include <limits>

#include "codec/content_sniffing.h"
#include "codec/layout_conversion.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

constexpr std::array<std::string_view, 1> kBmpExtensions = {"bmp"};
constexpr std::array<std::string_view, 1> kPngExtensions = {"png"};

constexpr std::array<Codec, 2> kCodecs = {{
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
        .save = SaveBmp,
        .max_file_bytes = kMaxBmpFileBytes,
        .check_file_size = CheckBmpFileSize,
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
        .save = [](const Bitmap& bitmap,
                   const std::filesystem::path& path) { SavePng(bitmap, path); },
        .max_file_bytes = std::numeric_limits<std::uint64_t>::max(),
        .check_file_size = nullptr,
    },
}};

constexpr bool RowsInFormatOrder() {
  for (std::size_t i = 0; i < kCodecs.size(); ++i) {
    if (static_cast<std::size_t>(kCodecs[i].format) != i ||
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
  return kCodecs[static_cast<std::size_t>(format)];
}

std::optional<ImageFormat> FindCodecByName(std::string_view name) noexcept {
  for (const Codec& codec : kCodecs) {
    if (codec.name == name) {
      return codec.format;
    }
  }
  return std::nullopt;
}

std::string ReadableFormatsText() { return ListOf(&Codec::display_name, " and "); }

std::string CodecNamesText() { return ListOf(&Codec::name, " or "); }

}  // namespace swathmend
