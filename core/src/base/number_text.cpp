#include "swathmend/number_text.h"

#include <array>
#include <charconv>
#include <system_error>

namespace swathmend {
namespace {

// Large enough for any double in fixed notation with a few decimals.
using TextBuffer = std::array<char, 400>;

std::string Written(const TextBuffer& buffer, const std::to_chars_result& result) {
  return std::string(buffer.data(), result.ec == std::errc() ? result.ptr : buffer.data());
}

}  // namespace

std::optional<double> ReadNumber(std::string_view text) {
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::string ShortestText(double value) {
  TextBuffer buffer{};
  return Written(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

std::string ShortestText(float value) {
  TextBuffer buffer{};
  return Written(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

std::string GeneralText(double value, int digits) {
  TextBuffer buffer{};
  return Written(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::general, digits));
}

std::string FixedText(double value, int decimals) {
  TextBuffer buffer{};
  return Written(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, decimals));
}

std::string ChoiceText(std::span<const std::string_view> choices) {
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) text += i + 1 == choices.size() ? " or " : ", ";
    text += choices[i];
  }
  return text;
}

}  // namespace swathmend
