#include "swathmend/conversion.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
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
#include "swathmend/number_text.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

// What every output's name ends in before its extension.
constexpr std::string_view kCorrectedSuffix = "-corrected";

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

// True for a palette whose entries are greys in rising order.
bool IsGreyRamp(const std::vector<PaletteEntry>& palette) {
  int last = -1;
  for (const PaletteEntry& entry : palette) {
    if (entry.red != entry.green || entry.green != entry.blue || entry.blue < last) {
      return false;
    }
    last = entry.blue;
  }
  return true;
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

// Says in a PNG output's text which program made it and how: its Software
// and Description entries replace the input's, every other entry stays.
void AddProvenance(Bitmap& bitmap, const SwathGeometry& geometry,
                   const ConversionOptions& options) {
  std::string_view kind = "linear";
  for (const auto& row : kResampleKindNames) {
    if (row.value == options.resample.kind) kind = row.name;
  }
  PngChunks chunks = bitmap.png_chunks();
  std::erase_if(chunks.text, [](const TextEntry& entry) {
    return entry.keyword == "Software" || entry.keyword == "Description";
  });
  TextEntry software;
  software.keyword = "Software";
  software.text = "Swathmend " SWATHMEND_VERSION;
  chunks.text.push_back(std::move(software));
  TextEntry description;
  description.keyword = "Description";
  description.text = "Across-track geometry corrected to equal ground distances; " +
                     GeometryText(geometry, options.map_label) + "; " + std::string(kind) +
                     " resampling" + (options.resample.flip ? "; turned by 180 degrees" : "");
  chunks.text.push_back(std::move(description));
  bitmap.SetPngChunks(std::move(chunks));
}

// Saves the image and, with options.write_map, its map file, committed
// together: both are written in full first, then the map is put in place,
// then the image. A map that fails leaves the old image and map as they
// were; an image that fails after its map was put in place takes that map
// away again, so that no map ever stands beside an image of another
// geometry. The message of either failure says which file was not saved.
void SaveWithMap(const Bitmap& bitmap, ImageFormat format, const std::filesystem::path& output,
                 const std::filesystem::path& map_file, std::string_view map_text) {
  AtomicFileWriter image(output);
  WriteImage(bitmap, format, image);
  try {
    AtomicFileWriter map(map_file);
    map.Write(std::as_bytes(std::span(map_text)));
    map.Commit();
  } catch (const FileError& error) {
    throw std::runtime_error(std::string(error.what()) + "; " + PathText(output) +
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
  if (name == "same") return OutputFormat::kSame;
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
  const std::uint64_t decoded = PaddedRowBytes(format, layout.width) * height;
  const std::uint64_t corrected = PaddedRowBytes(format, needs.output_width) * height;
  const std::uint64_t converted =
      saved == format ? 0 : PaddedRowBytes(saved, needs.output_width) * height;
  // While it decodes, the decoder holds buffers of its own beside the file's
  // bytes and the image; a PNG's ancillary data stays in the bitmap after.
  const bool png = layout.format == ImageFormat::kPng;
  const std::uint64_t decoder = png ? PngDecoderBytes(layout.width, format, file_size) : 0;
  const std::uint64_t ancillary = png ? PngAncillaryAllowance(file_size) : 0;
  needs.peak_bytes = std::max({decoded + file_size + decoder, decoded + corrected + ancillary,
                               corrected + converted + ancillary});
  return needs;
}

ImageInput::ImageInput(const std::filesystem::path& path)
    : reader_(path), layout_(ReadImageLayout(reader_.ReadStart(kImageHeadersBytes))) {}

bool ImageInput::ChangedSinceOpened() {
  if (reader_.CurrentSize() != reader_.size()) return true;
  try {
    return !SameLayout(ReadImageLayout(reader_.ReadStart(kImageHeadersBytes)), layout_);
  } catch (const ImageError&) {
    return true;
  }
}

Bitmap ImageInput::Decode(const StopToken& stop) {
  // The file's bytes are no longer needed once decoded; releasing them here
  // keeps only the decoded and the corrected image in memory at once.
  const ByteBuffer file = reader_.ReadAll();
  stop.ThrowIfRequested();
  // Decoded only as estimated: a file rewritten since its headers were read
  // could need any amount of memory.
  bool changed = file.size() != reader_.size();
  if (!changed) {
    try {
      changed = !SameLayout(
          ReadImageLayout(std::span(file.data(), std::min(file.size(), kImageHeadersBytes))),
          layout_);
    } catch (const ImageError&) {
      changed = true;
    }
  }
  if (changed) {
    throw ImageError(ImageErrorKind::kInvalid, FormatName(layout_.format),
                     "the file changed while it was being converted; convert it again once it "
                     "is written");
  }
  DecodeOptions options = kConversionDecoding;
  options.stop = stop;
  return DecodeImage(file, options);
}

ConversionResult CorrectAndSave(Bitmap bitmap, ImageFormat input_format,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  ConversionResult result;
  result.output = output;
  result.input_format = input_format;
  result.output_format = OutputFormatFor(input_format, options);
  result.pixel_format = bitmap.pixel_format();
  result.layout = DescribeFormat(bitmap.pixel_format(), bitmap.masks());
  result.input_width = bitmap.width();
  result.height = bitmap.height();
  result.colour_palette = bitmap.pixel_format() == PixelFormat::k8Bit &&
                          options.resample.kind != ResampleKind::kNearest &&
                          !IsGreyRamp(bitmap.palette());
  // A layout the output format cannot hold fails here, before the work.
  static_cast<void>(ConvertForFormat(Bitmap(bitmap.pixel_format(), 0, 0), result.output_format));

  options.stop.ThrowIfRequested();
  observer.Correcting();
  if (!options.geometry) result.swath_mode = SelectSwathMode(bitmap.width());
  result.geometry = ConversionGeometry(options, bitmap.width());
  const std::vector<float> map = BuildPositionMap(result.geometry, bitmap.width());
  StoppingProgress progress(observer, options.stop);
  ResampleRows(bitmap, map, progress, options.resample);
  result.output_width = bitmap.width();

  options.stop.ThrowIfRequested();
  observer.Saving();
  // Corrected in its own layout first, so that a change of layout rounds
  // once, at the end.
  bitmap = ConvertForFormat(std::move(bitmap), result.output_format);
  if (result.output_format == ImageFormat::kBmp && bitmap.pixel_format() == PixelFormat::k24Bit) {
    bitmap.ClearPalette();
  }
  if (result.output_format == ImageFormat::kPng) AddProvenance(bitmap, result.geometry, options);
  if (!options.write_map) {
    SaveImage(bitmap, result.output_format, output);
    return result;
  }
  const std::filesystem::path map_file = MapFileName(output);
  const std::string text = PositionMapText(result.geometry, map, result.input_width,
                                           options.resample.flip, options.map_label);
  SaveWithMap(bitmap, result.output_format, output, map_file, text);
  result.map_file = map_file;
  return result;
}

SwathGeometry ConversionGeometry(const ConversionOptions& options, std::int32_t width) {
  SwathGeometry geometry =
      options.geometry ? *options.geometry : BuiltInGeometry(SelectSwathMode(width));
  const GeometryOverrides& overrides = options.overrides;
  if (overrides.altitude_km) geometry.altitude_km = *overrides.altitude_km;
  if (overrides.max_scan_angle_rad) geometry.max_scan_angle_rad = *overrides.max_scan_angle_rad;
  if (overrides.sample_spacing_km) geometry.sample_spacing_km = *overrides.sample_spacing_km;
  if (overrides.native_spacing) geometry.sample_spacing_km = NativeSpacingKm(geometry, width);
  return geometry;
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

ConversionResult ConvertImageFile(const std::filesystem::path& input, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  ImageInput opened(input);
  const ImageFormat format = opened.layout().format;
  Bitmap bitmap = opened.Decode(options.stop);
  std::filesystem::path output = CorrectedFileName(input, OutputFormatFor(format, options));
  if (options.output_dir) output = *options.output_dir / output.filename();
  return CorrectAndSave(std::move(bitmap), format, output, observer, options);
}

ConversionResult ConvertImageData(std::span<const std::byte> file,
                                  const std::filesystem::path& output, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  const ImageFormat format = SniffFormat(file);
  DecodeOptions decoding = kConversionDecoding;
  decoding.stop = options.stop;
  return CorrectAndSave(DecodeImage(file, decoding), format, output, observer, options);
}

}  // namespace swathmend
