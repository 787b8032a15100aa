#include "swathmend/tiff_float_bands.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "base/xml_text.h"
#include "codec/deferred_failure.h"
#include "codec/tiff/tiff_session.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

// GDAL's tag of dataset and band metadata, as XML.
constexpr ttag_t kGdalMetadataTag = 42112;

// The file libtiff writes: positioned writes to `sink`, so that a strip
// goes to the file as it is written and the directory after the last one.
struct Sink {
  AtomicFileWriter* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  // A FileError met inside a client call, which cannot throw through
  // libtiff: rethrown in place of the error libtiff then reports.
  DeferredFailure failure;
  tiff::Messages messages;  // libtiff's first error
};

Sink& SinkOf(thandle_t handle) { return *static_cast<Sink*>(handle); }

// Nothing is read back: a new file of one directory needs no reading.
tmsize_t ReadProc(thandle_t /*handle*/, void* /*buffer*/, tmsize_t /*count*/) { return 0; }

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
  Sink& sink = SinkOf(handle);
  if (count < 0 || sink.file == nullptr) return -1;
  const auto bytes = static_cast<std::size_t>(count);
  try {
    sink.file->WriteAt(sink.position, std::span(static_cast<const std::byte*>(buffer), bytes));
  } catch (...) {
    sink.failure.KeepCurrent();
    return -1;
  }
  sink.position += bytes;
  sink.size = std::max(sink.size, sink.position);
  return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  Sink& sink = SinkOf(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = sink.position;
  } else if (whence == SEEK_END) {
    base = sink.size;
  }
  sink.position = base + offset;
  return sink.position;
}

int CloseProc(thandle_t /*handle*/) { return 0; }
toff_t SizeProc(thandle_t handle) { return SinkOf(handle).size; }
int MapProc(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }
void UnmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// The bands' descriptions as GDAL keeps them in its metadata tag.
std::string GdalBandDescriptions(std::span<const std::string> descriptions) {
  std::string text = "<GDALMetadata>\n";
  for (std::size_t band = 0; band < descriptions.size(); ++band) {
    text += "  <Item name=\"DESCRIPTION\" sample=\"" + std::to_string(band) +
            "\" role=\"description\">" + XmlEscaped(descriptions[band]) + "</Item>\n";
  }
  return text + "</GDALMetadata>";
}

struct TiffDeleter {
  void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

}  // namespace

struct TiffFloatBandsWriter::State {
  Sink sink;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options;
  std::unique_ptr<TIFF, TiffDeleter> tiff;  // closed first: it uses the members above
  std::size_t strip_samples = 0;            // samples of a whole strip
  std::size_t row_samples = 0;
  std::uint32_t height = 0;
  std::uint32_t rows_per_strip = 0;
  std::uint32_t next_strip = 0;
  std::uint32_t strips = 0;

  // A failure of libtiff: the file's own failure when a write failed,
  // otherwise libtiff's words.
  [[noreturn]] void Fail(std::string_view what) {
    sink.failure.RethrowIfAny();
    throw std::runtime_error(std::string(what) + ": " +
                             (sink.messages.first_error.empty() ? std::string("libtiff refused it")
                                                                : sink.messages.first_error));
  }
};

TiffFloatBandsWriter::TiffFloatBandsWriter(AtomicFileWriter& out, std::int32_t width,
                                           std::int32_t height,
                                           std::span<const std::string> band_descriptions,
                                           std::int32_t rows_per_strip)
    : state_(std::make_unique<State>()) {
  if (width < 1 || height < 1 || band_descriptions.empty() || rows_per_strip < 1 ||
      band_descriptions.size() > 0xFFFF) {
    throw std::invalid_argument(
        "a float TIFF needs at least one pixel, one band and one row a strip");
  }
  State& state = *state_;
  state.sink.file = &out;
  state.options.reset(TIFFOpenOptionsAlloc());
  if (!state.options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(state.options.get(), tiff::KeepFirstError,
                                     &state.sink.messages);
  TIFFOpenOptionsSetWarningHandlerExtR(state.options.get(), tiff::DropWarning, nullptr);
  state.tiff.reset(TIFFClientOpenExt("TIFF", "w", &state.sink, ReadProc, WriteProc, SeekProc,
                                     CloseProc, SizeProc, MapProc, UnmapProc, state.options.get()));
  if (!state.tiff) state.Fail("cannot start a float TIFF");
  TIFF* const tiff = state.tiff.get();
  static const std::array<TIFFFieldInfo, 1> kGdalFields = {{
      {kGdalMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
  }};
  // Only merged when the tag is not known to libtiff already.
  TIFFMergeFieldInfo(tiff, kGdalFields.data(), kGdalFields.size());
  const auto bands = static_cast<std::uint16_t>(band_descriptions.size());
  state.height = static_cast<std::uint32_t>(height);
  state.rows_per_strip = std::min(static_cast<std::uint32_t>(rows_per_strip), state.height);
  state.strips = (state.height + state.rows_per_strip - 1) / state.rows_per_strip;
  state.row_samples = static_cast<std::size_t>(width) * bands;
  state.strip_samples = state.row_samples * state.rows_per_strip;
  // Every band but the first is an extra sample of no particular meaning.
  const std::vector<std::uint16_t> extra(bands - 1U, EXTRASAMPLE_UNSPECIFIED);
  const std::string metadata = GdalBandDescriptions(band_descriptions);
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
                   TIFFSetField(tiff, kGdalMetadataTag, metadata.c_str()) == 1;
  if (!set) state.Fail("cannot describe a float TIFF");
}

TiffFloatBandsWriter::~TiffFloatBandsWriter() {
  // An abandoned file: libtiff's flush on closing writes nothing more.
  if (state_) state_->sink.file = nullptr;
}

void TiffFloatBandsWriter::WriteStrip(std::span<const float> samples) {
  State& state = *state_;
  if (state.next_strip >= state.strips) {
    throw std::invalid_argument("a float TIFF has " + std::to_string(state.strips) +
                                " strips; no more can be written");
  }
  const std::uint32_t first_row = state.next_strip * state.rows_per_strip;
  const std::size_t rows = std::min(state.rows_per_strip, state.height - first_row);
  if (samples.size() != rows * state.row_samples) {
    throw std::invalid_argument("strip " + std::to_string(state.next_strip) +
                                " of a float TIFF needs " +
                                std::to_string(rows * state.row_samples) + " samples, not " +
                                std::to_string(samples.size()));
  }
  // libtiff takes the buffer as writable but leaves uncompressed data alone.
  const tmsize_t written =
      TIFFWriteEncodedStrip(state.tiff.get(), state.next_strip, const_cast<float*>(samples.data()),
                            static_cast<tmsize_t>(samples.size_bytes()));
  if (written < 0) state.Fail("cannot write a float TIFF's strip");
  ++state.next_strip;
}

void TiffFloatBandsWriter::Finish() {
  State& state = *state_;
  if (state.next_strip != state.strips) {
    throw std::logic_error("a float TIFF finished after " + std::to_string(state.next_strip) +
                           " of its " + std::to_string(state.strips) + " strips");
  }
  if (TIFFWriteDirectory(state.tiff.get()) != 1) state.Fail("cannot finish a float TIFF");
  state.sink.failure.RethrowIfAny();
  // Closing writes nothing more once the directory is written.
  state.tiff.reset();
  state.sink.failure.RethrowIfAny();
}

}  // namespace swathmend
