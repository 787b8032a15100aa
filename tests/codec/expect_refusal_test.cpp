// The refusal helper itself: it passes only on the right type, kind and
// message, and says which of them was wrong.
#include <gtest/gtest-spi.h>

#include <stdexcept>

#include "expect_throw.h"
#include "swathmend/image_error.h"

namespace swathmend {
namespace {

using ::testing::HasSubstr;

void RefuseTruncated() { throw ImageError(ImageErrorKind::kTruncated, "BMP", "truncated: short"); }

TEST(ExpectRefusal, PassesOnTheRightTypeKindAndMessage) {
  const auto error = test::ExpectRefusal<ImageError>(RefuseTruncated, ImageErrorKind::kTruncated,
                                                     "truncated: short");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->format(), "BMP");
  EXPECT_TRUE(test::ExpectRefusal<ImageError>(RefuseTruncated, ImageErrorKind::kTruncated,
                                              HasSubstr("short")));
}

TEST(ExpectRefusal, FailsOnAWrongKindMessageTypeOrNoThrow) {
  EXPECT_NONFATAL_FAILURE(static_cast<void>(test::ExpectRefusal<ImageError>(
                              RefuseTruncated, ImageErrorKind::kInvalid, "truncated: short")),
                          "should be of kind 2");
  EXPECT_NONFATAL_FAILURE(static_cast<void>(test::ExpectRefusal<ImageError>(
                              RefuseTruncated, ImageErrorKind::kTruncated, "other")),
                          "the message of the exception is");
  EXPECT_NONFATAL_FAILURE(
      static_cast<void>(test::ExpectRefusal<ImageError>([] { throw std::runtime_error("x"); },
                                                        ImageErrorKind::kTruncated, "x")),
      "another type");
  EXPECT_NONFATAL_FAILURE(
      static_cast<void>(test::ExpectRefusal<ImageError>([] {}, ImageErrorKind::kTruncated, "x")),
      "threw no exception");
}

}  // namespace
}  // namespace swathmend
