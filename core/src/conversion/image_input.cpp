// ImageInput: a file opened for conversion, its layout read once and
// checked again before its rows are used.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion_internal.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

using detail::kConversionDecoding;

constexpr std::string_view kChangedWhileConverted =
    "the file changed while it was being converted; convert it again once it is written";

bool SameLayout(const ImageLayout& a, const ImageLayout& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height &&
         a.pixel_format == b.pixel_format;
}

// The layout from the headers: read through the file where the codec can
// (a TIFF's directories lie anywhere, a JPEG's frame header may follow
// megabytes of segments), so that a file waiting for memory holds none of
// it; else from the start of the file, read again with four times the
// bytes while they end past what was read.
ImageLayout ReadLayoutOf(FileReader& reader) {
  std::size_t count = kImageHeadersBytes;
  const Codec& codec = CodecFor(SniffFormat(reader.ReadStart(count)));
  if (codec.read_file_layout != nullptr) return codec.read_file_layout(reader);
  if (codec.layout_source == LayoutSource::kWholeFile) {
    return ReadImageLayout(reader.ReadAll());
  }
  while (true) {
    const std::vector<std::byte> start = reader.ReadStart(count);
    try {
      return ReadImageLayout(start);
    } catch (const ImageError& error) {
      if (error.kind() != ImageErrorKind::kTruncated || start.size() >= reader.size() ||
          start.size() < count) {
        throw;
      }
    }
    count = count > reader.size() / 4 ? static_cast<std::size_t>(reader.size()) : count * 4;
  }
}

}  // namespace

ImageInput::ImageInput(const std::filesystem::path& path)
    : reader_(path), layout_(ReadLayoutOf(reader_)) {
  const Codec& codec = CodecFor(layout_.format);
  layout_.streams = layout_.pages == 1 && codec.rows_in_order != nullptr &&
                    codec.read_rows != nullptr && codec.rows_in_order(reader_, layout_);
}

std::unique_ptr<ImageRowReader> ImageInput::ReadRows(const StopToken& stop) {
  if (!layout_.streams) {
    throw std::logic_error("ImageInput::ReadRows on a file whose rows are not in order");
  }
  if (ChangedSinceOpened()) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(layout_.format),
                     std::string(kChangedWhileConverted));
  }
  DecodeOptions options = kConversionDecoding;
  options.stop = stop;
  return CodecFor(layout_.format).read_rows(reader_, layout_, options);
}

void ImageInput::CheckUnchanged() {
  if (reader_.ChangedSinceOpened()) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(layout_.format),
                     std::string(kChangedWhileConverted));
  }
}

bool ImageInput::ChangedSinceOpened() {
  if (reader_.ChangedSinceOpened()) return true;
  try {
    return !SameLayout(ReadLayoutOf(reader_), layout_);
  } catch (const ImageError&) {
    return true;
  }
}

ByteBuffer ImageInput::ReadUnchanged(const StopToken& stop) {
  // The file's bytes are no longer needed once decoded; releasing them
  // after keeps only the decoded and the corrected image in memory at once.
  ByteBuffer file = reader_.ReadAll();
  stop.ThrowIfRequested();
  // Decoded only as estimated: a file rewritten since its headers were read
  // could need any amount of memory.
  bool changed = file.size() != reader_.size() || reader_.ChangedSinceOpened();
  if (!changed) {
    try {
      changed = !SameLayout(ReadImageLayout(file), layout_);
    } catch (const ImageError&) {
      changed = true;
    }
  }
  if (changed) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(layout_.format),
                     std::string(kChangedWhileConverted));
  }
  return file;
}

Bitmap ImageInput::Decode(const StopToken& stop) {
  const ByteBuffer file = ReadUnchanged(stop);
  DecodeOptions options = kConversionDecoding;
  options.stop = stop;
  return DecodeImage(file, options);
}

std::vector<Bitmap> ImageInput::DecodePages(const StopToken& stop) {
  const ByteBuffer file = ReadUnchanged(stop);
  DecodeOptions options = kConversionDecoding;
  options.stop = stop;
  return DecodeImagePages(file, options);
}

}  // namespace swathmend
