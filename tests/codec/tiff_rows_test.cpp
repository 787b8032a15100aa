// TIFF rows read and written a band at a time: the rows, description and
// refusals of DecodeTiff, and the bytes of EncodeTiff, whatever the bands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "row_stream_check.h"
#include "support/expect_throw.h"
#include "support/noise_image.h"
#include "support/temp_folder.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/stop_token.h"
#include "swathmend/tiff_codec.h"
#include "tiff_reference_files.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Contents(const fs::path& path) {
  const ByteBuffer buffer = ReadFile(path);
  return {buffer.begin(), buffer.end()};
}

ImageLayout LayoutOf(FileReader& file) {
  const TiffLayout tiff = ReadTiffLayout(file);
  ImageLayout layout{ImageFormat::kTiff, tiff.width, tiff.height, tiff.format};
  layout.pages = tiff.pages;
  return layout;
}

// The rows of `path` read in bands of `band_rows`, checked against the
// whole decoder's image as they come.
void ExpectRowsOfDecodeTiff(const fs::path& path, std::int32_t band_rows) {
  const Bitmap whole = DecodeTiff(Contents(path));
  FileReader file(path);
  const ImageLayout layout = LayoutOf(file);
  ASSERT_TRUE(TiffRowsInOrder(file, layout));
  test::ExpectSameRows(*ReadTiffRows(file, layout), whole, band_rows);
}

// Our own files: a few rows a strip where rows are wide, odd widths,
// every layout the encoder writes and the tags it keeps.
std::vector<Bitmap> OwnImages() {
  std::vector<Bitmap> images;
  const auto add = [&](PixelFormat format, std::int32_t width, std::int32_t height) -> Bitmap& {
    return images.emplace_back(
        test::NoiseImage(format, width, height, static_cast<std::uint32_t>(images.size() + 1)));
  };
  add({SampleKind::kGrey, 8}, 47, 33);
  add({SampleKind::kGrey, 16}, 9001, 29);  // 3 rows a strip, the last strip short
  add({SampleKind::kRgb, 8}, 45, 31);
  add({SampleKind::kRgb, 16}, 5000, 41);  // 2 rows a strip, on several threads
  add({SampleKind::kRgba, 8}, 33, 17);
  add({SampleKind::kGreyAlpha, 16}, 21, 19);
  add({SampleKind::kGrey, 32, SampleType::kFloat}, 3001, 27);  // 5 rows a strip
  add({SampleKind::kRgb, 32, SampleType::kFloat}, 13, 11);
  add({SampleKind::kGrey, 1}, 67, 23);
  add(PixelFormat::k24Bit, 31, 9);  // BMP's blue, green, red: written as RGB
  Bitmap& palette = add({SampleKind::kIndex, 4}, 39, 21);
  palette.SetPalette(std::vector<PaletteEntry>(16, PaletteEntry{10, 20, 30, 0}));
  Bitmap& white = add({SampleKind::kGrey, 8}, 25, 15);
  TiffInfo white_info;
  white_info.polarity = GreyPolarity::kMinIsWhite;
  SetTiffInfo(white.metadata(), white_info);
  Bitmap& tagged = add({SampleKind::kGrey, 16}, 64, 12);
  TiffInfo info;
  info.big_tiff = true;
  info.resolution = TiffResolution{72, 72, 2};
  SetTiffInfo(tagged.metadata(), info);
  tagged.metadata().description = "pass 7";
  tagged.metadata().ground_control = {{{0.5, 0.5, 10.0, 50.0, 0.0}, {63.5, 11.5, 12.0, 49.0, 0.0}},
                                      {1, 1, 0, 1, 1024, 0, 1, 2},
                                      {},
                                      {},
                                      {}};
  return images;
}

TEST(TiffRows, OwnFilesReadInBandsAsDecodeTiff) {
  const test::TempFolder dir;
  for (const Bitmap& image : OwnImages()) {
    SCOPED_TRACE(DescribeFormat(image.pixel_format(), {}) + " " + std::to_string(image.width()));
    const fs::path path = dir / "own.tif";
    SaveTiff(image, path);
    for (const std::int32_t band_rows : {1, 7, image.height()}) {
      SCOPED_TRACE(band_rows);
      ExpectRowsOfDecodeTiff(path, band_rows);
    }
  }
}

TEST(TiffRows, WrittenInBandsAreEncodeTiffsBytes) {
  const test::TempFolder dir;
  for (const Bitmap& image : OwnImages()) {
    SCOPED_TRACE(DescribeFormat(image.pixel_format(), {}) + " " + std::to_string(image.width()));
    const std::vector<std::byte> expected = EncodeTiff(image);
    Bitmap description = image;
    description.SetSize(image.width(), 0);
    for (const std::int32_t band_rows : {1, 7, image.height()}) {
      SCOPED_TRACE(band_rows);
      const fs::path path = dir / "written.tif";
      AtomicFileWriter writer(path);
      const auto rows = WriteTiffRows(description, image.height(), writer);
      test::WriteInBands(*rows, image, band_rows);
      writer.Commit();
      EXPECT_TRUE(Contents(path) == expected);
    }
  }
}

TEST(TiffRows, MissingRowsAndStopsThrow) {
  const test::TempFolder dir;
  const Bitmap image = test::NoiseImage({SampleKind::kGrey, 8}, 40, 20);
  const fs::path path = dir / "grey.tif";
  SaveTiff(image, path);
  FileReader file(path);
  const ImageLayout layout = LayoutOf(file);
  Bitmap band(image.pixel_format(), image.width(), 19);
  {
    const auto rows = ReadTiffRows(file, layout);
    rows->ReadRows(band);
    EXPECT_THROW(rows->Finish(), std::logic_error);
    Bitmap two(image.pixel_format(), image.width(), 2);
    EXPECT_THROW(rows->ReadRows(two), std::logic_error);  // past the last row
  }
  {
    const std::atomic<int> stop{1};
    DecodeOptions options;
    options.stop = StopToken(stop);
    const auto rows = ReadTiffRows(file, layout, options);
    EXPECT_THROW(rows->ReadRows(band), Stopped);
  }
  AtomicFileWriter writer(dir / "short.tif");
  Bitmap description = image;
  description.SetSize(image.width(), 0);
  const auto rows = WriteTiffRows(description, image.height(), writer);
  rows->WriteRows(band);
  EXPECT_THROW(rows->Finish(), std::logic_error);

  // What EncodeTiff refuses, refused before any row with its message.
  const Bitmap packed(PixelFormat::k16Bit, 8, 0);
  const auto refusal = test::ExpectThrowMessage<ImageError>(
      [&] { (void)EncodeTiff(Bitmap(PixelFormat::k16Bit, 8, 1)); }, testing::_);
  ASSERT_TRUE(refusal);
  test::ExpectRefusal<ImageError>([&] { (void)WriteTiffRows(packed, 1, writer); }, refusal->kind(),
                                  refusal->what());
}

// The refusal of the whole decoder, or none.
std::optional<ImageError> DecodeTiffRefusal(const fs::path& path) {
  try {
    (void)DecodeTiff(Contents(path));
  } catch (const ImageError& error) {
    return error;
  }
  return std::nullopt;
}

// Reads every row of `path` a band at a time, to the end.
void ReadAllRows(const fs::path& path) {
  FileReader file(path);
  const ImageLayout layout = LayoutOf(file);
  const auto rows = ReadTiffRows(file, layout);
  Bitmap band(rows->description().pixel_format(), rows->description().width(), 1);
  for (std::int32_t y = 0; y < rows->height(); ++y) rows->ReadRows(band);
  rows->Finish();
}

// `path` refused alike by DecodeTiff and by the row reader (its layout
// read from the file first, as a conversion does).
void ExpectSameRefusal(const fs::path& path) {
  const std::optional<ImageError> expected = DecodeTiffRefusal(path);
  ASSERT_TRUE(expected) << "DecodeTiff takes " << path;
  test::ExpectRefusal<ImageError>([&] { ReadAllRows(path); }, expected->kind(), expected->what());
  // The order check leaves a damaged file to the whole decoder.
  FileReader file(path);
  const ImageLayout layout{ImageFormat::kTiff, 1, 1, {SampleKind::kGrey, 8}};
  EXPECT_NO_THROW((void)TiffRowsInOrder(file, layout));
}

void Write(const fs::path& path, std::span<const std::byte> bytes) {
  WriteFileAtomically(path, bytes);
}

// Little-endian classic TIFF, uncompressed strips: the first strip offset
// (StripOffsets' value or the first entry it points to) is at the returned
// position.
std::size_t FirstStripOffsetAt(const std::vector<std::byte>& file) {
  const auto read16 = [&](std::size_t at) {
    return std::to_integer<std::uint32_t>(file[at]) | std::to_integer<std::uint32_t>(file[at + 1])
                                                          << 8;
  };
  const auto read32 = [&](std::size_t at) { return read16(at) | read16(at + 2) << 16; };
  const std::size_t directory = read32(4);
  for (std::size_t i = 0; i < read16(directory); ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    if (read16(entry) == 273) {
      return read32(entry + 4) == 1 ? entry + 8 : read32(entry + 8);
    }
  }
  return 0;
}

TEST(TiffRows, DamagedFilesRefusedAsDecodeTiffRefusesThem) {
  const test::TempFolder dir;
  const Bitmap image = test::NoiseImage({SampleKind::kGrey, 16}, 9001, 12);  // 3 rows a strip
  const std::vector<std::byte> whole = EncodeTiff(image);
  ASSERT_EQ(whole[0], std::byte{'I'});

  Write(dir / "cut.tif", std::span(whole).first(whole.size() / 2));  // the directory is gone
  ExpectSameRefusal(dir / "cut.tif");
  Write(dir / "header.tif", std::span(whole).first(5));
  ExpectSameRefusal(dir / "header.tif");

  // A strip said to start past the end of the file.
  std::vector<std::byte> far = whole;
  const std::size_t at = FirstStripOffsetAt(far);
  ASSERT_NE(at, 0U);
  far[at + 3] = std::byte{0x7F};
  Write(dir / "far.tif", far);
  ExpectSameRefusal(dir / "far.tif");

  // The second strip said to start a byte into the first: its data do not
  // inflate, which is found only when that strip's band is read.
  std::vector<std::byte> wrong = whole;
  std::uint32_t first_offset = 0;
  std::memcpy(&first_offset, &wrong[at], 4);  // little-endian, as this machine
  ++first_offset;
  std::memcpy(&wrong[at + 4], &first_offset, 4);
  Write(dir / "wrong.tif", wrong);
  ExpectSameRefusal(dir / "wrong.tif");
}

// The fixtures of the TIFF codec's reference tests: files of GDAL, Pillow
// and tiffcp in every layout and compression the decoder reads.
class TiffRowsReference : public test::TiffReferenceFiles {};

TEST_F(TiffRowsReference, EveryLayoutReadInBandsAsDecodeTiff) {
  ASSERT_GE(cases_.size(), 30U);
  for (const Case& entry : cases_) {
    SCOPED_TRACE(entry.name);
    if (entry.pages > 1) {
      FileReader file(entry.file);
      EXPECT_FALSE(TiffRowsInOrder(file, LayoutOf(file)));  // every page is corrected
      continue;
    }
    for (const std::int32_t band_rows : {1, 7, 1000}) {
      SCOPED_TRACE(band_rows);
      ExpectRowsOfDecodeTiff(entry.file, band_rows);
    }
  }
}

TEST_F(TiffRowsReference, RefusesWhatDecodeTiffRefuses) {
  for (const char* name :
       {"geo_map_grid.tif", "refuse_12bit.tif", "refuse_complex.tif", "refuse_signed.tif"}) {
    SCOPED_TRACE(name);
    const fs::path path = folder_->path() / name;
    const std::optional<ImageError> expected = DecodeTiffRefusal(path);
    ASSERT_TRUE(expected);
    FileReader file(path);
    test::ExpectRefusal<ImageError>([&] { (void)ReadTiffRows(file, ImageLayout{}); },
                                    expected->kind(), expected->what());
  }
}

// Damaged JPEG strips are refused by the row reader in the whole
// decoder's words, whichever blocks each had read before.
TEST_F(TiffRowsReference, DamagedJpegStripsRefusedAsDecodeTiffRefusesThem) {
  for (const char* name :
       {"damaged_jpeg_data.tif", "jpeg_strip_count_short.tif", "many_tie_points.tif"}) {
    SCOPED_TRACE(name);
    ExpectSameRefusal(folder_->path() / name);
  }
}

}  // namespace
}  // namespace swathmend
