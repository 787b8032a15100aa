// JPEG rows read and written a band at a time: the same rows, description
// and refusals as DecodeJpeg, and the same bytes as EncodeJpeg, whatever the
// band height.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "jpeg_test_files.h"
#include "row_stream_check.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/stop_token.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Cut;
using test::FrameAt;
using test::kCjpeg;
using test::Patched;
using test::Segment;

const Codec& Jpeg() { return CodecFor(ImageFormat::kJpeg); }

ImageLayout LayoutOf(std::span<const std::byte> file) { return Jpeg().read_layout(file); }

class JpegRows : public test::JpegWriters {
 protected:
  fs::path Write(const std::string& name, std::span<const std::byte> data) {
    const fs::path path = folder_ / name;
    WriteFileAtomically(path, data);
    return path;
  }
};

// EXIF and an ICC profile over two APP2 segments, together larger than the
// reader's pieces of the file, and a comment.
std::vector<std::byte> WithLargeSegments(std::vector<std::byte> file) {
  std::vector<std::byte> inserted;
  for (const std::vector<std::byte>& segment :
       {Segment(0xE1, std::string("Exif\0\0MM\0*\0\0\0\x08\0\0", 16)),
        Segment(0xE2, std::string("ICC_PROFILE\0\x01\x02", 14) + std::string(65000, 'p')),
        Segment(0xE2, std::string("ICC_PROFILE\0\x02\x02", 14) + std::string(40000, 'q')),
        Segment(0xFE, "a comment")}) {
    inserted.insert(inserted.end(), segment.begin(), segment.end());
  }
  // After the first segment (cjpeg's JFIF or Adobe header).
  const auto after_first = static_cast<std::ptrdiff_t>(
      4 + (std::to_integer<unsigned>(file.at(4)) << 8U) + std::to_integer<unsigned>(file.at(5)));
  file.insert(file.begin() + after_first, inserted.begin(), inserted.end());
  return file;
}

// Files of every layout cjpeg writes, read in bands of 1, 7 and all rows:
// the codec row's reader gives DecodeJpeg's rows and description, and says
// whether the rows come without the whole image's coefficients held.
TEST_F(JpegRows, BandsGiveDecodeJpegsRowsForEveryLayout) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  // Each component in a scan of its own: sequential, but libjpeg holds
  // every coefficient until the last scan.
  std::ofstream(folder_ / "scans.txt") << "0;\n1;\n2;\n";
  struct Case {
    const char* name;
    std::string options;
    bool in_order;
  };
  const Case cases[] = {
      {"grey", "-grayscale", true},
      {"4:4:4", "-sample 1x1", true},
      {"4:2:2", "-sample 2x1", true},
      {"4:2:0", "-sample 2x2", true},
      {"mixed factors", "-sample 2x2,1x2,2x1", true},
      {"restart every MCU row", "-restart 1 -sample 2x2", true},
      {"restart every 3 MCUs", "-restart 3B -sample 2x1", true},
      {"extended", "-quality 5", true},
      {"RGB components", "-rgb", true},
      {"progressive", "-progressive -sample 2x1", false},
      {"one scan per component", "-scans " + test::Quoted((folder_ / "scans.txt").string()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::byte> data = Bytes(Cjpeg("in.jpg", c.options));
    for (const bool segments : {false, true}) {
      SCOPED_TRACE(segments ? "with EXIF, ICC and comment segments" : "as cjpeg wrote it");
      if (segments) {
        data = WithLargeSegments(std::move(data));
      }
      FileReader file(Write("rows.jpg", data));
      const ImageLayout layout = LayoutOf(data);
      EXPECT_EQ(Jpeg().rows_in_order(file, layout), c.in_order);
      const Bitmap expected = DecodeJpeg(data);
      for (const std::int32_t band_height : {1, 7, expected.height()}) {
        test::ExpectSameRows(*Jpeg().read_rows(file, layout, {}), expected, band_height);
      }
    }
  }
}

std::optional<ImageError> DecodeRefusal(std::span<const std::byte> file) {
  try {
    static_cast<void>(DecodeJpeg(file));
  } catch (const ImageError& error) {
    return error;
  }
  return std::nullopt;
}

// Damaged, cut and unsupported files: the reader refuses each with
// DecodeJpeg's kind and words, in its headers or in its rows, and
// rows_in_order leaves the refusal to the decoder.
TEST_F(JpegRows, ReaderRefusesWhatDecodeJpegRefusesWithItsWords) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  const std::vector<std::byte> good = Bytes(Cjpeg("good.jpg", "-quality 80 -sample 2x2"));
  const std::vector<std::byte> progressive = Bytes(Cjpeg("p.jpg", "-progressive"));
  const std::size_t frame = FrameAt(good);
  ASSERT_GT(frame, 0U);
  std::vector<std::byte> marker_in_scan = good;
  marker_in_scan.at(good.size() - 60) = std::byte{0xFF};
  marker_in_scan.at(good.size() - 59) = std::byte{0xC4};
  // A Huffman table whose code counts add up to more codes than it lists.
  std::size_t huffman = 0;
  for (std::size_t i = 2; i + 1 < good.size() && huffman == 0; ++i) {
    if (good[i] == std::byte{0xFF} && good[i + 1] == std::byte{0xC4}) {
      huffman = i;
    }
  }
  ASSERT_GT(huffman, 0U);
  struct Case {
    const char* name;
    std::vector<std::byte> file;
  };
  const std::vector<Case> cases = {
      {"arithmetic", Bytes(Cjpeg("arith.jpg", "-arithmetic"))},
      {"12-bit", Patched(good, frame + 4, 12)},
      {"bad sampling", Patched(good, frame + 11, 0x51)},
      {"undefined table", Patched(good, frame + 12, 0x7E)},
      {"damaged Huffman table", Patched(good, huffman + 5 + 15, 0xFF)},
      {"cut before the frame header", Cut(good, frame + 5)},
      {"cut in the tables", Cut(good, huffman + 9)},
      {"cut in the scan", Cut(good, good.size() / 2)},
      {"cut before the end marker", Cut(good, good.size() - 2)},
      {"progressive, cut in a scan", Cut(progressive, progressive.size() * 2 / 3)},
      {"a marker in the scan", marker_in_scan},
      {"not a JPEG", {std::byte{'B'}, std::byte{'M'}, std::byte{0}, std::byte{0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ImageError> refusal = DecodeRefusal(c.file);
    ASSERT_TRUE(refusal.has_value()) << "DecodeJpeg takes the file";
    FileReader file(Write("bad.jpg", c.file));
    EXPECT_NO_THROW(static_cast<void>(Jpeg().rows_in_order(file, ImageLayout{})));
    const auto error = test::ExpectThrowMessage<ImageError>(
        [&] {
          const auto reader = Jpeg().read_rows(file, ImageLayout{}, {});
          Bitmap band(reader->description().pixel_format(), reader->description().width(), 5);
          for (std::int32_t top = 0; top < reader->height(); top += band.height()) {
            band.SetSize(band.width(), std::min(band.height(), reader->height() - top));
            reader->ReadRows(band);
          }
          reader->Finish();
        },
        refusal->what());
    if (error) {
      EXPECT_EQ(error->kind(), refusal->kind());
    }
  }
}

TEST_F(JpegRows, ReaderRefusesMisuseAndStopsWhenAsked) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  const std::vector<std::byte> data = Bytes(Cjpeg("a.jpg", "-sample 2x2"));
  FileReader file(Write("a.jpg", data));
  const ImageLayout layout = LayoutOf(data);

  const auto reader = ReadJpegRows(file, layout);
  const PixelFormat format = reader->description().pixel_format();
  Bitmap band(format, test::kWidth, test::kHeight - 1);
  reader->ReadRows(band);
  EXPECT_THROW(reader->Finish(), std::logic_error);        // a row is left
  EXPECT_THROW(reader->ReadRows(band), std::logic_error);  // past the last row
  Bitmap narrow(format, test::kWidth - 1, 1);
  EXPECT_THROW(reader->ReadRows(narrow), std::logic_error);

  // A stop reaches the reading of the headers' segments (cjpeg's JFIF
  // header is one), and the reading of rows.
  std::atomic<int> stop_flag{1};
  DecodeOptions options;
  options.stop = StopToken(stop_flag);
  EXPECT_THROW((void)ReadJpegRows(file, layout, options), Stopped);
  stop_flag = 0;
  const auto stopped = ReadJpegRows(file, layout, options);
  stop_flag = 1;
  EXPECT_THROW(stopped->ReadRows(band), Stopped);
}

// `image` written through the codec row's writer in bands of `band_height`
// rows, as the file holds it once committed.
std::vector<std::byte> WriteInBands(const Bitmap& image, std::int32_t band_height,
                                    const EncodeOptions& options, const fs::path& path) {
  AtomicFileWriter writer(path);
  Bitmap description = image;
  description.SetSize(image.width(), 0);
  const auto rows = Jpeg().write_rows(description, image.height(), writer, options);
  test::WriteInBands(*rows, image, band_height);
  writer.Commit();
  return Bytes(path);
}

// Images decoded from files of several layouts (their markers, sampling,
// progressive mode and quality kept) and images from elsewhere, written in
// bands at their own quality and at chosen ones: EncodeJpeg's bytes.
TEST_F(JpegRows, WriterWritesEncodeJpegsBytesInBands) {
  SKIP_WITHOUT(kCjpeg, "libjpeg-turbo-progs");
  std::vector<Bitmap> images;
  for (const char* options : {"-grayscale", "-sample 2x1 -progressive -quality 70", "-rgb"}) {
    images.push_back(DecodeJpeg(WithLargeSegments(Bytes(Cjpeg("in.jpg", options)))));
  }
  // Every byte set, as rows from another format: grey, RGB and BMP's layout.
  for (const PixelFormat format :
       {PixelFormat{SampleKind::kGrey, 8}, PixelFormat{SampleKind::kRgb, 8}, PixelFormat::k24Bit}) {
    Bitmap image(format, 45, 23);
    std::uint32_t state = 7;
    for (std::byte& value : image.pixels()) {
      state = state * 1664525U + 1013904223U;
      value = static_cast<std::byte>(state >> 24U);
    }
    images.push_back(std::move(image));
  }
  for (const Bitmap& image : images) {
    for (const std::optional<int> quality : {std::optional<int>{}, std::optional<int>{35}}) {
      const std::vector<std::byte> expected = EncodeJpeg(image, {.quality = quality});
      for (const std::int32_t band_height : {1, 7, image.height()}) {
        SCOPED_TRACE(DescribeFormat(image.pixel_format(), image.masks()) + ", quality " +
                     std::to_string(quality.value_or(0)) + ", bands of " +
                     std::to_string(band_height));
        EXPECT_TRUE(WriteInBands(image, band_height, {.jpeg_quality = quality},
                                 folder_ / "out.jpg") == expected)
            << "the bytes differ from EncodeJpeg's";
      }
    }
  }
}

// Blocks of 8 x 8 two-byte coefficients, each component padded to whole
// MCUs: a 61 x 37 image is 8 x 5 blocks, 8 x 6 in a 2x2 component.
TEST(JpegRowWriter, MemoryCountsTheWholeImagesCoefficients) {
  constexpr std::uint64_t kBlock = 128;
  constexpr std::uint64_t kBuffer = std::uint64_t{1} << 16;
  JpegInfo rgb_components;
  rgb_components.colour = JpegColour::kRgb;
  JpegInfo four_two_two;
  four_two_two.sampling = {{{2, 1}, {1, 1}, {1, 1}}};
  struct Case {
    const char* name;
    PixelFormat format;
    JpegInfo info;
    std::uint64_t blocks;
  };
  const Case cases[] = {
      {"grey", {SampleKind::kGrey, 8}, {}, 8 * 5},
      {"RGB from elsewhere: 4:2:0", {SampleKind::kRgb, 8}, {}, 8 * 6 + 2 * 4 * 3},
      {"BMP's layout: 4:2:0", PixelFormat::k24Bit, {}, 8 * 6 + 2 * 4 * 3},
      {"RGB components", {SampleKind::kRgb, 8}, rgb_components, 3 * 8 * 5},
      {"4:2:2", {SampleKind::kRgb, 8}, four_two_two, 8 * 5 + 2 * 4 * 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap description(c.format, test::kWidth, 0);
    SetJpegInfo(description.metadata(), c.info);
    EXPECT_EQ(JpegRowWriterBytes(description, test::kHeight), c.blocks * kBlock + kBuffer);
  }
}

TEST(JpegRowWriter, RefusesWhatEncodeJpegRefusesAndRowsLeftUnwritten) {
  const test::TempFolder folder;
  AtomicFileWriter writer(folder / "out.jpg");
  const Bitmap grey16(PixelFormat{SampleKind::kGrey, 16}, 4, 0);
  const std::optional<ImageError> refusal = test::ExpectThrowMessage<ImageError>(
      [&] { static_cast<void>(EncodeJpeg(Bitmap(grey16.pixel_format(), 4, 3))); }, ::testing::_);
  ASSERT_TRUE(refusal.has_value());
  test::ExpectThrowMessage<ImageError>([&] { static_cast<void>(WriteJpegRows(grey16, 3, writer)); },
                                       refusal->what());

  const Bitmap rgb(PixelFormat{SampleKind::kRgb, 8}, 4, 2);
  const auto rows = WriteJpegRows(rgb, 3, writer);
  rows->WriteRows(rgb);
  EXPECT_THROW(rows->Finish(), std::logic_error);        // a row is left
  EXPECT_THROW(rows->WriteRows(rgb), std::logic_error);  // past the last row
}

}  // namespace
}  // namespace swathmend
