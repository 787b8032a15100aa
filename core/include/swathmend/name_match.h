// How names a user types are matched against the program's own: letters in
// any case, with '-', '_' and spaces ignored, so that "NOAA-19", "Metop_B",
// "PNG" and "Nearest" find noaa19, metop-b, png and nearest.
#pragma once

#include <string_view>

namespace swathmend {

namespace detail {
constexpr bool IsIgnoredInNames(char c) noexcept { return c == '-' || c == '_' || c == ' '; }
constexpr char LowerAscii(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace detail

// Whether `typed` names `name` as described above. A name of separators
// alone matches nothing, so that "-" never finds a choice.
[[nodiscard]] constexpr bool NamesMatch(std::string_view typed, std::string_view name) noexcept {
  std::size_t i = 0;
  std::size_t j = 0;
  bool any = false;
  for (;;) {
    while (i < typed.size() && detail::IsIgnoredInNames(typed[i])) ++i;
    while (j < name.size() && detail::IsIgnoredInNames(name[j])) ++j;
    if (i == typed.size() || j == name.size()) return any && i == typed.size() && j == name.size();
    if (detail::LowerAscii(typed[i]) != detail::LowerAscii(name[j])) return false;
    any = true;
    ++i;
    ++j;
  }
}

static_assert(NamesMatch("NOAA-19", "noaa19") && NamesMatch("Metop B", "metop-b") &&
              NamesMatch("705KM_500M", "705km-500m") && !NamesMatch("noaa1", "noaa19") &&
              !NamesMatch("-", "") && !NamesMatch("", ""));

}  // namespace swathmend
