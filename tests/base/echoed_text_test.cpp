#include "swathmend/echoed_text.h"

#include <gtest/gtest.h>

#include <string>

namespace swathmend {
namespace {

// Nothing a terminal acts on passes, text that is UTF-8 stays readable,
// and a long value is cut at a character's start with the whole's size.
TEST(EchoedText, EscapesControlsAndCutsLongValues) {
  const struct {
    std::string text;
    std::size_t most;
    std::string echoed;
  } cases[] = {
      {"NOAA 19", 80, "NOAA 19"},
      {"a\nb\tc\rd", 80, "a\\nb\\tc\\rd"},
      {std::string("x\0y", 3), 80, "x\\x00y"},
      {"\x1b[2J\x07\x7f", 80, "\\x1b[2J\\x07\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", 80, "caf\xc3\xa9 \xe2\x82\xac"},
      {"\xc2\x9b"
       "31m",
       80, "\\u009b31m"},                                               // CSI, a C1 control
      {"a\xff\xc3(b\xed\xa0\x80", 80, "a\\xff\\xc3(b\\xed\\xa0\\x80"},  // not UTF-8
      {"abcdef", 3, "abc... (6 bytes)"},
      {"ab\xe2\x82\xac"
       "cd",
       3, "ab\xe2\x82\xac... (7 bytes)"},  // whole character kept
      {"abc", 3, "abc"},
      {"", 80, ""},
  };
  for (const auto& [text, most, echoed] : cases) {
    EXPECT_EQ(EchoedText(text, most), echoed) << text;
  }
  EXPECT_EQ(EchoedText(std::string(5'000'000, 'x')), std::string(80, 'x') + "... (5000000 bytes)");
}

}  // namespace
}  // namespace swathmend
