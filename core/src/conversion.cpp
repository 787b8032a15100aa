#include "swathmend/conversion.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

constexpr std::string_view kCorrectedSuffix = "-corrected.bmp";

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

}  // namespace

std::filesystem::path CorrectedFileName(const std::filesystem::path& input) {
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
  return std::filesystem::path(std::move(result));
}

bool IsExistingFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);  // follows links
}

std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                    const ConversionOptions& options) {
  std::filesystem::path output = CorrectedFileName(input);
  if (options.output_dir) return *options.output_dir / output.filename();
  return output;
}

ConversionNeeds EstimateConversion(const BmpLayout& layout, std::uint64_t file_size,
                                   const ConversionOptions& options) {
  const PixelFormat format = layout.format;
  const std::uint64_t height = static_cast<std::uint64_t>(layout.height);
  ConversionNeeds needs;
  needs.output_width = layout.width;
  if (IsCorrectedFormat(format)) {
    // The map's length depends on the geometry alone, not on the width.
    const SwathGeometry& geometry =
        options.geometry ? *options.geometry : BuiltInGeometry(SelectSwathMode(layout.width));
    needs.output_width = static_cast<std::int32_t>(BuildPositionMap(geometry, 2).size());
  }
  // The rows of a BMP file are laid out as the rows in memory.
  const std::uint64_t output_file = SmallestBmpFileBytes(format, needs.output_width, layout.height);
  if (output_file > kMaxBmpFileBytes) {
    throw BmpError(BmpErrorKind::kTooLarge,
                   TooLargeForBmp(needs.output_width, layout.height, output_file));
  }
  const std::uint64_t decoded = PaddedRowBytes(format, layout.width) * height;
  const std::uint64_t corrected =
      IsCorrectedFormat(format) ? PaddedRowBytes(format, needs.output_width) * height : 0;
  needs.peak_bytes = decoded + std::max(file_size, corrected);
  return needs;
}

BmpInput::BmpInput(const std::filesystem::path& path)
    : reader_(path), layout_(ReadBmpLayout(reader_.ReadStart(kBmpHeadersBytes))) {}

Bitmap BmpInput::Decode() {
  // The file's bytes are no longer needed once decoded; releasing them here
  // keeps only the decoded and the corrected image in memory at once.
  const ByteBuffer file = reader_.ReadAll();
  return DecodeBmp(file, kConversionDecoding);
}

ConversionResult CorrectAndSave(Bitmap bitmap, const std::filesystem::path& output,
                                ConversionObserver& observer, const ConversionOptions& options) {
  ConversionResult result;
  result.output = output;
  result.pixel_format = bitmap.pixel_format();
  result.input_width = bitmap.width();
  result.height = bitmap.height();

  observer.Correcting();
  if (options.geometry) {
    result.corrected = RectifyBitmap(bitmap, *options.geometry, observer);
  } else {
    result.swath_mode = RectifyBitmap(bitmap, observer);
    result.corrected = result.swath_mode.has_value();
  }
  result.output_width = bitmap.width();

  observer.Saving();
  if (bitmap.pixel_format() == PixelFormat::k24Bit) bitmap.ClearPalette();
  SaveBmp(bitmap, output);
  return result;
}

ConversionResult ConvertBmpFile(const std::filesystem::path& input, ConversionObserver& observer,
                                const ConversionOptions& options) {
  Bitmap bitmap = BmpInput(input).Decode();
  return CorrectAndSave(std::move(bitmap), OutputPathFor(input, options), observer, options);
}

ConversionResult ConvertBmpData(std::span<const std::byte> file,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  return CorrectAndSave(DecodeBmp(file, kConversionDecoding), output, observer, options);
}

}  // namespace swathmend
