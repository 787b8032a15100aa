// Numbers written and read as the program shows and takes them.
#include "swathmend/number_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace swathmend {
namespace {

// Pins the text of numbers and choice lists as messages show them, and that ReadNumber takes a
// text whole or not at all.
TEST(NumberText, WritesNumbersAndListsAlike) {
  EXPECT_EQ(ShortestText(848.0), "848");
  // Widened to double, 0.1F is 0.10000000149011612, so the shortest digits must be sought for the
  // float itself.
  EXPECT_EQ(ShortestText(0.1F), "0.1");
  EXPECT_EQ(GeneralText(55.4, 6), "55.4");
  EXPECT_EQ(GeneralText(1234567.0, 6), "1.23457e+06");
  EXPECT_EQ(FixedText(-1.5, 6), "-1.500000");
  EXPECT_EQ(FixedText(61.9638, 2), "61.96");
  EXPECT_EQ(ReadNumber("1e-3"), 1e-3);
  for (const char* text : {"", "1.1km", " 1", "abc"}) EXPECT_EQ(ReadNumber(text), std::nullopt);
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(ChoiceText(three), "a, b or c");
  EXPECT_EQ(ChoiceText(std::span(three).first(1)), "a");
  EXPECT_EQ(ChoiceText({}), "");
}

}  // namespace
}  // namespace swathmend
