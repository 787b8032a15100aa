// JPEG decoding and encoding against real writers (cjpeg, ImageMagick,
// Pillow) and an independent reader (djpeg with the accurate integer DCT),
// all run at test time. A test whose tool is missing says so and is skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "jpeg_test_files.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Cut;
using test::FrameAt;
using test::kCjpeg;
using test::kDjpeg;
using test::kHeight;
using test::kMagick;
using test::kPython;
using test::kWidth;
using test::Patched;
using test::Quoted;
using test::RunTool;
using test::Segment;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The samples of a binary PGM or PPM (djpeg's output) with its channel count.
struct Pnm {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<std::uint8_t> samples;
};

Pnm ReadPnm(const fs::path& path) {
  const std::vector<std::byte> bytes = Bytes(path);
  // The header is four fields separated by single whitespace bytes.
  std::string header;
  std::size_t at = 0;
  for (int fields = 0; fields < 4 && at < bytes.size(); ++at) {
    const auto c = static_cast<char>(bytes[at]);
    header += c;
    fields += (c == ' ' || c == '\n') ? 1 : 0;
  }
  std::istringstream in(header);
  std::string magic;
  int max_value = 0;
  Pnm pnm;
  in >> magic >> pnm.width >> pnm.height >> max_value;
  pnm.channels = magic == "P5" ? 1 : 3;
  for (; at < bytes.size(); ++at) {
    pnm.samples.push_back(std::to_integer<std::uint8_t>(bytes[at]));
  }
  return pnm;
}

// The bitmap's samples without row padding, as a PNM holds them.
std::vector<std::uint8_t> SamplesOf(const Bitmap& bitmap) {
  std::vector<std::uint8_t> samples;
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    for (const std::byte value : bitmap.row(y).first(bitmap.row_bytes())) {
      samples.push_back(std::to_integer<std::uint8_t>(value));
    }
  }
  return samples;
}

class JpegFiles : public test::JpegWriters {
 protected:
  // djpeg's decoding of `jpeg` with the accurate integer DCT.
  Pnm Reference(const fs::path& jpeg) {
    const fs::path out = folder_ / (jpeg.filename().string() + ".pnm");
    RunTool(kDjpeg + " -dct int -pnm -outfile " + Quoted(out.string()) + " " +
            Quoted(jpeg.string()));
    return ReadPnm(out);
  }
  void ExpectSameAsReference(const fs::path& jpeg) {
    const Bitmap bitmap = DecodeJpeg(Bytes(jpeg));
    const Pnm reference = Reference(jpeg);
    ASSERT_EQ(bitmap.width(), reference.width);
    ASSERT_EQ(bitmap.height(), reference.height);
    EXPECT_EQ(Channels(bitmap.pixel_format()), reference.channels);
    EXPECT_EQ(bitmap.pixel_format().bits, 8);
    EXPECT_TRUE(SamplesOf(bitmap) == reference.samples) << "samples differ from djpeg's";
  }
};

struct WriterCase {
  const char* name;
  const char* options;
  PixelFormat format;
  std::array<JpegSampling, 3> sampling;
  JpegCoding coding;
};

constexpr PixelFormat kGrey{SampleKind::kGrey, 8};
constexpr PixelFormat kRgb{SampleKind::kRgb, 8};
constexpr std::array<JpegSampling, 3> kGreySampling{{{1, 1}, {0, 0}, {0, 0}}};

const WriterCase kCjpegCases[] = {
    {"grey", "-grayscale", kGrey, kGreySampling, JpegCoding::kSequential},
    {"grey progressive", "-grayscale -progressive", kGrey, kGreySampling, JpegCoding::kProgressive},
    {"4:4:4", "-sample 1x1", kRgb, {{{1, 1}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    {"4:2:2", "-sample 2x1", kRgb, {{{2, 1}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    {"4:2:0", "-sample 2x2", kRgb, {{{2, 2}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    {"4:4:0", "-sample 1x2", kRgb, {{{1, 2}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    {"4:1:1", "-sample 4x1", kRgb, {{{4, 1}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    {"4:2:0 progressive",
     "-sample 2x2 -progressive",
     kRgb,
     {{{2, 2}, {1, 1}, {1, 1}}},
     JpegCoding::kProgressive},
    {"4:2:2 progressive",
     "-sample 2x1 -progressive",
     kRgb,
     {{{2, 1}, {1, 1}, {1, 1}}},
     JpegCoding::kProgressive},
    {"restart every MCU row",
     "-restart 1",
     kRgb,
     {{{2, 2}, {1, 1}, {1, 1}}},
     JpegCoding::kSequential},
    {"restart every 3 MCUs",
     "-restart 3B -sample 2x1",
     kRgb,
     {{{2, 1}, {1, 1}, {1, 1}}},
     JpegCoding::kSequential},
    {"RGB components", "-rgb", kRgb, {{{1, 1}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    // Quantisation values above 255 make an extended (SOF1) frame.
    {"extended", "-quality 5", kRgb, {{{2, 2}, {1, 1}, {1, 1}}}, JpegCoding::kSequential},
    {"mixed factors",
     "-sample 2x2,1x2,2x1",
     kRgb,
     {{{2, 2}, {1, 2}, {2, 1}}},
     JpegCoding::kSequential},
};

TEST_F(JpegFiles, EveryCjpegLayoutDecodesToDjpegsSamples) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  for (const WriterCase& c : kCjpegCases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Cjpeg(std::string(c.name) + ".jpg", c.options);
    ExpectSameAsReference(file);
    const std::vector<std::byte> bytes = Bytes(file);
    const Bitmap bitmap = DecodeJpeg(bytes);
    EXPECT_EQ(bitmap.pixel_format(), c.format);
    EXPECT_EQ(JpegInfoOf(bitmap.metadata()).sampling, c.sampling);
    EXPECT_EQ(JpegInfoOf(bitmap.metadata()).coding, c.coding);
    EXPECT_EQ(JpegInfoOf(bitmap.metadata()).colour,
              std::string(c.name) == "RGB components" ? JpegColour::kRgb : JpegColour::kYCbCr);
    const JpegLayout layout = ReadJpegLayout(bytes);
    EXPECT_EQ(layout.width, kWidth);
    EXPECT_EQ(layout.height, kHeight);
    EXPECT_EQ(layout.format, c.format);
    EXPECT_EQ(layout.decoder_bytes > 0, c.coding == JpegCoding::kProgressive);
  }
}

TEST_F(JpegFiles, ImageMagickAndPillowFilesDecodeToDjpegsSamples) {
  if (!kMagick.empty()) {
    SCOPED_TRACE("ImageMagick");
    ExpectSameAsReference(Magick("im.jpg", "-quality 85"));
    ExpectSameAsReference(Magick("im-grey.jpg", "-colorspace Gray -quality 80"));
    ExpectSameAsReference(Magick("im-prog.jpg", "-interlace JPEG -sampling-factor 2x1"));
  }
  if (!kPython.empty()) {
    SCOPED_TRACE("Pillow");
    ExpectSameAsReference(Pillow("pil.jpg", "quality=80"));
    ExpectSameAsReference(Pillow("pil-prog.jpg", "quality=70, progressive=True, subsampling=1"));
  }
  if (kMagick.empty() || kPython.empty()) {
    GTEST_SKIP() << "skipped in part: ImageMagick (imagemagick) or Pillow (python3-pil) is missing";
  }
}

TEST_F(JpegFiles, QualityIsEstimatedWithinOneForEveryWriter) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  for (const int quality : {50, 75, 90, 95, 100}) {
    SCOPED_TRACE(quality);
    const std::string q = std::to_string(quality);
    std::vector<std::pair<std::string, fs::path>> files = {
        {"cjpeg", Cjpeg("c" + q + ".jpg", "-quality " + q)},
        {"cjpeg grey", Cjpeg("cg" + q + ".jpg", "-grayscale -quality " + q)}};
    if (!kMagick.empty()) {
      files.emplace_back("ImageMagick", Magick("m" + q + ".jpg", "-quality " + q));
    }
    if (!kPython.empty()) {
      files.emplace_back("Pillow", Pillow("p" + q + ".jpg", "quality=" + q));
    }
    for (const auto& [writer, file] : files) {
      SCOPED_TRACE(writer);
      const int estimate = JpegInfoOf(DecodeJpeg(Bytes(file)).metadata()).quality;
      EXPECT_LE(std::abs(estimate - quality), 1) << "estimated " << estimate;
    }
  }
  if (kMagick.empty() || kPython.empty()) {
    GTEST_SKIP() << "skipped in part: ImageMagick (imagemagick) or Pillow (python3-pil) is missing";
  }
}

TEST(JpegQuality, NonStandardTablesGetTheNearestQuality) {
  std::array<std::uint16_t, 64> flat{};
  flat.fill(1);
  EXPECT_EQ(EstimateJpegQuality(flat, std::nullopt), 100);
  flat.fill(255);
  EXPECT_EQ(EstimateJpegQuality(flat, std::nullopt), 1);
  // The standard luminance table at quality 80 (scale 40) with every fifth
  // value off by one, as a writer that rounds differently would make it.
  const std::array<std::uint16_t, 64> standard = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  std::array<std::uint16_t, 64> luma{};
  for (std::size_t i = 0; i < 64; ++i) {
    luma[i] = static_cast<std::uint16_t>((standard[i] * 40 + 50) / 100 + (i % 5 == 0 ? 1 : 0));
  }
  const int estimate = EstimateJpegQuality(luma, std::nullopt);
  EXPECT_GE(estimate, 78);
  EXPECT_LE(estimate, 80);
}

// Bytes of a file with one byte changed, or cut short.
TEST_F(JpegFiles, UnsupportedAndDamagedFilesAreRefusedWithTheirReason) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  const std::vector<std::byte> good = Bytes(Cjpeg("good.jpg", "-quality 80"));
  const std::size_t frame = FrameAt(good);
  ASSERT_GT(frame, 0U);
  // The scan data starts after the last header segment (SOS).
  std::size_t scan = 0;
  for (std::size_t i = frame; i + 1 < good.size() && scan == 0; ++i) {
    if (good[i] == std::byte{0xFF} && good[i + 1] == std::byte{0xDA}) {
      scan = i;
    }
  }
  std::vector<std::byte> marker_in_scan = good;
  marker_in_scan.at(scan + 40) = std::byte{0xFF};
  marker_in_scan.at(scan + 41) = std::byte{0xC4};
  struct Case {
    const char* name;
    std::vector<std::byte> file;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"arithmetic", Bytes(Cjpeg("arith.jpg", "-arithmetic")),
       "unsupported JPEG: arithmetic coding (only Huffman-coded files are read)"},
      {"12-bit", Patched(good, frame + 4, 12),
       "unsupported JPEG: 12-bit samples (only 8-bit samples are read)"},
      {"lossless", Patched(good, frame + 1, 0xC3), "unsupported JPEG: lossless coding"},
      {"hierarchical", Patched(good, frame + 1, 0xC5), "unsupported JPEG: hierarchical coding"},
      {"height after the data", Patched(Patched(good, frame + 5, 0), frame + 6, 0),
       "unsupported JPEG: the height is given after the image data (DNL marker)"},
      {"bad sampling", Patched(good, frame + 11, 0x51), "invalid JPEG: sampling factors 5x1"},
      {"undefined table", Patched(good, frame + 12, 0x7E),
       "invalid JPEG: component 1 names quantisation table 126, which the file does not define"},
      {"truncated in the headers", Cut(good, frame + 5),
       "truncated: the JPEG file ends before its image data does"},
      {"truncated in the scan", Cut(good, good.size() / 2),
       "truncated: the JPEG file ends before its image data does"},
      {"no end marker", Cut(good, good.size() - 2),
       "truncated: the JPEG file ends before its image data does"},
      {"no frame header",
       {std::byte{0xFF}, std::byte{0xD8}, std::byte{0xFF}, std::byte{0xD9}},
       "invalid JPEG: no frame header before the image data"},
      {"not a JPEG",
       {std::byte{'B'}, std::byte{'M'}, std::byte{0}, std::byte{0}},
       "not a JPEG file: wrong signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ExpectThrowMessage<ImageError>([&c] { (void)DecodeJpeg(c.file); }, c.message);
  }
  // A marker where entropy-coded data should be is corrupt data, which the
  // decoder reports as a warning and this program as an error.
  test::ExpectThrowMessage<ImageError>([&] { (void)DecodeJpeg(marker_in_scan); },
                                       StartsWith("invalid JPEG: "));
  if (!kMagick.empty()) {
    const std::vector<std::byte> cmyk = Bytes(Magick("cmyk.jpg", "-colorspace CMYK"));
    test::ExpectThrowMessage<ImageError>(
        [&] { (void)DecodeJpeg(cmyk); },
        "unsupported JPEG: 4 components (CMYK or YCCK); only greyscale and colour files are read");
  }
}

TEST_F(JpegFiles, SizeLimitIsCheckedFromTheHeadersAlone) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  const std::vector<std::byte> file = Bytes(Cjpeg("p.jpg", "-progressive -sample 1x1"));
  // 64 bytes a row (61 RGB pixels padded), 37 rows; the coefficients of
  // three 64 x 40 planes of 128-byte blocks.
  const std::uint64_t rows = 64 * 37;
  const std::uint64_t coefficients = 3 * 8 * 5 * 128;
  EXPECT_EQ(ReadJpegLayout(file).decoder_bytes, coefficients);
  EXPECT_NO_THROW((void)DecodeJpeg(file, coefficients));
  test::ExpectThrowMessage<ImageError>(
      [&] { (void)DecodeJpeg(file, rows - 1); },
      "too large: JPEG header says 61 x 37 pixels at 24 bits, more than the 0 MiB this program "
      "decodes");
  test::ExpectThrowMessage<ImageError>([&] { (void)ReadJpegLayout(file, coefficients - 1); },
                                       StartsWith("too large: "));
  // The layout needs the bytes up to the frame header only.
  const std::size_t frame = FrameAt(file);
  EXPECT_EQ(ReadJpegLayout(std::span(file).first(frame + 19)).width, kWidth);
  test::ExpectThrowMessage<ImageError>([&] { (void)ReadJpegLayout(std::span(file).first(frame)); },
                                       StartsWith("truncated: "));
}

// A JPEG segment: marker, big-endian length, payload.
TEST_F(JpegFiles, MarkersSubsamplingAndProgressiveModeSurviveARoundTrip) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  std::vector<std::byte> file = Bytes(Cjpeg("m.jpg", "-quality 83 -sample 2x1 -progressive"));
  // EXIF, XMP, an ICC profile over two APP2 segments and a comment, in the
  // order other programs put them, after the JFIF header (SOI and APP0).
  const std::string icc(300, 'p');
  const std::vector<JpegMarker> markers = {
      {0xE1, {}}, {0xE1, {}}, {0xE2, {}}, {0xE2, {}}, {0xFE, {}}};
  const std::vector<std::string> payloads = {
      std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16),
      "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') + "<x:xmpmeta/>",
      std::string("ICC_PROFILE\0\x01\x02", 14) + icc.substr(0, 150),
      std::string("ICC_PROFILE\0\x02\x02", 14) + icc.substr(150), "a comment"};
  std::vector<std::byte> inserted;
  std::vector<JpegMarker> expected;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::vector<std::byte> segment = Segment(markers[i].code, payloads[i]);
    inserted.insert(inserted.end(), segment.begin(), segment.end());
    expected.push_back({markers[i].code, {segment.begin() + 4, segment.end()}});
  }
  const std::size_t after_jfif = 2 + 2 + 16;
  ASSERT_EQ(file.at(3), std::byte{0xE0});
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(after_jfif), inserted.begin(),
              inserted.end());

  const Bitmap decoded = DecodeJpeg(file);
  const JpegInfo& info = JpegInfoOf(decoded.metadata());
  EXPECT_EQ(info.markers, expected);
  EXPECT_EQ(info.quality, 83);
  ASSERT_TRUE(info.density.has_value());

  const fs::path saved = folder_ / "saved.jpg";
  SaveJpeg(decoded, saved);
  EXPECT_EQ(test::EntriesOf(folder_.path()),
            (std::vector<std::string>{"m.jpg", "saved.jpg", "scene.ppm"}));
  const std::vector<std::byte> encoded = Bytes(saved);
  EXPECT_EQ(encoded, EncodeJpeg(decoded));
  const Bitmap again = DecodeJpeg(encoded);
  EXPECT_EQ(JpegInfoOf(again.metadata()), info);
  // The re-encoding loses a little; djpeg reads it as this decoder does.
  ExpectSameAsReference(saved);
  // A chosen quality replaces the input's; the rest stays.
  const Bitmap requantised = DecodeJpeg(EncodeJpeg(decoded, {.quality = 60}));
  EXPECT_EQ(JpegInfoOf(requantised.metadata()).quality, 60);
  EXPECT_EQ(JpegInfoOf(requantised.metadata()).sampling, info.sampling);
  EXPECT_EQ(JpegInfoOf(requantised.metadata()).markers, info.markers);
}

TEST_F(JpegFiles, AFileWithoutAJfifHeaderIsWrittenWithoutOne) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  std::vector<std::byte> file = Bytes(Cjpeg("j.jpg", "-quality 70"));
  ASSERT_EQ(file.at(3), std::byte{0xE0});
  file.erase(file.begin() + 2, file.begin() + 2 + 18);  // APP0: marker, length 16
  const Bitmap decoded = DecodeJpeg(file);
  EXPECT_FALSE(JpegInfoOf(decoded.metadata()).density.has_value());
  const std::vector<std::byte> encoded = EncodeJpeg(decoded);
  EXPECT_NE(encoded.at(3), std::byte{0xE0});
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(encoded).metadata()), JpegInfoOf(decoded.metadata()));
  // An image from another format gets the usual JFIF header.
  Bitmap fresh(PixelFormat{SampleKind::kGrey, 8}, 5, 3);
  EXPECT_EQ(EncodeJpeg(fresh).at(3), std::byte{0xE0});
}

TEST_F(JpegFiles, AGreyFilesSamplingFactorsAreIgnored) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  const std::vector<std::byte> file = Bytes(Cjpeg("g.jpg", "-grayscale"));
  const Bitmap decoded = DecodeJpeg(Patched(file, FrameAt(file) + 11, 0x31));
  EXPECT_EQ(JpegInfoOf(decoded.metadata()).sampling, kGreySampling);
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(EncodeJpeg(decoded)).metadata()), JpegInfoOf(decoded.metadata()));
}

TEST(JpegCodec, ImagesFromOtherFormatsGetQuality90And420Sequential) {
  Bitmap rgb(PixelFormat{SampleKind::kRgb, 8}, 47, 33);
  for (std::int32_t y = 0; y < rgb.height(); ++y) {
    auto row = rgb.row(y);
    for (std::size_t i = 0; i < rgb.row_bytes(); ++i) {
      row[i] = std::byte{static_cast<unsigned char>(i * 5 + static_cast<std::size_t>(y) * 3)};
    }
  }
  const Bitmap decoded = DecodeJpeg(EncodeJpeg(rgb));
  EXPECT_EQ(decoded.pixel_format(), rgb.pixel_format());
  EXPECT_EQ(decoded.width(), 47);
  EXPECT_EQ(decoded.height(), 33);
  EXPECT_EQ(JpegInfoOf(decoded.metadata()).quality, kDefaultJpegQuality);
  const std::array<JpegSampling, 3> yuv420{{{2, 2}, {1, 1}, {1, 1}}};
  EXPECT_EQ(JpegInfoOf(decoded.metadata()).sampling, yuv420);
  EXPECT_EQ(JpegInfoOf(decoded.metadata()).coding, JpegCoding::kSequential);
  EXPECT_TRUE(JpegInfoOf(decoded.metadata()).markers.empty());

  // BMP's blue-green-red bytes give the same file as the same pixels in RGB.
  Bitmap bgr(PixelFormat::k24Bit, 47, 33);
  for (std::int32_t y = 0; y < rgb.height(); ++y) {
    for (std::size_t x = 0; x < 47; ++x) {
      for (std::size_t c = 0; c < 3; ++c) {
        bgr.row(y)[x * 3 + c] = rgb.row(y)[x * 3 + 2 - c];
      }
    }
  }
  EXPECT_EQ(EncodeJpeg(bgr), EncodeJpeg(rgb));

  Bitmap grey(PixelFormat{SampleKind::kGrey, 8}, 5, 3);
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(EncodeJpeg(grey, {.quality = 100})).metadata()).quality, 100);
}

TEST(JpegCodec, EncoderRefusesWhatJpegCannotHold) {
  const Bitmap rgba(PixelFormat{SampleKind::kRgba, 8}, 3, 3);
  test::ExpectThrowMessage<ImageError>(
      [&] { (void)EncodeJpeg(rgba); },
      "unsupported JPEG: no JPEG pixel format holds 8-bit RGBA images (8-bit grey or RGB are "
      "written)");
  const Bitmap grey(PixelFormat{SampleKind::kGrey, 8}, 3, 3);
  for (const int quality : {0, 101}) {
    test::ExpectThrowMessage<ImageError>(
        [&] { (void)EncodeJpeg(grey, {.quality = quality}); },
        "unsupported JPEG: quality " + std::to_string(quality) + "; choose 1 to 100");
  }
  const Bitmap empty(PixelFormat{SampleKind::kGrey, 8}, 0, 3);
  test::ExpectThrowMessage<ImageError>([&] { (void)EncodeJpeg(empty); }, HasSubstr("0 x 3 pixels"));
  Bitmap bad_marker = grey;
  JpegInfo info;
  info.markers.push_back({0xC4, {}});
  SetJpegInfo(bad_marker.metadata(), info);
  test::ExpectThrowMessage<ImageError>([&] { (void)EncodeJpeg(bad_marker); },
                                       StartsWith("unsupported JPEG: a marker 0xC4"));
}

// APPn and COM segments are kept up to a count and a size, read in one
// pass (200 000 empty ones once took minutes), and a stop reaches the
// reading of them.
TEST(JpegCodec, KeptSegmentsAreBoundedInCountAndBytesAndStop) {
  const std::vector<std::byte> image = EncodeJpeg(Bitmap(PixelFormat{SampleKind::kGrey, 8}, 9, 7));
  // `count` segments of `payload` bytes each inserted after the SOI.
  const auto with_segments = [&](std::uint8_t code, std::size_t count, std::size_t payload) {
    const std::vector<std::byte> segment = Segment(code, std::string(payload, 'c'));
    std::vector<std::byte> file(image.begin(), image.begin() + 2);
    for (std::size_t i = 0; i < count; ++i) file.insert(file.end(), segment.begin(), segment.end());
    file.insert(file.end(), image.begin() + 2, image.end());
    return file;
  };
  // The encoder's JFIF header is one of the 1000.
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(with_segments(0xFE, 999, 0)).metadata()).markers.size(), 999U);
  test::ExpectThrowMessage<ImageError>(
      [&] { (void)DecodeJpeg(with_segments(0xFE, 1000, 0)); },
      "too large: more than 1000 APPn and COM segments (EXIF, ICC, comments)");
  test::ExpectThrowMessage<ImageError>(
      [&] { (void)DecodeJpeg(with_segments(0xE1, 200'000, 0)); },
      "too large: more than 1000 APPn and COM segments (EXIF, ICC, comments)");
  // 256 full segments (and the JFIF header's 14 bytes) are 16 MiB less 754
  // bytes; one more is past it.
  const std::vector<std::byte> full = with_segments(0xE1, 256, 65533);
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(full).metadata()).markers.size(), 256U);
  test::ExpectThrowMessage<ImageError>(
      [&] { (void)DecodeJpeg(with_segments(0xE1, 257, 65533)); },
      "too large: more than 16 MiB of APPn and COM segments (EXIF, ICC, comments)");

  const std::atomic<int> stop{1};
  EXPECT_THROW((void)DecodeJpeg(with_segments(0xE1, 10, 4), kMaxJpegImageBytes, StopToken(stop)),
               Stopped);

  // The layout read from the file walks the segments once and counts
  // their bytes (the JFIF header's 14 among them), for the estimate.
  const test::TempFolder folder;
  const fs::path path = folder / "segments.jpg";
  WriteFileAtomically(path, with_segments(0xE1, 100, 1000));
  FileReader file(path);
  const JpegLayout layout = ReadJpegLayout(file);
  EXPECT_EQ(layout.width, 9);
  EXPECT_EQ(layout.segment_bytes, 100U * 1000U + 14U);
  EXPECT_EQ(ReadJpegLayout(with_segments(0xE1, 100, 1000)).segment_bytes, layout.segment_bytes);
}

TEST(JpegCodec, SignatureIsStartOfImageThenAMarker) {
  const auto bytes = [](std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (const int v : values) {
      out.push_back(std::byte{static_cast<unsigned char>(v)});
    }
    return out;
  };
  EXPECT_TRUE(HasJpegSignature(bytes({0xFF, 0xD8, 0xFF})));
  EXPECT_FALSE(HasJpegSignature(bytes({0xFF, 0xD8})));
  EXPECT_FALSE(HasJpegSignature(bytes({0xFF, 0xD9, 0xFF})));
  EXPECT_FALSE(HasJpegSignature(bytes({0x89, 'P', 'N', 'G'})));
}

}  // namespace
}  // namespace swathmend
