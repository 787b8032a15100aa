#include "swathmend/choice_names.h"

namespace swathmend {

std::optional<OutputFormat> FindOutputFormat(std::string_view name) noexcept {
  return FindChoice(kOutputFormatNames, name);
}

}  // namespace swathmend
