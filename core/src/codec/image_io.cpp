/*
 * Routes image operations to rows of the codec table: reading picks a row from the file's first
 * bytes, while converting and writing look it up by the format asked for. No state is kept between
 * calls, so reading a layout and then decoding sniffs the bytes afresh each time. Page support is
 * optional in a row, so its pointers are tested for null before use.
 */
#include "swathmend/image_io.h"

#include <string>
#include <utility>
#include <vector>

#include "codec/content_sniffing.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

// The first row whose signature `file` starts with, or none.
const Codec* SniffedCodec(std::span<const std::byte> file) noexcept {
  // Table order matters: if two rows accept the same bytes, the earlier one wins.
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

// Unlike CodecForContent, this refuses nothing: unrecognised bytes also give kFallbackFormat, so
// that result does not prove a signature matched.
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

std::vector<Bitmap> DecodeImagePages(std::span<const std::byte> file,
                                     const DecodeOptions& options) {
  const Codec& codec = CodecForContent(file);
  if (codec.decode_pages != nullptr) {
    return codec.decode_pages(file, options);
  }
  // A row without a page decoder still yields a vector, holding the one decoded image.
  std::vector<Bitmap> pages;
  pages.push_back(codec.decode(file, options));
  return pages;
}

Bitmap ConvertForFormat(Bitmap bitmap, ImageFormat target) {
  return CodecFor(target).convert(std::move(bitmap));
}

void WriteImage(const Bitmap& bitmap, ImageFormat format, AtomicFileWriter& writer,
                const EncodeOptions& options) {
  CodecFor(format).write(bitmap, writer, options);
}

void SaveImage(const Bitmap& bitmap, ImageFormat format, const std::filesystem::path& path,
               const EncodeOptions& options) {
  CodecFor(format).save(bitmap, path, options);
}

void SaveImagePages(std::span<const Bitmap> pages, ImageFormat format,
                    const std::filesystem::path& path) {
  const Codec& codec = CodecFor(format);
  // One page takes the plain save with default options, even where the row has save_pages. An
  // empty span does not, and reaches save_pages or the refusal below.
  if (pages.size() == 1) {
    codec.save(pages.front(), path, {});
  } else if (codec.save_pages != nullptr) {
    codec.save_pages(pages, path);
  } else {
    throw ImageError(ImageErrorKind::kUnsupported, codec.display_name,
                     PagesRefusal(pages.size(), format));
  }
}

std::string PagesRefusal(std::size_t pages, ImageFormat format) {
  std::string text = std::to_string(pages) + " pages; " +
                     std::string(CodecFor(format).display_name) + " holds one image";
  // Only the first row able to save pages is suggested, as in "3 pages; A holds one image: write
  // B"; with no such row the text ends after "image".
  for (const Codec& codec : Codecs()) {
    if (codec.save_pages != nullptr) {
      text += ": write " + std::string(codec.display_name);
      break;
    }
  }
  return text;
}

}  // namespace swathmend
