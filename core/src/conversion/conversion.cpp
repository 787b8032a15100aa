#include "swathmend/conversion.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <numbers>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "swathmend/bmp_codec.h"
#include "swathmend/choice_names.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/name_match.h"
#include "swathmend/number_text.h"
#include "swathmend/png_codec.h"
#include "swathmend/satellite_names.h"
#include "swathmend/significant_bits.h"
#include "swathmend/tiff_codec.h"
#include "swathmend/tiff_info.h"

namespace swathmend {
namespace {

// What every output's name ends in before its extension.
constexpr std::string_view kCorrectedSuffix = "-corrected";

constexpr std::string_view kChangedWhileConverted =
    "the file changed while it was being converted; convert it again once it is written";

// Many writers leave a wrong image size in the header; the conversion takes
// the image from the other fields.
constexpr DecodeOptions kConversionDecoding{.ignore_image_size_field = true};

bool IsSeparator(std::filesystem::path::value_type c) {
#ifdef _WIN32
  return c == L'/' || c == L'\\' || c == L':';
#else
  return c == '/';
#endif
}

// The format of a file's content, from its first bytes; BMP when they
// cannot be read (the conversion then reports why).
ImageFormat SniffFileFormat(const std::filesystem::path& path) noexcept {
  try {
    FileReader reader(path);
    return SniffFormat(reader.ReadStart(kImageHeadersBytes));
  } catch (...) {
    return ImageFormat::kBmp;
  }
}

// The name the map file and the PNG description give a geometry: `label`
// when given, else the first named geometry with these values, else
// "custom".
std::string_view GeometryName(const SwathGeometry& geometry, std::string_view label) {
  if (!label.empty()) return label;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.geometry == geometry) return row.name;
  }
  return "custom";
}

// "geometry hrpt: altitude 848 km, maximum scan angle 55.4 deg, spacing 1.1
// km", as the map file's first line has it.
std::string GeometryText(const SwathGeometry& geometry, std::string_view label) {
  const double degrees_per_radian = 180.0 / std::numbers::pi;
  return "geometry " + std::string(GeometryName(geometry, label)) + ": altitude " +
         ShortestText(geometry.altitude_km) + " km, maximum scan angle " +
         GeneralText(geometry.max_scan_angle_rad * degrees_per_radian, 10) + " deg, spacing " +
         ShortestText(geometry.sample_spacing_km) + " km";
}

// The geometry of `options` for an image `width` pixels wide, with
// `by_name` in place of the choice by width when given, overrides applied.
SwathGeometry GeometryWith(const ConversionOptions& options, std::int32_t width,
                           std::optional<SwathMode> by_name) {
  SwathGeometry geometry =
      options.geometry
          ? *options.geometry
          : GeometryForWidth(NamedGeometryOf(by_name.value_or(SelectSwathMode(width))), width);
  const GeometryOverrides& overrides = options.overrides;
  if (overrides.altitude_km) geometry.altitude_km = *overrides.altitude_km;
  if (overrides.max_scan_angle_rad) geometry.max_scan_angle_rad = *overrides.max_scan_angle_rad;
  if (overrides.swath_km) {
    // Checked by ResolveGeometry for every geometry the width may choose.
    const std::optional<double> angle =
        MaxScanAngleForSwath(*overrides.swath_km, geometry.altitude_km);
    if (!angle) {
      throw std::invalid_argument("the swath is wider than the Earth seen from the orbit");
    }
    geometry.max_scan_angle_rad = *angle;
  }
  if (overrides.sample_spacing_km) geometry.sample_spacing_km = *overrides.sample_spacing_km;
  if (overrides.native_spacing) geometry.sample_spacing_km = NativeSpacingKm(geometry, width);
  return geometry;
}

// "Across-track geometry corrected to equal ground distances; geometry
// hrpt: ...; linear resampling", as outputs describe their correction.
std::string CorrectionText(const SwathGeometry& geometry, ResampleKind used,
                           const ConversionOptions& options, bool flipped) {
  std::string_view kind = "linear";
  for (const auto& row : kResampleKindNames) {
    if (row.value == used) kind = row.name;
  }
  return "Across-track geometry corrected to equal ground distances; " +
         GeometryText(geometry, options.map_label) + "; " + std::string(kind) + " resampling" +
         (flipped ? "; turned by 180 degrees" : "");
}

constexpr std::string_view kSoftware = "Swathmend " SWATHMEND_VERSION;
constexpr std::uint8_t kJpegComment = 0xFE;  // COM marker

// Says in the output's own text field which program made it and how: a
// PNG's Software and Description text entries and a TIFF's software
// replace the input's (a TIFF's description gains a line); a JPEG gets a
// comment marker in place of an earlier correction's. BMP has no text field.
void AddProvenance(Bitmap& bitmap, ImageFormat format, const std::string& description) {
  ImageMetadata& metadata = bitmap.metadata();
  switch (format) {
    case ImageFormat::kPng: {
      std::vector<TextEntry>& entries = metadata.text;
      std::erase_if(entries, [](const TextEntry& entry) {
        return entry.keyword == "Software" || entry.keyword == "Description";
      });
      TextEntry software;
      software.keyword = "Software";
      software.text = kSoftware;
      entries.push_back(std::move(software));
      TextEntry text;
      text.keyword = "Description";
      text.text = description;
      entries.push_back(std::move(text));
      break;
    }
    case ImageFormat::kJpeg: {
      const std::string comment = std::string(kSoftware) + ": " + description;
      JpegInfo info = JpegInfoOf(metadata);
      std::erase_if(info.markers, IsProvenanceComment);
      const auto bytes = std::as_bytes(std::span(comment));
      info.markers.push_back({kJpegComment, std::vector<std::byte>(bytes.begin(), bytes.end())});
      SetJpegInfo(metadata, std::move(info));
      break;
    }
    case ImageFormat::kTiff: {
      metadata.software = std::string(kSoftware);
      metadata.description = metadata.description && !metadata.description->empty()
                                 ? *metadata.description + "\n" + description
                                 : description;
      break;
    }
    default:
      break;
  }
}

// Rows a band of the streamed conversion holds: a multiple of the 100 rows
// the correction reports progress at (so that the reports fall on the same
// rows as an image corrected whole), about 8 MiB of corrected rows, at most
// 1000 rows: smaller bands start the correction's threads too often (a
// 2048 x 6000 BMP took a fifth longer in bands of 2 MiB than whole).
std::int32_t StreamBandRows(std::uint64_t corrected_row_bytes) {
  constexpr std::uint64_t kProgressRows = 100;
  constexpr std::uint64_t kBandBytes = std::uint64_t{8} << 20;
  const std::uint64_t hundreds =
      kBandBytes / std::max<std::uint64_t>(1, corrected_row_bytes * kProgressRows);
  return static_cast<std::int32_t>(kProgressRows * std::clamp<std::uint64_t>(hundreds, 1, 10));
}

// Passes the correction's progress on, and stops it at the next band of
// rows (each progress report) once a stop is asked for.
class StoppingProgress final : public ProgressSink {
 public:
  StoppingProgress(ProgressSink& progress, const StopToken& stop)
      : progress_(progress), stop_(stop) {}
  void SetMaximum(int maximum) override {
    stop_.ThrowIfRequested();
    progress_.SetMaximum(maximum);
  }
  void SetPosition(int position) override {
    stop_.ThrowIfRequested();
    progress_.SetPosition(position);
  }

 private:
  ProgressSink& progress_;
  StopToken stop_;
};

bool SameLayout(const ImageLayout& a, const ImageLayout& b) {
  return a.format == b.format && a.width == b.width && a.height == b.height &&
         a.pixel_format == b.pixel_format;
}

// The layout from the headers at the start of the file, read again with
// four times the bytes while they end past what was read.
ImageLayout ReadLayoutOf(FileReader& reader) {
  std::size_t count = kImageHeadersBytes;
  const Codec& codec = CodecFor(SniffFormat(reader.ReadStart(count)));
  if (codec.layout_source == LayoutSource::kWholeFile) {
    // Its headers may lie anywhere (a TIFF's directories): read where they
    // are, through the file, so that a file waiting for memory holds none.
    if (codec.read_file_layout != nullptr) return codec.read_file_layout(reader);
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

std::filesystem::path CorrectedFileName(const std::filesystem::path& input, ImageFormat format) {
  using String = std::filesystem::path::string_type;
  const String& name = input.native();
  std::size_t name_start = 0;
  for (std::size_t i = name.size(); i > 0; --i) {
    if (IsSeparator(name[i - 1])) {
      name_start = i;
      break;
    }
  }
  const std::size_t dot = name.rfind(static_cast<String::value_type>('.'));
  const std::size_t stem_end = (dot != String::npos && dot >= name_start) ? dot : name.size();
  String result = name.substr(0, stem_end);
  for (const char c : kCorrectedSuffix) result.push_back(static_cast<String::value_type>(c));
  result.push_back(static_cast<String::value_type>('.'));
  for (const char c : CodecFor(format).extensions.front()) {
    result.push_back(static_cast<String::value_type>(c));
  }
  return std::filesystem::path(std::move(result));
}

bool IsOrderedPalette(std::span<const PaletteEntry> palette) noexcept {
  const auto luma = [](const PaletteEntry& entry) {
    return 299 * entry.red + 587 * entry.green + 114 * entry.blue;
  };
  bool rises = false;
  bool falls = false;
  for (std::size_t i = 1; i < palette.size(); ++i) {
    const int step = luma(palette[i]) - luma(palette[i - 1]);
    rises = rises || step > 0;
    falls = falls || step < 0;
  }
  return !(rises && falls);
}

bool IsNamedLikeAnOutput(const std::filesystem::path& input) {
  const std::string name = PathText(input.filename());
  const std::size_t dot = name.rfind('.');
  const std::string_view stem =
      std::string_view(name).substr(0, dot == std::string::npos ? name.size() : dot);
  if (stem.size() < kCorrectedSuffix.size()) return false;
  const std::string_view end = stem.substr(stem.size() - kCorrectedSuffix.size());
  return std::equal(end.begin(), end.end(), kCorrectedSuffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

bool IsExistingFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);  // follows links
}

ImageFormat OutputFormatFor(ImageFormat input, const ConversionOptions& options) {
  return options.format == OutputFormat::kSame ? input : static_cast<ImageFormat>(options.format);
}

std::optional<OutputFormat> FindOutputFormat(std::string_view name) noexcept {
  if (NamesMatch(name, "same")) return OutputFormat::kSame;
  const std::optional<ImageFormat> format = FindCodecByName(name);
  if (!format) return std::nullopt;
  return static_cast<OutputFormat>(*format);
}

std::string OutputFormatChoices() { return "same, " + CodecNamesText(); }

std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                    const ConversionOptions& options) {
  const ImageFormat format =
      options.format == OutputFormat::kSame ? SniffFileFormat(input) : OutputFormatFor({}, options);
  std::filesystem::path output = CorrectedFileName(input, format);
  if (options.output_dir) return *options.output_dir / output.filename();
  return output;
}

namespace {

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
  if (reader_.CurrentSize() != reader_.size()) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(layout_.format),
                     std::string(kChangedWhileConverted));
  }
}

bool ImageInput::ChangedSinceOpened() {
  if (reader_.CurrentSize() != reader_.size()) return true;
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
  bool changed = file.size() != reader_.size();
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

ConversionResult CorrectAndSave(Bitmap bitmap, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  std::vector<Bitmap> pages;
  pages.push_back(std::move(bitmap));
  return CorrectAndSave(std::move(pages), input_format, output, observer, options);
}

namespace {

// What the correction of an image is, decided from its description
// (layout, width, palette, text) and height before any row is corrected.
struct CorrectionPlan {
  ConversionResult result;
  ResampleOptions resample;
  std::vector<float> map;
  std::optional<ScanModel> model;
};

CorrectionPlan PlanCorrection(const Bitmap& description, std::int32_t height,
                              ImageFormat input_format, std::size_t pages,
                              const std::filesystem::path& output,
                              const ConversionOptions& options) {
  CorrectionPlan plan;
  ConversionResult& result = plan.result;
  result.output = output;
  result.input_format = input_format;
  result.output_format = OutputFormatFor(input_format, options);
  result.pixel_format = description.pixel_format();
  result.layout = DescribeFormat(description.pixel_format(), description.masks());
  result.input_width = description.width();
  result.height = height;
  result.colour_palette =
      description.pixel_format() == PixelFormat::k8Bit && !IsOrderedPalette(description.palette());
  ResampleOptions& resample = plan.resample;
  resample = options.resample;
  if (result.colour_palette && options.kind_choice == KindChoice::kDefault &&
      resample.kind != ResampleKind::kNearest) {
    resample.kind = ResampleKind::kNearest;
    result.palette_taken_nearest = true;
  }
  result.resample_kind = resample.kind;
  // A layout the output format cannot hold fails here, before the work.
  static_cast<void>(
      ConvertForFormat(Bitmap(description.pixel_format(), 0, 0), result.output_format));
  if (pages > 1 && CodecFor(result.output_format).write_pages == nullptr) {
    throw ImageError(ImageErrorKind::kUnsupported, FormatName(result.output_format),
                     PagesRefusal(pages, result.output_format));
  }

  options.stop.ThrowIfRequested();
  std::optional<SwathMode> by_name;
  if (!options.geometry) {
    // The text is known only now; the name decided the estimate already.
    by_name = SatelliteModeFor(options, description.width(), description.metadata().text);
    result.by_name = by_name.has_value();
    result.swath_mode = by_name.value_or(SelectSwathMode(description.width()));
  }
  result.geometry = GeometryWith(options, description.width(), by_name);
  plan.map = BuildPositionMap(result.geometry, description.width());
  if (options.georeference) {
    const PassOrbit& orbit = options.georeference->orbit;
    plan.model.emplace(PassScanModel(orbit, result.geometry, description.width()));
    result.pass = SummarisePass(*plan.model, orbit, height);
    if (options.flip_rule == FlipRule::kNorthboundPasses) {
      resample.flip = result.pass->direction == PassDirection::kNorthbound;
    }
  } else if (options.flip_rule == FlipRule::kNorthboundPasses) {
    throw std::invalid_argument("turning northbound passes needs the pass's orbit");
  }
  result.flipped = resample.flip;
  return plan;
}

// The files that say where the pixels lie, beside the image: the points
// are computed first, and their files written on a thread while the image
// is corrected and saved (the processor is idle while the image goes to
// disk); nothing is put in place before all are complete, so a pass the
// orbit cannot reach leaves no image without them.
class LocatedFiles {
 public:
  LocatedFiles(const CorrectionPlan& plan, const std::filesystem::path& output,
               const ConversionOptions& options)
      : plan_(plan) {
    if (!plan.model) return;
    const ImageOrientation orientation =
        plan.resample.flip ? ImageOrientation::kTurnedHalfway : ImageOrientation::kAsScanned;
    const std::int32_t height = plan.result.height;
    points_ = ComputeGroundControlPoints(*plan.model, plan.map, height,
                                         options.georeference->gcp_step, orientation);
    if (plan.result.output_format == ImageFormat::kTiff) {
      // Into the file itself once it is converted; tried here so that a
      // grid the file cannot hold is refused before anything is saved.
      ImageMetadata trial;
      PutControlPoints(points_, trial);
    } else {
      gcp_file_ = SidecarFileName(output);
      sidecar_.emplace(*gcp_file_);
    }
    if (const auto step = options.georeference->geolocation_step) {
      grid_ = GeolocationGridOf(static_cast<std::int32_t>(plan.map.size()), height, *step);
      files_ = GeolocationFileNames(output);
      arrays_.emplace(files_->arrays);
    }
    const auto write = [this, height, orientation] {
      if (sidecar_) WriteGcpSidecar(points_, *sidecar_);
      if (arrays_) {
        WriteGeolocationTiff(*plan_.model, plan_.map, height, *grid_, orientation, *arrays_);
      }
    };
    try {
      written_ = std::async(std::launch::async, write);
    } catch (const std::system_error&) {
      write();  // no thread to be had: here, then
    }
  }
  LocatedFiles(const LocatedFiles&) = delete;
  LocatedFiles& operator=(const LocatedFiles&) = delete;
  ~LocatedFiles() {
    if (written_.valid()) written_.wait();  // before the writers it uses go
  }

  // The orbit's points in place of a TIFF page's own.
  void PutInTiff(Bitmap& page) const {
    if (!plan_.model || plan_.result.output_format != ImageFormat::kTiff) return;
    PutControlPoints(points_, page.metadata());
  }

  // The VRT over the image saved at `output`, like `description` (in the
  // output's layout) and `height` rows high, when arrays are written.
  void AddVrt(const Bitmap& description, std::int32_t height, const std::filesystem::path& output) {
    if (!grid_) return;
    const std::string text = GeolocatedImageVrt(description, height, plan_.result.output_format,
                                                output, *grid_, files_->arrays);
    vrt_.emplace(files_->image);
    vrt_->Write(std::as_bytes(std::span(text)));
  }

  // Waits for the files written on the thread, and their failure, if any.
  void Wait() {
    if (written_.valid()) written_.get();
  }

  // The writers to commit together with the image, right after it.
  [[nodiscard]] std::vector<AtomicFileWriter*> Writers() {
    std::vector<AtomicFileWriter*> writers;
    for (std::optional<AtomicFileWriter>* writer : {&sidecar_, &arrays_, &vrt_}) {
      if (writer->has_value()) writers.push_back(&writer->value());
    }
    return writers;
  }

  [[nodiscard]] const std::optional<std::filesystem::path>& gcp_file() const { return gcp_file_; }
  [[nodiscard]] const std::optional<GeolocationFiles>& files() const { return files_; }

 private:
  const CorrectionPlan& plan_;
  std::vector<GroundControlPoint> points_;
  std::optional<std::filesystem::path> gcp_file_;
  std::optional<AtomicFileWriter> sidecar_;
  std::optional<GeolocationGrid> grid_;
  std::optional<GeolocationFiles> files_;
  std::optional<AtomicFileWriter> arrays_;
  std::optional<AtomicFileWriter> vrt_;
  std::future<void> written_;  // last: waited for before the writers go
};

// The output's own text and, with an orbit, TIFF tie points on a page
// already in the output's layout.
void Describe(Bitmap& page, const CorrectionPlan& plan, const LocatedFiles& located,
              const ConversionOptions& options) {
  const ImageFormat format = plan.result.output_format;
  if (format == ImageFormat::kBmp && page.pixel_format() == PixelFormat::k24Bit) {
    page.ClearPalette();
  }
  AddProvenance(
      page, format,
      CorrectionText(plan.result.geometry, plan.result.resample_kind, options, plan.resample.flip));
  // The orbit's points replace the input's own (moved with the image);
  // GDAL reads each page's from that page.
  located.PutInTiff(page);
}

// Commits the image written into `image` with the files that belong to it:
// the map (options.write_map) first, then the image, then the files of
// where its pixels lie. A map that fails leaves the old image and map as
// they were; an image that fails after its map was put in place takes that
// map away again, so that no map ever stands beside an image of another
// geometry. The message of either failure says which file was not saved.
void CommitImage(AtomicFileWriter& image, CorrectionPlan& plan, LocatedFiles& located,
                 const ConversionOptions& options) {
  ConversionResult& result = plan.result;
  std::vector<AtomicFileWriter*> beside = located.Writers();
  located.Wait();
  if (options.write_map) {
    const std::filesystem::path map_file = MapFileName(result.output);
    const std::string text = PositionMapText(result.geometry, plan.map, result.input_width,
                                             plan.resample.flip, options.map_label);
    try {
      AtomicFileWriter map(map_file);
      map.Write(std::as_bytes(std::span(text)));
      map.Commit();
    } catch (const FileError& error) {
      throw std::runtime_error(std::string(error.what()) + "; " + PathText(result.output) +
                               " was not saved either");
    }
    try {
      image.Commit();
    } catch (const FileError& error) {
      std::error_code ignored;
      std::filesystem::remove(map_file, ignored);
      throw std::runtime_error(std::string(error.what()) + "; its map file " + PathText(map_file) +
                               " was removed");
    }
    result.map_file = map_file;
  } else {
    beside.insert(beside.begin(), &image);
  }
  AtomicFileWriter::CommitTogether(beside);
  result.gcp_file = located.gcp_file();
  result.geolocation_files = located.files();
}

}  // namespace

ConversionResult CorrectAndSave(std::vector<Bitmap> pages, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  if (pages.empty()) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(input_format), "no image to correct");
  }
  CorrectionPlan plan = PlanCorrection(pages.front(), pages.front().height(), input_format,
                                       pages.size(), output, options);
  options.stop.ThrowIfRequested();
  observer.Correcting();
  ConversionResult& result = plan.result;
  // Every page (a channel of one product) with the same map.
  StoppingProgress progress(observer, options.stop);
  for (Bitmap& page : pages) {
    // A declared precision holds after the correction too (the grid is read
    // before the rows change).
    const SignificantGrid grid = FindSignificantGrid(page);
    ResampleRows(page, plan.map, progress, plan.resample);
    RoundToSignificantBits(page, grid, plan.resample.kind);
  }
  result.output_width = pages.front().width();
  LocatedFiles located(plan, output, options);

  options.stop.ThrowIfRequested();
  observer.Saving();
  // Corrected in its own layout first, so that a change of layout rounds
  // once, at the end.
  for (Bitmap& page : pages) {
    page = ConvertForFormat(std::move(page), result.output_format);
    Describe(page, plan, located, options);
  }
  located.AddVrt(pages.front(), pages.front().height(), output);
  // The pages of a product go into one file, committed as one image is.
  AtomicFileWriter image(output);
  WriteImagePages(pages, result.output_format, image, options.encoding);
  CommitImage(image, plan, located, options);
  return result;
}

namespace {

// Reports a band's progress at its place in the whole image.
class BandProgress final : public ProgressSink {
 public:
  BandProgress(ProgressSink& progress, std::int32_t first_row)
      : progress_(progress), first_row_(first_row) {}
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int position) override { progress_.SetPosition(first_row_ + position); }

 private:
  ProgressSink& progress_;
  std::int32_t first_row_;
};

// Thrown when a band shows that the grid of declared precision taken from
// the rows before it does not hold for the whole image.
struct GridChanged {};

// The grid of declared precision of the whole file, its rows read once.
SignificantGrid WholeFileGrid(ImageInput& input, const StopToken& stop) {
  const std::unique_ptr<ImageRowReader> rows = input.ReadRows(stop);
  SignificantGridFinder finder(rows->description());
  const std::int32_t band_rows = StreamBandRows(rows->description().stride());
  for (std::int32_t first = 0; first < rows->height(); first += band_rows) {
    Bitmap band(rows->description().pixel_format(), rows->description().width(),
                std::min(band_rows, rows->height() - first));
    rows->ReadRows(band);
    finder.Look(band);
  }
  rows->Finish();
  return finder.Grid();
}

// The conversion a band of rows at a time: read, corrected and written,
// the next band read while the last is compressed. `known_grid`: the
// whole file's grid of declared precision; without it the grid is taken
// from the rows so far, and GridChanged thrown if a later band breaks it.
ConversionResult StreamAndSave(ImageInput& input, const std::filesystem::path& output,
                               ConversionObserver& observer, const ConversionOptions& options,
                               const std::optional<SignificantGrid>& known_grid) {
  options.stop.ThrowIfRequested();
  const std::unique_ptr<ImageRowReader> rows = input.ReadRows(options.stop);
  const Bitmap& source = rows->description();
  const std::int32_t height = rows->height();
  CorrectionPlan plan = PlanCorrection(source, height, input.layout().format, 1, output, options);
  options.stop.ThrowIfRequested();
  observer.Correcting();
  ConversionResult& result = plan.result;
  result.output_width = static_cast<std::int32_t>(plan.map.size());
  LocatedFiles located(plan, output, options);

  // The output as saved, without its rows: the layout is the input's (only
  // a layout the output stores is streamed), what the output format holds
  // of the rest as the whole image's change of format keeps it.
  Bitmap described = ConvertForFormat(source, result.output_format);
  described.SetSize(result.output_width, 0);
  // A raw swath's ground control points follow their scan positions, as
  // the correction of a whole image moves them.
  MoveControlPoints(described.metadata().ground_control, plan.map, height);
  Describe(described, plan, located, options);
  located.AddVrt(described, height, output);
  AtomicFileWriter image(output);
  const std::unique_ptr<ImageRowWriter> writer =
      CodecFor(result.output_format).write_rows(described, height, image, options.encoding);

  // Bands carry what the correction and the rounding look at: palette,
  // masks and the declared precision.
  Bitmap band_description(source.pixel_format(), source.width(), 0);
  band_description.SetPalette(source.palette());
  band_description.SetMasks(source.masks());
  band_description.SetSignificantBits(source.significant_bits());
  SignificantGridFinder finder(band_description);
  const bool check_grid = !known_grid && finder.MayFindGrid();
  SignificantGrid grid = known_grid.value_or(SignificantGrid{});

  StoppingProgress progress(observer, options.stop);
  progress.SetMaximum(height - 1);
  const std::int32_t band_rows =
      StreamBandRows(PaddedRowBytes(source.pixel_format(), result.output_width));
  for (std::int32_t first = 0; first < height; first += band_rows) {
    options.stop.ThrowIfRequested();
    Bitmap band = band_description;
    band.SetSize(source.width(), std::min(band_rows, height - first));
    rows->ReadRows(band);
    if (check_grid) {
      finder.Look(band);
      SignificantGrid so_far = finder.Grid();
      if (first == 0) {
        grid = std::move(so_far);
      } else if (so_far != grid) {
        throw GridChanged{};
      }
    }
    BandProgress band_progress(progress, first);
    ResampleRows(band, plan.map, band_progress, plan.resample);
    RoundToSignificantBits(band, grid, plan.resample.kind);
    writer->WriteRows(band);
  }
  rows->Finish();
  input.CheckUnchanged();
  options.stop.ThrowIfRequested();
  observer.Saving();
  writer->Finish();
  CommitImage(image, plan, located, options);
  return result;
}

}  // namespace

bool ConversionStreams(const ImageLayout& layout, const ConversionOptions& options) {
  const ImageFormat output = OutputFormatFor(layout.format, options);
  const Codec& codec = CodecFor(output);
  // Rows turned come out last row first, and a change of layout may look
  // at the whole image: both are converted whole.
  return layout.streams && layout.pages == 1 && codec.write_rows != nullptr &&
         codec.stores(layout.pixel_format) && !options.resample.flip &&
         options.flip_rule == FlipRule::kAsGiven;
}

ConversionResult ConvertInput(ImageInput& input, const std::filesystem::path& output,
                              ConversionObserver& observer, const ConversionOptions& options) {
  if (ConversionStreams(input.layout(), options)) {
    try {
      return StreamAndSave(input, output, observer, options, std::nullopt);
    } catch (const GridChanged&) {
      // Rare: the first rows lie on a grid the others leave. The whole
      // file's grid is found first, then the conversion made again.
      const SignificantGrid grid = WholeFileGrid(input, options.stop);
      return StreamAndSave(input, output, observer, options, grid);
    }
  }
  std::vector<Bitmap> pages = input.DecodePages(options.stop);
  return CorrectAndSave(std::move(pages), input.layout().format, output, observer, options);
}

ConversionResult ConvertImageFile(const std::filesystem::path& input, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  ImageInput opened(input);
  const ImageFormat format = opened.layout().format;
  std::filesystem::path output = CorrectedFileName(input, OutputFormatFor(format, options));
  if (options.output_dir) output = *options.output_dir / output.filename();
  ConversionOptions named = options;
  if (named.source_name.empty()) named.source_name = input;
  return ConvertInput(opened, output, observer, named);
}

std::optional<SwathMode> SatelliteModeFor(const ConversionOptions& options, std::int32_t width,
                                          std::span<const TextEntry> text) {
  if (options.geometry) return std::nullopt;
  std::optional<SwathMode> satellite = SatelliteFromPath(options.source_name);
  if (satellite) {
    if (const auto mode = SatelliteGeometryForWidth(*satellite, width)) return mode;
  }
  satellite = SatelliteFromPngText(text);
  if (satellite) return SatelliteGeometryForWidth(*satellite, width);
  return std::nullopt;
}

SwathGeometry ConversionGeometry(const ConversionOptions& options, std::int32_t width) {
  return GeometryWith(options, width, SatelliteModeFor(options, width));
}

std::filesystem::path MapFileName(const std::filesystem::path& output) {
  std::filesystem::path map = output;
  return map.replace_extension(".map.csv");
}

std::string PositionMapText(const SwathGeometry& geometry, std::span<const float> map,
                            std::int32_t source_width, bool flipped, std::string_view label) {
  const double degrees_per_radian = 180.0 / std::numbers::pi;
  std::string text = "# " + GeometryText(geometry, label) + "; " + std::to_string(source_width) +
                     " source columns, " + std::to_string(map.size()) + " output columns" +
                     (flipped ? "; turned by 180 degrees" : "") + "\n" +
                     "column,source_position,scan_angle_deg,ground_distance_km\n";
  // The map's columns lie at (j - n + 1/2) spacings from nadir, n = half
  // their number; the scan angle is the map's angle of that distance.
  const auto radius = static_cast<double>(kEarthRadiusKm);
  const double half = static_cast<double>(map.size() / 2);
  for (std::size_t j = 0; j < map.size(); ++j) {
    // Turned, output column j holds the map's column n - 1 - j.
    const std::size_t m = flipped ? map.size() - 1 - j : j;
    const double distance = (static_cast<double>(m) - half + 0.5) * geometry.sample_spacing_km;
    const double theta = std::abs(distance) / radius;
    const double angle =
        std::atan(std::sin(theta) / ((1 - std::cos(theta)) + geometry.altitude_km / radius));
    text += std::to_string(j) + "," + ShortestText(map[m]) + "," +
            FixedText(std::copysign(angle, distance) * degrees_per_radian, 6) + "," +
            FixedText(distance, 4) + "\n";
  }
  return text;
}

bool IsProvenanceComment(const JpegMarker& marker) noexcept {
  constexpr std::string_view kPrefix = "Swathmend ";
  return marker.code == kJpegComment && marker.data.size() >= kPrefix.size() &&
         std::equal(kPrefix.begin(), kPrefix.end(), marker.data.begin(),
                    [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
}

ConversionResult ConvertImageData(std::span<const std::byte> file,
                                  const std::filesystem::path& output, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  const ImageFormat format = SniffFormat(file);
  DecodeOptions decoding = kConversionDecoding;
  decoding.stop = options.stop;
  return CorrectAndSave(DecodeImagePages(file, decoding), format, output, observer, options);
}

}  // namespace swathmend
