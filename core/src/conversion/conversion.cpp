#include "swathmend/conversion.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "swathmend/bmp_codec.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/number_text.h"
#include "swathmend/png_codec.h"
#include "swathmend/significant_bits.h"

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

Bitmap ImageInput::Decode() {
  // The file's bytes are no longer needed once decoded; releasing them here
  // keeps only the decoded and the corrected image in memory at once.
  const ByteBuffer file = reader_.ReadAll();
  return DecodeImage(file, kConversionDecoding);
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

  observer.Correcting();
  if (!options.geometry) result.swath_mode = SelectSwathMode(bitmap.width());
  result.geometry = ConversionGeometry(options, bitmap.width());
  const std::vector<float> map = BuildPositionMap(result.geometry, bitmap.width());
  // A declared precision holds after the correction too (the grid is read
  // before the rows change).
  const SignificantGrid grid = FindSignificantGrid(bitmap);
  ResampleRows(bitmap, map, observer, options.resample);
  RoundToSignificantBits(bitmap, grid, options.resample.kind);
  result.output_width = bitmap.width();

  observer.Saving();
  // Corrected in its own layout first, so that a change of layout rounds
  // once, at the end.
  bitmap = ConvertForFormat(std::move(bitmap), result.output_format);
  if (result.output_format == ImageFormat::kBmp && bitmap.pixel_format() == PixelFormat::k24Bit) {
    bitmap.ClearPalette();
  }
  SaveImage(bitmap, result.output_format, output);
  if (options.write_map) {
    result.map_file = MapFileName(output);
    const std::string text = PositionMapText(result.geometry, map, result.input_width,
                                             options.resample.flip, options.map_label);
    WriteFileAtomically(*result.map_file, std::as_bytes(std::span(text)));
  }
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
  std::string_view name = label.empty() ? "custom" : label;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (label.empty() && row.geometry == geometry) {
      name = row.name;
      break;
    }
  }
  const double degrees_per_radian = 180.0 / std::numbers::pi;
  std::string text = "# geometry " + std::string(name) + ": altitude " +
                     ShortestText(geometry.altitude_km) + " km, maximum scan angle " +
                     GeneralText(geometry.max_scan_angle_rad * degrees_per_radian, 10) +
                     " deg, spacing " + ShortestText(geometry.sample_spacing_km) + " km; " +
                     std::to_string(source_width) + " source columns, " +
                     std::to_string(map.size()) + " output columns" +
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
  Bitmap bitmap = opened.Decode();
  std::filesystem::path output = CorrectedFileName(input, OutputFormatFor(format, options));
  if (options.output_dir) output = *options.output_dir / output.filename();
  return CorrectAndSave(std::move(bitmap), format, output, observer, options);
}

ConversionResult ConvertImageData(std::span<const std::byte> file,
                                  const std::filesystem::path& output, ConversionObserver& observer,
                                  const ConversionOptions& options) {
  const ImageFormat format = SniffFormat(file);
  return CorrectAndSave(DecodeImage(file, kConversionDecoding), format, output, observer, options);
}

}  // namespace swathmend
