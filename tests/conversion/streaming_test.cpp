// Conversions made a band of rows at a time: which files go that way, that
// their outputs are byte for byte those of the image corrected whole, and
// what they are estimated to need.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "noise_image.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/image_io.h"
#include "swathmend/png_codec.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

using test::Bytes;

// Converts `input` as the converter does (a band at a time where it can)
// and as an image decoded whole, and expects the same files.
void ExpectSameAsWhole(const test::TempFolder& dir, const fs::path& input,
                       ConversionOptions options = {}) {
  NullObserver observer;
  options.output_dir = dir.path();
  const ConversionResult streamed = ConvertImageFile(input, observer, options);
  ConversionOptions whole = options;
  whole.source_name = input;
  const fs::path whole_output = dir / ("whole-" + streamed.output.filename().string());
  const ConversionResult decoded = ConvertImageData(Bytes(input), whole_output, observer, whole);
  const std::vector<std::byte> streamed_file = Bytes(streamed.output);
  const std::vector<std::byte> whole_file = Bytes(whole_output);
  EXPECT_TRUE(streamed_file == whole_file)
      << streamed_file.size() << " bytes streamed, " << whole_file.size() << " whole";
  EXPECT_EQ(streamed.output_width, decoded.output_width);
  EXPECT_EQ(streamed.height, decoded.height);
  EXPECT_EQ(streamed.layout, decoded.layout);
  EXPECT_EQ(streamed.resample_kind, decoded.resample_kind);
  EXPECT_EQ(streamed.swath_mode, decoded.swath_mode);
  if (options.write_map) {
    ASSERT_TRUE(streamed.map_file.has_value());
    EXPECT_TRUE(fs::exists(*streamed.map_file));
  }
}

bool Streams(const fs::path& input, const ConversionOptions& options = {}) {
  return ConversionStreams(ImageInput(input).layout(), options);
}

// 16-bit grey counts of `bits` significant bits, stored as PNG stores them
// (k << (16 - bits)), declared by sBIT.
Bitmap Counts(std::int32_t width, std::int32_t height, int bits) {
  Bitmap bitmap = test::NoiseImage({SampleKind::kGrey, 16}, width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    auto* samples = reinterpret_cast<std::uint16_t*>(bitmap.row(y).data());
    for (std::int32_t x = 0; x < width; ++x) {
      samples[x] = static_cast<std::uint16_t>((samples[x] >> (16 - bits)) << (16 - bits));
    }
  }
  bitmap.SetSignificantBits(SignificantBits{static_cast<std::uint8_t>(bits), 0, 0, 0, 0});
  return bitmap;
}

struct StreamCase {
  const char* name;
  Bitmap image;
  ImageFormat format;
  OutputFormat output = OutputFormat::kSame;
};

std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  // Several bands of the conversion, and enough bands of the PNG encoder
  // for it to choose its settings from the content.
  cases.push_back({"png 16-bit counts, sBIT 10", Counts(2048, 1300, 10), ImageFormat::kPng});
  cases.push_back(
      {"png 16-bit grey", test::NoiseImage({SampleKind::kGrey, 16}, 2048, 701), ImageFormat::kPng});
  cases.push_back({"png rgb, odd width", test::NoiseImage({SampleKind::kRgb, 8}, 1023, 333),
                   ImageFormat::kPng});
  cases.push_back(
      {"png rgba 16", test::NoiseImage({SampleKind::kRgba, 16}, 909, 250), ImageFormat::kPng});
  cases.push_back(
      {"png grey 1-bit", test::NoiseImage({SampleKind::kGrey, 1}, 2048, 230), ImageFormat::kPng});
  Bitmap palette = test::NoiseImage({SampleKind::kIndex, 8}, 2048, 420);
  std::vector<PaletteEntry> colours;
  for (int i = 0; i < 256; ++i) {
    colours.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 3), 0});
  }
  palette.SetPalette(colours);  // colours, not levels: taken nearest
  palette.metadata().text.push_back(
      {TextKind::kPlain, "Comment", "a station's words", "", "", false});
  cases.push_back({"png colour palette with text", palette, ImageFormat::kPng});
  cases.push_back(
      {"bmp 24-bit", test::NoiseImage(PixelFormat::k24Bit, 2048, 640), ImageFormat::kBmp});
  cases.push_back({"bmp 8-bit grey palette", test::NoiseImage(PixelFormat::k8Bit, 1025, 301),
                   ImageFormat::kBmp});
  Bitmap packed = test::NoiseImage(PixelFormat::k32Bit, 2047, 120);
  packed.SetMasks({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
  cases.push_back({"bmp 32-bit with alpha mask", packed, ImageFormat::kBmp});
  cases.push_back(
      {"bmp 1-bit", test::NoiseImage(PixelFormat::k1Bit, 2048, 300), ImageFormat::kBmp});
  cases.push_back(
      {"jpeg rgb", test::NoiseImage({SampleKind::kRgb, 8}, 2048, 330), ImageFormat::kJpeg});
  cases.push_back({"jpeg grey, odd size", test::NoiseImage({SampleKind::kGrey, 8}, 1001, 257),
                   ImageFormat::kJpeg});
  Bitmap tiff = test::NoiseImage({SampleKind::kGrey, 16}, 2048, 310);
  tiff.metadata().description = "a station's pass";
  cases.push_back({"tiff 16-bit grey", tiff, ImageFormat::kTiff});
  cases.push_back({"tiff rgb, odd width", test::NoiseImage({SampleKind::kRgb, 8}, 1001, 205),
                   ImageFormat::kTiff});
  // Other formats that store the layout: what else the image carries is
  // changed for the output's format as the whole image's is.
  Bitmap with_scale = test::NoiseImage({SampleKind::kGrey, 8}, 2048, 220);
  PngChunks scale;
  scale.physical_scale = PhysicalScale{3780, 3780, 1};
  SetPngChunks(with_scale.metadata(), scale);
  with_scale.metadata().text.push_back(
      {TextKind::kPlain, "Comment", "kept or dropped", "", "", false});
  cases.push_back({"png to tiff, pHYs", with_scale, ImageFormat::kPng, OutputFormat::kTiff});
  cases.push_back(
      {"png to jpeg, pHYs and text", with_scale, ImageFormat::kPng, OutputFormat::kJpeg});
  cases.push_back({"jpeg to png", test::NoiseImage({SampleKind::kRgb, 8}, 1500, 120),
                   ImageFormat::kJpeg, OutputFormat::kPng});
  Bitmap indices = test::NoiseImage(PixelFormat::k8Bit, 2048, 150);
  indices.SetResolution({2835, 2835});
  cases.push_back({"bmp to png, resolution", indices, ImageFormat::kBmp, OutputFormat::kPng});
  cases.push_back({"tiff to png", tiff, ImageFormat::kTiff, OutputFormat::kPng});
  return cases;
}

TEST(StreamedConversion, WritesTheFileTheWholeImageGives) {
  for (StreamCase& c : StreamCases()) {
    SCOPED_TRACE(c.name);
    if (c.image.pixel_format() == PixelFormat::k1Bit) {
      c.image.SetPalette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    }
    const test::TempFolder dir;
    const fs::path input = dir / ("pass." + std::string(CodecFor(c.format).extensions.front()));
    SaveImage(c.image, c.format, input);
    ConversionOptions options;
    options.format = c.output;
    ASSERT_TRUE(Streams(input, options));
    ExpectSameAsWhole(dir, input, options);
  }
}

TEST(StreamedConversion, WritesTheMapAndCubicResultsAsTheWholeImageDoes) {
  const test::TempFolder dir;
  const fs::path input = dir / "pass.png";
  SavePng(Counts(2048, 640, 10), input);
  ConversionOptions options;
  options.write_map = true;
  options.resample.kind = ResampleKind::kCubic;
  options.kind_choice = KindChoice::kGiven;
  ASSERT_TRUE(Streams(input, options));
  ExpectSameAsWhole(dir, input, options);
}

// Rows of a grid of declared precision seen first, then rows that leave it:
// the grid the whole image gives is found, and the rows converted with it.
TEST(StreamedConversion, AGridOfDeclaredPrecisionTheLaterRowsLeaveIsFoundForTheWholeFile) {
  const test::TempFolder dir;
  Bitmap image = Counts(2048, 900, 10);
  // The first band black (on every grid), the rest 10-bit counts scaled by
  // repeating their bits, as PNG recommends: the whole image is on that
  // grid, not on the zero-filled one the first band suggests.
  for (std::int32_t y = 0; y < image.height(); ++y) {
    auto* samples = reinterpret_cast<std::uint16_t*>(image.row(y).data());
    for (std::int32_t x = 0; x < image.width(); ++x) {
      const unsigned count = samples[x] >> 6;
      samples[x] = y < 400 ? 0 : static_cast<std::uint16_t>(count << 6 | count >> 4);
    }
  }
  const fs::path input = dir / "pass.png";
  SavePng(image, input);
  ASSERT_TRUE(Streams(input));
  ExpectSameAsWhole(dir, input);
}

// The IEND chunk of a PNG file moved behind a text chunk added after the
// image data.
std::vector<std::byte> WithTextAfterImageData(std::vector<std::byte> file) {
  const std::string keyword_and_text = std::string("Comment") + '\0' + "written last";
  std::vector<std::uint8_t> chunk = {
      0, 0, 0, static_cast<std::uint8_t>(keyword_and_text.size()), 't', 'E', 'X', 't'};
  chunk.insert(chunk.end(), keyword_and_text.begin(), keyword_and_text.end());
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
  for (const int shift : {24, 16, 8, 0}) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
  const auto at = file.end() - 12;  // IEND
  file.insert(at, reinterpret_cast<const std::byte*>(chunk.data()),
              reinterpret_cast<const std::byte*>(chunk.data() + chunk.size()));
  return file;
}

TEST(StreamedConversion, FilesAndOptionsThatNeedTheWholeImage) {
  const test::TempFolder dir;
  const Bitmap grey = test::NoiseImage({SampleKind::kGrey, 8}, 2048, 64);
  const fs::path png = dir / "pass.png";
  SavePng(grey, png);
  ASSERT_TRUE(Streams(png));
  ConversionOptions flipped;
  flipped.resample.flip = true;
  EXPECT_FALSE(Streams(png, flipped));  // rows come out last first
  ConversionOptions as_bmp;
  as_bmp.format = OutputFormat::kBmp;
  EXPECT_FALSE(Streams(png, as_bmp));  // grey becomes a palette image
  ConversionOptions as_tiff;
  as_tiff.format = OutputFormat::kTiff;
  EXPECT_TRUE(Streams(png, as_tiff));  // TIFF's strips are written a band at a time

  // Text after the image data is known only after the rows; converted
  // whole, it still reaches the output.
  const fs::path late_text = dir / "late-text.png";
  WriteFileAtomically(late_text, WithTextAfterImageData(EncodePng(grey)));
  EXPECT_FALSE(Streams(late_text));
  NullObserver observer;
  const ConversionResult result = ConvertImageFile(late_text, observer, {});
  const std::vector<TextEntry> text = DecodeImage(ReadFile(result.output)).metadata().text;
  EXPECT_TRUE(std::any_of(text.begin(), text.end(),
                          [](const TextEntry& entry) { return entry.text == "written last"; }));

  // Run-length encoded BMP: its rows are found only by decoding them all.
  Bitmap indices = test::NoiseImage(PixelFormat::k8Bit, 64, 8);
  std::vector<std::byte> rle = EncodeBmp(indices);
  rle[30] = std::byte{1};  // BI_RLE8
  const fs::path rle_path = dir / "rle.bmp";
  WriteFileAtomically(rle_path, rle);
  EXPECT_FALSE(ImageInput(rle_path).layout().streams);
}

// Rewrites the input in place once the conversion has read its headers,
// as a station's writer would that reuses the file's name.
class RewritingObserver final : public ConversionObserver {
 public:
  RewritingObserver(fs::path path, std::vector<std::byte> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  void SetMaximum(int /*maximum*/) override {}
  void SetPosition(int /*position*/) override {}
  void Correcting() override {
    const auto modified = fs::last_write_time(path_);
    std::ofstream rewrite(path_, std::ios::binary | std::ios::in | std::ios::out);
    rewrite.write(reinterpret_cast<const char*>(bytes_.data()),
                  static_cast<std::streamsize>(bytes_.size()));
    rewrite.close();
    // A clock coarser than the rewrite would hide it; a real rewrite of a
    // pass takes longer than a tick.
    fs::last_write_time(path_, modified + std::chrono::seconds(2));
  }

 private:
  fs::path path_;
  std::vector<std::byte> bytes_;
};

// A file rewritten while its rows are streamed is refused in the same words
// whether the rewrite kept its size and headers (uncompressed rows, where
// only the times tell) or made its compressed data look damaged.
TEST(StreamedConversion, AFileRewrittenInPlaceWhileStreamedIsRefusedAsChanged) {
  struct Case {
    const char* name;
    ImageFormat format;
    PixelFormat pixels;
  };
  for (const Case& c : {Case{"bmp, same size and headers", ImageFormat::kBmp, PixelFormat::k8Bit},
                        Case{"png", ImageFormat::kPng, PixelFormat{SampleKind::kGrey, 8}},
                        Case{"jpeg", ImageFormat::kJpeg, PixelFormat{SampleKind::kGrey, 8}}}) {
    SCOPED_TRACE(c.name);
    const test::TempFolder dir;
    const fs::path input = dir / ("pass." + std::string(CodecFor(c.format).extensions.front()));
    SaveImage(test::NoiseImage(c.pixels, 1024, 600, 1), c.format, input);
    const fs::path other = dir / ("other." + std::string(CodecFor(c.format).extensions.front()));
    SaveImage(test::NoiseImage(c.pixels, 1024, 600, 2), c.format, other);
    std::vector<std::byte> rewritten = Bytes(other);
    if (c.format == ImageFormat::kBmp) {
      ASSERT_EQ(rewritten.size(), fs::file_size(input));
    } else {
      // The second half of the file rewritten: its start, headers and all,
      // is the same.
      std::vector<std::byte> original = Bytes(input);
      const std::size_t half = original.size() / 2;
      std::fill(original.begin() + static_cast<std::ptrdiff_t>(half), original.end(),
                std::byte{0x5A});
      rewritten = original;
    }
    ASSERT_TRUE(Streams(input));
    RewritingObserver observer(input, rewritten);
    ConversionOptions options;
    options.output_dir = dir.path();
    try {
      static_cast<void>(ConvertImageFile(input, observer, options));
      ADD_FAILURE() << "converted a file rewritten under it";
    } catch (const ImageError& error) {
      EXPECT_NE(std::string(error.what()).find("the file changed while it was being converted"),
                std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(
        fs::exists(dir / ("pass-corrected." + std::string(CodecFor(c.format).extensions.front()))));
  }
}

TEST(StreamedConversion, ALongPassIsEstimatedAtAFewBandsOfRows) {
  // A 2048 x 60000 pass of 16-bit counts: 234 MiB decoded whole.
  ImageLayout layout;
  layout.format = ImageFormat::kPng;
  layout.width = 2048;
  layout.height = 60000;
  layout.pixel_format = {SampleKind::kGrey, 16};
  layout.streams = true;
  const std::uint64_t file_size = std::uint64_t{150} << 20;
  const ConversionNeeds streamed = EstimateConversion(layout, file_size);
  ConversionOptions flipped;
  flipped.resample.flip = true;
  const ConversionNeeds whole = EstimateConversion(layout, file_size, flipped);
  EXPECT_GT(whole.peak_bytes, std::uint64_t{500} << 20);
  EXPECT_LT(streamed.peak_bytes, whole.peak_bytes / 5);
  // A band of the corrected rows is counted, whatever the pass's length.
  layout.height = 600000;
  EXPECT_EQ(EstimateConversion(layout, file_size).peak_bytes, streamed.peak_bytes);
}

// What a reader holds beside its band is in the estimate, so that a file
// over the memory limit is refused before its pixels are read: a TIFF
// whose whole image is one compressed strip (a Deflate bomb of a few
// hundred kilobytes), a JPEG's segments, and a grid of control points a
// pixel apart.
TEST(StreamedConversion, WhatReadersAndSideFilesHoldIsEstimated) {
  ImageLayout tiff;
  tiff.format = ImageFormat::kTiff;
  tiff.width = 2048;
  tiff.height = 30000;
  tiff.pixel_format = {SampleKind::kGrey, 16};
  tiff.streams = true;
  const std::uint64_t image = std::uint64_t{2048} * 2 * 30000;
  constexpr std::uint64_t kBombBytes = 124'363;
  tiff.block_rows = 8;
  EXPECT_LT(EstimateConversion(tiff, kBombBytes).peak_bytes, image / 4);
  // The strip, decoded whole, and the rows copied from it.
  tiff.block_rows = tiff.height;
  EXPECT_GE(EstimateConversion(tiff, kBombBytes).peak_bytes, 2 * image);
  ConversionOptions flipped;
  flipped.resample.flip = true;  // decoded whole: the strip beside the image
  EXPECT_GE(EstimateConversion(tiff, kBombBytes, flipped).peak_bytes, 3 * image);

  ImageLayout jpeg;
  jpeg.format = ImageFormat::kJpeg;
  jpeg.width = 2048;
  jpeg.height = 1000;
  jpeg.pixel_format = {SampleKind::kRgb, 8};
  jpeg.streams = true;
  const std::uint64_t plain = EstimateConversion(jpeg, 1 << 20).peak_bytes;
  jpeg.metadata_bytes = std::uint64_t{12} << 20;
  EXPECT_GE(EstimateConversion(jpeg, 13 << 20).peak_bytes, plain + (std::uint64_t{24} << 20));

  ConversionOptions located;
  located.georeference.emplace();
  located.georeference->gcp_step = 1;
  ImageLayout png = tiff;
  png.format = ImageFormat::kPng;
  png.block_rows = 0;
  const std::uint64_t points = std::uint64_t{2722} * 30000;  // the corrected width
  EXPECT_GE(EstimateConversion(png, 1 << 20, located).peak_bytes,
            EstimateConversion(png, 1 << 20).peak_bytes + points * 32);
}

}  // namespace
}  // namespace swathmend
