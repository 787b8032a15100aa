#include "swathmend/bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace swathmend {
namespace {

bool AllZero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

TEST(PaddedRowBytes, RoundsRowsUpToWholeFourByteWords) {
  struct Case {
    PixelFormat format;
    std::int64_t width;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {PixelFormat::k1Bit, 0, 0},     {PixelFormat::k1Bit, 1, 4},
      {PixelFormat::k1Bit, 32, 4},    {PixelFormat::k1Bit, 33, 8},
      {PixelFormat::k4Bit, 8, 4},     {PixelFormat::k4Bit, 9, 8},
      {PixelFormat::k8Bit, 3, 4},     {PixelFormat::k8Bit, 5, 8},
      {PixelFormat::k16Bit, 3, 8},    {PixelFormat::k24Bit, 1, 4},
      {PixelFormat::k24Bit, 3, 12},   {PixelFormat::k24Bit, 47, 144},
      {PixelFormat::k32Bit, 47, 188}, {PixelFormat::k32Bit, 0x7FFFFFFF, 0x1FFFFFFFCULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PaddedRowBytes(c.format, c.width), c.expected)
        << BitsPerPixel(c.format) << " bits, width " << c.width;
  }
}

TEST(PaddedRowBytes, RefusesWidthsWhoseBitCountOverflows) {
  EXPECT_THROW(static_cast<void>(
                   PaddedRowBytes(PixelFormat::k32Bit, std::numeric_limits<std::int64_t>::max())),
               std::length_error);
  EXPECT_THROW(static_cast<void>(PaddedRowBytes(PixelFormat::k8Bit, -1)), std::invalid_argument);
}

TEST(Bitmap, DefaultIsAnEmpty24BitImage) {
  const Bitmap bitmap;
  EXPECT_EQ(bitmap.pixel_format(), PixelFormat::k24Bit);
  EXPECT_EQ(bitmap.width(), 0);
  EXPECT_EQ(bitmap.height(), 0);
  EXPECT_TRUE(bitmap.pixels().empty());
  EXPECT_TRUE(bitmap.palette().empty());
}

TEST(Bitmap, NewRowsArePaddedAndZeroForEveryFormat) {
  for (const PixelFormat format : {PixelFormat::k1Bit, PixelFormat::k4Bit, PixelFormat::k8Bit,
                                   PixelFormat::k16Bit, PixelFormat::k24Bit, PixelFormat::k32Bit}) {
    const Bitmap bitmap(format, 47, 33);
    SCOPED_TRACE(BitsPerPixel(format));
    EXPECT_EQ(bitmap.stride(), PaddedRowBytes(format, 47));
    EXPECT_EQ(bitmap.row_bytes(), (47U * static_cast<unsigned>(BitsPerPixel(format)) + 7) / 8);
    EXPECT_EQ(bitmap.pixels().size(), bitmap.stride() * 33);
    EXPECT_TRUE(AllZero(bitmap.pixels()));
  }
}

TEST(Bitmap, RowsAreStrideSlicesTopRowFirst) {
  Bitmap bitmap(PixelFormat::k8Bit, 3, 2);  // stride 4
  bitmap.row(1)[2] = std::byte{0x5A};
  EXPECT_EQ(bitmap.row(1).size(), 4U);
  EXPECT_EQ(bitmap.pixels()[4 + 2], std::byte{0x5A});
  const Bitmap& view = bitmap;
  EXPECT_EQ(view.row(1).data(), bitmap.pixels().data() + 4);
  EXPECT_THROW(static_cast<void>(bitmap.row(2)), std::out_of_range);
  EXPECT_THROW(static_cast<void>(view.row(-1)), std::out_of_range);
}

TEST(Bitmap, CopiesAreDeepAndEqualityCoversEveryPart) {
  Bitmap original(PixelFormat::k8Bit, 5, 3);
  original.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
  original.SetResolution({2835, 1417});
  original.row(2)[4] = std::byte{1};

  Bitmap copy = original;
  EXPECT_EQ(copy, original);
  copy.row(0)[0] = std::byte{9};
  EXPECT_EQ(original.row(0)[0], std::byte{0});
  EXPECT_NE(copy, original);

  Bitmap other = original;
  other.SetPalette({{1, 2, 3, 0}});
  EXPECT_NE(other, original);
  other = original;
  other.SetResolution({2835, 2835});
  EXPECT_NE(other, original);
  other = original;
  other.SetMasks({0xF800, 0x07E0, 0x001F, 0});
  EXPECT_NE(other, original);
  other = original;
  other.ClearPalette();
  EXPECT_TRUE(other.palette().empty());
  EXPECT_EQ(original.palette().size(), 2U);
}

TEST(Bitmap, ResizingAndReformattingKeepPaletteMasksAndResolution) {
  Bitmap bitmap(PixelFormat::k8Bit, 2, 2);
  bitmap.SetPalette({{10, 20, 30, 0}});
  bitmap.SetMasks({0x7C00, 0x03E0, 0x001F, 0});
  bitmap.SetResolution({100, 200});
  bitmap.row(0)[0] = std::byte{7};

  bitmap.SetSize(9, 4);
  EXPECT_EQ(bitmap.width(), 9);
  EXPECT_EQ(bitmap.height(), 4);
  EXPECT_EQ(bitmap.stride(), 12U);
  EXPECT_TRUE(AllZero(bitmap.pixels()));

  bitmap.SetPixelFormat(PixelFormat::k24Bit);
  EXPECT_EQ(bitmap.stride(), 28U);
  EXPECT_EQ(bitmap.pixels().size(), 28U * 4);
  EXPECT_TRUE(AllZero(bitmap.pixels()));
  EXPECT_EQ(bitmap.palette().size(), 1U);
  EXPECT_EQ(bitmap.masks(), (ChannelMasks{0x7C00, 0x03E0, 0x001F, 0}));
  EXPECT_EQ(bitmap.resolution(), (Resolution{100, 200}));
}

TEST(Bitmap, RefusedSizesLeaveTheBitmapUnchanged) {
  Bitmap bitmap(PixelFormat::k24Bit, 3, 2);
  bitmap.row(1)[8] = std::byte{3};
  const Bitmap before = bitmap;
  EXPECT_THROW(bitmap.SetSize(-1, 2), std::invalid_argument);
  EXPECT_THROW(bitmap.SetSize(3, -2), std::invalid_argument);
  EXPECT_THROW(Bitmap(PixelFormat::k8Bit, -5, 1), std::invalid_argument);
  // 2^31 - 1 squared at 3 bytes a pixel is beyond any allocation.
  EXPECT_THROW(bitmap.SetSize(0x7FFFFFFF, 0x7FFFFFFF), std::length_error);
  EXPECT_EQ(bitmap, before);
}

TEST(Bitmap, PaletteHoldsAtMost256Entries) {
  Bitmap bitmap(PixelFormat::k8Bit, 1, 1);
  bitmap.SetPalette(std::vector<PaletteEntry>(256));
  EXPECT_EQ(bitmap.palette().size(), 256U);
  EXPECT_THROW(bitmap.SetPalette(std::vector<PaletteEntry>(257)), std::length_error);
  EXPECT_EQ(bitmap.palette().size(), 256U);
}

}  // namespace
}  // namespace swathmend
