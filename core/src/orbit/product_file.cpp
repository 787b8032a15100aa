#include "swathmend/product_file.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "swathmend/byte_size.h"
#include "swathmend/echoed_text.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace {

using Json = nlohmann::json;

// Unix time of 2000-01-01T00:00:00Z, and of 2200-01-01, the end of the
// times UtcTime reads.
constexpr double kUnixSecondsAt2000 = 946684800.0;
constexpr double kUnixSecondsAt2200 = 7258118400.0;

// Builds the document as nlohmann's own DOM parser does, but stops the
// parser (whose reader recurses once a level) at kMaxProductNesting levels
// of maps and lists, long before the stack would overflow.
class NestingLimitedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit NestingLimitedBuilder(Json& result) : builder_(result) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(string_t& value) { return builder_.string(value); }
  bool binary(binary_t& value) { return builder_.binary(value); }
  bool start_object(std::size_t count) { return Enter() && builder_.start_object(count); }
  bool key(string_t& value) { return builder_.key(value); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool start_array(std::size_t count) { return Enter() && builder_.start_array(count); }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return builder_.parse_error(position, token, error);
  }

  [[nodiscard]] bool too_deep() const { return too_deep_; }

 private:
  bool Enter() {
    if (++depth_ <= kMaxProductNesting) return true;
    too_deep_ = true;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// "[json.exception.parse_error.110] parse error at byte 5: ...": the part
// after the bracket.
std::string_view WithoutExceptionId(std::string_view what) {
  if (const std::size_t bracket = what.find("] "); bracket != std::string_view::npos) {
    what.remove_prefix(bracket + 2);
  }
  return what;
}

// A value as JSON text for a message, without writing out a large one
// whole.
std::string ShortDump(const Json& value) {
  if (value.is_structured()) return value.is_array() ? "a list" : "a map";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The time stamps of a channel's lines as the suite wrote them.
const Json* StampsOf(const Json& product, std::string_view image_name) {
  if (const auto stamps = product.find("timestamps"); stamps != product.end()) {
    return &*stamps;
  }
  const auto images = product.find("images");
  if (images == product.end() || !images->is_array()) return nullptr;
  for (const Json& image : *images) {
    if (!image.is_object()) continue;
    const auto file = image.find("file");
    const auto stamps = image.find("timestamps");
    if (file != image.end() && file->is_string() &&
        file->get_ref<const std::string&>() == image_name && stamps != image.end()) {
      return &*stamps;
    }
  }
  return nullptr;
}

std::optional<ElementSet> ElementSetOf(const Json& product) {
  const auto tle = product.find("tle");
  if (tle == product.end() || tle->is_null()) return std::nullopt;
  const auto text_of = [&tle](const char* key) -> std::string {
    const auto field = tle->find(key);
    if (field == tle->end() || !field->is_string()) return {};
    return field->get<std::string>();
  };
  if (!tle->is_object() || text_of("line1").empty() || text_of("line2").empty()) {
    throw ProductFileError(
        "its element set (\"tle\") is not a map with the set's \"line1\" and \"line2\"");
  }
  try {
    const std::string text =
        text_of("name") + "\n" + text_of("line1") + "\n" + text_of("line2") + "\n";
    return ParseElementSets(text).at(0);
  } catch (const ElementSetError& error) {
    throw ProductFileError(std::string("its element set (\"tle\"): ") + error.what());
  }
}

// Times a line, or nothing for a line the receiver lost.
std::vector<std::optional<double>> LineStamps(const Json& stamps) {
  if (!stamps.is_array()) {
    throw ProductFileError("its line times (\"timestamps\") are not a list of numbers");
  }
  std::vector<std::optional<double>> lines;
  lines.reserve(stamps.size());
  for (const Json& stamp : stamps) {
    if (stamp.is_null()) {
      lines.emplace_back();
      continue;
    }
    if (!stamp.is_number()) {
      throw ProductFileError("the time of line " + std::to_string(lines.size()) +
                             " (\"timestamps\") is not a number");
    }
    const double seconds = stamp.get<double>();
    // -1 (or any time before 1970) marks a line without a time.
    if (!std::isfinite(seconds) || seconds <= 0) {
      lines.emplace_back();
      continue;
    }
    if (seconds >= kUnixSecondsAt2200) {
      throw ProductFileError("the time of line " + std::to_string(lines.size()) + " (" +
                             GeneralText(seconds, 12) +
                             " Unix seconds) is after 2200: not a time this program reads");
    }
    lines.emplace_back(seconds);
  }
  return lines;
}

}  // namespace

ReceivedPass ReadProductFile(std::span<const std::byte> bytes, std::string_view image_name) {
  if (bytes.size() > kMaxProductFileBytes) {
    const auto [size, limit] = DescribeLarger(bytes.size(), kMaxProductFileBytes);
    throw ProductFileError("is " + size + ", more than a product file of a pass holds (at most " +
                           limit + ")");
  }
  Json product;
  NestingLimitedBuilder builder(product);
  bool complete = false;
  try {
    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
    complete = Json::sax_parse(first, first + bytes.size(), &builder, Json::input_format_t::cbor);
  } catch (const Json::exception& error) {
    throw ProductFileError("is not a CBOR product file (" +
                           EchoedText(WithoutExceptionId(error.what()), 200) + ")");
  }
  if (builder.too_deep()) {
    throw ProductFileError("nests maps and lists more than " + std::to_string(kMaxProductNesting) +
                           " deep: not a product file of a pass");
  }
  if (!complete) throw ProductFileError("is not a CBOR product file (it ends inside a value)");
  if (!product.is_object()) {
    throw ProductFileError("is not a product file: CBOR, but not a map of the product's fields");
  }
  if (const auto type = product.find("type"); type != product.end()) {
    if (!type->is_string() || type->get_ref<const std::string&>() != "image") {
      throw ProductFileError(
          "describes a " +
          EchoedText(type->is_string() ? type->get<std::string>() : ShortDump(*type)) +
          " product, not images of scan lines");
    }
  }
  if (const auto has = product.find("has_timestamps");
      has != product.end() && has->is_boolean() && !has->get<bool>()) {
    throw ProductFileError(
        "says its images have no line times (\"has_timestamps\" is false); give --start and "
        "--line-rate instead");
  }
  if (const auto kind = product.find("timestamps_type"); kind != product.end()) {
    if (!kind->is_number_integer() || kind->get<std::int64_t>() != 0) {
      throw ProductFileError(
          "gives its times other than one a scan line (\"timestamps_type\" " +
          EchoedText(ShortDump(*kind)) +
          ", where 0 is one a line): a time for several lines or for each sample of a line is "
          "not read; give --start and --line-rate instead");
    }
  }
  const Json* stamps = StampsOf(product, image_name);
  if (stamps == nullptr && image_name.empty()) {
    throw ProductFileError(
        product.contains("images")
            ? "holds no line times (\"timestamps\") for all its images, only each image's "
              "own, found by the image's name: give one FILE at a time with it"
            : "holds no line times (\"timestamps\")");
  }
  if (stamps == nullptr) {
    throw ProductFileError("holds no line times (\"timestamps\") for all its images or for " +
                           EchoedText(image_name));
  }
  const std::vector<std::optional<double>> lines = LineStamps(*stamps);

  // The lines with a time: increasing, at least two.
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i]) continue;
    if (!known.empty() && !(*lines[i] > *lines[known.back()])) {
      throw ProductFileError("the time of line " + std::to_string(i) +
                             " is not after that of line " + std::to_string(known.back()) +
                             ": the line times are out of order");
    }
    known.push_back(i);
  }
  if (known.size() < 2) {
    throw ProductFileError("has the times of " + std::to_string(known.size()) + " of its " +
                           std::to_string(lines.size()) +
                           " lines; at least two are needed to time the others");
  }
  const std::size_t first = known.front();
  const std::size_t last = known.back();
  const double spacing = (*lines[last] - *lines[first]) / static_cast<double>(last - first);
  std::vector<double> unix_times(lines.size());
  for (std::size_t k = 0; k + 1 < known.size(); ++k) {
    const std::size_t a = known[k];
    const std::size_t b = known[k + 1];
    const double step = (*lines[b] - *lines[a]) / static_cast<double>(b - a);
    for (std::size_t i = a; i < b; ++i)
      unix_times[i] = *lines[a] + step * static_cast<double>(i - a);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i < first) unix_times[i] = *lines[first] - spacing * static_cast<double>(first - i);
    if (i >= last) unix_times[i] = *lines[last] + spacing * static_cast<double>(i - last);
  }
  if (unix_times.front() < 0) {
    throw ProductFileError("its first lines, timed from the later ones, fall before 1970");
  }

  ReceivedPass pass;
  pass.element_set = ElementSetOf(product);
  pass.start = UtcTime::FromSecondsSince2000(unix_times.front() - kUnixSecondsAt2000);
  pass.line_times_s.reserve(unix_times.size());
  for (const double t : unix_times) pass.line_times_s.push_back(t - unix_times.front());
  return pass;
}

}  // namespace swathmend
