#include "swathmend/conversion.h"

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

// Everything after decoding: correct, drop a 24-bit image's palette, save.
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

std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                    const ConversionOptions& options) {
  std::filesystem::path output = CorrectedFileName(input);
  if (options.output_dir) return *options.output_dir / output.filename();
  return output;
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

ConversionResult ConvertBmpFile(const std::filesystem::path& input, ConversionObserver& observer,
                                const ConversionOptions& options) {
  Bitmap bitmap;
  {
    // The file's bytes are no longer needed once decoded; releasing them
    // here keeps only the decoded and the corrected image in memory at once.
    const ByteBuffer file = ReadFile(input);
    bitmap = DecodeBmp(file, kConversionDecoding);
  }
  return CorrectAndSave(std::move(bitmap), OutputPathFor(input, options), observer, options);
}

ConversionResult ConvertBmpData(std::span<const std::byte> file,
                                const std::filesystem::path& output, ConversionObserver& observer,
                                const ConversionOptions& options) {
  return CorrectAndSave(DecodeBmp(file, kConversionDecoding), output, observer, options);
}

}  // namespace swathmend
