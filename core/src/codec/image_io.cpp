#include "swathmend/image_io.h"

#include <utility>

#include "codec/content_sniffing.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

// The first row whose signature `file` starts with, or none.
const Codec* SniffedCodec(std::span<const std::byte> file) noexcept {
  for (const Codec& codec : Codecs()) {
    if (codec.sniff(file)) {
      return &codec;
    }
  }
  return nullptr;
}

// The row that reads `file`, or, once content that can be named is
// refused, the fallback row, whose decoder says what is wrong with the file.
const Codec& CodecForContent(std::span<const std::byte> file) {
  if (const Codec* codec = SniffedCodec(file)) {
    return *codec;
  }
  RefuseUnreadableContent(file);
  return CodecFor(kFallbackFormat);
}

}  // namespace

std::string_view FormatName(ImageFormat format) noexcept { return CodecFor(format).display_name; }

ImageFormat SniffFormat(std::span<const std::byte> file) noexcept {
  const Codec* codec = SniffedCodec(file);
  return codec != nullptr ? codec->format : kFallbackFormat;
}

ImageLayout ReadImageLayout(std::span<const std::byte> file_start) {
  return CodecForContent(file_start).read_layout(file_start);
}

Bitmap DecodeImage(std::span<const std::byte> file, const DecodeOptions& options) {
  return CodecForContent(file).decode(file, options);
}

Bitmap ConvertForFormat(Bitmap bitmap, ImageFormat target) {
  return CodecFor(target).convert(std::move(bitmap));
}

void WriteImage(const Bitmap& bitmap, ImageFormat format, AtomicFileWriter& writer) {
  if (format == ImageFormat::kPng) {
    WritePng(bitmap, writer);
  } else {
    WriteBmp(bitmap, writer);
  }
}

void SaveImage(const Bitmap& bitmap, ImageFormat format, const std::filesystem::path& path) {
  CodecFor(format).save(bitmap, path);
}

}  // namespace swathmend
