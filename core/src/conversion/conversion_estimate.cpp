// The memory a conversion needs, worked out from an input's layout alone,
// and whether it streams.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "conversion/conversion_internal.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/png_codec.h"
#include "swathmend/tiff_codec.h"

namespace swathmend {
namespace {

using detail::StreamBandRows;

// What a format's row reader holds beside the band it fills: a PNG's
// decoder (`decoder`, as for the whole decode) and the bytes read ahead; a
// JPEG's read-ahead and libjpeg's rows (a few MCU rows of every component).
std::uint64_t RowReaderBytes(const ImageLayout& layout, std::uint64_t decoder) {
  switch (layout.format) {
    case ImageFormat::kPng:
      return decoder + kPngReadAheadBytes;
    case ImageFormat::kJpeg:
      return kJpegReadAheadBytes + 48 * PaddedRowBytes(layout.pixel_format, layout.width);
    default:
      return 0;
  }
}

// What a format's row writer holds beside the band handed in.
std::uint64_t RowWriterBytes(ImageFormat output, PixelFormat format, std::int32_t width,
                             std::int32_t height) {
  switch (output) {
    case ImageFormat::kPng:
      return PngRowWriterBytes();
    case ImageFormat::kJpeg: {
      // Every coefficient of the image, at most as many as 4:4:4 has.
      Bitmap description(format, width, 0);
      JpegInfo info;
      info.sampling = {{{1, 1}, {1, 1}, {1, 1}}};
      SetJpegInfo(description.metadata(), std::move(info));
      return JpegRowWriterBytes(description, height);
    }
    case ImageFormat::kTiff:
      return TiffRowWriterBytes(PaddedRowBytes(format, width));
    default:
      return kBmpRowWriterBytes;
  }
}

}  // namespace

ConversionNeeds EstimateConversion(const ImageLayout& layout, std::uint64_t file_size,
                                   const ConversionOptions& options) {
  const PixelFormat format = layout.pixel_format;
  const std::uint64_t height = static_cast<std::uint64_t>(layout.height);
  ConversionNeeds needs;
  needs.output_format = OutputFormatFor(layout.format, options);
  // The map's length depends on the geometry alone, not on the width.
  const SwathGeometry geometry = ConversionGeometry(options, layout.width);
  needs.output_width = static_cast<std::int32_t>(BuildPositionMap(geometry, 2).size());
  // The layout the output is saved in; one the output format cannot hold
  // is refused here, before anything is read.
  const PixelFormat saved =
      ConvertForFormat(Bitmap(format, 0, 0), needs.output_format).pixel_format();
  if (const auto check = CodecFor(needs.output_format).check_file_size) {
    check(saved, needs.output_width, layout.height);
  }
  const Codec& output_codec = CodecFor(needs.output_format);
  if (layout.pages > 1 && output_codec.write_pages == nullptr) {
    throw ImageError(ImageErrorKind::kUnsupported, output_codec.display_name,
                     PagesRefusal(static_cast<std::size_t>(layout.pages), needs.output_format));
  }
  // Every page is decoded, corrected and saved alike.
  const auto pages = static_cast<std::uint64_t>(std::max(layout.pages, 1));
  const std::uint64_t decoded = PaddedRowBytes(format, layout.width) * height * pages;
  const std::uint64_t corrected = PaddedRowBytes(format, needs.output_width) * height * pages;
  const std::uint64_t converted =
      saved == format ? 0 : PaddedRowBytes(saved, needs.output_width) * height * pages;
  // While it decodes, the decoder holds buffers of its own beside the file's
  // bytes and the image; a PNG's ancillary data stays in the bitmap after.
  const bool png = layout.format == ImageFormat::kPng;
  const std::uint64_t decoder =
      png ? PngDecoderBytes(layout.width, format, file_size) : layout.decoder_bytes;
  const std::uint64_t ancillary = png ? PngAncillaryAllowance(file_size) : 0;
  // The TIFF encoder builds the file in memory before it is written: at
  // most about the raw samples (Deflate's worst case adds a few bytes per
  // 16 KiB, the tags less than the file had).
  const std::uint64_t encoded =
      needs.output_format == ImageFormat::kTiff
          ? PaddedRowBytes(saved, needs.output_width) * height * pages / 1024 * 1025 + file_size / 8
          : 0;
  needs.peak_bytes = std::max({decoded + file_size + decoder, decoded + corrected + ancillary,
                               corrected + converted + ancillary + encoded});
  if (ConversionStreams(layout, options)) {
    // A band of rows read, the band corrected, and that band again inside
    // the writer while it is handed over; the reader's and the writer's own
    // buffers; the ancillary data once more in the output's description.
    const std::uint64_t out_row = PaddedRowBytes(format, needs.output_width);
    const auto band = static_cast<std::uint64_t>(StreamBandRows(out_row));
    const std::uint64_t reader = RowReaderBytes(layout, decoder);
    const std::uint64_t writer =
        RowWriterBytes(needs.output_format, format, needs.output_width, layout.height);
    // A small image is one band: held whole either way.
    needs.peak_bytes =
        std::min(needs.peak_bytes, PaddedRowBytes(format, layout.width) * band +
                                       2 * out_row * band + reader + writer + ancillary);
  }
  return needs;
}

bool ConversionStreams(const ImageLayout& layout, const ConversionOptions& options) {
  const ImageFormat output = OutputFormatFor(layout.format, options);
  const Codec& codec = CodecFor(output);
  // Rows turned come out last row first, and a change of layout may look
  // at the whole image: both are converted whole.
  return layout.streams && layout.pages == 1 && codec.write_rows != nullptr &&
         codec.stores(layout.pixel_format) && !options.resample.flip &&
         options.flip_rule == FlipRule::kAsGiven;
}

}  // namespace swathmend
