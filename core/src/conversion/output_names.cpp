// The names of outputs and of the files beside them, and the format an
// output is saved in.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/name_match.h"

namespace swathmend {
namespace {

// What every output's name ends in before its extension.
constexpr std::string_view kCorrectedSuffix = "-corrected";

// On Windows a colon ends a drive, so the file name in "C:pass.png" starts after it.
bool IsSeparator(std::filesystem::path::value_type c) {
#ifdef _WIN32
  return c == L'/' || c == L'\\' || c == L':';
#else
  return c == '/';
#endif
}

// The format of a file's content, from its first bytes; the fallback format
// when they cannot be read (the conversion then reports why).
ImageFormat SniffFileFormat(const std::filesystem::path& path) noexcept {
  try {
    FileReader reader(path);
    return SniffFormat(reader.ReadStart(kImageHeadersBytes));
  } catch (...) {
    return kFallbackFormat;
  }
}

}  // namespace

// Works on the path's native characters, so a name that has no exact form in another encoding
// comes through unchanged.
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
  // A dot counts only within the file name. In "dir.v2/pass" the last dot is at 3 and the name
  // starts at 7, so the whole text is the stem and the result begins "dir.v2/pass-corrected".
  const std::size_t stem_end = (dot != String::npos && dot >= name_start) ? dot : name.size();
  String result = name.substr(0, stem_end);
  for (const char c : kCorrectedSuffix) result.push_back(static_cast<String::value_type>(c));
  result.push_back(static_cast<String::value_type>('.'));
  // The codec's first extension is the one outputs get, so the order in its row matters.
  for (const char c : CodecFor(format).extensions.front()) {
    result.push_back(static_cast<String::value_type>(c));
  }
  return std::filesystem::path(std::move(result));
}

// Compares the end of the stem without regard to case: "Pass-CORRECTED.tif" counts. Only the
// name's side is lowered, so kCorrectedSuffix itself must stay in lower case.
bool IsNamedLikeAnOutput(const std::filesystem::path& input) {
  const std::string name = PathText(input.filename());
  const std::size_t dot = name.rfind('.');
  const std::string_view stem =
      std::string_view(name).substr(0, dot == std::string::npos ? name.size() : dot);
  // Keeps the unsigned subtraction below from wrapping around on a short name.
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

// The cast needs each OutputFormat but kSame to have the same value as its ImageFormat;
// FindOutputFormat relies on this in the other direction.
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

// Opens the input only for kSame, to learn its format from its content and not from its extension.
// With a chosen format the input's is not looked at, hence the `{}`. An output folder replaces the
// input's folder, so inputs of the same name from two folders get the same output path.
std::filesystem::path OutputPathFor(const std::filesystem::path& input,
                                    const ConversionOptions& options) {
  const ImageFormat format =
      options.format == OutputFormat::kSame ? SniffFileFormat(input) : OutputFormatFor({}, options);
  std::filesystem::path output = CorrectedFileName(input, format);
  if (options.output_dir) return *options.output_dir / output.filename();
  return output;
}

// Replaces the last extension: "pass-corrected.png" gives "pass-corrected.map.csv". Outputs that
// differ only in extension therefore share a map name. IsSideFileName knows this ending and must
// follow any change to it.
std::filesystem::path MapFileName(const std::filesystem::path& output) {
  std::filesystem::path map = output;
  return map.replace_extension(".map.csv");
}

}  // namespace swathmend
