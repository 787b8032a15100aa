// What a format is and does lives in its codec row: outside the codec
// folder no code picks a format by name. These tests scan the sources of
// the core, the converter and the window for a switch case, a comparison
// or a choice naming an ImageFormat or OutputFormat value, and fail naming
// each one found.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

// A value of either enumeration, kSame (no format) aside.
constexpr std::string_view kFormatValue = R"((?:Image|Output)Format::k(?!Same\b)\w+)";

// The lines of `text` ("3: case ImageFormat::kPng:") that dispatch on a
// format value.
std::vector<std::string> FormatDispatches(const std::string& text) {
  const std::string value(kFormatValue);
  static const std::regex dispatch("case\\s+" + value + "|[!=]=\\s*" + value + "|" + value +
                                   "\\s*[!=]=|\\?\\s*" + value);
  std::vector<std::string> found;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++number;
    if (std::regex_search(line, dispatch)) found.push_back(std::to_string(number) + ": " + line);
    start = end + 1;
  }
  return found;
}

TEST(FormatDispatch, FindsCasesComparisonsAndChoicesOfAFormat) {
  struct Case {
    std::string_view line;
    bool dispatches;
  };
  constexpr std::array<Case, 9> kCases = {{
      {"    case ImageFormat::kPng:", true},
      {"  if (format == ImageFormat::kTiff) {", true},
      {"  if (ImageFormat::kJpeg != layout.format) return;", true},
      {"  return png ? ImageFormat::kPng : format;", true},
      {"  if (options.format == OutputFormat::kBmp) {", true},
      // Not a choice between formats:
      {"  if (options.format == OutputFormat::kSame) {", false},
      {"  ImageFormat format = ImageFormat::kBmp;", false},
      {"  const Codec& codec = CodecFor(format);", false},
      {"  kPng = static_cast<std::uint8_t>(ImageFormat::kPng),", false},
  }};
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatDispatches(std::string(c.line)).size(), c.dispatches ? 1U : 0U) << c.line;
  }
}

TEST(FormatDispatch, NoSourceOutsideTheCodecsPicksAFormatByName) {
  const std::filesystem::path root = SWATHMEND_SOURCE_DIR;
  // The codec folder and the public headers of the codecs and their table
  // are where formats are named.
  const std::filesystem::path codec_folder = root / "core/src/codec";
  const auto is_codec_header = [](const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return path.parent_path().filename() == "swathmend" &&
           (name.ends_with("_codec.h") || name.ends_with("_info.h") || name == "codec_table.h" ||
            name == "image_format.h");
  };
  std::size_t scanned = 0;
  for (const char* folder : {"core/src", "core/include", "cli", "app"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::filesystem::path& path = entry.path();
      const std::string extension = path.extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
      const auto relative = path.lexically_relative(codec_folder);
      if ((!relative.empty() && *relative.begin() != "..") || is_codec_header(path)) continue;
      const ByteBuffer bytes = ReadFile(path);
      const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      ++scanned;
      for (const std::string& line : FormatDispatches(text)) {
        ADD_FAILURE() << path.lexically_relative(root).generic_string() << ":" << line
                      << "\n  (move what the format decides into its row in codec_table.cpp)";
      }
    }
  }
  EXPECT_GT(scanned, 20U) << "the sources were not found under " << root;
}

TEST(FormatTable, EveryRowThatWritesRowsSaysWhatItsWriterHolds) {
  // Without it the streamed conversion's estimate would count nothing for
  // the writer of a new format.
  for (const Codec& codec : Codecs()) {
    if (codec.write_rows != nullptr) {
      EXPECT_NE(codec.row_writer_bytes, nullptr) << codec.display_name;
    }
  }
}

}  // namespace
}  // namespace swathmend
