/*
 * Writes an uncompressed 32-bit float TIFF with the samples of a pixel side by side, one strip at
 * a time from the top, and the band descriptions in GDAL's metadata tag. The constructor checks
 * its arguments, works out the strip geometry and sets the tags; WriteStrip must then be called
 * once per strip, in order, and Finish last, to write the directory and close. All of them work on
 * one State, whose strip counter decides how many samples the next strip needs and whether Finish
 * may go ahead.
 */
#include "swathmend/tiff_float_bands.h"

#include <tiffio.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "base/xml_text.h"
#include "codec/tiff/tiff_session.h"
#include "swathmend/file_io.h"

namespace swathmend {

// Items are numbered from 0 in the order given, so the second description gets sample 1. An empty
// span gives the bare root element.
std::string GdalBandDescriptions(std::span<const std::string> descriptions) {
  std::string text = "<GDALMetadata>\n";
  for (std::size_t band = 0; band < descriptions.size(); ++band) {
    text += "  <Item name=\"DESCRIPTION\" sample=\"" + std::to_string(band) +
            "\" role=\"description\">" + XmlEscaped(descriptions[band]) + "</Item>\n";
  }
  return text + "</GDALMetadata>";
}

// The geometry is fixed by the constructor; after that only next_strip changes, and it stays
// between 0 and strips.
struct TiffFloatBandsWriter::State {
  explicit State(AtomicFileWriter& out) : session(out) {}

  // libtiff's client calls write to `out` where libtiff asks, so that a
  // strip goes to the file as it is written and the directory after the
  // last one.
  tiff::Session session;
  std::size_t strip_samples = 0;  // samples of a whole strip
  // Floats in one image row over all bands: 100 pixels of 3 bands make 300.
  std::size_t row_samples = 0;
  std::uint32_t height = 0;
  std::uint32_t rows_per_strip = 0;
  // The strip the next WriteStrip fills, which is also the number of strips written so far.
  std::uint32_t next_strip = 0;
  std::uint32_t strips = 0;

  // A failure of libtiff: the file's own failure when a write failed,
  // otherwise libtiff's words.
  [[noreturn]] void Fail(std::string_view what) {
    session.RethrowFileFailure();
    throw std::runtime_error(std::string(what) + ": " + session.Reason());
  }
};

TiffFloatBandsWriter::TiffFloatBandsWriter(AtomicFileWriter& out, std::int32_t width,
                                           std::int32_t height,
                                           std::span<const std::string> band_descriptions,
                                           std::int32_t rows_per_strip)
    : state_(std::make_unique<State>(out)) {
  // TIFF counts samples per pixel in 16 bits, and the cast to `bands` below would turn 65536
  // descriptions into 0.
  if (width < 1 || height < 1 || band_descriptions.empty() || rows_per_strip < 1 ||
      band_descriptions.size() > 0xFFFF) {
    throw std::invalid_argument(
        "a float TIFF needs at least one pixel, one band and one row a strip");
  }
  State& state = *state_;
  state.session.Open("w");
  if (state.session.get() == nullptr) state.Fail("cannot start a float TIFF");
  TIFF* const tiff = state.session.get();
  const auto bands = static_cast<std::uint16_t>(band_descriptions.size());
  state.height = static_cast<std::uint32_t>(height);
  // A strip is never taller than the image: 64 rows a strip for a height of 10 become 10, in one
  // strip. With 4 rows a strip the next line gives (10 + 4 - 1) / 4 = 3 strips, the last of 2
  // rows. Both terms come from positive signed 32-bit values, so their sum fits the unsigned type.
  state.rows_per_strip = std::min(static_cast<std::uint32_t>(rows_per_strip), state.height);
  state.strips = (state.height + state.rows_per_strip - 1) / state.rows_per_strip;
  state.row_samples = static_cast<std::size_t>(width) * bands;
  state.strip_samples = state.row_samples * state.rows_per_strip;
  // Every band but the first is an extra sample of no particular meaning.
  const std::vector<std::uint16_t> extra(bands - 1U, EXTRASAMPLE_UNSPECIFIED);
  const std::string metadata = GdalBandDescriptions(band_descriptions);
  // TIFFSetField is variadic, so each value must have the type libtiff expects for its tag; hence
  // the casts. The chain stops at the first tag refused, and a single-band file gets no
  // ExtraSamples tag.
  const bool set = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, state.height) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, bands) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == 1 &&
                   TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, state.rows_per_strip) == 1 &&
                   (extra.empty() ||
                    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES,
                                 static_cast<std::uint16_t>(extra.size()), extra.data()) == 1) &&
                   TIFFSetField(tiff, tiff::kGdalMetadataTag, metadata.c_str()) == 1;
  if (!set) state.Fail("cannot describe a float TIFF");
}

TiffFloatBandsWriter::~TiffFloatBandsWriter() {
  // An abandoned file: libtiff's flush on closing writes nothing more.
  if (state_) state_->session.DetachSink();
}

void TiffFloatBandsWriter::WriteStrip(std::span<const float> samples) {
  State& state = *state_;
  // Checked before the row arithmetic: past the last strip, height minus first_row could wrap
  // round to a huge unsigned number.
  if (state.next_strip >= state.strips) {
    throw std::invalid_argument("a float TIFF has " + std::to_string(state.strips) +
                                " strips; no more can be written");
  }
  // The last strip holds only the rows that are left. With height 10 and 4 rows a strip, strip 2
  // starts at row 8 and has 2 rows, so at 300 samples a row it needs exactly 600.
  const std::uint32_t first_row = state.next_strip * state.rows_per_strip;
  const std::size_t rows = std::min(state.rows_per_strip, state.height - first_row);
  if (samples.size() != rows * state.row_samples) {
    throw std::invalid_argument("strip " + std::to_string(state.next_strip) +
                                " of a float TIFF needs " +
                                std::to_string(rows * state.row_samples) + " samples, not " +
                                std::to_string(samples.size()));
  }
  // libtiff takes the buffer as writable but leaves uncompressed data alone.
  const tmsize_t written = TIFFWriteEncodedStrip(state.session.get(), state.next_strip,
                                                 const_cast<float*>(samples.data()),
                                                 static_cast<tmsize_t>(samples.size_bytes()));
  if (written < 0) state.Fail("cannot write a float TIFF's strip");
  // Advanced only after a successful write, so Finish refuses the file while a failed strip has
  // not been written.
  ++state.next_strip;
}

void TiffFloatBandsWriter::Finish() {
  State& state = *state_;
  if (state.next_strip != state.strips) {
    throw std::logic_error("a float TIFF finished after " + std::to_string(state.next_strip) +
                           " of its " + std::to_string(state.strips) + " strips");
  }
  // The tags set in the constructor and the strip offsets reach the file here, which is why every
  // strip has to be written first.
  if (TIFFWriteDirectory(state.session.get()) != 1) state.Fail("cannot finish a float TIFF");
  // A failure of the output file is raised even when libtiff itself reported success; the same
  // check follows the close.
  state.session.RethrowFileFailure();
  // Closing writes nothing more once the directory is written.
  state.session.Close();
  state.session.RethrowFileFailure();
}

}  // namespace swathmend
