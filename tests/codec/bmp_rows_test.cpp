// BMP rows read and written a band at a time: the same files refused with the
// same messages, the same rows, and the same bytes as the whole decoder and
// encoder, whatever the band height.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "corpus_folders.h"
#include "expect_throw.h"
#include "row_stream_check.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/stop_token.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

// Goes through the codec table rather than calling the BMP layout reader directly, and hands it no
// more than the first kBmpHeadersBytes of the file.
ImageLayout LayoutOf(FileReader& file) {
  return CodecFor(ImageFormat::kBmp).read_layout(file.ReadStart(kBmpHeadersBytes));
}

// Turns a refusal into a value, so that a test can compare its kind and words with those of the
// row reader. Only ImageError is caught: anything else DecodeBmp throws reaches the test and fails
// it. An empty result means the file was decoded.
std::optional<ImageError> DecodeRefusal(std::span<const std::byte> file,
                                        const DecodeOptions& options) {
  try {
    static_cast<void>(DecodeBmp(file, options));
  } catch (const ImageError& error) {
    return error;
  }
  return std::nullopt;
}

// Every file of the suite, and every good one cut short where its palette
// and its rows lie, under both settings of the image-size field: the row
// reader refuses what DecodeBmp refuses, with the same words, and otherwise
// gives the same description and rows in bands of 1, 7 and all rows.
TEST(BmpRows, ReaderAgreesWithTheDecoderOverTheSuite) {
  const fs::path suite = test::BmpSuiteFolder();
  SWATHMEND_SKIP_WITHOUT_CORPUS(suite, "BMP Suite 2.8", "SWATHMEND_BMPSUITE_DIR");
  const test::TempFolder folder;
  // Each check adds two to these three counts together, one for each setting of the size field, so
  // a file may count as refused under one setting and as streamed under the other.
  int streamed = 0;
  int refused = 0;
  int run_length_encoded = 0;
  const auto check = [&](const std::string& name, std::span<const std::byte> data) {
    SCOPED_TRACE(name + ", " + std::to_string(data.size()) + " bytes");
    const fs::path path = folder / "input.bmp";
    WriteFileAtomically(path, data);
    for (const bool ignore_size_field : {false, true}) {
      DecodeOptions options;
      options.ignore_image_size_field = ignore_size_field;
      FileReader file(path);
      const std::optional<ImageError> refusal = DecodeRefusal(data, options);
      if (refusal) {
        ++refused;
        try {
          // The layout is left empty because a refused file may have none that can be read; the
          // refusal has to come from the file and the options.
          static_cast<void>(ReadBmpRows(file, ImageLayout{}, options));
          ADD_FAILURE() << "the row reader takes a file DecodeBmp refuses: " << refusal->what();
        } catch (const ImageError& error) {
          EXPECT_EQ(error.kind(), refusal->kind());
          EXPECT_STREQ(error.what(), refusal->what());
        } catch (const std::logic_error&) {
          // Refused in its run-length encoded rows, which only DecodeBmp reads.
          EXPECT_TRUE(
              ReadBmpLayout(data.first(std::min(data.size(), kBmpHeadersBytes))).run_length_encoded)
              << refusal->what();
        }
        continue;
      }
      const ImageLayout layout = LayoutOf(file);
      // Files whose rows can't be read in order are only counted; DecodeBmp has already accepted
      // them, and there is no row stream to compare.
      if (!BmpRowsInOrder(file, layout)) {
        ++run_length_encoded;
        continue;
      }
      ++streamed;
      const Bitmap expected = DecodeBmp(data, options);
      // Each height gets a new reader, since a reader moves forward through the rows and can't be
      // rewound here. A height of 7 also tries a shorter last band whenever the image height is no
      // multiple of 7.
      for (const std::int32_t band_height : {1, 7, expected.height()}) {
        test::ExpectSameRows(*ReadBmpRows(file, layout, options), expected, band_height);
      }
    }
  };
  for (const char* group : {"g", "q", "b"}) {
    for (const auto& entry : fs::directory_iterator(suite / group)) {
      if (entry.path().extension() != ".bmp") continue;
      const ByteBuffer data = ReadFile(entry.path());
      const std::span<const std::byte> whole(data.data(), data.size());
      check(entry.path().filename().string(), whole);
      if (std::string(group) != "g") continue;
      // The low two bytes of the little-endian offset of the rows: 0x36 and 0x00 give 54. This is
      // enough while the rows of the files in "g" start below 65536. The offset must also be at
      // least 1 and no more than the file size for the cuts below to be valid.
      const std::uint64_t pixel_offset = std::to_integer<std::uint64_t>(whole[10]) |
                                         std::to_integer<std::uint64_t>(whole[11]) << 8U;
      // The cuts fall inside the headers, one byte before the rows, exactly where the rows start,
      // at half the file, and one byte before its end.
      for (const std::size_t length :
           {std::size_t{20}, static_cast<std::size_t>(pixel_offset - 1),
            static_cast<std::size_t>(pixel_offset), whole.size() / 2, whole.size() - 1}) {
        check(entry.path().filename().string() + " cut", whole.first(length));
      }
    }
  }
  // Lower bounds, so that a suite folder with files missing, or a change that sends most files
  // down one branch, can't pass unnoticed.
  EXPECT_GT(streamed, 100);
  EXPECT_GT(refused, 250);
  EXPECT_GT(run_length_encoded, 5);
}

TEST(BmpRows, CodecTableRowStreamsThroughTheseFunctions) {
  const Codec& bmp = CodecFor(ImageFormat::kBmp);
  EXPECT_EQ(bmp.rows_in_order, &BmpRowsInOrder);
  EXPECT_EQ(bmp.read_rows, &ReadBmpRows);
  EXPECT_NE(bmp.write_rows, nullptr);
}

// A small top-down 24-bit file of 3 x 5 pixels, each byte its own offset.
std::vector<std::byte> TopDownFile() {
  // Three pixels take 9 bytes, padded to 12 a row, so the five rows hold 60 bytes and the values 0
  // to 59 occur once each.
  Bitmap image(PixelFormat::k24Bit, 3, 5);
  for (std::size_t i = 0; i < image.pixels().size(); ++i) {
    image.pixels()[i] = static_cast<std::byte>(i);
  }
  std::vector<std::byte> file = EncodeBmp(image);
  // A negative height marks the rows as stored top first. In the header it is the four
  // little-endian bytes at 22, and -5 becomes FB FF FF FF. The rows themselves stay where they
  // are, so the image turns upside down.
  const std::int32_t top_down = -5;
  for (unsigned i = 0; i < 4; ++i) {
    file[22 + i] = static_cast<std::byte>((static_cast<std::uint32_t>(top_down) >> (8 * i)) & 0xFF);
  }
  return file;
}

TEST(BmpRows, ReaderReadsTopDownRowsInFileOrder) {
  const test::TempFolder folder;
  const std::vector<std::byte> data = TopDownFile();
  WriteFileAtomically(folder / "a.bmp", data);
  FileReader file(folder / "a.bmp");
  const Bitmap expected = DecodeBmp(data);
  // The first stored row, which EncodeBmp took from offset 4 x 12, is the top one.
  ASSERT_EQ(expected.row(0)[0], std::byte{48});
  // Bands of 2 split the five rows into 2, 2 and 1, which covers a last band shorter than the
  // others.
  for (const std::int32_t band_height : {1, 2, 5}) {
    test::ExpectSameRows(*ReadBmpRows(file, LayoutOf(file), {}), expected, band_height);
  }
}

TEST(BmpRows, ReaderRefusesMisuseAndStopsWhenAsked) {
  const test::TempFolder folder;
  WriteFileAtomically(folder / "a.bmp", TopDownFile());
  FileReader file(folder / "a.bmp");

  const auto reader = ReadBmpRows(file, LayoutOf(file), {});
  Bitmap band(PixelFormat::k24Bit, 3, 4);
  reader->ReadRows(band);
  EXPECT_THROW(reader->Finish(), std::logic_error);        // a row is left
  EXPECT_THROW(reader->ReadRows(band), std::logic_error);  // 4 rows from row 4 of 5
  // One row is still left and this band asks for just one, so its width is the only thing wrong
  // with it.
  Bitmap narrow(PixelFormat::k24Bit, 2, 1);
  EXPECT_THROW(reader->ReadRows(narrow), std::logic_error);

  // The flag is set before the reader is made, yet making it must succeed: the stop is expected
  // from ReadRows.
  std::atomic<int> stop_flag{1};
  DecodeOptions options;
  options.stop = StopToken(stop_flag);
  const auto stopped = ReadBmpRows(file, LayoutOf(file), options);
  EXPECT_THROW(stopped->ReadRows(band), Stopped);
}

TEST(BmpRows, FileCutAfterOpeningIsRefusedAsTruncated) {
  const test::TempFolder folder;
  WriteFileAtomically(folder / "a.bmp", TopDownFile());
  FileReader file(folder / "a.bmp");
  const auto reader = ReadBmpRows(file, LayoutOf(file), {});
  // The reader is already made, so the loss can only be noticed while reading. The byte removed is
  // padding of the last row, 9 bytes of pixels in 12, and the band is refused all the same.
  fs::resize_file(folder / "a.bmp", fs::file_size(folder / "a.bmp") - 1);
  Bitmap band(PixelFormat::k24Bit, 3, 5);
  const auto error = test::ExpectThrowMessage<ImageError>(
      [&] { reader->ReadRows(band); }, ::testing::HasSubstr("rows 0 to 4 are no longer all there"));
  if (error) {
    EXPECT_EQ(error->kind(), ImageErrorKind::kTruncated);
  }
}

// One image for the writer to encode. Masks left empty and a palette count of 0 stand for an image
// given neither.
struct WriteCase {
  const char* name = "";
  PixelFormat format;
  std::int32_t width = 0;
  std::int32_t height = 0;
  ChannelMasks masks;
  std::size_t palette_entries = 0;
};

// Most widths leave padding at the end of a row, such as 5 pixels of 8 bits in 8 bytes. Nine rows
// in bands of 4 make 4, 4 and 1, and the one-row image is also asked for in bands of 4.
const WriteCase kWriteCases[] = {
    {"1-bit palette", PixelFormat::k1Bit, 13, 9, {}, 2},
    {"4-bit palette", PixelFormat::k4Bit, 7, 9, {}, 16},
    {"8-bit short palette", PixelFormat::k8Bit, 5, 9, {}, 100},
    {"24-bit", PixelFormat::k24Bit, 3, 9, {}, 0},
    {"24-bit, one row", PixelFormat::k24Bit, 5, 1, {}, 0},
    {"16-bit 5-6-5", PixelFormat::k16Bit, 9, 9, {0xF800, 0x07E0, 0x001F, 0}, 0},
    {"16-bit default masks", PixelFormat::k16Bit, 3, 9, {}, 0},
    {"32-bit bit fields", PixelFormat::k32Bit, 3, 9, {0xFF0000, 0xFF00, 0xFF, 0}, 0},
    {"32-bit with alpha", PixelFormat::k32Bit, 5, 9, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0},
};

// Every byte set, row padding included: the writer copies rows as they are.
Bitmap WriteCaseImage(const WriteCase& c) {
  Bitmap image(c.format, c.width, c.height);
  // A fixed start gives the same bytes on every run, so a failure can be repeated.
  std::uint32_t state = 99;
  for (std::byte& value : image.pixels()) {
    state = state * 1664525U + 1013904223U;
    // The top eight bits are taken because the low bits of such a generator repeat after a short
    // period. The first value is 70.
    value = static_cast<std::byte>(state >> 24U);
  }
  image.SetMasks(c.masks);
  std::vector<PaletteEntry> palette(c.palette_entries);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    // Wraps past 255: entry 36 starts at 252 and entry 37 at 3.
    const auto v = static_cast<std::uint8_t>(i * 7);
    palette[i] = {v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2), 0};
  }
  image.SetPalette(palette);
  image.SetResolution({2835, 3780});
  return image;
}

std::vector<std::byte> WriteInBands(const Bitmap& image, std::int32_t band_height,
                                    const fs::path& path) {
  AtomicFileWriter writer(path);
  Bitmap description = image;
  // The description keeps the format, masks, palette and resolution but has no rows; the real
  // height is passed to WriteBmpRows on its own.
  description.SetSize(image.width(), 0);
  const auto rows = WriteBmpRows(description, image.height(), writer);
  test::WriteInBands(*rows, image, band_height);
  // Has to come before the file is read back from the same path.
  writer.Commit();
  const ByteBuffer written = ReadFile(path);
  return {written.begin(), written.end()};
}

TEST(BmpRows, WriterWritesTheBytesOfTheWholeEncoder) {
  const test::TempFolder folder;
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    const Bitmap image = WriteCaseImage(c);
    const std::vector<std::byte> expected = EncodeBmp(image);
    for (const std::int32_t band_height : {1, 4, c.height}) {
      EXPECT_EQ(WriteInBands(image, band_height, folder / "out.bmp"), expected)
          << "in bands of " << band_height;
    }
  }
}

// EncodeBmp's refusal of `image`.
std::string EncoderRefusal(const Bitmap& image) {
  try {
    static_cast<void>(EncodeBmp(image));
  } catch (const ImageError& error) {
    return error.what();
  }
  // Without a message there is nothing to hold the row writer to, so the test fails here as well
  // as returning an empty string.
  ADD_FAILURE() << "EncodeBmp takes the image";
  return {};
}

TEST(BmpRows, WriterRefusesAsTheEncoderAndChecksItsRows) {
  const test::TempFolder folder;
  // Shared by the refused calls and the accepted one below, and never committed.
  AtomicFileWriter writer(folder / "out.bmp");
  struct Refusal {
    PixelFormat format;
    std::int32_t width;
    std::int32_t height;
    std::string message;
  };
  // The first three messages come from EncodeBmp itself. The last image would need 210000 x 30000
  // + 54 = 6300000054 bytes, more than 32 bits can count, so the sum is made in 64 bits and the
  // message is built directly.
  const Refusal refusals[] = {
      {{SampleKind::kGrey, 16}, 4, 3, EncoderRefusal(Bitmap({SampleKind::kGrey, 16}, 4, 3))},
      {PixelFormat::k24Bit, 0, 3, EncoderRefusal(Bitmap(PixelFormat::k24Bit, 0, 3))},
      {PixelFormat::k24Bit, 70000, 0, EncoderRefusal(Bitmap(PixelFormat::k24Bit, 70000, 0))},
      // Too large to make: the height given, not the description's, counts.
      {PixelFormat::k24Bit, 70000, 30000,
       TooLargeForBmp(70000, 30000, 54 + std::uint64_t{210000} * 30000)},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    const Bitmap description(r.format, r.width, 0);
    test::ExpectThrowMessage<ImageError>(
        [&] { static_cast<void>(WriteBmpRows(description, r.height, writer)); }, r.message);
  }

  const Bitmap description(PixelFormat::k8Bit, 5, 0);
  const auto rows = WriteBmpRows(description, 3, writer);
  const Bitmap two_rows(PixelFormat::k8Bit, 5, 2);
  rows->WriteRows(two_rows);
  // Two of three rows are written. Finishing early, two more rows where one is left, and a row of
  // another format are each refused.
  EXPECT_THROW(rows->Finish(), std::logic_error);
  EXPECT_THROW(rows->WriteRows(two_rows), std::logic_error);
  EXPECT_THROW(rows->WriteRows(Bitmap(PixelFormat::k24Bit, 5, 1)), std::logic_error);
  // The refused calls must not have used up the missing row: one row of the right format still
  // completes the image, and Finish then accepts it.
  rows->WriteRows(Bitmap(PixelFormat::k8Bit, 5, 1));
  rows->Finish();
}

}  // namespace
}  // namespace swathmend
