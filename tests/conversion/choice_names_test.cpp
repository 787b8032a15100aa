// The names a user types for the program's choices.
#include "swathmend/choice_names.h"

#include <gtest/gtest.h>

#include <optional>

#include "swathmend/conversion.h"
#include "swathmend/resample.h"

namespace swathmend {
namespace {

// The first loop takes its names from the table itself, so a row added later is tested too, and a
// repeated name whose rows differ in value fails.
TEST(ChoiceNames, EveryNameFindsItsValueAndNoOtherNameDoes) {
  for (const NamedChoice<ResampleKind>& row : kResampleKindNames) {
    EXPECT_EQ(FindChoice(kResampleKindNames, row.name), row.value) << row.name;
  }
  EXPECT_EQ(FindOutputFormat("same"), OutputFormat::kSame);
  EXPECT_EQ(FindOutputFormat("bmp"), OutputFormat::kBmp);
  EXPECT_EQ(FindOutputFormat("png"), OutputFormat::kPng);
  // A name outside the table, the empty one included, gives nullopt, so the caller must handle it.
  EXPECT_EQ(FindChoice(kResampleKindNames, "bilinear"), std::nullopt);
  EXPECT_EQ(FindOutputFormat("gif"), std::nullopt);
  EXPECT_EQ(FindOutputFormat(""), std::nullopt);
  EXPECT_EQ(ChoiceList(kResampleKindNames), "nearest, linear or cubic");
  EXPECT_EQ(OutputFormatChoices(), "same, bmp, png, jpeg or tiff");
}

}  // namespace
}  // namespace swathmend
