// The codec table and what reads it: names, the installed MIME list, and
// the sniffing that names formats the program does not read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "expect_throw.h"
#include "file_contents.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/image_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/png_codec.h"
#include "swathmend/tiff_codec.h"

namespace swathmend {
namespace {

using test::TextBytes;

TEST(CodecTable, RowsAreFoundByIdAndByName) {
  for (const Codec& codec : Codecs()) {
    EXPECT_EQ(&CodecFor(codec.format), &codec);
    EXPECT_EQ(FindCodecByName(codec.name), codec.format);
    EXPECT_EQ(FormatName(codec.format), codec.display_name);
  }
  EXPECT_EQ(FindCodecByName("BMP"), ImageFormat::kBmp);   // as people type them
  EXPECT_EQ(FindCodecByName("jpg"), ImageFormat::kJpeg);  // an extension names it too
  EXPECT_EQ(FindCodecByName("JPG"), ImageFormat::kJpeg);
  EXPECT_EQ(FindCodecByName(""), std::nullopt);
  EXPECT_EQ(FindCodecByName("tif"), ImageFormat::kTiff);
  EXPECT_EQ(FindCodecByName("gif"), std::nullopt);
  EXPECT_EQ(ReadableFormatsText(), "BMP, PNG, JPEG and TIFF");
  EXPECT_EQ(CodecNamesText(), "bmp, png, jpeg or tiff");
  EXPECT_EQ(FindOutputFormat("same"), OutputFormat::kSame);
  EXPECT_EQ(FindOutputFormat("png"), OutputFormat::kPng);
  EXPECT_EQ(FindOutputFormat("jpeg"), OutputFormat::kJpeg);
  EXPECT_EQ(FindOutputFormat("jpg"), OutputFormat::kJpeg);
  EXPECT_EQ(FindOutputFormat("tiff"), OutputFormat::kTiff);
  EXPECT_EQ(FindOutputFormat("tif"), OutputFormat::kTiff);
  EXPECT_EQ(FindOutputFormat("gif"), std::nullopt);
  EXPECT_EQ(OutputFormatChoices(), "same, bmp, png, jpeg or tiff");
  EXPECT_EQ(CorrectedFileName("pass.jpeg", ImageFormat::kJpeg).filename(), "pass-corrected.jpg");
}

TEST(CodecTable, EveryRowReadsWhatItSaves) {
  for (const Codec& codec : Codecs()) {
    Bitmap palette_image(PixelFormat::k8Bit, 3, 2);
    // All 256 entries: a TIFF colour map always has them.
    std::vector<PaletteEntry> palette(256);
    palette[1] = {10, 20, 30, 0};
    palette_image.SetPalette(palette);
    palette_image.row(1)[2] = std::byte{1};
    const Bitmap image = codec.convert(palette_image);
    EXPECT_TRUE(codec.stores(image.pixel_format())) << codec.name;
    const std::vector<std::byte> file = codec.format == ImageFormat::kBmp    ? EncodeBmp(image)
                                        : codec.format == ImageFormat::kPng  ? EncodePng(image)
                                        : codec.format == ImageFormat::kJpeg ? EncodeJpeg(image)
                                                                             : EncodeTiff(image);
    EXPECT_TRUE(codec.sniff(file)) << codec.name;
    EXPECT_EQ(SniffFormat(file), codec.format);
    // A JPEG's tables can push its frame header past header_bytes, and a
    // TIFF's directories may lie anywhere; the whole file holds them in every
    // format.
    const ImageLayout layout = codec.read_layout(file);
    EXPECT_EQ(layout.format, codec.format);
    EXPECT_EQ(layout.pixel_format, image.pixel_format());
    EXPECT_EQ(layout.pages, 1);
    Bitmap decoded = codec.decode(file, {});
    // What only the codec keeps (the tags the TIFF writer adds, say) is its
    // own test's.
    decoded.metadata().extras = image.metadata().extras;
    if (codec.format == ImageFormat::kJpeg) {
      // Lossy: the layout and size, and samples near the flat colours.
      EXPECT_EQ(decoded.pixel_format(), image.pixel_format());
      ASSERT_EQ(decoded.row_bytes(), image.row_bytes());
      for (std::int32_t y = 0; y < image.height(); ++y) {
        for (std::size_t i = 0; i < image.row_bytes(); ++i) {
          EXPECT_NEAR(std::to_integer<int>(decoded.row(y)[i]),
                      std::to_integer<int>(image.row(y)[i]), 12);
        }
      }
    } else {
      EXPECT_EQ(decoded, image) << codec.name;
    }
  }
}

// The desktop entry is installed as written; its MimeType line must list
// the table's types, in its order.
TEST(CodecTable, DesktopEntryListsTheTablesMimeTypes) {
  std::ifstream entry(SWATHMEND_DESKTOP_ENTRY);
  ASSERT_TRUE(entry) << SWATHMEND_DESKTOP_ENTRY;
  std::string expected = "MimeType=";
  for (const Codec& codec : Codecs()) expected += std::string(codec.mime_type) + ";";
  std::string line;
  std::vector<std::string> mime_lines;
  while (std::getline(entry, line)) {
    if (line.starts_with("MimeType=")) mime_lines.push_back(line);
  }
  EXPECT_EQ(mime_lines, std::vector<std::string>{expected});
}

// One row a signature: the format named in the refusal, by the header
// reader and the decoder alike.
TEST(ContentSniffing, NamesFormatsTheProgramDoesNotRead) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view start;
    std::string_view format;
  } kCases[] = {
      {"GIF87a\x01\0\x01\0"sv, "GIF"},
      {"GIF89a\x01\0\x01\0"sv, "GIF"},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "WebP"},
      {"\xFF\x4F\xFF\x51\0\x2F"sv, "JPEG 2000"},
      {"\0\0\0\x0CjP  \r\n\x87\n\0\0\0\x14"sv, "JPEG 2000"},
      {"qoif\0\0\0\x01\0\0\0\x01\x03\0"sv, "QOI"},
      {"P1\n1 1\n0\n"sv, "PNM"},
      {"P2 1 1 255 0"sv, "PNM"},
      {"P3\r\n1 1\n"sv, "PNM"},
      {"P4\t1 1\n"sv, "PNM"},
      {"P5\n1 1\n255\n\0"sv, "PNM"},
      {"P6\n1 1\n255\n\0\0\0"sv, "PNM"},
      {"P7\nWIDTH 1\n"sv, "PNM"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.start.size()));
    const std::vector<std::byte> file = TextBytes(c.start);
    const std::string message =
        "a " + std::string(c.format) + " file; Swathmend reads BMP, PNG, JPEG and TIFF";
    const auto error = test::ExpectRefusal<ImageError>(
        [&] { static_cast<void>(ReadImageLayout(file)); }, ImageErrorKind::kNotThisFormat, message);
    if (error) {
      EXPECT_EQ(error->format(), c.format);
    }
    test::ExpectRefusal<ImageError>([&] { static_cast<void>(DecodeImage(file)); },
                                    ImageErrorKind::kNotThisFormat, message);
  }
}

// Binary starts that only look like a signature reach the fallback
// decoder, which says what it needs; padded past any image's least size.
TEST(ContentSniffing, LookalikesStillGetTheBmpDecodersMessage) {
  const std::string not_bmp = "not a BMP file: it does not start with \"BM\"";
  for (const std::string_view start :
       {std::string_view("P8\n"), std::string_view("P1x"), std::string_view("RIFF\0\0\0\0WAVE", 12),
        std::string_view("GIF88a"), std::string_view("x"), std::string_view("\xFF\xD8", 2),
        std::string_view("\x89PNG\r\n \n"), std::string_view("\x89QNG\r\n\x1A\n")}) {
    std::string file(start);
    file.append(40, '\0');
    test::ExpectRefusal<ImageError>([&] { static_cast<void>(ReadImageLayout(TextBytes(file))); },
                                    ImageErrorKind::kNotThisFormat, not_bmp);
  }
}

// A file that is no image at all is named for what it is, whatever its
// name says, with the formats read.
TEST(ContentSniffing, TextAndStubsAreNamedForWhatTheyAre) {
  const std::string formats = "; Swathmend reads BMP, PNG, JPEG and TIFF";
  const std::string text = "a text file, not an image" + formats;
  struct Case {
    std::string content;
    ImageErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"These are notes about a satellite pass.\n", ImageErrorKind::kNotThisFormat, text},
      {"x", ImageErrorKind::kNotThisFormat, text},
      {"\xEF\xBB\xBFNOAA 19\r\n1 33591U \xC2\xB0\tgrad\f", ImageErrorKind::kNotThisFormat, text},
      // A UTF-8 character cut where the sample ends is still text.
      {std::string(511, 'a') + "\xE2\x82", ImageErrorKind::kNotThisFormat, text},
      {std::string("\0\0\0\0", 4), ImageErrorKind::kTruncated,
       "too short to be an image (4 bytes)" + formats},
      {"\x01", ImageErrorKind::kTruncated, "too short to be an image (1 byte)" + formats},
      {std::string(25, '\x80'), ImageErrorKind::kTruncated,
       "too short to be an image (25 bytes)" + formats},
      // Bytes no text holds (a lone continuation byte, a stray control):
      // the fallback decoder's message.
      {std::string(30, 'a') + "\x80", ImageErrorKind::kNotThisFormat,
       "not a BMP file: it does not start with \"BM\""},
      {std::string(30, 'a') + "\x1B[2J", ImageErrorKind::kNotThisFormat,
       "not a BMP file: it does not start with \"BM\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    test::ExpectRefusal<ImageError>(
        [&] { static_cast<void>(ReadImageLayout(TextBytes(c.content))); }, c.kind, c.message);
    test::ExpectRefusal<ImageError>([&] { static_cast<void>(DecodeImage(TextBytes(c.content))); },
                                    c.kind, c.message);
  }
}

TEST(ContentSniffing, EmptyFilesAndTextModeCopiesOfPngAreSaidSo) {
  test::ExpectRefusal<ImageError>([] { static_cast<void>(ReadImageLayout({})); },
                                  ImageErrorKind::kTruncated, "empty file");
  test::ExpectRefusal<ImageError>([] { static_cast<void>(DecodeImage({})); },
                                  ImageErrorKind::kTruncated, "empty file");

  const std::vector<std::byte> good = EncodePng(Bitmap({SampleKind::kGrey, 8}, 3, 2));
  const std::string signature(reinterpret_cast<const char*>(good.data()), 8);
  const std::string rest(reinterpret_cast<const char*>(good.data()) + 8, good.size() - 8);
  std::string top_bit_stripped = signature;
  top_bit_stripped[0] = '\x09';
  const std::string damaged[] = {
      "\x89PNG\n\x1A\n" + rest,        // CR LF became LF
      "\x89PNG\r\r\n\x1A\r\n" + rest,  // LF became CR LF
      top_bit_stripped + rest,         // the top bit stripped
      "\x89PNG\r\r\x1A\r" + rest,      // LF became CR
      "\x89PNG\n\n\x1A\n" + rest,      // CR became LF
      "\x09PNG\n\x1A\n" + rest,        // the top bit and the line end
  };
  for (const std::string& file : damaged) {
    const auto refused = test::ExpectRefusal<ImageError>(
        [&] { static_cast<void>(DecodeImage(TextBytes(file))); }, ImageErrorKind::kInvalid,
        ::testing::HasSubstr("damaged by a text-mode transfer"));
    if (refused) {
      EXPECT_EQ(refused->format(), "PNG");
    }
  }
}

}  // namespace
}  // namespace swathmend
