// Numbers and lists as the program's texts write them: in the C locale
// whatever the user's, so that labels, map files and messages read back the
// same everywhere.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace swathmend {

// A decimal number written the whole way through ("55.4", "1e-3", "-5");
// empty for anything else, an empty text included.
[[nodiscard]] std::optional<double> ReadNumber(std::string_view text);

// The fewest digits that read back to exactly `value` ("848", "0.7975").
[[nodiscard]] std::string ShortestText(double value);
[[nodiscard]] std::string ShortestText(float value);

// `value` to `digits` significant digits with trailing zeros dropped, as
// printf's %g ("55.4", "1e+06").
[[nodiscard]] std::string GeneralText(double value, int digits);

// `value` with `decimals` digits after the point ("-1.500000").
[[nodiscard]] std::string FixedText(double value, int decimals);

// "a, b or c"; "a" alone; empty for none.
[[nodiscard]] std::string ChoiceText(std::span<const std::string_view> choices);

}  // namespace swathmend
