#include "swathmend/choice_names.h"

#include <vector>

#include "swathmend/number_text.h"

namespace swathmend {
namespace {

template <typename Value, typename Row, std::size_t kRows>
std::optional<Value> Find(const std::array<Row, kRows>& table, std::string_view name,
                          Value Row::*value) noexcept {
  for (const Row& row : table) {
    if (row.name == name) return row.*value;
  }
  return std::nullopt;
}

template <typename Row, std::size_t kRows>
std::string Choices(const std::array<Row, kRows>& table) {
  std::vector<std::string_view> names;
  for (const Row& row : table) names.push_back(row.name);
  return ChoiceText(names);
}

}  // namespace

std::optional<ResampleKind> FindResampleKind(std::string_view name) noexcept {
  return Find(kResampleKindNames, name, &ResampleKindName::kind);
}

std::string ResampleKindChoices() { return Choices(kResampleKindNames); }

std::optional<OutputFormat> FindOutputFormat(std::string_view name) noexcept {
  return Find(kOutputFormatNames, name, &OutputFormatName::format);
}

std::string OutputFormatChoices() { return Choices(kOutputFormatNames); }

}  // namespace swathmend
