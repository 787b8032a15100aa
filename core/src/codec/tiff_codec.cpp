#include "swathmend/tiff_codec.h"

#include <geotiff.h>
#include <libdeflate.h>
#include <tiffio.h>
#include <xtiffio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/ordered_work.h"
#include "codec/deferred_failure.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

// The faults a TIFF can have, each with its own opening words.
enum class TiffFault : std::uint8_t { kNotTiff, kTruncated, kInvalid, kUnsupported, kTooLarge };

[[noreturn]] void Fail(TiffFault fault, const std::string& message) {
  constexpr ImageErrorKind kKinds[] = {ImageErrorKind::kNotThisFormat, ImageErrorKind::kTruncated,
                                       ImageErrorKind::kInvalid, ImageErrorKind::kUnsupported,
                                       ImageErrorKind::kTooLarge};
  throw ImageError(kKinds[static_cast<std::size_t>(fault)], "TIFF", message);
}

[[noreturn]] void FailInvalid(const std::string& reason) {
  Fail(TiffFault::kInvalid, "invalid TIFF: " + reason);
}

[[noreturn]] void FailUnsupported(const std::string& reason) {
  Fail(TiffFault::kUnsupported, "unsupported TIFF: " + reason);
}

[[noreturn]] void FailTruncated(const std::string& reason) {
  Fail(TiffFault::kTruncated, "truncated: " + reason);
}

// Tags libtiff does not know by itself: GDAL's metadata and no-data value.
constexpr ttag_t kGdalMetadataTag = 42112;
constexpr ttag_t kGdalNoDataTag = 42113;

// Bytes of one strip the encoder aims at.
constexpr std::uint64_t kStripBytes = std::uint64_t{1} << 16;

// The Deflate level of written strips.
constexpr int kDeflateLevel = 6;

// Pages beyond this many are a damaged or hostile file; a multi-channel
// product has a few dozen at most.
constexpr int kMaxPages = 4096;

// A library decoder may allocate this much at once (a strip, a tile, a tag)
// beyond the image itself.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t{1} << 30;

// Registers the GeoTIFF tags (through libgeotiff) and GDAL's two tags with
// libtiff, once for the process: the tag extender is libtiff's only way to
// know a tag before a directory is read.
TIFFExtendProc previous_extender = nullptr;

void ExtendTags(TIFF* tiff) {
  static const std::array<TIFFFieldInfo, 2> kGdalFields = {{
      {kGdalMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
      {kGdalNoDataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("GDALNoDataValue")},
  }};
  TIFFMergeFieldInfo(tiff, kGdalFields.data(), kGdalFields.size());
  if (previous_extender != nullptr) {
    previous_extender(tiff);
  }
}

void RegisterTags() {
  static std::once_flag once;
  std::call_once(once, [] {
    XTIFFInitialize();
    previous_extender = TIFFSetTagExtender(ExtendTags);
  });
}

// libtiff's messages, kept for the exception rather than printed.
struct Messages {
  std::string first_error;
};

int CaptureError(TIFF* /*tiff*/, void* user_data, const char* module, const char* format,
                 va_list arguments) {
  auto* messages = static_cast<Messages*>(user_data);
  if (messages != nullptr && messages->first_error.empty()) {
    std::array<char, 512> text{};
    // libtiff's own format string.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    std::vsnprintf(text.data(), text.size(), format, arguments);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    messages->first_error =
        std::string(module != nullptr ? module : "libtiff") + ": " + text.data();
  }
  return 1;  // handled: nothing reaches stderr
}

int IgnoreWarning(TIFF* /*tiff*/, void* /*user_data*/, const char* /*module*/,
                  const char* /*format*/, va_list /*arguments*/) {
  return 1;
}

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
  void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffDeleter>;

// The file libtiff reads or writes through its client calls: held in
// memory (input or output), or a file on disk read with positioned reads
// (`source`) or written with positioned writes (`sink`), so that neither
// needs the whole file in memory.
struct ClientFile {
  std::span<const std::byte> input;
  std::vector<std::byte>* output = nullptr;
  FileReader* source = nullptr;
  AtomicFileWriter* sink = nullptr;
  std::uint64_t sink_size = 0;
  std::uint64_t position = 0;
  // A FileError met inside a client call, which cannot throw through
  // libtiff: rethrown in place of the error libtiff then reports.
  DeferredFailure failure;

  [[nodiscard]] std::uint64_t size() const {
    if (source != nullptr) {
      return source->size();
    }
    if (sink != nullptr) {
      return sink_size;
    }
    return output != nullptr ? output->size() : input.size();
  }
};

ClientFile& FileOf(thandle_t handle) { return *static_cast<ClientFile*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
  ClientFile& file = FileOf(handle);
  if (count < 0 || file.sink != nullptr) {
    return 0;
  }
  if (file.source != nullptr) {
    try {
      const std::size_t taken = file.source->ReadAt(
          file.position,
          std::span(static_cast<std::byte*>(buffer), static_cast<std::size_t>(count)));
      file.position += taken;
      return static_cast<tmsize_t>(taken);
    } catch (...) {
      file.failure.KeepCurrent();
      return -1;
    }
  }
  // A writer reads too: libtiff links each new page from the one before.
  const std::span<const std::byte> bytes =
      file.output != nullptr ? std::span<const std::byte>(*file.output) : file.input;
  if (file.position >= bytes.size()) {
    return 0;
  }
  const std::uint64_t room = bytes.size() - file.position;
  const auto taken =
      static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(count)));
  std::memcpy(buffer, bytes.data() + file.position, taken);
  file.position += taken;
  return static_cast<tmsize_t>(taken);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
  ClientFile& file = FileOf(handle);
  if (count < 0 || (file.output == nullptr && file.sink == nullptr)) {
    return -1;
  }
  const auto bytes = static_cast<std::size_t>(count);
  const std::uint64_t end = file.position + bytes;
  if (file.sink != nullptr) {
    try {
      file.sink->WriteAt(file.position, std::span(static_cast<const std::byte*>(buffer), bytes));
    } catch (...) {
      file.failure.KeepCurrent();
      return -1;
    }
    file.sink_size = std::max(file.sink_size, end);
    file.position = end;
    return count;
  }
  try {
    if (end > file.output->size()) {
      file.output->resize(static_cast<std::size_t>(end));
    }
  } catch (const std::exception&) {
    return -1;
  }
  std::memcpy(file.output->data() + file.position, buffer, bytes);
  file.position = end;
  return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  ClientFile& file = FileOf(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = file.position;
  } else if (whence == SEEK_END) {
    base = file.size();
  }
  // Reads past the end find nothing; writes past it grow the file.
  file.position = base + offset;
  return file.position;
}

int CloseProc(thandle_t /*handle*/) { return 0; }

toff_t SizeProc(thandle_t handle) { return FileOf(handle).size(); }

int MapProc(thandle_t handle, void** base, toff_t* size) {
  ClientFile& file = FileOf(handle);
  if (file.output != nullptr || file.source != nullptr || file.sink != nullptr) {
    return 0;
  }
  *base = const_cast<std::byte*>(file.input.data());
  *size = file.input.size();
  return 1;
}

void UnmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

// Files are read without libtiff mapping them, even when held in memory:
// libtiff words some faults differently for a mapped file, and the row
// reader, which reads the file where libtiff asks, must refuse a file with
// DecodeTiff's very messages.
constexpr const char* kReadMode = "rm";

// An open TIFF with the state its client calls and messages need.
class Session {
 public:
  Session(std::span<const std::byte> input, std::vector<std::byte>* output) {
    file_.input = input;
    file_.output = output;
    Prepare();
  }
  explicit Session(FileReader& source) {
    file_.source = &source;
    Prepare();
  }
  explicit Session(AtomicFileWriter& sink) {
    file_.sink = &sink;
    Prepare();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Open(const char* mode) {
    tiff_.reset(TIFFClientOpenExt("TIFF", mode, &file_, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options_.get()));
  }

  [[nodiscard]] TIFF* get() const noexcept { return tiff_.get(); }
  [[nodiscard]] std::string Reason() const {
    return messages_.first_error.empty() ? std::string("libtiff refused it")
                                         : messages_.first_error;
  }
  void Close() { tiff_.reset(); }

  // Writes nothing more to the sink: libtiff's own flush when the handle
  // closes then fails quietly rather than complete an abandoned file.
  void DetachSink() noexcept { file_.sink = nullptr; }

  // Rethrows the failure of a file read or write, if a client call met one.
  void RethrowFileFailure() { file_.failure.RethrowIfAny(); }
  // Runs `step`, a failure to read or write the file taking the place of
  // the error libtiff reported for it.
  template <typename Step>
  auto Checked(Step step) {
    return file_.failure.Around(std::move(step));
  }

 private:
  void Prepare() {
    RegisterTags();
    options_.reset(TIFFOpenOptionsAlloc());
    if (!options_) {
      throw std::bad_alloc();
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), CaptureError, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), IgnoreWarning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), kMaxSingleAllocation);
  }

  ClientFile file_;
  Messages messages_;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options_;
  TiffHandle tiff_;  // closed first: it uses the members above
};

std::uint16_t Read16(std::span<const std::byte> file, std::size_t at, bool big_endian) {
  const auto a = std::to_integer<std::uint16_t>(file[at]);
  const auto b = std::to_integer<std::uint16_t>(file[at + 1]);
  return big_endian ? static_cast<std::uint16_t>(a << 8 | b)
                    : static_cast<std::uint16_t>(b << 8 | a);
}

// One page's layout and how its samples are stored.
struct PageLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format;
  std::uint16_t samples = 1;  // per pixel, in the file
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  TiffAlpha alpha = TiffAlpha::kUnassociated;

  [[nodiscard]] bool SameImage(const PageLayout& other) const {
    return width == other.width && height == other.height && format == other.format &&
           photometric == other.photometric;
  }
};

template <typename T>
T Field(TIFF* tiff, ttag_t tag, T fallback) {
  T value = fallback;
  if (TIFFGetFieldDefaulted(tiff, tag, &value) != 1) {
    return fallback;
  }
  return value;
}

std::string PageName(int page) { return "page " + std::to_string(page + 1); }

PageLayout ReadPageLayout(TIFF* tiff, int page) {
  PageLayout layout;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) != 1) {
    FailInvalid(PageName(page) + " has no image width or length");
  }
  if (layout.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      layout.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    Fail(TiffFault::kTooLarge, "too large: TIFF " + PageName(page) + " says " +
                                   std::to_string(layout.width) + " x " +
                                   std::to_string(layout.height) + " pixels");
  }
  const auto bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  const auto sample_format = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  layout.samples = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  layout.planar = Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  layout.compression = Field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
    // Readers take a missing tag as grey, or palette when there is a map.
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    layout.photometric = TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1
                             ? PHOTOMETRIC_PALETTE
                             : PHOTOMETRIC_MINISBLACK;
  }
  if (TIFFIsCODECConfigured(layout.compression) == 0) {
    FailUnsupported("compression " + std::to_string(layout.compression) + " in " + PageName(page));
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (extra_count > 0 && extra != nullptr && extra[0] <= EXTRASAMPLE_UNASSALPHA) {
    layout.alpha = static_cast<TiffAlpha>(extra[0]);
  }

  const std::string where = " in " + PageName(page);
  if (sample_format == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32) {
      FailUnsupported(std::to_string(bits) + "-bit floating-point samples" + where);
    }
  } else if (sample_format != SAMPLEFORMAT_UINT) {
    FailUnsupported(sample_format == SAMPLEFORMAT_INT ? "signed integer samples" + where
                                                      : "complex or untyped samples" + where);
  } else if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    FailUnsupported(std::to_string(bits) + "-bit samples" + where);
  }
  const SampleType type =
      sample_format == SAMPLEFORMAT_IEEEFP ? SampleType::kFloat : SampleType::kUnsigned;
  const auto depth = static_cast<std::uint8_t>(bits);
  SampleKind kind = SampleKind::kGrey;
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (layout.samples > 2) {
        FailUnsupported(std::to_string(layout.samples) + " grey samples per pixel" + where);
      }
      if (type == SampleType::kFloat && layout.photometric == PHOTOMETRIC_MINISWHITE) {
        FailUnsupported("min-is-white floating-point samples" + where);
      }
      kind = layout.samples == 2 ? SampleKind::kGreyAlpha : SampleKind::kGrey;
      break;
    case PHOTOMETRIC_RGB:
      if (layout.samples != 3 && layout.samples != 4) {
        FailUnsupported(std::to_string(layout.samples) + " RGB samples per pixel" + where);
      }
      kind = layout.samples == 4 ? SampleKind::kRgba : SampleKind::kRgb;
      break;
    case PHOTOMETRIC_PALETTE:
      if (layout.samples != 1) {
        FailUnsupported(std::to_string(layout.samples) + " palette samples per pixel" + where);
      }
      kind = SampleKind::kIndex;
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-in-TIFF stores colour as YCbCr; libtiff's JPEG codec gives RGB.
      if (layout.compression != COMPRESSION_JPEG || layout.samples != 3 || bits != 8) {
        FailUnsupported("YCbCr samples other than JPEG-compressed ones" + where);
      }
      kind = SampleKind::kRgb;
      break;
    default:
      FailUnsupported("photometric interpretation " + std::to_string(layout.photometric) + where);
  }
  layout.format = PixelFormat{kind, depth, type};
  if (kind != SampleKind::kGreyAlpha && kind != SampleKind::kRgba) {
    // Extra samples past the ones read say nothing about this layout.
    layout.alpha = TiffAlpha::kUnassociated;
  }
  if (!IsValidFormat(layout.format)) {
    FailUnsupported(DescribeFormat(layout.format, {}) + where);
  }
  if (layout.planar != PLANARCONFIG_CONTIG && layout.planar != PLANARCONFIG_SEPARATE) {
    FailInvalid("planar configuration " + std::to_string(layout.planar) + where);
  }
  return layout;
}

// A page the encoder never wants to correct: an overview or a mask.
bool IsDerivedPage(TIFF* tiff) {
  const auto type = Field<std::uint32_t>(tiff, TIFFTAG_SUBFILETYPE, 0);
  return (type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0;
}

std::optional<std::string> StringField(TIFF* tiff, ttag_t tag) {
  const char* text = nullptr;
  if (TIFFGetField(tiff, tag, &text) != 1 || text == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

std::vector<std::byte> BytesField(TIFF* tiff, ttag_t tag) {
  std::uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tiff, tag, &count, &data) != 1 || data == nullptr) {
    return {};
  }
  const auto* bytes = static_cast<const std::byte*>(data);
  return {bytes, bytes + count};
}

template <typename T>
std::vector<T> ArrayField(TIFF* tiff, ttag_t tag) {
  std::uint16_t count = 0;
  const T* data = nullptr;
  if (TIFFGetField(tiff, tag, &count, &data) != 1 || data == nullptr) {
    return {};
  }
  return {data, data + count};
}

// The GeoTIFF tags of the first page: refused when the image is on a map
// grid, else its tie points are ground control points of the raw swath.
void ReadGeoTags(TIFF* tiff, TiffInfo& info) {
  std::uint16_t count = 0;
  double* values = nullptr;
  const bool has_scale = TIFFGetField(tiff, TIFFTAG_GEOPIXELSCALE, &count, &values) == 1;
  const bool has_matrix = TIFFGetField(tiff, TIFFTAG_GEOTRANSMATRIX, &count, &values) == 1;
  std::vector<double> tie_points;
  if (TIFFGetField(tiff, TIFFTAG_GEOTIEPOINTS, &count, &values) == 1 && values != nullptr) {
    tie_points.assign(values, values + count);
  }
  if (has_matrix || (has_scale && !tie_points.empty())) {
    FailUnsupported("already on a map grid; nothing to correct");
  }
  if (!std::all_of(tie_points.begin(), tie_points.end(),
                   [](double v) { return std::isfinite(v); })) {
    FailInvalid("a GeoTIFF tie point is not a finite number");
  }
  if (tie_points.size() % 6 != 0) {
    FailInvalid("GeoTIFF tie points are not sets of six values");
  }
  for (std::size_t i = 0; i < tie_points.size(); i += 6) {
    // Raster z (i + 2) is always 0 for a two-dimensional image.
    info.tie_points.push_back({tie_points[i], tie_points[i + 1], tie_points[i + 3],
                               tie_points[i + 4], tie_points[i + 5]});
  }
  info.geo_key_directory = ArrayField<std::uint16_t>(tiff, TIFFTAG_GEOKEYDIRECTORY);
  info.geo_double_params = ArrayField<double>(tiff, TIFFTAG_GEODOUBLEPARAMS);
  if (!std::all_of(info.geo_double_params.begin(), info.geo_double_params.end(),
                   [](double v) { return std::isfinite(v); })) {
    FailInvalid("a GeoTIFF key's value is not a finite number");
  }
  if (const auto ascii = StringField(tiff, TIFFTAG_GEOASCIIPARAMS)) {
    info.geo_ascii_params = *ascii;
  }
  if (!info.geo_key_directory.empty()) {
    // libgeotiff checks the key directory against its parameters.
    GTIF* keys = GTIFNew(tiff);
    if (keys == nullptr) {
      FailInvalid("the GeoTIFF key directory is damaged");
    }
    GTIFFree(keys);
  }
}

TiffInfo ReadInfo(TIFF* tiff, const PageLayout& layout, bool big_tiff) {
  TiffInfo info;
  info.big_tiff = big_tiff;
  info.alpha = layout.alpha;
  info.polarity = layout.photometric == PHOTOMETRIC_MINISWHITE ? GreyPolarity::kMinIsWhite
                                                               : GreyPolarity::kMinIsBlack;
  info.description = StringField(tiff, TIFFTAG_IMAGEDESCRIPTION);
  info.software = StringField(tiff, TIFFTAG_SOFTWARE);
  info.date_time = StringField(tiff, TIFFTAG_DATETIME);
  info.artist = StringField(tiff, TIFFTAG_ARTIST);
  float x = 0;
  float y = 0;
  // A resolution that is not a number says nothing and is dropped.
  if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
      TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && std::isfinite(x) && std::isfinite(y)) {
    info.resolution =
        TiffResolution{x, y, Field<std::uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)};
  }
  info.icc_profile = BytesField(tiff, TIFFTAG_ICCPROFILE);
  info.xmp = BytesField(tiff, TIFFTAG_XMLPACKET);
  info.gdal_metadata = StringField(tiff, kGdalMetadataTag);
  info.gdal_no_data = StringField(tiff, kGdalNoDataTag);
  ReadGeoTags(tiff, info);
  return info;
}

void ReadPalette(TIFF* tiff, const PageLayout& layout, Bitmap& bitmap, TiffInfo& info) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr) {
    FailInvalid("a palette image without a colour map");
  }
  const std::size_t entries = std::size_t{1} << layout.format.bits;
  std::vector<PaletteEntry> palette(entries);
  info.colour_map.resize(entries * 3);
  for (std::size_t i = 0; i < entries; ++i) {
    palette[i] = {static_cast<std::uint8_t>(blue[i] >> 8), static_cast<std::uint8_t>(green[i] >> 8),
                  static_cast<std::uint8_t>(red[i] >> 8), 0};
    info.colour_map[i] = red[i];
    info.colour_map[entries + i] = green[i];
    info.colour_map[2 * entries + i] = blue[i];
  }
  bitmap.SetPalette(std::move(palette));
}

bool IsBigTiff(std::span<const std::byte> file) {
  return file.size() >= 4 && Read16(file, 2, file[0] == std::byte{'M'}) == 43;
}

// Every strip or tile must lie inside the file; libtiff would otherwise
// read a short one as a decoding error deep inside a codec.
void CheckBlocks(TIFF* tiff, std::uint64_t file_size, int page) {
  const std::uint32_t blocks =
      TIFFIsTiled(tiff) != 0 ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, i, &failed);
    if (failed != 0) {
      FailInvalid("the strip or tile table of " + PageName(page) + " is damaged");
    }
    if (offset > file_size || bytes > file_size - offset) {
      FailTruncated("the TIFF file ends before the image data of " + PageName(page) + " does (" +
                    std::to_string(file_size) + " bytes, data up to byte " +
                    std::to_string(offset + bytes) + ")");
    }
  }
}

struct Page {
  PageLayout layout;
  int directory = 0;
};

std::uint64_t ImageBytes(const PageLayout& layout) {
  return PaddedRowBytes(layout.format, layout.width) * layout.height;
}

// The pages DecodeTiffPages keeps, checked, and the first page's tags.
struct Survey {
  std::vector<Page> pages;
  TiffInfo info;
};

// Bytes at the start of a file SurveyPages looks at: the header of either
// kind.
constexpr std::size_t kTiffHeaderBytes = 16;

// `start` holds the file's first kTiffHeaderBytes bytes (all of a shorter
// file) and `file_size` is its size; the directories are read through
// `session`.
Survey SurveyPages(Session& session, std::span<const std::byte> start, std::uint64_t file_size,
                   std::uint64_t max_image_bytes) {
  if (!HasTiffSignature(start)) {
    if (file_size < 8 && !start.empty() &&
        (start[0] == std::byte{'I'} || start[0] == std::byte{'M'})) {
      FailTruncated("the TIFF file ends inside its header");
    }
    Fail(TiffFault::kNotTiff, "not a TIFF file: wrong signature");
  }
  session.Open(kReadMode);
  TIFF* tiff = session.get();
  if (tiff == nullptr) {
    const std::string reason = session.Reason();
    // libtiff words a directory past the end as a failed read or seek.
    if (reason.find("annot read") != std::string::npos ||
        reason.find("an not read") != std::string::npos ||
        reason.find("Seek error") != std::string::npos) {
      FailTruncated("the TIFF file ends before its first directory does (" + reason + ")");
    }
    FailInvalid(reason);
  }
  Survey survey;
  std::uint64_t total = 0;
  int page = 0;
  do {
    if (page >= kMaxPages) {
      FailUnsupported("more than " + std::to_string(kMaxPages) + " pages");
    }
    if (page > 0 && IsDerivedPage(tiff)) {
      ++page;
      continue;
    }
    const PageLayout layout = ReadPageLayout(tiff, page);
    if (page == 0) {
      survey.info = ReadInfo(tiff, layout, IsBigTiff(start));
    } else if (!layout.SameImage(survey.pages.front().layout)) {
      const PageLayout& first = survey.pages.front().layout;
      FailUnsupported(PageName(page) + " is " + std::to_string(layout.width) + " x " +
                      std::to_string(layout.height) + " " + DescribeFormat(layout.format, {}) +
                      ", not " + std::to_string(first.width) + " x " +
                      std::to_string(first.height) + " " + DescribeFormat(first.format, {}) +
                      " as the first page");
    }
    total += ImageBytes(layout);
    if (total > max_image_bytes) {
      Fail(TiffFault::kTooLarge,
           "too large: TIFF says " + std::to_string(layout.width) + " x " +
               std::to_string(layout.height) + " pixels" +
               (page > 0 ? " on " + std::to_string(survey.pages.size() + 1) + " pages" : "") +
               "; at most " + std::to_string(max_image_bytes) + " bytes are decoded");
    }
    CheckBlocks(tiff, file_size, page);
    survey.pages.push_back({layout, page});
    ++page;
  } while (TIFFReadDirectory(tiff) == 1);
  return survey;
}

std::span<const std::byte> FileStart(std::span<const std::byte> file) {
  return file.first(std::min(file.size(), kTiffHeaderBytes));
}

std::vector<std::byte> ReadFileStart(FileReader& file) {
  std::vector<std::byte> start(kTiffHeaderBytes);
  start.resize(file.ReadAt(0, start));
  return start;
}

TiffLayout LayoutOf(const Survey& survey) {
  const PageLayout& first = survey.pages.front().layout;
  return {static_cast<std::int32_t>(first.width), static_cast<std::int32_t>(first.height),
          first.format, static_cast<std::int32_t>(survey.pages.size())};
}

std::uint64_t PixelBits(PixelFormat format) {
  return static_cast<std::uint64_t>(BitsPerPixel(format));
}

// Copies `count` samples of `bytes_per_sample` from a plane's row into
// every `stride`-th place of an interleaved row.
void Interleave(const std::byte* from, std::byte* to, std::size_t count,
                std::size_t bytes_per_sample, std::size_t stride) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(to + i * stride, from + i * bytes_per_sample, bytes_per_sample);
  }
}

// Bits of a row past its last pixel are zero in a Bitmap.
void ClearTrailingBits(Bitmap& bitmap) {
  const std::uint64_t used_bits =
      PixelBits(bitmap.pixel_format()) * static_cast<std::uint64_t>(bitmap.width());
  const std::size_t full = used_bits / 8;
  const auto rest = static_cast<unsigned>(used_bits % 8);
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    auto row = bitmap.row(y);
    if (rest != 0) {
      row[full] &= std::byte(static_cast<std::uint8_t>(0xFF00U >> rest));
    }
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(full + (rest != 0 ? 1 : 0)), row.end(),
              std::byte{0});
  }
}

void Invert(Bitmap& bitmap) {
  for (std::byte& value : bitmap.pixels()) {
    value = ~value;
  }
  ClearTrailingBits(bitmap);
}

// Strips or tiles of at least this many bytes in all are decoded on
// several cores; below, starting threads costs more than it saves.
constexpr std::uint64_t kParallelDecodeBytes = std::uint64_t{1} << 20;

// Opens the page `directory` of `file` in `session` as the first handle
// did, for a thread decoding some of its blocks.
void OpenPage(Session& session, int directory, const PageLayout& layout) {
  session.Open(kReadMode);
  TIFF* tiff = session.get();
  if (tiff == nullptr || TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) != 1) {
    FailInvalid("cannot go back to " + PageName(directory) + " (" + session.Reason() + ")");
  }
  if (layout.compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
}

// How a page's samples are cut into blocks (strips or tiles), checked
// before any is read.
struct Blocks {
  bool tiled = false;
  bool separate = false;  // one plane a sample
  std::uint16_t planes = 1;
  std::size_t sample_bytes = 1;
  std::size_t pixel_bytes = 1;
  std::uint64_t row_bits = 0;  // of an image row
  std::uint32_t width = 0;     // of a block
  std::uint32_t height = 0;
  std::uint64_t row_bytes = 0;  // of one row of a block as libtiff decodes it
  tmsize_t library_bytes = 0;   // of a block as libtiff decodes it
  std::uint64_t across = 0;     // blocks in a row of blocks
  std::uint64_t down = 0;       // rows of blocks
  [[nodiscard]] std::uint64_t count() const { return across * down * planes; }
};

Blocks BlocksOf(TIFF* tiff, const PageLayout& layout, int page) {
  Blocks blocks;
  blocks.separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
  blocks.planes = blocks.separate ? layout.samples : 1;
  blocks.sample_bytes = std::max<std::size_t>(1, layout.format.bits / 8U);
  blocks.pixel_bytes = blocks.sample_bytes * static_cast<std::size_t>(Channels(layout.format));
  blocks.row_bits = PixelBits(layout.format) * layout.width;
  blocks.tiled = TIFFIsTiled(tiff) != 0;
  blocks.width = layout.width;
  if (blocks.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blocks.width);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blocks.height);
  } else {
    blocks.height =
        std::min(Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, layout.height), layout.height);
  }
  if (blocks.width == 0 || blocks.height == 0) {
    FailInvalid("tiles or strips of no size in " + PageName(page));
  }
  blocks.row_bytes =
      (static_cast<std::uint64_t>(blocks.width) * PixelBits(layout.format) / blocks.planes + 7) / 8;
  const std::uint64_t block_bytes = blocks.row_bytes * blocks.height;
  blocks.library_bytes = blocks.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  if (blocks.library_bytes <= 0 || static_cast<std::uint64_t>(blocks.library_bytes) < block_bytes ||
      block_bytes > static_cast<std::uint64_t>(kMaxSingleAllocation)) {
    FailInvalid("strip or tile sizes of " + PageName(page) + " do not fit the image");
  }
  blocks.across = (layout.width + blocks.width - 1) / blocks.width;
  blocks.down = (layout.height + blocks.height - 1) / blocks.height;
  return blocks;
}

// Decodes block `index` (in order row, plane, column: so that of several
// damaged blocks the first a reader of rows in order meets is the first in
// this order too, and both readers name the same one) of the page current
// in `reader` into `block` (library_bytes long), and its samples into the
// image rows row_at(y) gives. Blocks write disjoint bytes of those rows:
// their own rows of a strip, their own columns (whole bytes) of a tile,
// their own samples of a plane.
template <typename RowAt>
void DecodeBlock(Session& reader, const PageLayout& layout, const Blocks& blocks,
                 std::uint64_t index, std::vector<std::byte>& block, int page, RowAt row_at) {
  TIFF* handle = reader.get();
  const auto plane = static_cast<std::uint16_t>(index / blocks.across % blocks.planes);
  const auto y0 =
      static_cast<std::uint32_t>(index / (blocks.across * blocks.planes) * blocks.height);
  const auto x0 = static_cast<std::uint32_t>(index % blocks.across * blocks.width);
  const tmsize_t got = blocks.tiled
                           ? TIFFReadEncodedTile(handle, TIFFComputeTile(handle, x0, y0, 0, plane),
                                                 block.data(), blocks.library_bytes)
                           : TIFFReadEncodedStrip(handle, TIFFComputeStrip(handle, y0, plane),
                                                  block.data(), blocks.library_bytes);
  if (got < 0) {
    FailInvalid("the image data of " + PageName(page) + " cannot be decoded (" + reader.Reason() +
                ")");
  }
  const std::uint32_t rows = std::min(blocks.height, layout.height - y0);
  const std::uint32_t columns = std::min(blocks.width, layout.width - x0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::byte* from = block.data() + r * blocks.row_bytes;
    std::byte* to = row_at(y0 + r);
    if (blocks.separate) {
      Interleave(from, to + x0 * blocks.pixel_bytes + plane * blocks.sample_bytes, columns,
                 blocks.sample_bytes, blocks.pixel_bytes);
    } else {
      // Below 8 bits a tile starts on a byte (tile widths are multiples
      // of 16); trailing bits are cleared afterwards.
      const std::uint64_t start = static_cast<std::uint64_t>(x0) * PixelBits(layout.format) / 8;
      const std::uint64_t bytes = std::min<std::uint64_t>(
          (static_cast<std::uint64_t>(columns) * PixelBits(layout.format) + 7) / 8,
          (blocks.row_bits + 7) / 8 - start);
      std::memcpy(to + start, from, static_cast<std::size_t>(bytes));
    }
  }
}

// Reads the samples of page `directory` (current in `session`) into
// `bitmap`, block by block (strips or tiles), row by row of blocks. Blocks are
// independent, so a large image's are shared among threads, each reading
// `file` through a libtiff handle of its own.
void ReadPixels(Session& session, std::span<const std::byte> file, const PageLayout& layout,
                Bitmap& bitmap, int page) {
  const Blocks blocks = BlocksOf(session.get(), layout, page);
  const std::uint64_t count = blocks.count();

  // Decodes blocks [first, last).
  const auto read = [&](Session& reader, std::uint64_t first, std::uint64_t last) {
    std::vector<std::byte> block(static_cast<std::size_t>(blocks.library_bytes));
    for (std::uint64_t index = first; index < last; ++index) {
      DecodeBlock(reader, layout, blocks, index, block, page,
                  [&](std::uint32_t y) { return bitmap.row(static_cast<std::int32_t>(y)).data(); });
    }
  };

  const unsigned threads =
      count * blocks.row_bytes * blocks.height >= kParallelDecodeBytes ? WorkerThreads(count) : 1U;
  const auto range = [&](std::size_t part) { return count * part / threads; };
  ProduceInOrder(
      threads, threads, threads,
      [&](std::size_t part) {
        if (part == 0) {
          read(session, range(0), range(1));
        } else {
          Session reader(file, nullptr);
          OpenPage(reader, page, layout);
          read(reader, range(part), range(part + 1));
        }
        return true;
      },
      [](std::size_t, bool) {});
  if (layout.format.bits < 8) {
    ClearTrailingBits(bitmap);
  }
}

// Selects the directory of `page` in `session` for reading its samples.
void SelectPage(Session& session, const Page& page) {
  TIFF* tiff = session.get();
  if (TIFFSetDirectory(tiff, static_cast<tdir_t>(page.directory)) != 1) {
    FailInvalid("cannot go back to " + PageName(page.directory) + " (" + session.Reason() + ")");
  }
  if (page.layout.compression == COMPRESSION_JPEG && page.layout.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
}

// A page's image, `height` rows high (0 for a description), with its
// palette, resolution and tags; the rows are left for ReadPixels.
Bitmap DescribePage(TIFF* tiff, const PageLayout& layout, TiffInfo info, std::int32_t height) {
  Bitmap bitmap(layout.format, static_cast<std::int32_t>(layout.width), height);
  if (layout.format.kind == SampleKind::kIndex) {
    ReadPalette(tiff, layout, bitmap, info);
  }
  if (info.resolution && info.resolution->unit != RESUNIT_NONE) {
    const double per_metre = info.resolution->unit == RESUNIT_CENTIMETER ? 100.0 : 100.0 / 2.54;
    const auto metres = [&](float value) {
      const double scaled = std::round(static_cast<double>(value) * per_metre);
      return scaled >= 0 && scaled <= std::numeric_limits<std::int32_t>::max()
                 ? static_cast<std::int32_t>(scaled)
                 : 0;
    };
    bitmap.SetResolution({metres(info.resolution->x), metres(info.resolution->y)});
  }
  bitmap.SetTiffInfo(std::move(info));
  return bitmap;
}

std::vector<Bitmap> Decode(std::span<const std::byte> file, std::uint64_t max_image_bytes,
                           std::size_t page_limit) {
  Session session(file, nullptr);
  Survey survey = SurveyPages(session, FileStart(file), file.size(), max_image_bytes);
  TIFF* tiff = session.get();
  std::vector<Bitmap> bitmaps;
  for (const Page& page : survey.pages) {
    if (bitmaps.size() == page_limit) {
      break;
    }
    SelectPage(session, page);
    const PageLayout& layout = page.layout;
    Bitmap bitmap =
        DescribePage(tiff, layout, survey.info, static_cast<std::int32_t>(layout.height));
    ReadPixels(session, file, layout, bitmap, page.directory);
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) {
      Invert(bitmap);
    }
    bitmaps.push_back(std::move(bitmap));
  }
  return bitmaps;
}

// Reads the first page's rows a band at a time, through libtiff reading
// the file where it asks. The rows of blocks (strips, or rows of tiles, of
// every plane) that hold a band's rows are decoded together, on several
// threads when they are large, as the whole decoder shares its blocks; the
// rows are copied from them. At most the rows of blocks of one band are
// held, however tall the image.
class TiffRowReader final : public ImageRowReader {
 public:
  TiffRowReader(FileReader& file, const DecodeOptions& options)
      : file_(file), session_(file), stop_(options.stop) {
    const std::vector<std::byte> start = ReadFileStart(file);
    session_.Checked([&] {
      const Survey survey = SurveyPages(session_, start, file.size(), kMaxTiffImageBytes);
      const Page& page = survey.pages.front();
      layout_ = page.layout;
      page_ = page.directory;
      SelectPage(session_, page);
      description_ = DescribePage(session_.get(), layout_, survey.info, 0);
      blocks_ = BlocksOf(session_.get(), layout_, page_);
      return 0;
    });
  }

  [[nodiscard]] const Bitmap& description() const noexcept override { return description_; }
  [[nodiscard]] std::int32_t height() const noexcept override {
    return static_cast<std::int32_t>(layout_.height);
  }

  void ReadRows(Bitmap& band) override {
    if (band.pixel_format() != layout_.format ||
        band.width() != static_cast<std::int32_t>(layout_.width)) {
      throw std::logic_error("TIFF rows read into a band of another layout");
    }
    if (band.height() > height() - next_row_) {
      throw std::logic_error("TIFF rows read past the last row");
    }
    stop_.ThrowIfRequested();
    const auto band_end = static_cast<std::uint32_t>(next_row_ + band.height());
    for (std::int32_t y = 0; y < band.height(); ++y) {
      const auto row = static_cast<std::uint32_t>(next_row_);
      if (row < chunk_y0_ || row - chunk_y0_ >= static_cast<std::uint32_t>(chunk_.height())) {
        LoadBlockRows(row / blocks_.height, (band_end - 1) / blocks_.height + 1);
      }
      const auto from = chunk_.row(static_cast<std::int32_t>(row - chunk_y0_));
      const auto to = band.row(y);
      std::copy(from.begin(), from.end(), to.begin());
      ++next_row_;
    }
    // As the whole decoder leaves its rows: bits past the last pixel
    // cleared, min-is-white turned to min-is-black.
    if (layout_.photometric == PHOTOMETRIC_MINISWHITE) {
      Invert(band);
    } else if (layout_.format.bits < 8) {
      ClearTrailingBits(band);
    }
  }

  void Finish() override {
    if (next_row_ != height()) {
      throw std::logic_error("TIFF rows not all read");
    }
  }

 private:
  // A libtiff handle of a worker thread, on the same page.
  struct Helper {
    explicit Helper(FileReader& file) : session(file) {}
    Session session;
    std::vector<std::byte> block;
  };

  // Decodes the rows of blocks [first, last), every plane, into chunk_.
  void LoadBlockRows(std::uint64_t first, std::uint64_t last) {
    chunk_ = Bitmap();  // the rows of the band before go first
    chunk_y0_ = static_cast<std::uint32_t>(first * blocks_.height);
    const std::uint64_t rows_of_blocks = last - first;
    chunk_ = Bitmap(layout_.format, static_cast<std::int32_t>(layout_.width),
                    static_cast<std::int32_t>(std::min<std::uint64_t>(
                        rows_of_blocks * blocks_.height, layout_.height - chunk_y0_)));
    const std::uint64_t count = rows_of_blocks * blocks_.across * blocks_.planes;
    // Block k of this range as an index of the page's blocks (in order
    // row, plane, column, a range of rows of blocks is a range of indices).
    const auto index_of = [&](std::uint64_t k) {
      return first * blocks_.planes * blocks_.across + k;
    };
    const auto decode = [&](Session& reader, std::vector<std::byte>& block, std::uint64_t begin,
                            std::uint64_t end) {
      reader.Checked([&] {
        block.resize(static_cast<std::size_t>(blocks_.library_bytes));
        for (std::uint64_t k = begin; k < end; ++k) {
          DecodeBlock(reader, layout_, blocks_, index_of(k), block, page_, [&](std::uint32_t y) {
            return chunk_.row(static_cast<std::int32_t>(y - chunk_y0_)).data();
          });
        }
        return 0;
      });
    };
    const unsigned threads = count * blocks_.row_bytes * blocks_.height >= kParallelDecodeBytes
                                 ? WorkerThreads(count)
                                 : 1U;
    while (helpers_.size() + 1 < threads) {
      Helper& helper = *helpers_.emplace_back(std::make_unique<Helper>(file_));
      helper.session.Checked([&] {
        OpenPage(helper.session, page_, layout_);
        return 0;
      });
    }
    const auto range = [&](std::size_t part) { return count * part / threads; };
    ProduceInOrder(
        threads, threads, threads,
        [&](std::size_t part) {
          if (part == 0) {
            decode(session_, block_, range(0), range(1));
          } else {
            Helper& helper = *helpers_[part - 1];
            decode(helper.session, helper.block, range(part), range(part + 1));
          }
          return true;
        },
        [](std::size_t, bool) {});
  }

  FileReader& file_;
  Session session_;
  StopToken stop_;
  PageLayout layout_;
  int page_ = 0;
  Blocks blocks_;
  Bitmap description_;
  std::vector<std::byte> block_;  // one block as libtiff decodes it
  Bitmap chunk_;                  // the rows of the rows of blocks of a band
  std::uint32_t chunk_y0_ = 0;    // the image row chunk_ starts at
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::int32_t next_row_ = 0;
};

// The TIFF layout a bitmap is written in.
struct Target {
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t samples = 1;
  std::uint16_t bits = 8;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t predictor = PREDICTOR_NONE;
  bool alpha = false;
  bool swap_bgr = false;  // BMP's 24-bit rows are blue, green, red
};

Target TargetOf(const Bitmap& bitmap) {
  const PixelFormat format = bitmap.pixel_format();
  Target target;
  target.bits = format.bits;
  target.samples = static_cast<std::uint16_t>(Channels(format));
  switch (format.kind) {
    case SampleKind::kIndex:
      target.photometric = PHOTOMETRIC_PALETTE;
      break;
    case SampleKind::kGrey:
    case SampleKind::kGreyAlpha:
      target.photometric = bitmap.tiff_info().polarity == GreyPolarity::kMinIsWhite &&
                                   format.type == SampleType::kUnsigned
                               ? PHOTOMETRIC_MINISWHITE
                               : PHOTOMETRIC_MINISBLACK;
      target.alpha = format.kind == SampleKind::kGreyAlpha;
      break;
    case SampleKind::kRgb:
    case SampleKind::kRgba:
      target.photometric = PHOTOMETRIC_RGB;
      target.alpha = format.kind == SampleKind::kRgba;
      break;
    case SampleKind::kBgr:
      target.photometric = PHOTOMETRIC_RGB;
      target.swap_bgr = true;
      break;
    case SampleKind::kPacked:
      FailUnsupported("BMP's " + DescribeFormat(format, bitmap.masks()) +
                      " layout is not written as TIFF: convert it to RGB first");
  }
  if (format.type == SampleType::kFloat) {
    target.sample_format = SAMPLEFORMAT_IEEEFP;
    target.predictor = PREDICTOR_FLOATINGPOINT;
  } else if (format.bits >= 8 && format.kind != SampleKind::kIndex) {
    // Differences of neighbouring samples: palette indices have no order.
    target.predictor = PREDICTOR_HORIZONTAL;
  }
  return target;
}

// The 16-bit colour map: the file's own when its high bytes still are the
// palette, else each 8-bit value times 257.
std::vector<std::uint16_t> ColourMap(const Bitmap& bitmap) {
  const std::size_t entries = std::size_t{1} << bitmap.pixel_format().bits;
  const std::vector<PaletteEntry>& palette = bitmap.palette();
  const std::vector<std::uint16_t>& kept = bitmap.tiff_info().colour_map;
  if (kept.size() == entries * 3 && palette.size() == entries) {
    bool same = true;
    for (std::size_t i = 0; i < entries && same; ++i) {
      same = kept[i] >> 8 == palette[i].red && kept[entries + i] >> 8 == palette[i].green &&
             kept[2 * entries + i] >> 8 == palette[i].blue;
    }
    if (same) {
      return kept;
    }
  }
  std::vector<std::uint16_t> map(entries * 3, 0);
  for (std::size_t i = 0; i < std::min(entries, palette.size()); ++i) {
    map[i] = static_cast<std::uint16_t>(palette[i].red * 257);
    map[entries + i] = static_cast<std::uint16_t>(palette[i].green * 257);
    map[2 * entries + i] = static_cast<std::uint16_t>(palette[i].blue * 257);
  }
  return map;
}

void Set(bool ok, const char* what) {
  if (!ok) {
    FailUnsupported(std::string("cannot write the ") + what + " tag");
  }
}

void WriteTags(TIFF* tiff, const Bitmap& bitmap, const Target& target) {
  const TiffInfo& info = bitmap.tiff_info();
  const auto text = [&](ttag_t tag, const std::optional<std::string>& value, const char* what) {
    if (value) {
      Set(TIFFSetField(tiff, tag, value->c_str()) == 1, what);
    }
  };
  text(TIFFTAG_IMAGEDESCRIPTION, info.description, "description");
  text(TIFFTAG_SOFTWARE, info.software, "software");
  text(TIFFTAG_DATETIME, info.date_time, "date");
  text(TIFFTAG_ARTIST, info.artist, "artist");
  text(kGdalMetadataTag, info.gdal_metadata, "GDAL metadata");
  text(kGdalNoDataTag, info.gdal_no_data, "no-data");
  if (info.resolution) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(info.resolution->x));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(info.resolution->y));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, info.resolution->unit);
  } else if (bitmap.resolution().x_pixels_per_meter > 0 &&
             bitmap.resolution().y_pixels_per_meter > 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, bitmap.resolution().x_pixels_per_meter / 100.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, bitmap.resolution().y_pixels_per_meter / 100.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  }
  const std::vector<std::byte>* icc = &info.icc_profile;
  if (icc->empty() && bitmap.png_chunks().icc_profile) {
    icc = &bitmap.png_chunks().icc_profile->data;
  }
  if (!icc->empty()) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->size()), icc->data());
  }
  if (!info.xmp.empty()) {
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(info.xmp.size()),
                 info.xmp.data());
  }
  if (!info.tie_points.empty()) {
    std::vector<double> values;
    for (const TiffTiePoint& point : info.tie_points) {
      values.insert(values.end(), {point.column, point.line, 0.0, point.x, point.y, point.z});
    }
    TIFFSetField(tiff, TIFFTAG_GEOTIEPOINTS, static_cast<std::uint16_t>(values.size()),
                 values.data());
  }
  if (!info.geo_key_directory.empty()) {
    TIFFSetField(tiff, TIFFTAG_GEOKEYDIRECTORY,
                 static_cast<std::uint16_t>(info.geo_key_directory.size()),
                 info.geo_key_directory.data());
    if (!info.geo_double_params.empty()) {
      TIFFSetField(tiff, TIFFTAG_GEODOUBLEPARAMS,
                   static_cast<std::uint16_t>(info.geo_double_params.size()),
                   info.geo_double_params.data());
    }
    if (!info.geo_ascii_params.empty()) {
      TIFFSetField(tiff, TIFFTAG_GEOASCIIPARAMS, info.geo_ascii_params.c_str());
    }
  }
  if (target.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> map = ColourMap(bitmap);
    const std::size_t entries = map.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                 map.data() + 2 * entries);
  }
}

// The rows of one strip as the file stores them: RGB order, white as zero
// where the file says so, then the predictor's differences, row by row, as
// libtiff forms them (native byte order, as the file is written).
void FillStrip(const Bitmap& bitmap, const Target& target, std::uint32_t y0, std::uint32_t rows,
               std::byte* strip) {
  const std::size_t row_bytes = bitmap.row_bytes();
  const std::size_t stride = target.samples;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto row = bitmap.row(static_cast<std::int32_t>(y0 + r)).first(row_bytes);
    std::byte* to = strip + r * row_bytes;
    std::memcpy(to, row.data(), row_bytes);
    if (target.swap_bgr) {
      for (std::size_t i = 0; i + 2 < row_bytes; i += 3) std::swap(to[i], to[i + 2]);
    }
    if (target.photometric == PHOTOMETRIC_MINISWHITE) {
      for (std::size_t i = 0; i < row_bytes; ++i) to[i] = ~to[i];
    }
    if (target.predictor == PREDICTOR_HORIZONTAL && target.bits == 8) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(to);
      for (std::size_t i = row_bytes; i-- > stride;) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - bytes[i - stride]);
      }
    } else if (target.predictor == PREDICTOR_HORIZONTAL && target.bits == 16) {
      const std::size_t count = row_bytes / 2;
      const auto sample = [to](std::size_t i) {
        std::uint16_t value = 0;
        std::memcpy(&value, to + 2 * i, 2);
        return value;
      };
      for (std::size_t i = count; i-- > stride;) {
        const auto value = static_cast<std::uint16_t>(sample(i) - sample(i - stride));
        std::memcpy(to + 2 * i, &value, 2);
      }
    } else if (target.predictor == PREDICTOR_FLOATINGPOINT) {
      // The bytes of every sample spread over planes, most significant
      // first, then differences of neighbouring bytes.
      const std::size_t sample_bytes = target.bits / 8U;
      const std::size_t count = row_bytes / sample_bytes;
      const auto* from = reinterpret_cast<const std::uint8_t*>(row.data());
      auto* bytes = reinterpret_cast<std::uint8_t*>(to);
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t b = 0; b < sample_bytes; ++b) {
          const std::size_t plane =
              std::endian::native == std::endian::little ? sample_bytes - 1 - b : b;
          bytes[plane * count + i] = from[i * sample_bytes + b];
        }
      }
      for (std::size_t i = row_bytes; i-- > stride;) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - bytes[i - stride]);
      }
    }
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept {
    libdeflate_free_compressor(compressor);
  }
};

// One strip, compressed as the Deflate codec of TIFF stores it (a zlib
// stream), ready to be written as it is.
std::vector<std::byte> EncodeStrip(const Bitmap& bitmap, const Target& target, std::uint32_t y0,
                                   std::uint32_t rows) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  thread_local std::vector<std::byte> strip;
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) throw std::bad_alloc();
  }
  const std::size_t bytes = bitmap.row_bytes() * rows;
  strip.resize(bytes);
  FillStrip(bitmap, target, y0, rows, strip.data());
  std::vector<std::byte> packed(libdeflate_zlib_compress_bound(compressor.get(), bytes));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), strip.data(), bytes, packed.data(), packed.size());
  if (size == 0) {
    FailUnsupported("a strip cannot be compressed");
  }
  packed.resize(size);
  return packed;
}

// Sets the tags of a page like `bitmap` (its rows are not looked at),
// `height` rows high; returns the rows of a strip.
std::uint32_t StartPage(Session& session, const Bitmap& bitmap, std::uint32_t height,
                        const Target& target) {
  TIFF* tiff = session.get();
  const auto width = static_cast<std::uint32_t>(bitmap.width());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, target.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, target.samples);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, target.sample_format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, target.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, kDeflateLevel);
  if (target.predictor != PREDICTOR_NONE) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, target.predictor);
  }
  if (target.alpha) {
    std::uint16_t extra = static_cast<std::uint16_t>(bitmap.tiff_info().alpha);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const std::uint64_t row_bytes = bitmap.row_bytes();
  const std::uint64_t rows_per_strip = std::clamp<std::uint64_t>(
      kStripBytes / std::max<std::uint64_t>(row_bytes, 1), 1, std::max(height, 1U));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows_per_strip));
  WriteTags(tiff, bitmap, target);
  return static_cast<std::uint32_t>(rows_per_strip);
}

std::size_t StripCount(std::uint32_t height, std::uint32_t rows_per_strip) {
  return (std::size_t{height} + rows_per_strip - 1) / rows_per_strip;
}

void WriteStrip(Session& session, std::size_t index, const std::vector<std::byte>& strip) {
  // TIFFWriteRawStrip only reads the bytes it is given.
  if (TIFFWriteRawStrip(session.get(), static_cast<std::uint32_t>(index),
                        const_cast<std::byte*>(strip.data()),
                        static_cast<tmsize_t>(strip.size())) < 0) {
    session.RethrowFileFailure();
    FailUnsupported("the image cannot be written (" + session.Reason() + ")");
  }
}

void EndPage(Session& session) {
  if (TIFFWriteDirectory(session.get()) != 1) {
    session.RethrowFileFailure();
    FailUnsupported("the TIFF directory cannot be written (" + session.Reason() + ")");
  }
}

void WritePage(Session& session, const Bitmap& bitmap, const Target& target) {
  const auto height = static_cast<std::uint32_t>(bitmap.height());
  const std::uint32_t rows_per_strip = StartPage(session, bitmap, height, target);

  // Strips are independent: each is filled, predicted and compressed on a
  // core of its own, then stored in order as it is.
  const std::size_t strips = StripCount(height, rows_per_strip);
  const unsigned threads = WorkerThreads(strips);
  ProduceInOrder(
      strips, threads, 4 * std::size_t{threads},
      [&](std::size_t index) {
        const auto y0 = static_cast<std::uint32_t>(index * rows_per_strip);
        const std::uint32_t rows = std::min(rows_per_strip, height - y0);
        return EncodeStrip(bitmap, target, y0, rows);
      },
      [&](std::size_t index, std::vector<std::byte> strip) { WriteStrip(session, index, strip); });
  EndPage(session);
}

// Whether pages like `first` of `total_bytes` pixel bytes in all are
// written as BigTIFF: beyond about 4 GiB the offsets need it (the
// compressed size is not known before the strips are; the pixel bytes
// bound it, Deflate adding little); below, the input's kind is kept.
bool WritesBigTiff(const Bitmap& first, std::uint64_t total_bytes) {
  return first.tiff_info().big_tiff ||
         total_bytes >= (std::uint64_t{1} << 32) - (std::uint64_t{1} << 28);
}

// Opens `session` for writing pages like `first`, checked as EncodeTiff
// checks them.
void StartFile(Session& session, const Bitmap& first, std::uint64_t total_bytes) {
  session.Open(WritesBigTiff(first, total_bytes) ? "w8" : "w");
  if (session.get() == nullptr) {
    session.RethrowFileFailure();
    FailUnsupported("cannot start a TIFF file (" + session.Reason() + ")");
  }
}

// Writes EncodeTiff's file a band of rows at a time: the rows gathered into
// strips, each strip compressed on a worker thread, and the strips stored
// in order by libtiff through positioned writes (header first, strips
// appended, the directory last with the header pointing to it), as
// EncodeTiff has libtiff store them in memory.
class TiffRowWriter final : public ImageRowWriter {
 public:
  TiffRowWriter(const Bitmap& description, std::int32_t height, AtomicFileWriter& writer)
      : session_(writer),
        target_(TargetOf(description)),
        height_(static_cast<std::uint32_t>(std::max(height, 0))),
        // The whole image's pixel bytes (padded rows), as EncodeTiff counts
        // them.
        pixel_bytes_(PaddedRowBytes(description.pixel_format(), description.width()) * height_) {
    StartFile(session_, description, pixel_bytes_);
    rows_per_strip_ = StartPage(session_, description, height_, target_);
    format_ = description.pixel_format();
    width_ = description.width();
    const std::size_t strips = StripCount(height_, rows_per_strip_);
    const unsigned threads = WorkerThreads(strips);
    queue_.emplace(threads, 4 * std::size_t{threads}, [this](std::vector<std::byte>&& strip) {
      WriteStrip(session_, written_strips_++, strip);
    });
  }

  TiffRowWriter(const TiffRowWriter&) = delete;
  TiffRowWriter& operator=(const TiffRowWriter&) = delete;
  ~TiffRowWriter() override {
    queue_.reset();  // the workers stop before the session goes
    session_.DetachSink();
  }

  void WriteRows(const Bitmap& band) override {
    if (band.pixel_format() != format_ || band.width() != width_) {
      throw std::logic_error("TIFF rows written from a band of another layout");
    }
    if (static_cast<std::uint64_t>(band.height()) > height_ - given_rows_) {
      throw std::logic_error("TIFF rows written past the last row");
    }
    for (std::int32_t y = 0; y < band.height(); ++y) {
      if (!strip_) {
        const std::uint32_t rows = std::min(rows_per_strip_, height_ - given_rows_);
        strip_ = std::make_shared<Bitmap>(format_, width_, static_cast<std::int32_t>(rows));
        strip_row_ = 0;
      }
      const auto from = band.row(y);
      const auto to = strip_->row(strip_row_);
      std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(to.size()), to.begin());
      ++strip_row_;
      ++given_rows_;
      if (strip_row_ == strip_->height()) {
        queue_->Submit([strip = std::move(strip_), target = target_] {
          return EncodeStrip(*strip, target, 0, static_cast<std::uint32_t>(strip->height()));
        });
        strip_.reset();
      }
    }
  }

  void Finish() override {
    if (given_rows_ != height_) {
      throw std::logic_error("TIFF rows not all written");
    }
    queue_->Finish();
    EndPage(session_);
    session_.Close();
    session_.RethrowFileFailure();
  }

 private:
  Session session_;
  Target target_;
  std::uint32_t height_ = 0;
  std::uint64_t pixel_bytes_ = 0;
  std::uint32_t rows_per_strip_ = 1;
  PixelFormat format_;
  std::int32_t width_ = 0;
  std::uint32_t given_rows_ = 0;
  std::size_t written_strips_ = 0;
  // The strip being gathered, shared with the task that compresses it.
  std::shared_ptr<Bitmap> strip_;
  std::int32_t strip_row_ = 0;
  // Stopped before the session closes: its consumer writes through it.
  std::optional<InOrderWorkQueue<std::vector<std::byte>>> queue_;
};

// GTRasterTypeGeoKey from the raw key directory: 1 pixel-is-area (the
// default), 2 pixel-is-point.
std::uint16_t RasterType(const std::vector<std::uint16_t>& directory) {
  constexpr std::uint16_t kRasterTypeKey = 1025;
  for (std::size_t i = 4; i + 3 < directory.size(); i += 4) {
    if (directory[i] == kRasterTypeKey && directory[i + 1] == 0) {
      return directory[i + 3];
    }
  }
  return 1;
}

// The output position whose map value is `column`, for a map that rises or
// falls; straight lines past either end.
double InverseMap(std::span<const float> map, double column) {
  if (map.size() < 2) {
    return 0;
  }
  const bool rising = map.back() >= map.front();
  const auto before = [&](float value, double target) {
    return rising ? value < target : value > target;
  };
  const auto found = std::lower_bound(map.begin(), map.end(), column, before);
  std::size_t j = static_cast<std::size_t>(found - map.begin());
  j = std::clamp<std::size_t>(j, 1, map.size() - 1);
  const double a = map[j - 1];
  const double b = map[j];
  const double t = b == a ? 0.0 : (column - a) / (b - a);
  return static_cast<double>(j - 1) + t;
}

}  // namespace

bool HasTiffSignature(std::span<const std::byte> file) noexcept {
  if (file.size() < 8) {
    return false;
  }
  const bool little = file[0] == std::byte{'I'} && file[1] == std::byte{'I'};
  const bool big = file[0] == std::byte{'M'} && file[1] == std::byte{'M'};
  if (!little && !big) {
    return false;
  }
  const std::uint16_t version = Read16(file, 2, big);
  return version == 42 || version == 43;
}

TiffLayout ReadTiffLayout(std::span<const std::byte> file, std::uint64_t max_image_bytes) {
  Session session(file, nullptr);
  return LayoutOf(SurveyPages(session, FileStart(file), file.size(), max_image_bytes));
}

TiffLayout ReadTiffLayout(FileReader& file, std::uint64_t max_image_bytes) {
  Session session(file);
  const std::vector<std::byte> start = ReadFileStart(file);
  return LayoutOf(
      session.Checked([&] { return SurveyPages(session, start, file.size(), max_image_bytes); }));
}

std::vector<Bitmap> DecodeTiffPages(std::span<const std::byte> file,
                                    std::uint64_t max_image_bytes) {
  return Decode(file, max_image_bytes, std::numeric_limits<std::size_t>::max());
}

Bitmap DecodeTiff(std::span<const std::byte> file, std::uint64_t max_image_bytes) {
  return std::move(Decode(file, max_image_bytes, 1).front());
}

bool TiffRowsInOrder(FileReader& file, const ImageLayout& layout) {
  if (layout.pages != 1) {
    return false;  // every page is corrected: the whole decoder reads them all
  }
  // Strips and tiles alike are read a row of blocks at a time; a file
  // libtiff cannot open is left for the whole decoder to judge.
  Session session(file);
  const std::vector<std::byte> start = ReadFileStart(file);
  if (!HasTiffSignature(start)) {
    return false;
  }
  session.Open(kReadMode);
  session.RethrowFileFailure();
  return session.get() != nullptr;
}

std::unique_ptr<ImageRowReader> ReadTiffRows(FileReader& file, const ImageLayout& /*layout*/,
                                             const DecodeOptions& options) {
  return std::make_unique<TiffRowReader>(file, options);
}

std::uint64_t TiffRowWriterBytes(std::uint64_t row_bytes) noexcept {
  // A strip holds kStripBytes of rows, or one row where a row is longer.
  const std::uint64_t strip = std::max(kStripBytes, row_bytes);
  const std::uint64_t threads = WorkerThreads(std::numeric_limits<std::size_t>::max());
  return strip + 4 * threads * 3 * strip;
}

std::unique_ptr<ImageRowWriter> WriteTiffRows(const Bitmap& description, std::int32_t height,
                                              AtomicFileWriter& writer) {
  return std::make_unique<TiffRowWriter>(description, height, writer);
}

void MoveTiePoints(TiffInfo& info, std::span<const float> map, std::int32_t height,
                   TiePointTurn turn) {
  const double centre = RasterType(info.geo_key_directory) == 2 ? 0.0 : 0.5;
  const auto width = static_cast<double>(map.size());
  for (TiffTiePoint& point : info.tie_points) {
    const double column = InverseMap(map, point.column - centre) + centre;
    if (turn == TiePointTurn::kHalfway) {
      // Pixel edges mirror about the width; centres at +0.5 mirror alike.
      point.column = width - column - 2 * (0.5 - centre);
      point.line = static_cast<double>(height) - point.line - 2 * (0.5 - centre);
    } else {
      point.column = column;
    }
  }
}

std::vector<std::byte> EncodeTiff(std::span<const Bitmap> pages) {
  if (pages.empty()) {
    FailUnsupported("no page to write");
  }
  const Bitmap& first = pages.front();
  const Target target = TargetOf(first);
  std::uint64_t total = 0;
  for (const Bitmap& page : pages) {
    if (page.width() != first.width() || page.height() != first.height() ||
        page.pixel_format() != first.pixel_format()) {
      FailUnsupported("pages of different sizes or layouts");
    }
    total += page.pixels().size();
  }
  std::vector<std::byte> output;
  Session session({}, &output);
  StartFile(session, first, total);
  for (const Bitmap& page : pages) {
    WritePage(session, page, target);
  }
  session.Close();
  return output;
}

std::vector<std::byte> EncodeTiff(const Bitmap& bitmap) {
  return EncodeTiff(std::span<const Bitmap>(&bitmap, 1));
}

void SaveTiff(std::span<const Bitmap> pages, const std::filesystem::path& path) {
  // libtiff goes back to patch offsets while it writes, so the file is built
  // in memory (compressed) and written in one piece.
  const std::vector<std::byte> file = EncodeTiff(pages);
  AtomicFileWriter writer(path);
  writer.Write(file);
  writer.Commit();
}

void SaveTiff(const Bitmap& bitmap, const std::filesystem::path& path) {
  SaveTiff(std::span<const Bitmap>(&bitmap, 1), path);
}

}  // namespace swathmend
