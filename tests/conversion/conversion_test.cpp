/*
 * Runs single image files through the whole conversion and checks what reaches the disk. The
 * fixture's tests write encoded images into a scratch folder, convert them, decode the output and
 * often compare it with the same image corrected in memory by RectifyBitmap. Recording observers
 * keep the stage and progress events, which show how far a refused or stopped conversion got. PNG
 * and JPEG outputs also carry provenance, which has to be taken off before metadata is compared
 * with the input's. Output names, palette order and memory estimates are tested without files.
 */
#include "swathmend/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expect_throw.h"
#include "noise_image.h"
#include "provenance.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/png_codec.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

TEST(CorrectedFileName, ReplacesTheExtensionOfTheLastComponentOnly) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The part from the last dot of the last component is replaced: "x.y.z" loses ".z", while the
  // dot in "/dir.x/scan" belongs to a folder and stays. A name that already ends in "-corrected"
  // gets the suffix again, and "scan.BMP" comes out in lower case because the extension is made
  // from the output format.
  const Case cases[] = {
      {"/data/pass.bmp", "/data/pass-corrected.bmp"},
      {"scan.BMP", "scan-corrected.bmp"},
      {"/dir.x/scan", "/dir.x/scan-corrected.bmp"},
      {"a-corrected.bmp", "a-corrected-corrected.bmp"},
      {"archive.tar.bmp", "archive.tar-corrected.bmp"},
      {"noext", "noext-corrected.bmp"},
      {"rel/dir.d/x.y.z", "rel/dir.d/x.y-corrected.bmp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CorrectedFileName(c.input).string(), c.expected) << c.input;
  }
}

#ifndef _WIN32
// The extension follows the format passed in, not the input's name, so "scan.bmp" becomes a .png.
TEST(CorrectedFileName, PngOutputGetsThePngSuffix) {
  EXPECT_EQ(CorrectedFileName("/data/pass.png", ImageFormat::kPng).string(),
            "/data/pass-corrected.png");
  EXPECT_EQ(CorrectedFileName("scan.bmp", ImageFormat::kPng).string(), "scan-corrected.png");
  EXPECT_EQ(CorrectedFileName("noext", ImageFormat::kPng).string(), "noext-corrected.png");
}

// On POSIX "a\b.c\d" is a single component whose last dot starts the extension ".c\d", so all of
// that is replaced. Windows would split it at the backslashes and see a drive in "C:", hence the
// guard around these tests.
TEST(CorrectedFileName, BackslashAndColonAreOrdinaryCharactersOnPosix) {
  EXPECT_EQ(CorrectedFileName("a\\b.c\\d").string(), "a\\b-corrected.bmp");
  EXPECT_EQ(CorrectedFileName("C:pass.bmp").string(), "C:pass-corrected.bmp");
}
#endif

class ConversionTest : public ::testing::Test {
 protected:
  // Returns the full path so that a call can stand directly as the argument of ConvertImageFile.
  fs::path Write(const std::string& name, const std::vector<std::byte>& data) {
    const fs::path path = dir_ / name;
    WriteFileAtomically(path, data);
    return path;
  }

  // GoogleTest builds a new fixture for each test, so files do not carry over. The tests that
  // count the folder's entries depend on that.
  test::TempFolder dir_;
};

TEST_F(ConversionTest, ExistingFileMeansRegularFileOrLinkToOne) {
  const fs::path file = Write("a.bmp", {std::byte{1}});
  fs::create_directory(dir_ / "folder.bmp");
  fs::create_symlink(file, dir_ / "link.bmp");
  // The link itself exists but its target does not. The check has to follow the link, or this
  // entry would count as a file.
  fs::create_symlink(dir_ / "missing", dir_ / "dangling.bmp");
  EXPECT_TRUE(IsExistingFile(file));
  EXPECT_TRUE(IsExistingFile(dir_ / "link.bmp"));
  EXPECT_FALSE(IsExistingFile(dir_ / "folder.bmp"));
  EXPECT_FALSE(IsExistingFile(dir_ / "dangling.bmp"));
  EXPECT_FALSE(IsExistingFile(dir_ / "missing.bmp"));
}

// Records the stages and progress calls in the order they arrive.
class RecordingObserver : public ConversionObserver {
 public:
  void Correcting() override { events.push_back("correcting"); }
  void Saving() override { events.push_back("saving"); }
  void SetMaximum(int maximum) override { events.push_back("max " + std::to_string(maximum)); }
  void SetPosition(int position) override { events.push_back("pos " + std::to_string(position)); }
  // Events pile up over all conversions given the same observer, so a test that expects an exact
  // list needs a new observer or one whose earlier runs reported nothing.
  std::vector<std::string> events;
};

// Fills bytes rather than samples, so one function serves every pixel format. Byte i of row y is
// (7i + 3y) mod 256: byte 40 of row 2 is 280 + 6 = 286, stored as 30. The rows differ and the
// result is the same on each run, so a test can build its expected image from the same call.
Bitmap Gradient(PixelFormat format, std::int32_t width, std::int32_t height) {
  Bitmap bitmap(format, width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    auto row = bitmap.row(y);
    for (std::size_t i = 0; i < bitmap.row_bytes(); ++i) {
      row[i] = static_cast<std::byte>((i * 7 + static_cast<std::size_t>(y) * 3) & 0xFF);
    }
  }
  return bitmap;
}

TEST_F(ConversionTest, Converts24BitBesideTheInputWithoutPaletteAndReportsStagesInOrder) {
  Bitmap input = Gradient(PixelFormat::k24Bit, 2048, 120);
  // Pixels of 24 bits hold their own colours, so the output must come without these two entries.
  input.SetPalette({{1, 2, 3, 0}, {4, 5, 6, 0}});
  const fs::path path = Write("pass.bmp", EncodeBmp(input));

  RecordingObserver observer;
  const ConversionResult result = ConvertImageFile(path, observer);

  EXPECT_EQ(result.output, dir_ / "pass-corrected.bmp");
  EXPECT_EQ(result.layout, "24-bit");
  EXPECT_EQ(result.swath_mode, SwathMode::kHrpt);
  EXPECT_EQ(result.input_width, 2048);
  EXPECT_EQ(result.output_width, 2722);
  // The maximum is the index of the last row, 119 for 120 rows, and the position is reported every
  // 100 rows. Rows 0 and 100 are therefore reported, with no closing report for row 119.
  EXPECT_EQ(observer.events,
            (std::vector<std::string>{"correcting", "max 119", "pos 0", "pos 100", "saving"}));

  const Bitmap output = DecodeBmp(ReadFile(result.output));
  EXPECT_EQ(output.pixel_format(), PixelFormat::k24Bit);
  EXPECT_EQ(output.width(), 2722);
  EXPECT_EQ(output.height(), 120);
  EXPECT_TRUE(output.palette().empty());
}

TEST_F(ConversionTest, EightBitKeepsItsPaletteAndDataAndFileEntryPointsAgree) {
  Bitmap input = Gradient(PixelFormat::k8Bit, 2708, 3);
  std::vector<PaletteEntry> grey(256);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    grey[i] = {v, v, v, 0};
  }
  // An even grey ramp is an ordered palette, so its indices may be interpolated as if they were
  // brightness values.
  input.SetPalette(grey);
  std::vector<std::byte> data = EncodeBmp(input);
  const fs::path path = Write("scan.bmp", data);

  NullObserver ignored;
  const ConversionResult from_file = ConvertImageFile(path, ignored);
  const ByteBuffer file_output = ReadFile(from_file.output);
  // The same bytes go in from memory with an explicit output path. Both entry points must write
  // identical files, so a change made to one of them alone fails here.
  const ConversionResult from_data = ConvertImageData(data, dir_ / "other.bmp", ignored);

  // The width of 2708 selects this geometry, which widens the rows to 4662 pixels.
  EXPECT_EQ(from_file.swath_mode, SwathMode::k705Km500M);
  EXPECT_EQ(from_data.output_width, 4662);
  EXPECT_EQ(ReadFile(dir_ / "other.bmp"), file_output);
  const Bitmap output = DecodeBmp(file_output);
  EXPECT_EQ(output.pixel_format(), PixelFormat::k8Bit);
  EXPECT_EQ(output.palette(), grey);
}

TEST_F(ConversionTest, WrongImageSizeFieldIsIgnored) {
  const Bitmap input = Gradient(PixelFormat::k24Bit, 5, 4);
  std::vector<std::byte> data = EncodeBmp(input);
  // The field is little-endian, so 0x7F in its top byte claims almost 2 GiB, where four padded
  // rows of 16 bytes take 64. A reader that relied on it would refuse the file or allocate far too
  // much.
  data[34] = std::byte{0xFF};  // biSizeImage far beyond the file
  data[37] = std::byte{0x7F};
  const fs::path path = Write("odd.bmp", data);

  NullObserver ignored;
  const ConversionResult result = ConvertImageFile(path, ignored);
  // A width of 5 matches no instrument's scan line, yet the image is still corrected, to the same
  // 2722 pixels as a 2048-pixel HRPT line.
  EXPECT_EQ(DecodeBmp(ReadFile(result.output)).width(), 2722);
  EXPECT_TRUE(std::ranges::equal(ReadFile(path), data)) << "the input file is never changed";
}

TEST_F(ConversionTest, ThirtyTwoBitIsCorrectedLikeEveryOtherLayout) {
  Bitmap input = Gradient(PixelFormat::k32Bit, 7, 3);
  const fs::path path = Write("rgba.bmp", EncodeBmp(input));

  RecordingObserver observer;
  const ConversionResult result = ConvertImageFile(path, observer);
  EXPECT_EQ(result.swath_mode, SwathMode::kHrpt);
  EXPECT_EQ(result.layout, "32-bit");
  EXPECT_EQ(observer.events, (std::vector<std::string>{"correcting", "max 2", "pos 0", "saving"}));
  NullProgress progress;
  // RectifyBitmap changes its argument in place, which is why the input file had to be written
  // first. From here on, input is the expected output.
  RectifyBitmap(input, progress);
  EXPECT_EQ(DecodeBmp(ReadFile(result.output)), input);
}

TEST_F(ConversionTest, PngStaysPngWithItsLayoutAndChunks) {
  Bitmap input = Gradient(PixelFormat{SampleKind::kGrey, 16}, 2048, 3);
  // This text decides the geometry: with a width of 2048 alone the image would be taken as kHrpt,
  // as the 24-bit test shows.
  input.metadata().text = {{TextKind::kPlain, "Satellite", "NOAA 19", "", "", false}};
  // Ten significant bits in 16-bit samples have to survive the correction along with the text,
  // since the whole bitmap is compared at the end.
  input.SetSignificantBits(SignificantBits{10, 0, 0, 0, 0});
  const fs::path path = Write("pass.png", EncodePng(input));

  RecordingObserver ignored;
  const ConversionResult result = ConvertImageFile(path, ignored);
  EXPECT_EQ(result.output, dir_ / "pass-corrected.png");
  EXPECT_EQ(result.input_format, ImageFormat::kPng);
  EXPECT_EQ(result.output_format, ImageFormat::kPng);
  EXPECT_EQ(result.layout, "16-bit grey");
  // Its Satellite text names the satellite, whose geometry fits the width.
  EXPECT_EQ(result.swath_mode, SwathMode::kNoaa19);
  EXPECT_TRUE(result.by_name);
  NullProgress progress;
  // The geometry is passed explicitly to match the one that the conversion took from the Satellite
  // text.
  RectifyBitmap(input, BuiltInGeometry(SwathMode::kNoaa19), progress);
  EXPECT_EQ(test::WithoutProvenance(DecodePng(ReadFile(result.output))), input);
}

TEST_F(ConversionTest, TheContentDecidesTheFormatWhateverTheName) {
  // PNG data under a .bmp name: the output's suffix must come from the format found in the data,
  // or a PNG would be saved as .bmp.
  const fs::path path = Write("pass.bmp", EncodePng(Gradient({SampleKind::kRgb, 8}, 9, 2)));
  RecordingObserver ignored;
  const ConversionResult result = ConvertImageFile(path, ignored);
  EXPECT_EQ(result.output, dir_ / "pass-corrected.png");
  EXPECT_NO_THROW(static_cast<void>(DecodePng(ReadFile(result.output))));
}

TEST_F(ConversionTest, OutputFormatOptionChangesTheLayoutAfterTheCorrection) {
  ConversionOptions to_png;
  to_png.format = OutputFormat::kPng;
  ConversionOptions to_bmp;
  to_bmp.format = OutputFormat::kBmp;
  RecordingObserver ignored;
  NullProgress progress;

  Bitmap bgr = Gradient(PixelFormat::k24Bit, 33, 2);
  const ConversionResult as_png =
      ConvertImageFile(Write("colour.bmp", EncodeBmp(bgr)), ignored, to_png);
  EXPECT_EQ(as_png.output, dir_ / "colour-corrected.png");
  RectifyBitmap(bgr, progress);
  // The expected image is corrected first and converted second, the order the conversion must
  // keep. A 24-bit BMP stores blue first and a PNG red first, so ConvertForFormat also reorders
  // the samples.
  EXPECT_EQ(test::WithoutProvenance(DecodePng(ReadFile(as_png.output))),
            ConvertForFormat(bgr, ImageFormat::kPng));

  Bitmap grey = Gradient({SampleKind::kGrey, 8}, 33, 2);
  const ConversionResult as_bmp =
      ConvertImageFile(Write("grey.png", EncodePng(grey)), ignored, to_bmp);
  EXPECT_EQ(as_bmp.output, dir_ / "grey-corrected.bmp");
  RectifyBitmap(grey, progress);
  const Bitmap saved = DecodeBmp(ReadFile(as_bmp.output));
  // A BMP has no plain grey layout, so the samples become indices into a palette of 256 entries.
  // The pixel bytes must therefore equal the corrected grey samples unchanged.
  EXPECT_EQ(saved.pixel_format(), PixelFormat::k8Bit);
  EXPECT_EQ(saved.palette().size(), 256U);
  EXPECT_TRUE(std::equal(saved.pixels().begin(), saved.pixels().end(), grey.pixels().begin(),
                         grey.pixels().end()));

  // 16-bit samples cannot go into a BMP: refused before the correction.
  RecordingObserver observer;
  const fs::path deep = Write("deep.png", EncodePng(Gradient({SampleKind::kGrey, 16}, 8, 2)));
  EXPECT_THROW(static_cast<void>(ConvertImageFile(deep, observer, to_bmp)), ImageError);
  EXPECT_TRUE(observer.events.empty());
  EXPECT_FALSE(fs::exists(dir_ / "deep-corrected.bmp"));
}

// A JPEG written the way a station's software writes one: 4:2:2,
// progressive, EXIF and ICC segments (over 64 KiB, so that the frame header
// lies far past the first bytes read) and a comment.
std::vector<std::byte> StationJpeg(int quality) {
  Bitmap scene = Gradient({SampleKind::kRgb, 8}, 2048, 9);
  JpegInfo info;
  // The first component is sampled at twice the horizontal rate of the other two, which is 4:2:2.
  info.sampling = {{{2, 1}, {1, 1}, {1, 1}}};
  info.coding = JpegCoding::kProgressive;
  info.density = JpegDensity{1, 72, 72};
  // Builds a segment of the given size: the head, then filler bytes of 0x5A. The size must be at
  // least the head's length, because memcpy copies the whole head into the buffer.
  const auto payload = [](std::string_view head, std::size_t size) {
    std::vector<std::byte> data(size, std::byte{0x5A});
    std::memcpy(data.data(), head.data(), head.size());
    return data;
  };
  // The heads contain zero bytes, so their lengths are given explicitly; a plain C string would
  // end at the first zero. A JPEG segment holds at most 65,533 bytes of payload, so the
  // 85,000-byte profile is split in two, numbered 1 of 2 and 2 of 2. The comment's text is exactly
  // 23 bytes and gets no filler.
  info.markers = {{0xE1, payload(std::string_view("Exif\0\0", 6), 30'000)},
                  {0xE2, payload(std::string_view("ICC_PROFILE\0\x01\x02", 14), 65'000)},
                  {0xE2, payload(std::string_view("ICC_PROFILE\0\x02\x02", 14), 20'000)},
                  {0xFE, payload("received at the station", 23)}};
  SetJpegInfo(scene.metadata(), std::move(info));
  return EncodeJpeg(scene, {.quality = quality});
}

TEST_F(ConversionTest, JpegStaysJpegWrittenAsItsInputWas) {
  const std::vector<std::byte> file = StationJpeg(85);
  const fs::path path = Write("pass.jpeg", file);
  // Opening the file must already give its layout, although about 115,000 bytes of segments come
  // before the frame header.
  ImageInput opened(path);
  EXPECT_EQ(opened.layout().format, ImageFormat::kJpeg);
  EXPECT_EQ(opened.layout().width, 2048);
  EXPECT_GT(opened.layout().decoder_bytes, 0U);  // progressive

  RecordingObserver ignored;
  const ConversionResult result = ConvertImageFile(path, ignored);
  // The suffix is made from the format, so ".jpeg" becomes ".jpg".
  EXPECT_EQ(result.output, dir_ / "pass-corrected.jpg");
  EXPECT_EQ(result.input_format, ImageFormat::kJpeg);
  EXPECT_EQ(result.output_format, ImageFormat::kJpeg);
  EXPECT_EQ(result.layout, "8-bit RGB");
  EXPECT_EQ(result.output_width, 2722);

  Bitmap corrected = DecodeJpeg(file);
  const JpegInfo input_info = JpegInfoOf(corrected.metadata());
  // A JPEG file does not store its quality number. It is worked out from the quantisation tables,
  // and 85 has to come back as exactly 85 for the output to be written like its input.
  EXPECT_EQ(input_info.quality, 85);
  NullProgress progress;
  RectifyBitmap(corrected, progress);
  const ByteBuffer saved = ReadFile(result.output);
  const std::vector<std::byte> expected_file = EncodeJpeg(corrected);
  // The decoded samples corrected, encoded once.
  EXPECT_EQ(DecodeJpeg(saved).pixels().size(), DecodeJpeg(expected_file).pixels().size());
  // Pixels are compared rather than files, since the saved file also carries provenance. Encoding
  // is lossy, so a second pass through the encoder would be likely to show up as different
  // samples.
  EXPECT_TRUE(std::ranges::equal(DecodeJpeg(saved).pixels(), DecodeJpeg(expected_file).pixels()));
  const JpegInfo output_info = JpegInfoOf(test::WithoutProvenance(DecodeJpeg(saved)).metadata());
  EXPECT_EQ(output_info, input_info);  // quality, sampling, progression, density, markers

  // --quality replaces the estimated quality and nothing else.
  ConversionOptions requantised;
  requantised.encoding.jpeg_quality = 50;
  // A folder of its own, because the output's name would otherwise be that of the first
  // conversion.
  requantised.output_dir = dir_ / "q50";
  fs::create_directory(*requantised.output_dir);
  const ConversionResult at_50 = ConvertImageFile(path, ignored, requantised);
  JpegInfo expected = input_info;
  expected.quality = 50;
  EXPECT_EQ(JpegInfoOf(test::WithoutProvenance(DecodeJpeg(ReadFile(at_50.output))).metadata()),
            expected);
}

TEST_F(ConversionTest, JpegToPngIsExactAndBackToJpegGetsTheDefaults) {
  const std::vector<std::byte> file = StationJpeg(90);
  ConversionOptions to_png;
  to_png.format = OutputFormat::kPng;
  to_png.encoding.jpeg_quality = 40;  // no JPEG output: nothing to apply it to
  RecordingObserver ignored;
  const ConversionResult as_png = ConvertImageFile(Write("pass.jpg", file), ignored, to_png);
  EXPECT_EQ(as_png.output, dir_ / "pass-corrected.png");
  Bitmap corrected = DecodeJpeg(file);
  NullProgress progress;
  RectifyBitmap(corrected, progress);
  const Bitmap png = test::WithoutProvenance(DecodePng(ReadFile(as_png.output)));
  // Both sides hold 8-bit RGB, so going to PNG loses nothing: the decoded JPEG samples, once
  // corrected, are stored as they are.
  EXPECT_EQ(png, ConvertForFormat(corrected, ImageFormat::kPng));
  EXPECT_TRUE(std::equal(png.pixels().begin(), png.pixels().end(), corrected.pixels().begin(),
                         corrected.pixels().end()));

  // A 16-bit PNG to JPEG: reduced to 8 bits after the correction, written
  // at the quality given.
  ConversionOptions to_jpeg;
  to_jpeg.format = OutputFormat::kJpeg;
  to_jpeg.encoding.jpeg_quality = 75;
  const fs::path deep = Write("deep.png", EncodePng(Gradient({SampleKind::kGrey, 16}, 33, 2)));
  const ConversionResult as_jpeg = ConvertImageFile(deep, ignored, to_jpeg);
  EXPECT_EQ(as_jpeg.output, dir_ / "deep-corrected.jpg");
  const Bitmap jpeg = DecodeJpeg(ReadFile(as_jpeg.output));
  EXPECT_EQ(jpeg.pixel_format(), (PixelFormat{SampleKind::kGrey, 8}));
  EXPECT_EQ(JpegInfoOf(jpeg.metadata()).quality, 75);
  // A PNG brings no JPEG settings along, so the coding falls back to the default, unlike a
  // progressive JPEG input, which stays progressive.
  EXPECT_EQ(JpegInfoOf(jpeg.metadata()).coding, JpegCoding::kSequential);
}

TEST_F(ConversionTest, RefusedJpegsKeepTheirReasons) {
  std::vector<std::byte> cut = StationJpeg(90);
  cut.resize(60'000);  // inside the ICC profile, before the frame header
  RecordingObserver observer;
  test::ExpectRefusal<ImageError>(
      [&] { static_cast<void>(ConvertImageFile(Write("cut.jpg", cut), observer)); },
      ImageErrorKind::kTruncated, "truncated: the JPEG file ends before its image data does");
  std::vector<std::byte> arithmetic = StationJpeg(90);
  // Looks for the bytes FF C2, the marker of a progressive frame header, from just after the
  // two-byte start marker. The segments' filler is 0x5A, so none of it can match by chance. The
  // search stops at the first hit, and i + 1 < size keeps the pair within the data.
  for (std::size_t i = 2; i + 1 < arithmetic.size(); ++i) {
    if (arithmetic[i] == std::byte{0xFF} && arithmetic[i + 1] == std::byte{0xC2}) {
      arithmetic[i + 1] = std::byte{0xCA};  // progressive, arithmetic-coded
      break;
    }
  }
  test::ExpectRefusal<ImageError>(
      [&] { static_cast<void>(ConvertImageFile(Write("arith.jpg", arithmetic), observer)); },
      ImageErrorKind::kUnsupported,
      "unsupported JPEG: arithmetic coding (only Huffman-coded files are read)");
  // Both files were refused before the correction began, since neither left an event in the shared
  // observer.
  EXPECT_TRUE(observer.events.empty());
  EXPECT_FALSE(fs::exists(dir_ / "cut-corrected.jpg"));
}

TEST_F(ConversionTest, OutputDirectoryAndCallerGeometryAreHonoured) {
  const fs::path path = Write("pass.bmp", EncodeBmp(Gradient(PixelFormat::k8Bit, 2048, 2)));
  fs::create_directory(dir_ / "out");
  ConversionOptions options;
  options.output_dir = dir_ / "out";
  // A geometry from the caller takes the place of the one the width of 2048 would select: rows
  // become 9320 pixels wide instead of 2722.
  options.geometry = BuiltInGeometry(SwathMode::k705Km250M);

  NullObserver ignored;
  const ConversionResult result = ConvertImageFile(path, ignored, options);
  EXPECT_EQ(result.output, dir_ / "out" / "pass-corrected.bmp");
  // No mode is reported for a caller's geometry, even though this one equals a built-in.
  EXPECT_FALSE(result.swath_mode.has_value());
  EXPECT_EQ(result.output_width, 9320);
  EXPECT_TRUE(fs::exists(result.output));
  EXPECT_FALSE(fs::exists(dir_ / "pass-corrected.bmp"));
}

TEST(IsOrderedPalette, TakesTablesWhoseBrightnessNeverTurns) {
  const PaletteEntry black{0, 0, 0, 0};
  const PaletteEntry navy{90, 0, 0, 0};       // blue, green, red
  const PaletteEntry orange{0, 140, 255, 0};  // brighter than navy
  const PaletteEntry white{255, 255, 255, 0};
  const PaletteEntry green{0, 200, 0, 0};
  const PaletteEntry red{0, 0, 200, 0};  // darker than green
  struct Case {
    std::vector<PaletteEntry> palette;
    bool ordered;
  };
  // Brightness may rise or fall but must not change direction, and equal neighbours do not count
  // as a change. Black, green, red, white rises, falls and rises again, so it is not ordered.
  // Tables of no entry or one have nothing to compare and count as ordered.
  const Case cases[] = {
      {{}, true},
      {{green}, true},
      {{black, navy, orange, white}, true},  // a false-colour enhancement table
      {{white, orange, navy, black}, true},  // the same, falling
      {{black, black, white, white}, true},  // flat steps
      {{black, green, red, white}, false},
      {{black, white, black}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOrderedPalette(c.palette), c.ordered) << c.palette.size() << " entries";
  }
}

// A palette of colours is taken nearest unless the user names a kind: an
// interpolated index would be a colour the image never had.
TEST_F(ConversionTest, ColourPalettesAreTakenNearestUnlessAKindIsGiven) {
  std::vector<PaletteEntry> colours = test::GreyPalette();
  std::swap(colours[17], colours[230]);
  // Every third entry becomes strongly green, so brightness jumps at once: entry 0 is bright
  // green, entry 1 nearly black, entry 3 bright again. That makes the table unordered.
  for (std::size_t i = 0; i < colours.size(); i += 3) colours[i].green = 255;
  std::vector<PaletteEntry> ordered(256);
  for (std::size_t i = 0; i < ordered.size(); ++i) {  // blue to yellow, ever brighter
    const auto v = static_cast<std::uint8_t>(i);
    // Blue falls from 255 to 128 while green and red climb from 0 to 255. Over two entries blue
    // loses 1 and the others gain 2 each, so brightness keeps rising although the hue changes.
    ordered[i] = {static_cast<std::uint8_t>(255 - i / 2), v, v, 0};
  }
  ASSERT_TRUE(IsOrderedPalette(ordered));

  // The field kind is what the options ask for, used what the conversion should end up with. They
  // differ just where a colour palette meets a kind that the user did not choose.
  struct Case {
    const char* name;
    const std::vector<PaletteEntry>* palette;
    KindChoice choice;
    ResampleKind kind;
    ResampleKind used;
  };
  const Case cases[] = {
      {"colour", &colours, KindChoice::kDefault, ResampleKind::kLinear, ResampleKind::kNearest},
      {"colour cubic default", &colours, KindChoice::kDefault, ResampleKind::kCubic,
       ResampleKind::kNearest},
      {"colour linear given", &colours, KindChoice::kGiven, ResampleKind::kLinear,
       ResampleKind::kLinear},
      {"ordered", &ordered, KindChoice::kDefault, ResampleKind::kLinear, ResampleKind::kLinear},
  };
  Bitmap input = test::NoiseImage(PixelFormat::k8Bit, 41, 3, 7);
  NullObserver ignored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input.SetPalette(*c.palette);
    // Each case has its own file name, so no output replaces another's.
    const fs::path path = Write(std::string(c.name) + ".bmp", EncodeBmp(input));
    ConversionOptions options;
    options.resample.kind = c.kind;
    options.kind_choice = c.choice;
    options.format = OutputFormat::kPng;  // its description names the kind used
    const ConversionResult result = ConvertImageFile(path, ignored, options);
    // This tells what the palette is, whatever was done about it: it is true for "colour linear
    // given" too, where palette_taken_nearest is false.
    EXPECT_EQ(result.colour_palette, c.palette == &colours);
    EXPECT_EQ(result.palette_taken_nearest, c.used != c.kind);
    EXPECT_EQ(result.resample_kind, c.used);

    // The same file is converted again with the expected kind stated outright. Equal pixels show
    // that the switch to nearest really took place and was not merely reported.
    ConversionOptions plain;
    plain.resample.kind = c.used;
    plain.kind_choice = KindChoice::kGiven;
    plain.format = OutputFormat::kPng;
    plain.output_dir = dir_ / "plain";
    fs::create_directories(*plain.output_dir);
    const Bitmap output = DecodePng(ReadFile(result.output));
    const Bitmap expected = DecodePng(ReadFile(ConvertImageFile(path, ignored, plain).output));
    EXPECT_TRUE(std::ranges::equal(output.pixels(), expected.pixels()));
    // The description is expected as the last text entry of the PNG.
    const std::string description = output.metadata().text.back().text;
    EXPECT_NE(description.find(c.used == ResampleKind::kNearest ? "; nearest resampling"
                                                                : "; linear resampling"),
              std::string::npos)
        << description;

    // Nearest takes only indices of the row itself; interpolation makes new ones.
    bool only_own_indices = true;
    for (std::int32_t r = 0; r < output.height(); ++r) {
      // Rows are padded to a multiple of four bytes, so a row of 41 indices takes 44. Cutting at
      // the width keeps padding bytes from passing as indices of the image.
      const auto source = input.row(r).first(static_cast<std::size_t>(input.width()));
      for (const std::byte index : output.row(r).first(static_cast<std::size_t>(output.width()))) {
        only_own_indices = only_own_indices && std::ranges::find(source, index) != source.end();
      }
    }
    // The check works both ways: interpolation has to produce at least one index that its source
    // row lacks. With 41 noise values stretched over a far wider row it does.
    EXPECT_EQ(only_own_indices, c.used == ResampleKind::kNearest);
  }
}

TEST_F(ConversionTest, FailuresThrowAndLeaveNoOutput) {
  // Sixty-four letters x start with no image signature, so the content is refused although the
  // name ends in .bmp.
  const fs::path text = Write("notes.bmp", std::vector<std::byte>(64, std::byte{'x'}));
  RecordingObserver observer;
  EXPECT_THROW((void)ConvertImageFile(text, observer), ImageError);
  EXPECT_THROW((void)ConvertImageFile(dir_ / "missing.bmp", observer), FileError);
  EXPECT_TRUE(observer.events.empty());

  // A folder where the output should go: the save fails after the correction.
  const fs::path good = Write("good.bmp", EncodeBmp(Gradient(PixelFormat::k8Bit, 4, 2)));
  // A folder cannot be replaced by a file, so writing the output fails at the last step. The
  // events are checked before this point because this conversion does get as far as correcting.
  fs::create_directory(dir_ / "good-corrected.bmp");
  EXPECT_THROW((void)ConvertImageFile(good, observer), FileError);
  EXPECT_TRUE(fs::is_directory(dir_ / "good-corrected.bmp"));
  // The three entries are notes.bmp, good.bmp and the folder good-corrected.bmp.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 3)
      << "no temporary file left behind";
}

// Sets the stop flag at its first progress report, as a signal arriving
// during the correction would.
class StoppingObserver : public RecordingObserver {
 public:
  // Keeps a reference to the caller's flag, which must outlive the observer.
  explicit StoppingObserver(std::atomic<int>& flag) : flag_(flag) {}
  void SetPosition(int position) override {
    // The position is recorded before the flag is set, so the report that triggers the stop still
    // appears in the events.
    RecordingObserver::SetPosition(position);
    flag_ = 15;  // SIGTERM
  }

 private:
  std::atomic<int>& flag_;
};

TEST_F(ConversionTest, StopEndsTheCorrectionAtTheNextBandOfRowsAndSavesNothing) {
  const fs::path path = Write("pass.bmp", EncodeBmp(Gradient(PixelFormat::k8Bit, 2048, 350)));
  std::atomic<int> flag{0};
  ConversionOptions options;
  // The token watches the same flag that the observer sets, so the request reaches the running
  // conversion through it.
  options.stop = StopToken(flag);

  StoppingObserver observer(flag);
  EXPECT_THROW((void)ConvertImageFile(path, observer, options), Stopped);
  // Of the rows 0, 100, 200 and 300 only the first band was made.
  EXPECT_EQ(observer.events, (std::vector<std::string>{"correcting", "max 349", "pos 0"}));
  EXPECT_FALSE(fs::exists(dir_ / "pass-corrected.bmp"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";

  // Asked before the file is decoded, nothing is reported at all.
  RecordingObserver untouched;
  // The flag still holds 15 from the first run, so this call finds the stop already requested.
  // Resetting it in between would make the conversion run.
  EXPECT_THROW((void)ConvertImageFile(path, untouched, options), Stopped);
  EXPECT_TRUE(untouched.events.empty());
}

// Peak memory: the decoded image with the larger of the file (held until
// decoded) and the corrected image, or the corrected image with its copy in
// another output layout; the output width from the geometry.
TEST(EstimateConversion, CountsTheDecodedAndTheLargerOfFileAndCorrectedImage) {
  constexpr ImageFormat kBmp = ImageFormat::kBmp;
  constexpr ImageFormat kPng = ImageFormat::kPng;
  struct Case {
    ImageLayout layout;
    std::uint64_t file_size;
    std::optional<SwathGeometry> geometry;
    OutputFormat format;
    std::int32_t output_width;
    std::uint64_t peak_bytes;
  };
  // Each sum is the larger of the stages' needs. In the first case the decoded 614,400 bytes stay
  // in memory while first the file (614,454) and then the corrected image (816,800) joins them, so
  // the latter counts. In the last, decoded plus corrected is only 3,000 + 81,680, less than the
  // corrected image with its RGB copy, 163,360.
  const Case cases[] = {
      // 2048 x 100 24-bit: 6144-byte rows in, 2722 x 3 = 8166 (8168 padded) out.
      {{kBmp, 2048, 100, PixelFormat::k24Bit},
       614'454,
       std::nullopt,
       OutputFormat::kSame,
       2722,
       614'400 + 816'800},
      // A file longer than the corrected image (a gap before the pixels).
      {{kBmp, 2048, 100, PixelFormat::k24Bit},
       900'000,
       std::nullopt,
       OutputFormat::kSame,
       2722,
       614'400 + 900'000},
      // The width selects the geometry, and a given geometry overrides it.
      {{kBmp, 2708, 10, PixelFormat::k8Bit},
       27'000,
       std::nullopt,
       OutputFormat::kSame,
       4662,
       27'080 + 46'640},
      {{kBmp, 2708, 10, PixelFormat::k8Bit},
       27'000,
       BuiltInGeometry(SwathMode::k705Km250M),
       OutputFormat::kSame,
       9320,
       27'080 + 93'200},
      // Every layout is corrected: 9 x 4 32-bit becomes 2722 x 4.
      {{kBmp, 9, 4, PixelFormat::k32Bit},
       198,
       std::nullopt,
       OutputFormat::kSame,
       2722,
       144 + 43'552},
      // 16-bit grey PNG, 4096-byte rows in, 5444 out: the decode is the peak,
      // with libspng's three scanlines (4097 bytes each) and twice the room
      // for ancillary chunks (4 MiB and the file's own size).
      {{kPng, 2048, 10, {SampleKind::kGrey, 16}},
       20'000,
       std::nullopt,
       OutputFormat::kSame,
       2722,
       40'960 + 20'000 + 3 * 4'097 + 2 * ((std::uint64_t{4} << 20) + 20'000)},
      // A progressive JPEG: its decoder's coefficients while it decodes
      // (6144 + 1'000'000 + 4'000'000 beat 6144 + 8166 a row for 10 rows).
      {{ImageFormat::kJpeg, 2048, 10, {SampleKind::kRgb, 8}, 4'000'000},
       1'000'000,
       std::nullopt,
       OutputFormat::kSame,
       2722,
       61'440 + 1'000'000 + 4'000'000},
      // 24-bit to PNG: the RGB copy of the corrected image (8166 bytes a row)
      // is the larger peak here.
      {{kBmp, 100, 10, PixelFormat::k24Bit},
       3'054,
       std::nullopt,
       OutputFormat::kPng,
       2722,
       81'680 + 81'680},
  };
  for (const Case& c : cases) {
    ConversionOptions options;
    options.geometry = c.geometry;
    options.format = c.format;
    // No file exists here: the layout and file size are all the estimate is given.
    const ConversionNeeds needs = EstimateConversion(c.layout, c.file_size, options);
    EXPECT_EQ(needs.output_width, c.output_width) << c.layout.width;
    EXPECT_EQ(needs.peak_bytes, c.peak_bytes) << c.layout.width;
  }
}

TEST(EstimateConversion, RefusesSixteenBitSamplesForBmpBeforeReading) {
  ConversionOptions options;
  options.format = OutputFormat::kBmp;
  // The layout alone is enough to refuse, so a caller learns of it without reading any pixels.
  EXPECT_THROW(static_cast<void>(EstimateConversion(
                   {ImageFormat::kPng, 8, 8, {SampleKind::kGrey, 16}}, 100, options)),
               ImageError);
}

// 1 x 530,000 pixels fit in a 2 MB file, but their corrected rows would not
// fit in a BMP file: refused from the headers, before anything is allocated.
TEST(EstimateConversion, RefusesAnOutputLargerThanItsFormatHolds) {
  test::ExpectRefusal<ImageError>(
      [] {
        // One 24-bit pixel pads to a 4-byte row, so the input is 530,000 x 4 + 54 = 2,120,054
        // bytes. Corrected rows take 8168 bytes each, 4,329,040,000 in all, which is over 4 GiB
        // (4,294,967,296). With no options given, the output stays a BMP, and so that format's
        // limit applies.
        static_cast<void>(
            EstimateConversion({ImageFormat::kBmp, 1, 530'000, PixelFormat::k24Bit}, 2'120'054));
      },
      ImageErrorKind::kTooLarge,
      "too large: a 2722 x 530000 pixel image needs 4.03 GiB, more than a BMP file can hold "
      "(4 GiB)");
}

}  // namespace
}  // namespace swathmend
