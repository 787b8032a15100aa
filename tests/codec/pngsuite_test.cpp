// Conformance over the PngSuite, read from the SWATHMEND_PNGSUITE_DIR folder
// when it is there. Qt's PNG reader is the oracle for the pixels of the valid files.
#include <gtest/gtest.h>
#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus_folders.h"
#include "expect_throw.h"
#include "swathmend/file_io.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

// Read once at start-up and shared by every test here, both to list the suite and to look up a
// twin by name.
const fs::path kSuite = test::PngSuiteFolder();

// Each test runs this before it calls SuiteFiles, whose directory iterator throws when the folder
// does not exist.
#define SKIP_WITHOUT_SUITE() \
  SWATHMEND_SKIP_WITHOUT_CORPUS(kSuite, "The PngSuite", "SWATHMEND_PNGSUITE_DIR")

// The suite's files whose names start with `corrupt` ('x') or not.
std::vector<fs::path> SuiteFiles(bool corrupt) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSuite)) {
    const std::string name = entry.path().filename().string();
    // Comparing the two truth values lets one loop serve both lists: with `corrupt` true only the
    // 'x' names pass, with false only the others.
    if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt) {
      files.push_back(entry.path());
    }
  }
  // A directory iterator gives its entries in no set order; sorting makes failures appear in the
  // same order on every run.
  std::sort(files.begin(), files.end());
  return files;
}

// "basn0g16": colour type in the 5th letter, bit depth in the last two.
bool NameGivesFormat(const std::string& name, PixelFormat& format) {
  // Twelve characters are the eight of the pattern plus ".png", so the indexes used below are all
  // in range. On false, `format` is left as it was and the caller must not use it.
  if (name.size() != 12 || (name[3] != 'n' && name[3] != 'i')) {
    return false;
  }
  // The two characters at index 6 must start with a digit, as std::stoi throws otherwise;
  // "basn3p02.png" gives "02", so 2 bits.
  const auto bits = static_cast<std::uint8_t>(std::stoi(name.substr(6, 2)));
  switch (name[4]) {
    case '0':
      format = {SampleKind::kGrey, bits};
      return true;
    case '2':
      format = {SampleKind::kRgb, bits};
      return true;
    case '3':
      format = {SampleKind::kIndex, bits};
      return true;
    case '4':
      format = {SampleKind::kGreyAlpha, bits};
      return true;
    case '6':
      format = {SampleKind::kRgba, bits};
      return true;
    default:
      return false;
  }
}

// Sample `i` of row `y` as a number of `bits` bits.
unsigned SampleAt(const Bitmap& bitmap, std::int32_t y, std::size_t i) {
  const int bits = bitmap.pixel_format().bits;
  const auto row = bitmap.row(y);
  // A 16-bit sample is taken in the machine's own byte order; memcpy avoids reading through a
  // misaligned or wrongly typed pointer.
  if (bits == 16) {
    std::uint16_t value = 0;
    std::memcpy(&value, row.data() + 2 * i, sizeof value);
    return value;
  }
  // Smaller samples are packed from the top bit of each byte down. With 2 bits, sample 5 starts at
  // bit 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3. With 8 bits the shift is 0
  // and the mask keeps the whole byte.
  const std::size_t bit = i * static_cast<std::size_t>(bits);
  return (std::to_integer<unsigned>(row[bit / 8]) >> (8 - bits - static_cast<int>(bit % 8))) &
         ((1U << bits) - 1);
}

// Pixel (x, y) as 16-bit red, green, blue, alpha, with tRNS applied, the
// way a viewer shows it.
std::array<unsigned, 4> Rgba64(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
  const PixelFormat format = bitmap.pixel_format();
  const PngChunks& chunks = PngChunksOf(bitmap.metadata());
  const unsigned top = (1U << format.bits) - 1;
  // The division is exact for depths 1, 2, 4, 8 and 16, as each `top` divides 65535: a 4-bit 5
  // becomes 5 * 65535 / 15 = 21845. The largest product, 65535 * 65535, still fits in 32 unsigned
  // bits.
  const auto scale = [&](unsigned v) { return v * 65535U / top; };
  const auto channels = static_cast<std::size_t>(Channels(format));
  const auto first = static_cast<std::size_t>(x) * channels;
  std::array<unsigned, 4> samples{};
  for (std::size_t c = 0; c < channels; ++c) {
    samples[c] = SampleAt(bitmap, y, first + c);
  }
  // Compares samples at the image's own depth, so it must be given them before scaling. Without a
  // transparent sample it is false, and grey looks at the first value alone.
  const auto transparent = [&](std::array<unsigned, 3> rgb) {
    return chunks.transparent_sample &&
           (format.kind == SampleKind::kGrey
                ? rgb[0] == (*chunks.transparent_sample)[0]
                : rgb == std::array<unsigned, 3>{(*chunks.transparent_sample)[0],
                                                 (*chunks.transparent_sample)[1],
                                                 (*chunks.transparent_sample)[2]});
  };
  switch (format.kind) {
    case SampleKind::kIndex: {
      const PaletteEntry& entry = bitmap.palette().at(samples[0]);
      // The alpha list may be shorter than the palette; entries past its end are opaque.
      // Multiplying by 257 widens 8 bits to 16, taking 255 to 65535.
      const unsigned alpha =
          samples[0] < chunks.palette_alpha.size() ? chunks.palette_alpha[samples[0]] : 255U;
      return {entry.red * 257U, entry.green * 257U, entry.blue * 257U, alpha * 257U};
    }
    case SampleKind::kGrey:
      return {scale(samples[0]), scale(samples[0]), scale(samples[0]),
              transparent({samples[0], 0, 0}) ? 0U : 65535U};
    case SampleKind::kGreyAlpha:
      return {scale(samples[0]), scale(samples[0]), scale(samples[0]), scale(samples[1])};
    case SampleKind::kRgb:
      return {scale(samples[0]), scale(samples[1]), scale(samples[2]),
              transparent({samples[0], samples[1], samples[2]}) ? 0U : 65535U};
    default:
      return {scale(samples[0]), scale(samples[1]), scale(samples[2]), scale(samples[3])};
  }
}

TEST(PngSuite, ValidFilesDecodeAsQtReadsThemAndRoundTrip) {
  SKIP_WITHOUT_SUITE();
  const auto files = SuiteFiles(false);
  // Keeps a nearly empty folder from passing with hardly a file checked.
  ASSERT_GT(files.size(), 100U);
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    Bitmap bitmap;
    try {
      bitmap = DecodePng(ReadFile(path));
    } catch (const ImageError& error) {
      ADD_FAILURE() << "refused: " << error.what();
      // A refused file counts as a failure, yet the remaining files are still compared.
      continue;
    }
    PixelFormat expected;
    // Names outside the pattern skip only this check; their pixels are still compared.
    if (NameGivesFormat(name, expected)) {
      EXPECT_EQ(bitmap.pixel_format(), expected);
    }
    // Whatever the file's own format, this gives 16-bit channels with colour not multiplied by
    // alpha, the same scale as Rgba64.
    const QImage oracle =
        QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_RGBA64);
    ASSERT_FALSE(oracle.isNull());
    // The pixel loop runs over our size and asks Qt for the same coordinates, so the sizes must
    // agree first.
    ASSERT_EQ(bitmap.width(), oracle.width());
    ASSERT_EQ(bitmap.height(), oracle.height());
    for (std::int32_t y = 0; y < bitmap.height(); ++y) {
      for (std::int32_t x = 0; x < bitmap.width(); ++x) {
        const QRgba64 qt = oracle.pixelColor(x, y).rgba64();
        const std::array<unsigned, 4> ours = Rgba64(bitmap, x, y);
        const std::array<unsigned, 4> theirs = {qt.red(), qt.green(), qt.blue(), qt.alpha()};
        if (ours != theirs) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << ours[0] << "," << ours[1]
                        << "," << ours[2] << "," << ours[3] << ", Qt reads " << theirs[0] << ","
                        << theirs[1] << "," << theirs[2] << "," << theirs[3];
          // The break leaves only the inner loop; moving `y` to the end stops the outer one too,
          // so a file reports just its first differing pixel.
          y = bitmap.height();
          break;
        }
      }
    }
    // Written back (never interlaced) and read again, everything is kept.
    EXPECT_EQ(DecodePng(EncodePng(bitmap)), bitmap);
  }
}

TEST(PngSuite, InterlacedFilesGiveTheirTwinsPixels) {
  SKIP_WITHOUT_SUITE();
  int pairs = 0;
  for (const fs::path& path : SuiteFiles(false)) {
    std::string twin = path.filename().string();
    if (twin.size() != 12 || twin[3] != 'i') {
      continue;
    }
    twin[3] = 'n';
    SCOPED_TRACE(path.filename().string());
    if (!fs::exists(kSuite / twin)) {
      continue;  // bgai4a08 and bgai4a16 have no plain twin of that name
    }
    const Bitmap interlaced = DecodePng(ReadFile(path));
    const Bitmap plain = DecodePng(ReadFile(kSuite / twin));
    EXPECT_EQ(interlaced.pixel_format(), plain.pixel_format());
    EXPECT_EQ(interlaced.palette(), plain.palette());
    // Compares stored bytes rather than colours, which is enough once format and palette agree;
    // giving both ends makes a difference in length fail as well.
    EXPECT_TRUE(std::equal(interlaced.pixels().begin(), interlaced.pixels().end(),
                           plain.pixels().begin(), plain.pixels().end()));
    ++pairs;
  }
  // Files without a twin are passed over, so this floor shows that enough pairs were really
  // compared.
  EXPECT_GE(pairs, 30);
}

TEST(PngSuite, CorruptFilesAreRefused) {
  SKIP_WITHOUT_SUITE();
  const auto files = SuiteFiles(true);
  // An exact count, so a missing or additional 'x' file fails here before any decoding.
  ASSERT_EQ(files.size(), 14U);
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    test::ExpectThrowMessage<ImageError>([&] { static_cast<void>(DecodePng(ReadFile(path))); },
                                         ::testing::Not(::testing::IsEmpty()));
  }
}

}  // namespace
}  // namespace swathmend
