// Resampling of every layout beyond 8- and 24-bit: hand-worked tables where
// the clamps and channel depths matter, and whole noise images against the
// independent reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "noise_image.h"
#include "resample/layout_reference.h"
#include "resample/resample_test_support.h"
#include "swathmend/resample.h"

namespace swathmend {
namespace {

using test::FillNoise;
using testing_support::BuiltInMap;
using testing_support::ChannelLayout;
using testing_support::LayoutOf;
using testing_support::LayoutReference;
using testing_support::OnEveryKernelTarget;
using testing_support::ReadPixel;
using testing_support::Tops;
using testing_support::WritePixel;

// Builds a 16-bit image from rows of interleaved samples. The width is the length of the first row
// divided by the channels per pixel, so eight RGBA samples make two pixels. rows must not be
// empty, and each row needs the length of the first, because that one sizes the bitmap and the
// copy below takes each row's own length.
Bitmap Samples16(SampleKind kind, const std::vector<std::vector<std::uint16_t>>& rows) {
  const PixelFormat format{kind, 16};
  Bitmap bitmap(format, static_cast<std::int32_t>(rows[0].size()) / Channels(format),
                static_cast<std::int32_t>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Samples go in as the machine's own 16-bit integers, the form in which ReadPixel and Row16
    // read them back.
    std::memcpy(bitmap.row(static_cast<std::int32_t>(r)).data(), rows[r].data(),
                2 * rows[r].size());
  }
  return bitmap;
}

// Reads one row back as 16-bit samples, sized from row_bytes() and so from the width after
// resampling. It suits formats with an even number of bytes per row, since the vector holds
// row_bytes() / 2 samples.
std::vector<std::uint16_t> Row16(const Bitmap& bitmap, std::int32_t r) {
  std::vector<std::uint16_t> values(bitmap.row_bytes() / 2);
  std::memcpy(values.data(), bitmap.row(r).data(), bitmap.row_bytes());
  return values;
}

// Builds a one-row image from whole pixel values. Empty masks select the layout a format has
// without any: four equal bytes at 32 bits, 5-5-5 at 16.
Bitmap Packed(PixelFormat format, const ChannelMasks& masks,
              const std::vector<std::uint32_t>& pixels) {
  Bitmap bitmap(format, static_cast<std::int32_t>(pixels.size()), 1);
  bitmap.SetMasks(masks);
  const std::size_t bytes = format.bits / 8U;
  for (std::size_t x = 0; x < pixels.size(); ++x) {
    for (std::size_t i = 0; i < bytes; ++i) {
      // The lowest byte goes first whatever the machine's byte order, so 0xF81F is stored as 1F
      // F8. PackedRow and ReadPixel assemble pixels in the same order.
      bitmap.row(0)[x * bytes + i] = std::byte{static_cast<unsigned char>(pixels[x] >> (8 * i))};
    }
  }
  return bitmap;
}

// The inverse of Packed for row 0. It returns whole pixels, including bits that belong to no mask,
// so a comparison also sees what the resampler left in those bits.
std::vector<std::uint32_t> PackedRow(const Bitmap& bitmap) {
  const std::size_t bytes = bitmap.pixel_format().bits / 8U;
  std::vector<std::uint32_t> pixels;
  for (std::size_t x = 0; x < static_cast<std::size_t>(bitmap.width()); ++x) {
    std::uint32_t pixel = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
      pixel |= std::to_integer<std::uint32_t>(bitmap.row(0)[x * bytes + i]) << (8 * i);
    }
    pixels.push_back(pixel);
  }
  return pixels;
}

TEST(LayoutResampling, SixteenBitSamplesTakeTheEdgeSampleOutsideTheRow) {
  // Positions -0.5 and 3.5 lie outside the row: samples 0 and 3 alone, with
  // no extrapolation past 0..65535 on the left and no fold-back to sample 2
  // on the right.
  Bitmap bitmap = Samples16(SampleKind::kGrey, {{0, 65535, 1000, 1001}, {65535, 0, 7, 7}});
  // Results are floored, not rounded. In row 0, 0.25 gives floor(16383.75) = 16383, and 2.999
  // gives 1000.999 and so 1000. In row 1 the values fall: 65535 + floor(0.25 * -65535) = 65535 -
  // 16384 = 49151.
  const std::vector<float> map = {-0.5F, 0.25F, 0.5F, 2.999F, 3.5F};
  NullProgress progress;
  ResampleRows(bitmap, map, progress);
  EXPECT_EQ(bitmap.pixel_format(), (PixelFormat{SampleKind::kGrey, 16}));
  EXPECT_EQ(Row16(bitmap, 0), (std::vector<std::uint16_t>{0, 16383, 32767, 1000, 1001}));
  EXPECT_EQ(Row16(bitmap, 1), (std::vector<std::uint16_t>{65535, 49151, 32767, 7, 7}));
}

// Alpha is interpolated as every other channel; colours are weighted by
// alpha, so a transparent pixel's colour does not leak into its neighbour.
TEST(LayoutResampling, SixteenBitColoursAreWeightedByAlpha) {
  // Both rows hold the same colours and differ only in the left pixel's alpha, 0 against 65535. In
  // the first, red is (0.5 * 65535 * 65535) / 32767.5 = 65535, where an unweighted mean would give
  // 32767.
  Bitmap bitmap = Samples16(SampleKind::kRgba, {{0, 100, 65535, 0, 65535, 300, 0, 65535},
                                                {0, 100, 65535, 65535, 65535, 300, 0, 65535}});
  const std::vector<float> map = {0.5F};
  NullProgress progress;
  ResampleRows(bitmap, map, progress);
  // Left pixel transparent: the right one's colour at half its alpha.
  EXPECT_EQ(Row16(bitmap, 0), (std::vector<std::uint16_t>{65535, 300, 0, 32767}));
  // Both opaque: the plain interpolation.
  EXPECT_EQ(Row16(bitmap, 1), (std::vector<std::uint16_t>{32767, 200, 32767, 65535}));
}

// One output pixel worked by hand for a layout with alpha. Source and expected hold channel
// values, not bytes, so one table serves both sample formats and masked pixels.
struct AlphaCase {
  const char* what;
  PixelFormat format;
  ChannelMasks masks;
  // Channels stand in the order LayoutOf gives them: red, green, blue, alpha for masked pixels,
  // and alpha last in the sample formats.
  std::vector<std::vector<std::uint64_t>> source;  // channel values per pixel
  float position;
  std::vector<std::uint64_t> expected;
};

TEST(LayoutResampling, ColoursAreWeightedByAlphaInEveryAlphaLayout) {
  const PixelFormat grey_alpha8{SampleKind::kGreyAlpha, 8};
  const PixelFormat rgba8{SampleKind::kRgba, 8};
  const ChannelMasks argb8888{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  const ChannelMasks argb4444{0x0F00, 0x00F0, 0x000F, 0xF000};
  // Alpha itself is a plain floored interpolation: 0.66 * 255 = 168.3 gives 168, and 0.25 * 255 =
  // 63.75 gives 63. Colours are divided by the alpha before flooring, so the visible pixel's
  // colour comes through whole beside a fully transparent one.
  const std::vector<AlphaCase> cases = {
      // A border column: the fill grey 100 of a transparent pixel would
      // make the visible grey 50 a 67 (100 - 0.66 * 50).
      {"grey+alpha border", grey_alpha8, {}, {{100, 0}, {50, 255}}, 0.66F, {50, 168}},
      // Half-transparent beside opaque: (0.5 * 200 * 85) / (0.5 * 255 + 0.5 * 85).
      {"grey+alpha, partly transparent", grey_alpha8, {}, {{0, 255}, {200, 85}}, 0.5F, {50, 170}},
      // Both transparent: nothing to weight by, the plain interpolation.
      {"grey+alpha, both transparent", grey_alpha8, {}, {{10, 0}, {30, 0}}, 0.5F, {20, 0}},
      // Outside the pair the weights extrapolate: the visible pixel's colour.
      {"grey+alpha before the first pixel",
       grey_alpha8,
       {},
       {{100, 255}, {0, 0}},
       -0.5F,
       {100, 255}},
      {"RGBA", rgba8, {}, {{255, 0, 0, 0}, {0, 0, 255, 255}}, 0.25F, {0, 0, 255, 63}},
      // (0.5 * 90 * 255 + 0.5 * 30 * 51) / 153 = 80, and so on.
      {"RGBA, both visible",
       rgba8,
       {},
       {{90, 30, 210, 255}, {30, 90, 10, 51}},
       0.5F,
       {80, 40, 176, 153}},
      {"32-bit 8-8-8-8",
       PixelFormat::k32Bit,
       argb8888,
       {{255, 0, 0, 0}, {0, 0, 255, 255}},
       0.5F,
       {0, 0, 255, 127}},
      // (0.5 * 15 * 15) / 10 = 11.25; (0.5 * 15 * 5) / 10 = 3.75.
      {"16-bit 4-4-4-4",
       PixelFormat::k16Bit,
       argb4444,
       {{15, 15, 0, 15}, {0, 0, 15, 5}},
       0.5F,
       {11, 11, 3, 10}},
  };
  for (const AlphaCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap bitmap(c.format, static_cast<std::int32_t>(c.source.size()), 1);
    // The masks must be set before LayoutOf, which reads them from the bitmap to find the channels
    // of a packed format.
    bitmap.SetMasks(c.masks);
    const ChannelLayout layout = LayoutOf(bitmap);
    // Without an alpha channel the case would test only plain interpolation, so a wrong mask or
    // format in the table stops here.
    ASSERT_GE(layout.alpha, 0);
    for (std::size_t x = 0; x < c.source.size(); ++x) {
      WritePixel(layout, bitmap.row(0), x, c.source[x]);
    }
    const std::vector<float> map = {c.position};
    // The hand-worked values are the reference's too.
    EXPECT_EQ(ReadPixel(layout, LayoutReference(bitmap, map).row(0), 0), c.expected);
    OnEveryKernelTarget([&] {
      // ResampleRows replaces the image in place, here with one that is a single pixel wide, so
      // each run of the lambda needs a fresh copy of the source.
      Bitmap resampled = bitmap;
      NullProgress progress;
      ResampleRows(resampled, map, progress);
      EXPECT_EQ(ReadPixel(layout, resampled.row(0), 0), c.expected);
    });
  }
}

// One row of masked pixels given as whole pixel values. Unlike AlphaCase, which compares channel
// values, this also pins the bits outside the masks.
struct PackedCase {
  const char* what;
  PixelFormat format;
  ChannelMasks masks;
  std::vector<std::uint32_t> source;
  std::vector<float> map;
  std::vector<std::uint32_t> expected;
};

TEST(LayoutResampling, MaskChannelsEachAtTheirOwnDepth) {
  // Falling channels show the floor: red 1023 -> 0 at 0.75 is 1023 + floor(-767.25) = 255, while
  // green 0 -> 1023 gives 767. In the case with alpha 3 -> 0, the alpha at 0.75 is stored as 0,
  // yet the colours stay the left pixel's, because the divisor is the unrounded 0.75 and still
  // positive.
  const std::vector<PackedCase> cases = {
      // 5-6-5: red 31 -> 0, green 0 -> 63, blue 31 -> 0. At -0.5 red and
      // blue clamp at their top of 31 and green at 0; at 0.5 each halves.
      {"5-6-5",
       PixelFormat::k16Bit,
       {0xF800, 0x07E0, 0x001F, 0},
       {0xF81F, 0x07E0},
       {-0.5F, 0.5F},
       {0xF81F, (15U << 11U) | (31U << 5U) | 15U}},
      // 10-10-10-2: red 1023 -> 0, green 0 -> 1023, blue 512 -> 513, alpha 2
      // on both.
      {"10-10-10-2",
       PixelFormat::k32Bit,
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       {(1023U << 20U) | 512U | (2U << 30U), (1023U << 10U) | 513U | (2U << 30U)},
       {0.5F, 0.75F},
       {(511U << 20U) | (511U << 10U) | 512U | (2U << 30U),
        (255U << 20U) | (767U << 10U) | 512U | (2U << 30U)}},
      // Alpha 3 -> 0 at its own depth (3 - 1.5 and 3 - 2.25, floored); the
      // colours are the visible left pixel's, weighted by alpha.
      {"10-10-10-2, alpha 3 -> 0",
       PixelFormat::k32Bit,
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       {(1023U << 20U) | 512U | (3U << 30U), (1023U << 10U) | 513U},
       {0.5F, 0.75F},
       {(1023U << 20U) | 512U | (1U << 30U), (1023U << 20U) | 512U}},
      // BI_RGB 16-bit is 5-5-5: the top bit belongs to no channel and is 0.
      {"5-5-5, top bit outside",
       PixelFormat::k16Bit,
       {},
       {0x8000U | (10U << 10U), 0x8000U | (20U << 10U)},
       {0.5F},
       {15U << 10U}},
      // 8-8-8 masks without alpha: the fourth byte is 0 afterwards.
      {"8-8-8 masks",
       PixelFormat::k32Bit,
       {0xFF0000, 0xFF00, 0xFF, 0},
       {0xFF102030, 0xEE304050},
       {0.5F},
       {0x00203040}},
  };
  for (const PackedCase& c : cases) {
    SCOPED_TRACE(c.what);
    Bitmap bitmap = Packed(c.format, c.masks, c.source);
    NullProgress progress;
    ResampleRows(bitmap, c.map, progress);
    // The masks must survive the change of width, since without them the output pixels would be
    // read with other channels.
    EXPECT_EQ(bitmap.masks(), c.masks);
    EXPECT_EQ(PackedRow(bitmap), c.expected);
  }
}

// At 0.5 the top byte goes 255 -> 0 and the next 0 -> 255, and both give 127 (0x7F). If the top
// byte counted as alpha, the second byte's 255 would belong to a transparent pixel and the result
// would be 0x7F000000.
TEST(LayoutResampling, ThirtyTwoBitWithoutMasksTreatsAllFourBytesAlike) {
  Bitmap bitmap = Packed(PixelFormat::k32Bit, {}, {0xFF000000, 0x00FF0000});
  const std::vector<float> map = {0.5F};
  NullProgress progress;
  ResampleRows(bitmap, map, progress);
  EXPECT_EQ(PackedRow(bitmap), (std::vector<std::uint32_t>{0x7F7F0000}));
}

TEST(LayoutResampling, BelowEightBitsTakesTheNearestPixel) {
  // Five 1-bit pixels 1 0 1 1 0; floor(p + 0.5) clamped to 0..4.
  Bitmap bitmap(PixelFormat{SampleKind::kGrey, 1}, 5, 1);
  // 0xB0 is 1011 0000: the first pixel is the highest bit, and the last three bits lie past the
  // five pixels.
  bitmap.row(0)[0] = std::byte{0xB0};
  // Ties go up: 0.5 takes pixel 1 and 2.5 takes pixel 3, where rounding to even would take 0 and
  // 2. Positions 4.5 and 9.0 round to 5 and 9 and are clamped to 4. The eight positions fill
  // exactly one output byte.
  const std::vector<float> map = {-0.6F, -0.4F, 0.5F, 1.49F, 2.5F, 4.49F, 4.5F, 9.0F};
  NullProgress progress;
  ResampleRows(bitmap, map, progress);
  // 0 0 1 1 3 4 4 4 -> 1 1 0 0 1 0 0 0
  EXPECT_EQ(std::to_integer<int>(bitmap.row(0)[0]), 0xC8);

  // Three 4-bit pixels 5, A, F, high nibble first. The positions round to 2, 0 and 2, giving F, 5,
  // F; they are not in rising order, so each column must be looked up on its own. The unused last
  // nibble is 0.
  Bitmap nibbles(PixelFormat::k4Bit, 3, 1);
  nibbles.row(0)[0] = std::byte{0x5A};
  nibbles.row(0)[1] = std::byte{0xF0};
  const std::vector<float> three = {1.6F, 0.4F, 2.2F};
  ResampleRows(nibbles, three, progress);
  EXPECT_EQ(std::to_integer<int>(nibbles.row(0)[0]), 0xF5);
  EXPECT_EQ(std::to_integer<int>(nibbles.row(0)[1]), 0xF0);
}

// A format and its masks for the tests on noise images. Expected values come from the reference,
// so none are listed.
struct NoiseCase {
  const char* what;
  PixelFormat format;
  ChannelMasks masks;
};

// Shared by the tests below, which pick out entries by what LayoutOf reports. An added entry
// therefore runs in each of them, and also in the opaque test if it has alpha. Packed entries with
// empty masks count as having no alpha, and entries below 8 bits take the nearest pixel for every
// kind.
const NoiseCase kNoiseCases[] = {
    {"16-bit grey", {SampleKind::kGrey, 16}, {}},
    {"16-bit grey+alpha", {SampleKind::kGreyAlpha, 16}, {}},
    {"16-bit RGB", {SampleKind::kRgb, 16}, {}},
    {"16-bit RGBA", {SampleKind::kRgba, 16}, {}},
    {"8-bit grey+alpha", {SampleKind::kGreyAlpha, 8}, {}},
    {"8-bit RGB", {SampleKind::kRgb, 8}, {}},
    {"8-bit RGBA", {SampleKind::kRgba, 8}, {}},
    {"32-bit BI_RGB", PixelFormat::k32Bit, {}},
    {"32-bit 8-8-8-8", PixelFormat::k32Bit, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}},
    {"32-bit 10-10-10-2", PixelFormat::k32Bit, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}},
    {"32-bit 11-11-10", PixelFormat::k32Bit, {0xFFE00000, 0x1FFC00, 0x3FF, 0}},
    {"16-bit 5-5-5", PixelFormat::k16Bit, {}},
    {"16-bit 5-6-5", PixelFormat::k16Bit, {0xF800, 0x07E0, 0x001F, 0}},
    {"16-bit 4-4-4-4", PixelFormat::k16Bit, {0x0F00, 0x00F0, 0x000F, 0xF000}},
    {"1-bit palette", PixelFormat::k1Bit, {}},
    {"2-bit grey", {SampleKind::kGrey, 2}, {}},
    {"2-bit palette", {SampleKind::kIndex, 2}, {}},
    {"4-bit palette", PixelFormat::k4Bit, {}},
    {"4-bit grey", {SampleKind::kGrey, 4}, {}},
};

TEST(LayoutResampling, WholeImagesMatchTheReferenceOnEveryTarget) {
  // The built-in map of an odd width, and one with negative and far
  // positions at both edges.
  const std::vector<std::vector<float>> maps = {
      BuiltInMap(101),
      {-0.75F, -0.25F, 0.0F, 1e-30F, 33.5F, 99.999F, 100.5F, 250.0F, -1e-30F, 50.123456F},
  };
  for (const NoiseCase& c : kNoiseCases) {
    SCOPED_TRACE(c.what);
    // A width of 101 ends the 1-, 2- and 4-bit rows inside a byte: 101 one-bit pixels are 12 bytes
    // and 5 bits.
    Bitmap original(c.format, 101, 5);
    original.SetMasks(c.masks);
    FillNoise(original);
    // The second map's 1e-30 checks that a tiny fraction is not lost. For a falling pair 200, 100
    // the formula gives 200 + floor(1e-30 * -100) = 199, where adding first and flooring
    // afterwards would round back to 200. Its counterpart -1e-30 lies left of the row and takes
    // sample 0.
    for (const std::vector<float>& map : maps) {
      // The reference does not depend on the kernel target, so it is worked out once per map and
      // each run compares against it.
      const Bitmap expected = LayoutReference(original, map);
      const ChannelLayout layout = LayoutOf(original);
      OnEveryKernelTarget([&] {
        Bitmap bitmap = original;
        NullProgress progress;
        ResampleRows(bitmap, map, progress);
        ASSERT_EQ(bitmap.pixel_format(), c.format);
        ASSERT_EQ(bitmap.width(), static_cast<std::int32_t>(map.size()));
        for (std::int32_t r = 0; r < bitmap.height(); ++r) {
          const auto got = bitmap.row(r).first(bitmap.row_bytes());
          const auto want = expected.row(r).first(expected.row_bytes());
          // Without alpha the reference is exact, so the bytes must match. This includes bits
          // outside the masks and unused bits at the end of a row, as far as row_bytes() reaches.
          if (layout.alpha < 0) {
            ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()))
                << "row " << r << " of a map of " << map.size();
            continue;
          }
          // Alpha exactly; colours weighted by it within one count of the
          // reference's long double.
          for (std::size_t x = 0; x < map.size(); ++x) {
            const std::vector<std::uint64_t> got_pixel = ReadPixel(layout, got, x);
            const std::vector<std::uint64_t> want_pixel = ReadPixel(layout, want, x);
            for (std::size_t ch = 0; ch < got_pixel.size(); ++ch) {
              // The values are unsigned, so they are converted before subtracting; a result one
              // below the reference would otherwise wrap to a huge number.
              const auto difference = static_cast<std::int64_t>(got_pixel[ch]) -
                                      static_cast<std::int64_t>(want_pixel[ch]);
              const std::int64_t allowed = static_cast<int>(ch) == layout.alpha ? 0 : 1;
              ASSERT_LE(std::abs(difference), allowed)
                  << "row " << r << " column " << x << " channel " << ch << " of a map of "
                  << map.size();
            }
          }
        }
      });
    }
  }
}

// Opaque pixels have nothing to weight: an image whose alpha is everywhere
// its largest value comes out as the plain interpolation, byte for byte,
// and 8-bit RGBA as its bytes resampled all alike (32-bit BI_RGB).
TEST(LayoutResampling, OpaqueImagesWithAlphaMatchThePlainInterpolation) {
  // The positions match those of the previous test, but here no tolerance is needed: with equal
  // alphas the reference takes its unweighted branch, which is exact.
  const std::vector<std::vector<float>> maps = {
      BuiltInMap(101),
      {-0.75F, -0.25F, 0.0F, 1e-30F, 33.5F, 99.999F, 100.5F, 250.0F, -1e-30F, 50.123456F},
  };
  for (const NoiseCase& c : kNoiseCases) {
    Bitmap original(c.format, 101, 5);
    original.SetMasks(c.masks);
    const ChannelLayout layout = LayoutOf(original);
    if (layout.alpha < 0) continue;
    SCOPED_TRACE(c.what);
    FillNoise(original);
    const auto alpha = static_cast<std::size_t>(layout.alpha);
    // The largest alpha depends on the layout: 3 for 10-10-10-2, 15 for 4-4-4-4, 65535 for 16-bit
    // samples.
    const std::uint64_t opaque = Tops(layout)[alpha];
    for (std::int32_t r = 0; r < original.height(); ++r) {
      for (std::size_t x = 0; x < static_cast<std::size_t>(original.width()); ++x) {
        // Only alpha is replaced; the noise in the colours stays, so the comparison still covers
        // arbitrary colour values.
        std::vector<std::uint64_t> pixel = ReadPixel(layout, original.row(r), x);
        pixel[alpha] = opaque;
        WritePixel(layout, original.row(r), x, pixel);
      }
    }
    for (const std::vector<float>& map : maps) {
      const Bitmap expected = LayoutReference(original, map);
      // A second expectation that does not come from the reference, filled only for 8-bit RGBA and
      // left empty for the other layouts.
      std::optional<Bitmap> as_bytes;
      if (c.format == PixelFormat{SampleKind::kRgba, 8}) {
        as_bytes.emplace(PixelFormat::k32Bit, original.width(), original.height());
        for (std::int32_t r = 0; r < original.height(); ++r) {
          // Both formats take four bytes per pixel, so a row's bytes can be copied as they are and
          // each sample keeps its place.
          std::memcpy(as_bytes->row(r).data(), original.row(r).data(), original.row_bytes());
        }
        NullProgress progress;
        // Resampled once, outside OnEveryKernelTarget, so each run of the lambda is compared with
        // the same bytes.
        ResampleRows(*as_bytes, map, progress);
      }
      OnEveryKernelTarget([&] {
        Bitmap bitmap = original;
        NullProgress progress;
        ResampleRows(bitmap, map, progress);
        for (std::int32_t r = 0; r < bitmap.height(); ++r) {
          const auto got = bitmap.row(r).first(bitmap.row_bytes());
          const auto want = expected.row(r).first(expected.row_bytes());
          ASSERT_TRUE(std::equal(got.begin(), got.end(), want.begin(), want.end()))
              << "row " << r << " of a map of " << map.size();
          if (as_bytes) {
            const auto plain = as_bytes->row(r).first(bitmap.row_bytes());
            ASSERT_TRUE(std::equal(got.begin(), got.end(), plain.begin(), plain.end()));
          }
        }
      });
    }
  }
}

// Nearest and cubic on every layout (8-bit palettes are in resample_kinds_test):
// nearest exactly the nearest pixel's values, cubic within one count of the
// formula in long double and equal to it in at least 99.99% of the samples;
// below 8 bits both are nearest.
TEST(LayoutResampling, NearestAndCubicFollowTheirFormulasOnEveryLayout) {
  // Exact halves such as 0.5, 33.5 and 99.5 test the ties of nearest, which go to the right-hand
  // pixel. At 100.0, the last sample, cubic's taps 101 and 102 lie past the row and repeat sample
  // 100.
  const std::vector<std::vector<float>> maps = {
      BuiltInMap(101),
      {-0.75F, -0.25F, 0.0F, 0.5F, 33.5F, 99.5F, 99.999F, 100.0F, 100.5F, 250.0F, 50.123456F},
  };
  for (const ResampleKind kind : {ResampleKind::kNearest, ResampleKind::kCubic}) {
    // Both counters run over all formats, maps and flips of one kind, because the share of exact
    // matches is judged for the kind as a whole, after the loops.
    std::size_t samples = 0;
    std::size_t equal = 0;
    for (const NoiseCase& c : kNoiseCases) {
      SCOPED_TRACE(c.what);
      Bitmap original(c.format, 101, 3);
      original.SetMasks(c.masks);
      FillNoise(original);
      const testing_support::ChannelLayout layout = testing_support::LayoutOf(original);
      const std::vector<std::uint64_t> tops = testing_support::Tops(layout);
      for (const std::vector<float>& map : maps) {
        for (const bool flip : {false, true}) {
          Bitmap bitmap = original;
          NullProgress progress;
          // The flip happens in the same call as the resampling, so the expected pixel is found by
          // turning the indices back, not by flipping an image.
          ResampleRows(bitmap, map, progress, {kind, flip});
          ASSERT_EQ(bitmap.width(), static_cast<std::int32_t>(map.size()));
          const std::int32_t height = bitmap.height();
          for (std::int32_t r = 0; r < height; ++r) {
            // Flipped, output row r, column j is row H - 1 - r, column n - 1 - j turned.
            const std::int32_t from = flip ? height - 1 - r : r;
            for (std::size_t j = 0; j < map.size(); ++j) {
              // The map is read from its end when flipped. With three rows and the second map's 11
              // positions, output row 0, column 0 comes from source row 2 at map[10], which is
              // 50.123456.
              const float position = map[flip ? map.size() - 1 - j : j];
              const std::vector<long double> want = testing_support::KindValues(
                  layout, original.row(from), original.width(), position, kind);
              const std::vector<std::uint64_t> got =
                  testing_support::ReadPixel(layout, bitmap.row(r), j);
              ASSERT_EQ(got.size(), want.size());
              for (std::size_t ch = 0; ch < got.size(); ++ch) {
                // KindValues returns unrounded sums, so rounding to nearest and clamping happen
                // here. Cubic can overshoot: pixels 0, 255, 255, 0 at t = 0.5 have weights -1/16,
                // 9/16, 9/16, -1/16 and give 286.875, clamped to 255. The limit is each channel's
                // own, such as 31 for five bits.
                const long double rounded = std::clamp(std::floor(want[ch] + 0.5L), 0.0L,
                                                       static_cast<long double>(tops[ch]));
                const long double difference =
                    std::abs(static_cast<long double>(got[ch]) - rounded);
                if (kind == ResampleKind::kNearest) {
                  // Nearest copies whole values, which the rounding above leaves unchanged, so no
                  // tolerance applies.
                  ASSERT_EQ(difference, 0) << "row " << r << " column " << j;
                }
                ASSERT_LE(difference, 1) << "row " << r << " column " << j;
                ++samples;
                equal += difference == 0 ? 1 : 0;
              }
            }
          }
        }
      }
    }
    // This limit matters for cubic, where single samples may be one count off; a bias that shifted
    // many samples by one would pass the check above and fail here.
    EXPECT_GE(static_cast<double>(equal), 0.9999 * static_cast<double>(samples));
  }
}

// Sources too narrow for a pair of neighbours. With one pixel there is no second sample to
// interpolate towards, and with none there is nothing to read.
TEST(LayoutResampling, NarrowSourcesRepeatTheirPixelOrStayZero) {
  for (const NoiseCase& c : kNoiseCases) {
    SCOPED_TRACE(c.what);
    // In a one-pixel row only position 0 lies inside, so all three positions, 0.5 included, take
    // that pixel.
    const std::vector<float> map = {-3.0F, 0.5F, 7.0F};
    Bitmap one(c.format, 1, 2);
    one.SetMasks(c.masks);
    FillNoise(one);
    const Bitmap expected = LayoutReference(one, map);
    NullProgress progress;
    ResampleRows(one, map, progress);
    EXPECT_EQ(one.pixels().size(), expected.pixels().size());
    EXPECT_TRUE(std::equal(one.pixels().begin(), one.pixels().end(), expected.pixels().begin()));

    // An empty source still gets the map's width. Its three columns must be 0, and the loop checks
    // every byte that pixels() returns.
    Bitmap none(c.format, 0, 2);
    none.SetMasks(c.masks);
    ResampleRows(none, map, progress);
    EXPECT_EQ(none.width(), 3);
    for (const std::byte b : none.pixels()) {
      ASSERT_EQ(b, std::byte{0});
    }
  }
}

}  // namespace
}  // namespace swathmend
