// The names a user types for the choices of a conversion, one table each:
// front ends read names, help texts and messages from here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "swathmend/conversion.h"
#include "swathmend/name_match.h"
#include "swathmend/number_text.h"
#include "swathmend/resample.h"

namespace swathmend {

// A value a user chooses by name.
template <typename Value>
struct NamedChoice {
  Value value;
  std::string_view name;
};

// The value `name` names in `table` (NamesMatch: any case, "-", "_" and
// spaces ignored); empty for none.
template <typename Value, std::size_t kRows>
[[nodiscard]] constexpr std::optional<Value> FindChoice(
    const std::array<NamedChoice<Value>, kRows>& table, std::string_view name) noexcept {
  for (const NamedChoice<Value>& row : table) {
    if (NamesMatch(name, row.name)) return row.value;
  }
  return std::nullopt;
}

// The names of `table` as messages list them: "nearest, linear or cubic".
template <typename Value, std::size_t kRows>
[[nodiscard]] std::string ChoiceList(const std::array<NamedChoice<Value>, kRows>& table) {
  std::array<std::string_view, kRows> names{};
  for (std::size_t i = 0; i < kRows; ++i) names[i] = table[i].name;
  return ChoiceText(names);
}

inline constexpr std::array<NamedChoice<ResampleKind>, 3> kResampleKindNames{{
    {ResampleKind::kNearest, "nearest"},
    {ResampleKind::kLinear, "linear"},
    {ResampleKind::kCubic, "cubic"},
}};

// Output formats are named by the codec table: FindOutputFormat and
// OutputFormatChoices (swathmend/conversion.h).

}  // namespace swathmend
