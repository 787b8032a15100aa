// Sniffing the format, and the layout changes a save in the other format
// makes, checked on one-row images against values worked out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/image_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/png_codec.h"
#include "swathmend/tiff_codec.h"

namespace swathmend {
namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// A one-row image whose row starts with `bytes`.
Bitmap Row(PixelFormat format, std::int32_t width, const std::vector<unsigned>& bytes) {
  Bitmap bitmap(format, width, 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bitmap.row(0)[i] = std::byte{static_cast<unsigned char>(bytes[i])};
  }
  return bitmap;
}

std::vector<unsigned> RowBytes(const Bitmap& bitmap) {
  std::vector<unsigned> bytes;
  for (std::size_t i = 0; i < bitmap.row_bytes(); ++i) {
    bytes.push_back(std::to_integer<unsigned>(bitmap.row(0)[i]));
  }
  return bytes;
}

struct Mapping {
  const char* what;
  Bitmap input;
  ChannelMasks masks;
  ImageFormat target;
  PixelFormat expected_format;
  std::vector<unsigned> expected_bytes;
};

TEST(ConvertForFormat, MapsEachLayoutAsTheTableSays) {
  const PixelFormat rgb8{SampleKind::kRgb, 8};
  const PixelFormat rgba8{SampleKind::kRgba, 8};
  const PixelFormat grey8{SampleKind::kGrey, 8};
  const std::vector<Mapping> mappings = {
      {"24-bit BGR to RGB",
       Row(PixelFormat::k24Bit, 2, {1, 2, 3, 4, 5, 6}),
       {},
       ImageFormat::kPng,
       rgb8,
       {3, 2, 1, 6, 5, 4}},
      // 5-6-5: red 31 and 1, green 63 and 32, blue 0 and 15:
      // round(v * 255 / top) = 255, 8; 255, 130; 0, 123.
      {"16-bit 5-6-5 scaled to 8 bits",
       Row(PixelFormat::k16Bit, 2, {0xE0, 0xFF, 0x0F, 0x0C}),
       {0xF800, 0x07E0, 0x001F, 0},
       ImageFormat::kPng,
       rgb8,
       {255, 255, 0, 8, 130, 123}},
      // BI_RGB 16-bit: 5-5-5, the top bit is no channel.
      {"16-bit 5-5-5 default masks",
       Row(PixelFormat::k16Bit, 1, {0x1F, 0xFC}),
       {},
       ImageFormat::kPng,
       rgb8,
       {255, 0, 255}},
      {"32-bit BI_RGB ignores the fourth byte",
       Row(PixelFormat::k32Bit, 1, {10, 20, 30, 99}),
       {},
       ImageFormat::kPng,
       rgb8,
       {30, 20, 10}},
      {"32-bit with an alpha mask to RGBA",
       Row(PixelFormat::k32Bit, 1, {10, 20, 30, 99}),
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
       ImageFormat::kPng,
       rgba8,
       {30, 20, 10, 99}},
      // 10-10-10: red 1023 -> 255, green 512 -> round(127.62) = 128, blue 1 -> 0.
      {"32-bit 10-10-10 scaled",
       Row(PixelFormat::k32Bit, 1, {0x01, 0x00, 0xF8, 0x3F}),
       {0x3FF00000, 0x000FFC00, 0x000003FF, 0},
       ImageFormat::kPng,
       rgb8,
       {255, 128, 0}},
      {"RGB to 24-bit",
       Row(rgb8, 1, {3, 2, 1}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k24Bit,
       {1, 2, 3}},
      {"RGBA to 32-bit with alpha",
       Row(rgba8, 1, {3, 2, 1, 9}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k32Bit,
       {1, 2, 3, 9}},
      {"grey+alpha to 32-bit with alpha",
       Row({SampleKind::kGreyAlpha, 8}, 1, {7, 200}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k32Bit,
       {7, 7, 7, 200}},
      {"grey 8 to 8-bit indices",
       Row({SampleKind::kGrey, 8}, 2, {0, 200}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k8Bit,
       {0, 200}},
      // 2-bit values 0, 1, 2, 3, 3 repacked as 4-bit indices.
      {"grey 2 to 4-bit indices",
       Row({SampleKind::kGrey, 2}, 5, {0x1B, 0xC0}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k4Bit,
       {0x01, 0x23, 0x30}},
      {"palette 2 to 4-bit indices",
       Row({SampleKind::kIndex, 2}, 3, {0xE4}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k4Bit,
       {0x32, 0x10}},
      {"grey 1 to 1-bit indices",
       Row({SampleKind::kGrey, 1}, 3, {0xA0}),
       {},
       ImageFormat::kBmp,
       PixelFormat::k1Bit,
       {0xA0}},
      {"8-bit indices stay",
       Row(PixelFormat::k8Bit, 2, {4, 5}),
       {},
       ImageFormat::kPng,
       PixelFormat::k8Bit,
       {4, 5}},
      // To JPEG: 8-bit grey or RGB, whatever the layout.
      {"24-bit to RGB for JPEG",
       Row(PixelFormat::k24Bit, 1, {1, 2, 3}),
       {},
       ImageFormat::kJpeg,
       rgb8,
       {3, 2, 1}},
      // Native-endian 65535, 32769 and 0: round(v * 255 / 65535) = 255, 128
      // (127.5019), 0.
      {"16-bit grey reduced to 8 bits",
       Row({SampleKind::kGrey, 16}, 3, {0xFF, 0xFF, 0x01, 0x80, 0x00, 0x00}),
       {},
       ImageFormat::kJpeg,
       grey8,
       {255, 128, 0}},
      {"16-bit RGBA reduced, alpha dropped",
       Row({SampleKind::kRgba, 16}, 1, {0xFF, 0xFF, 0x01, 0x80, 0x00, 0x00, 0x34, 0x12}),
       {},
       ImageFormat::kJpeg,
       rgb8,
       {255, 128, 0}},
      {"grey+alpha to grey, alpha dropped",
       Row({SampleKind::kGreyAlpha, 8}, 2, {7, 200, 9, 0}),
       {},
       ImageFormat::kJpeg,
       grey8,
       {7, 9}},
      {"grey 2 scaled to 8 bits",
       Row({SampleKind::kGrey, 2}, 4, {0x1B}),
       {},
       ImageFormat::kJpeg,
       grey8,
       {0, 85, 170, 255}},
      {"colour palette expanded to RGB",
       Row({SampleKind::kIndex, 2}, 2, {0x30}),
       {},
       ImageFormat::kJpeg,
       rgb8,
       {3, 2, 1, 3, 2, 1}},
      {"16-bit 5-6-5 scaled for JPEG",
       Row(PixelFormat::k16Bit, 2, {0xE0, 0xFF, 0x0F, 0x0C}),
       {0xF800, 0x07E0, 0x001F, 0},
       ImageFormat::kJpeg,
       rgb8,
       {255, 255, 0, 8, 130, 123}},
      {"32-bit with an alpha mask to RGB, alpha dropped",
       Row(PixelFormat::k32Bit, 1, {10, 20, 30, 99}),
       {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
       ImageFormat::kJpeg,
       rgb8,
       {30, 20, 10}},
  };
  for (const Mapping& m : mappings) {
    SCOPED_TRACE(m.what);
    Bitmap input = m.input;
    input.SetMasks(m.masks);
    if (input.pixel_format().kind == SampleKind::kIndex) {
      input.SetPalette(std::vector<PaletteEntry>(4, PaletteEntry{1, 2, 3, 0}));
    }
    const Bitmap output = ConvertForFormat(input, m.target);
    EXPECT_EQ(output.pixel_format(), m.expected_format);
    EXPECT_EQ(RowBytes(output), m.expected_bytes);
    EXPECT_EQ(output.width(), input.width());
    if (m.target == ImageFormat::kBmp) {
      EXPECT_NO_THROW(static_cast<void>(DecodeBmp(EncodeBmp(output))));
    } else if (m.target == ImageFormat::kJpeg) {
      EXPECT_NO_THROW(static_cast<void>(DecodeJpeg(EncodeJpeg(output))));
    } else {
      EXPECT_NO_THROW(static_cast<void>(DecodePng(EncodePng(output))));
    }
  }
}

TEST(ConvertForFormat, GreyBecomesAGreyRampPalette) {
  const auto ramp = [](int bits) {
    const Bitmap bmp = ConvertForFormat(
        Bitmap({SampleKind::kGrey, static_cast<std::uint8_t>(bits)}, 1, 1), ImageFormat::kBmp);
    std::vector<int> levels;
    for (const PaletteEntry& entry : bmp.palette()) {
      EXPECT_EQ(entry.red, entry.blue);
      EXPECT_EQ(entry.green, entry.blue);
      levels.push_back(entry.blue);
    }
    return levels;
  };
  EXPECT_EQ(ramp(1), (std::vector<int>{0, 255}));
  EXPECT_EQ(ramp(2), (std::vector<int>{0, 85, 170, 255}));
  const std::vector<int> four = ramp(4);
  ASSERT_EQ(four.size(), 16U);
  EXPECT_EQ(four[1], 17);
  EXPECT_EQ(four[15], 255);
  const std::vector<int> eight = ramp(8);
  ASSERT_EQ(eight.size(), 256U);
  EXPECT_EQ(eight[200], 200);
}

TEST(ConvertForFormat, SixteenBitSamplesIntoBmpAreRefusedSuggestingPng) {
  for (const SampleKind kind :
       {SampleKind::kGrey, SampleKind::kGreyAlpha, SampleKind::kRgb, SampleKind::kRgba}) {
    // The core names the format that holds the image; the front ends say
    // how to ask for it.
    const auto error = test::ExpectRefusal<ImageError>(
        [kind] {
          static_cast<void>(ConvertForFormat(Bitmap({kind, 16}, 2, 2), ImageFormat::kBmp));
        },
        ImageErrorKind::kUnsupported,
        AllOf(EndsWith("; save it as PNG"), Not(HasSubstr("--format"))));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->fitting_format(), ImageFormat::kPng);
    EXPECT_EQ(error->format(), "BMP");
  }
}

TEST(ConvertForFormat, ResolutionAndPhysicalScaleCarryOver) {
  Bitmap bmp(PixelFormat::k24Bit, 1, 1);
  bmp.SetResolution({3780, 2835});
  const Bitmap png = ConvertForFormat(bmp, ImageFormat::kPng);
  ASSERT_TRUE(PngChunksOf(png.metadata()).physical_scale.has_value());
  EXPECT_EQ(*PngChunksOf(png.metadata()).physical_scale, (PhysicalScale{3780, 2835, 1}));
  const Bitmap back = ConvertForFormat(png, ImageFormat::kBmp);
  EXPECT_EQ(back.resolution(), (Resolution{3780, 2835}));
  EXPECT_EQ(PngChunksOf(back.metadata()), PngChunks{});
}

// A TIFF's resolution tags and a JPEG's JFIF density reach a PNG's pHYs and
// a BMP's header in pixels per metre; a density of no unit (an aspect ratio
// only) reaches neither.
TEST(ConvertForFormat, DeclaredResolutionReachesPngAndBmp) {
  struct Case {
    const char* name;
    std::optional<TiffResolution> tiff;
    std::optional<JpegDensity> density;
    Resolution expected;
  };
  const Case cases[] = {
      {"TIFF, 72 per inch", TiffResolution{72, 72, 2}, std::nullopt, {2835, 2835}},
      {"TIFF, 10 x 20 per cm", TiffResolution{10, 20, 3}, std::nullopt, {1000, 2000}},
      {"JPEG, 300 dpi", std::nullopt, JpegDensity{1, 300, 300}, {11811, 11811}},
      {"JPEG, 38 x 28 per cm", std::nullopt, JpegDensity{2, 38, 28}, {3800, 2800}},
      {"JPEG, aspect ratio only", std::nullopt, JpegDensity{0, 1, 2}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bitmap({SampleKind::kGrey, 8}, 2, 1);
    if (c.tiff) {
      TiffInfo info;
      info.resolution = c.tiff;
      SetTiffInfo(bitmap.metadata(), info);
      bitmap = DecodeTiff(EncodeTiff(bitmap));  // as the TIFF decoder gives it
    }
    if (c.density) {
      JpegInfo info;
      info.density = c.density;
      SetJpegInfo(bitmap.metadata(), info);
    }
    const Bitmap png = ConvertForFormat(bitmap, ImageFormat::kPng);
    const Bitmap bmp = ConvertForFormat(bitmap, ImageFormat::kBmp);
    EXPECT_EQ(bmp.resolution(), c.expected);
    if (c.expected.x_pixels_per_meter == 0) {
      EXPECT_FALSE(PngChunksOf(png.metadata()).physical_scale.has_value());
    } else {
      EXPECT_EQ(PngChunksOf(png.metadata()).physical_scale,
                (PhysicalScale{static_cast<std::uint32_t>(c.expected.x_pixels_per_meter),
                               static_cast<std::uint32_t>(c.expected.y_pixels_per_meter), 1}));
    }
  }
}

// What only a TIFF fills (description, software, no-data value, ground
// control points, a profile without the name PNG needs) has no place in PNG
// or BMP; a PNG's text and named profile stay for PNG, and the profile
// reaches a TIFF.
TEST(ConvertForFormat, TiffOnlyMetadataIsDroppedForPngAndBmp) {
  Bitmap tiff({SampleKind::kGrey, 8}, 2, 1);
  ImageMetadata& tags = tiff.metadata();
  tags.description = "pass";
  tags.software = "receiver";
  tags.no_data = "0";
  tags.icc_profile = IccProfile{{}, std::vector<std::byte>(4, std::byte{1})};
  tags.ground_control = {{{0.5, 0.5, 10.0, 50.0, 0.0}}, {1, 1, 0, 1, 1024, 0, 1, 2}, {}, {}, {}};
  EXPECT_EQ(ConvertForFormat(tiff, ImageFormat::kPng).metadata(), ImageMetadata{});
  EXPECT_EQ(ConvertForFormat(tiff, ImageFormat::kBmp).metadata(), ImageMetadata{});
  EXPECT_EQ(DecodeTiff(EncodeTiff(ConvertForFormat(tiff, ImageFormat::kTiff))).metadata(), tags);

  Bitmap png({SampleKind::kGrey, 8}, 2, 1);
  png.metadata().text = {{TextKind::kPlain, "Title", "pass", "", "", false}};
  png.metadata().icc_profile = IccProfile{"scanner", std::vector<std::byte>(4, std::byte{2})};
  EXPECT_EQ(ConvertForFormat(png, ImageFormat::kPng), png);
  const Bitmap as_tiff = DecodeTiff(EncodeTiff(ConvertForFormat(png, ImageFormat::kTiff)));
  ASSERT_TRUE(as_tiff.metadata().icc_profile);
  EXPECT_EQ(as_tiff.metadata().icc_profile->data, png.metadata().icc_profile->data);
}

// A grey palette becomes grey, a colour one RGB; indices past the palette
// show black, as the resampling reads them.
TEST(ConvertForFormat, PalettesAreExpandedForJpeg) {
  Bitmap indices = Row(PixelFormat::k4Bit, 3, {0x12, 0x30});
  indices.SetPalette({{0, 0, 0, 0}, {40, 40, 40, 0}, {90, 90, 90, 0}});
  const Bitmap grey = ConvertForFormat(indices, ImageFormat::kJpeg);
  EXPECT_EQ(grey.pixel_format(), (PixelFormat{SampleKind::kGrey, 8}));
  EXPECT_EQ(RowBytes(grey), (std::vector<unsigned>{40, 90, 0}));
  EXPECT_TRUE(grey.palette().empty());
  indices.SetPalette({{0, 0, 0, 0}, {40, 40, 40, 0}, {90, 91, 90, 0}});
  const Bitmap colour = ConvertForFormat(indices, ImageFormat::kJpeg);
  EXPECT_EQ(RowBytes(colour), (std::vector<unsigned>{40, 40, 40, 90, 91, 90, 0, 0, 0}));
}

// A JPEG's writer choices and markers go with it to a JPEG output and are
// dropped for PNG and BMP, which have no place for them (and whose images
// compare equal only without them); PNG chunks are dropped for JPEG.
TEST(ConvertForFormat, JpegInfoStaysForJpegOnly) {
  JpegInfo info;
  info.quality = 77;
  info.sampling = {{{2, 1}, {1, 1}, {1, 1}}};
  info.coding = JpegCoding::kProgressive;
  info.markers = {{0xFE, {std::byte{'x'}}}};
  Bitmap rgb({SampleKind::kRgb, 8}, 2, 1);
  SetJpegInfo(rgb.metadata(), info);
  EXPECT_EQ(ConvertForFormat(rgb, ImageFormat::kJpeg), rgb);
  EXPECT_EQ(JpegInfoOf(ConvertForFormat(rgb, ImageFormat::kPng).metadata()), JpegInfo{});
  EXPECT_EQ(JpegInfoOf(ConvertForFormat(rgb, ImageFormat::kBmp).metadata()), JpegInfo{});
  Bitmap grey({SampleKind::kGrey, 8}, 2, 1);
  SetJpegInfo(grey.metadata(), info);
  EXPECT_EQ(JpegInfoOf(ConvertForFormat(grey, ImageFormat::kPng).metadata()), JpegInfo{});
  EXPECT_EQ(JpegInfoOf(ConvertForFormat(grey, ImageFormat::kBmp).metadata()), JpegInfo{});

  // A resolution in metres becomes the JFIF density in dots per centimetre.
  Bitmap png({SampleKind::kGrey, 8}, 2, 1);
  PngChunks chunks;
  chunks.physical_scale = PhysicalScale{3780, 2835, 1};
  SetPngChunks(png.metadata(), chunks);
  const Bitmap jpeg = ConvertForFormat(png, ImageFormat::kJpeg);
  EXPECT_EQ(PngChunksOf(jpeg.metadata()), PngChunks{});
  EXPECT_EQ(JpegInfoOf(jpeg.metadata()).density, (JpegDensity{2, 38, 28}));
  EXPECT_EQ(JpegInfoOf(jpeg.metadata()).quality, 0);
  const Bitmap decoded = DecodeJpeg(EncodeJpeg(jpeg));
  EXPECT_EQ(JpegInfoOf(decoded.metadata()).density, (JpegDensity{2, 38, 28}));
}

TEST(SniffFormat, TheContentDecidesNotTheName) {
  const std::vector<std::byte> png = EncodePng(Bitmap({SampleKind::kGrey, 8}, 1, 1));
  const std::vector<std::byte> bmp = EncodeBmp(Bitmap(PixelFormat::k8Bit, 1, 1));
  EXPECT_EQ(SniffFormat(png), ImageFormat::kPng);
  EXPECT_EQ(SniffFormat(bmp), ImageFormat::kBmp);
  EXPECT_EQ(SniffFormat({}), ImageFormat::kBmp);
  EXPECT_EQ(DecodeImage(png).pixel_format(), (PixelFormat{SampleKind::kGrey, 8}));
  EXPECT_THROW(static_cast<void>(DecodeImage(std::vector<std::byte>(3))), ImageError);
}

}  // namespace
}  // namespace swathmend
