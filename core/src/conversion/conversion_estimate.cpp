// The memory a conversion needs, worked out from an input's layout alone,
// and whether it streams.
#include <algorithm>
#include <cstdint>

#include "conversion/conversion_internal.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/georeference.h"
#include "swathmend/ground_control.h"
#include "swathmend/image_metadata.h"

namespace swathmend {
namespace {

using detail::StreamBandRows;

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
  // bytes and the image; ancillary data (a PNG's chunks) stays in the bitmap
  // after.
  const Codec& input_codec = CodecFor(layout.format);
  const std::uint64_t decoder = input_codec.decoder_bytes != nullptr
                                    ? input_codec.decoder_bytes(layout, file_size)
                                    : layout.decoder_bytes;
  // The headers' metadata (a JPEG's segments) is held by the decoded image
  // and once more by the output's description.
  const std::uint64_t ancillary =
      (input_codec.ancillary_bytes != nullptr ? input_codec.ancillary_bytes(file_size) : 0) +
      2 * layout.metadata_bytes;
  // Ground control points: computed for the corrected image, and for a
  // format that holds them, copied into its tags and written out as tie
  // points (six numbers each).
  std::uint64_t control = 0;
  if (options.georeference) {
    const auto step = static_cast<std::uint64_t>(std::max(options.georeference->gcp_step, 1));
    const std::uint64_t points =
        (static_cast<std::uint64_t>(needs.output_width) / step + 2) * (height / step + 2);
    control = points * sizeof(GroundControlPoint);
    if (CodecFor(needs.output_format).holds_control_points) {
      control += points * (sizeof(ControlPoint) + 6 * sizeof(double));
    }
  }
  // A writer that builds the whole file in memory holds it beside the image.
  const std::uint64_t encoded =
      output_codec.encoder_bytes != nullptr
          ? output_codec.encoder_bytes(PaddedRowBytes(saved, needs.output_width) * height * pages,
                                       file_size)
          : 0;
  needs.peak_bytes =
      std::max({decoded + file_size + decoder, decoded + corrected + ancillary + control,
                corrected + converted + ancillary + encoded + control});
  if (ConversionStreams(layout, options)) {
    // A band of rows read, the band corrected, and that band again inside
    // the writer while it is handed over; the reader's and the writer's own
    // buffers; the ancillary data once more in the output's description.
    const std::uint64_t out_row = PaddedRowBytes(format, needs.output_width);
    const auto band = static_cast<std::uint64_t>(StreamBandRows(out_row));
    const std::uint64_t reader =
        input_codec.row_reader_bytes != nullptr
            ? input_codec.row_reader_bytes(layout, decoder, static_cast<std::int32_t>(band))
            : 0;
    const std::uint64_t writer =
        output_codec.row_writer_bytes != nullptr
            ? output_codec.row_writer_bytes(format, needs.output_width, layout.height)
            : 0;
    // A small image is one band: held whole either way.
    needs.peak_bytes =
        std::min(needs.peak_bytes, PaddedRowBytes(format, layout.width) * band +
                                       2 * out_row * band + reader + writer + ancillary + control);
  }
  return needs;
}

bool ConversionStreams(const ImageLayout& layout, const ConversionOptions& options) {
  const ImageFormat output = OutputFormatFor(layout.format, options);
  const Codec& codec = CodecFor(output);
  // Rows turned come out last row first, a change of layout may look at
  // the whole image, and a map takes its raw rows in any order: all are
  // converted whole.
  return layout.streams && layout.pages == 1 && codec.write_rows != nullptr &&
         codec.stores(layout.pixel_format) && !options.resample.flip &&
         options.flip_rule == FlipRule::kAsGiven && !options.map_output;
}

}  // namespace swathmend
