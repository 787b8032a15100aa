// The metadata an image carries: one codec's extras held opaquely.
#include "swathmend/image_metadata.h"

#include <gtest/gtest.h>

#include "swathmend/bitmap.h"

namespace swathmend {
namespace {

struct OneCodec {
  int value = 0;
  friend bool operator==(const OneCodec&, const OneCodec&) = default;
};
struct OtherCodec {
  int value = 0;
  friend bool operator==(const OtherCodec&, const OtherCodec&) = default;
};

TEST(CodecExtras, HoldOneCodecsValueAndCompareByTypeAndValue) {
  const CodecExtras one = CodecExtras::Of(OneCodec{7});
  ASSERT_NE(one.Get<OneCodec>(), nullptr);
  EXPECT_EQ(one.Get<OneCodec>()->value, 7);
  EXPECT_EQ(one.Get<OtherCodec>(), nullptr);
  EXPECT_EQ(one.GetOrDefault<OtherCodec>(), OtherCodec{});

  EXPECT_EQ(one, CodecExtras::Of(OneCodec{7}));
  EXPECT_NE(one, CodecExtras::Of(OneCodec{8}));
  EXPECT_NE(one, CodecExtras::Of(OtherCodec{7}));
  EXPECT_NE(one, CodecExtras{});
  // A codec that found nothing of its own leaves no extras.
  EXPECT_TRUE(CodecExtras::Of(OneCodec{}).empty());
}

TEST(CodecExtras, TravelWithTheImageAndCountInItsEquality) {
  Bitmap original(PixelFormat::k8Bit, 5, 3);
  original.metadata().extras = CodecExtras::Of(OneCodec{3});
  original.metadata().ground_control.points = {{1.5, 2.5, 10.0, 50.0, 0.0}};
  const Bitmap copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.metadata().extras.GetOrDefault<OneCodec>().value, 3);

  Bitmap other = original;
  other.metadata().extras = CodecExtras::Of(OneCodec{4});
  EXPECT_NE(other, original);
  EXPECT_EQ(original.metadata().extras.GetOrDefault<OneCodec>().value, 3);
  other = original;
  other.metadata().ground_control.points[0].column = 2.5;
  EXPECT_NE(other, original);
  other = original;
  other.SetSignificantBits(SignificantBits{5, 0, 0, 0, 0});
  EXPECT_NE(other, original);
}

}  // namespace
}  // namespace swathmend
