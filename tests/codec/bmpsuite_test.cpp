// Conformance over BMP Suite 2.8 (g: good, q: questionable, b: bad), read
// from the SWATHMEND_BMPSUITE_DIR folder when it is there. Qt's BMP reader is the oracle
// for the pixels of the good files.
#include <gtest/gtest.h>
#include <QByteArray>
#include <QImage>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "corpus_folders.h"
#include "expect_throw.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/image_io.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;

const fs::path kSuite = test::BmpSuiteFolder();

std::vector<fs::path> FilesIn(const char* group) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kSuite / group)) {
    if (entry.path().extension() == ".bmp") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A channel as 8 bits, widened or narrowed the way common BMP readers do.
int Channel(std::uint32_t pixel, std::uint32_t mask) {
  const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
  const int bits = std::popcount(mask);
  return static_cast<int>(bits >= 8 ? value >> (bits - 8) : value << (8 - bits));
}

// The colour of pixel (x, y), through the palette or the channel masks.
Rgb ColourAt(const Bitmap& bitmap, std::int32_t x, std::int32_t y) {
  const auto row = bitmap.row(y);
  const auto byte = [&](std::size_t i) { return std::to_integer<std::uint32_t>(row[i]); };
  const auto column = static_cast<std::size_t>(x);
  const int bits = BitsPerPixel(bitmap.pixel_format());
  if (bits <= 8) {
    const std::size_t bit = column * static_cast<std::size_t>(bits);
    const std::uint32_t index =
        (byte(bit / 8) >> (8 - bits - static_cast<int>(bit % 8))) & ((1U << bits) - 1);
    const PaletteEntry& entry = bitmap.palette().at(index);
    return {entry.red, entry.green, entry.blue};
  }
  if (bits == 24) {
    return {static_cast<int>(byte(column * 3 + 2)), static_cast<int>(byte(column * 3 + 1)),
            static_cast<int>(byte(column * 3))};
  }
  ChannelMasks masks = bitmap.masks();
  std::uint32_t pixel = 0;
  if (bits == 16) {
    pixel = byte(column * 2) | (byte(column * 2 + 1) << 8U);
    if (masks == ChannelMasks{}) {
      masks = {0x7C00, 0x03E0, 0x001F, 0};
    }
  } else {
    pixel = byte(column * 4) | (byte(column * 4 + 1) << 8U) | (byte(column * 4 + 2) << 16U) |
            (byte(column * 4 + 3) << 24U);
    if (masks == ChannelMasks{}) {
      masks = {0xFF0000, 0xFF00, 0xFF, 0};
    }
  }
  return {Channel(pixel, masks.red), Channel(pixel, masks.green), Channel(pixel, masks.blue)};
}

// Compares every pixel with Qt's reading; reports the first difference.
void ExpectSamePixels(const Bitmap& bitmap, const QImage& oracle) {
  ASSERT_FALSE(oracle.isNull());
  ASSERT_EQ(bitmap.width(), oracle.width());
  ASSERT_EQ(bitmap.height(), oracle.height());
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    for (std::int32_t x = 0; x < bitmap.width(); ++x) {
      const QRgb expected = oracle.pixel(x, y);
      const Rgb actual = ColourAt(bitmap, x, y);
      if (actual != Rgb{qRed(expected), qGreen(expected), qBlue(expected)}) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << actual.red << "," << actual.green
                      << "," << actual.blue << ", Qt reads " << qRed(expected) << ","
                      << qGreen(expected) << "," << qBlue(expected);
        return;
      }
    }
  }
}

void ExpectSameArgb(const QImage& actual, const QImage& expected) {
  ASSERT_FALSE(actual.isNull());
  ASSERT_EQ(actual.size(), expected.size());
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      if (actual.pixel(x, y) != expected.pixel(x, y)) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << actual.pixel(x, y)
                      << ", expected " << expected.pixel(x, y);
        return;
      }
    }
  }
}

PixelFormat FormatFromName(const std::string& name) {
  const std::map<std::string, PixelFormat> prefixes = {
      {"pal1", PixelFormat::k1Bit},   {"pal4", PixelFormat::k4Bit},
      {"pal8", PixelFormat::k8Bit},   {"rgb16", PixelFormat::k16Bit},
      {"rgb24", PixelFormat::k24Bit}, {"rgb32", PixelFormat::k32Bit},
  };
  for (const auto& [prefix, format] : prefixes) {
    if (name.rfind(prefix, 0) == 0) {
      return format;
    }
  }
  ADD_FAILURE() << "no pixel format known for " << name;
  return PixelFormat::k24Bit;
}

TEST(BmpSuite, GoodFilesDecodeAsQtReadsThemAndEncodeToTheSame) {
  SWATHMEND_SKIP_WITHOUT_CORPUS(kSuite, "BMP Suite 2.8", "SWATHMEND_BMPSUITE_DIR");
  const auto files = FilesIn("g");
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const ByteBuffer data = ReadFile(path);
    Bitmap bitmap;
    try {
      bitmap = DecodeBmp(data);
    } catch (const ImageError& error) {
      ADD_FAILURE() << "refused: " << error.what();
      continue;
    }
    EXPECT_EQ(bitmap.pixel_format(), FormatFromName(path.filename().string()));
    ExpectSamePixels(bitmap, QImage(QString::fromStdString(path.string())));

    // Qt reads what the encoder wrote as it reads the original.
    const std::vector<std::byte> encoded = EncodeBmp(bitmap);
    ExpectSamePixels(bitmap, QImage::fromData(reinterpret_cast<const uchar*>(encoded.data()),
                                              static_cast<int>(encoded.size()), "BMP"));
  }
}

TEST(BmpSuite, BadFilesAreRefused) {
  SWATHMEND_SKIP_WITHOUT_CORPUS(kSuite, "BMP Suite 2.8", "SWATHMEND_BMPSUITE_DIR");
  // Pixel indices beyond a short palette are image data, kept as they are.
  const std::set<std::string> decoded = {"pal8badindex.bmp"};
  const auto files = FilesIn("b");
  ASSERT_FALSE(files.empty());
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const ByteBuffer data = ReadFile(path);
    if (decoded.count(name) != 0) {
      const Bitmap bitmap = DecodeBmp(data);
      EXPECT_EQ(bitmap.palette().size(), 101U);
      continue;
    }
    EXPECT_THROW(static_cast<void>(DecodeBmp(data)), ImageError);
  }
}

enum class Outcome { kDecodes, kRefuses };

// Whether Qt's reading of a file is a sound reference for its colours.
enum class Oracle { kQt, kNotQt };

struct Questionable {
  const char* name;
  Outcome outcome;
  const char* reason;
  Oracle oracle = Oracle::kQt;
};

// What the decoder does with each questionable file, and why.
const Questionable kQuestionable[] = {
    {"pal1huffmsb.bmp", Outcome::kRefuses, "OS/2 Huffman 1D compression is not read"},
    {"pal1p1.bmp", Outcome::kDecodes, "a one-entry palette is kept as it is"},
    {"pal2.bmp", Outcome::kRefuses, "2-bit pixels are not a Windows format"},
    {"pal2color.bmp", Outcome::kRefuses, "2-bit pixels are not a Windows format"},
    {"pal4rlecut.bmp", Outcome::kDecodes, "pixels after an early end code stay index 0",
     Oracle::kNotQt /* Qt leaves skipped pixels undefined */},
    {"pal4rletrns.bmp", Outcome::kDecodes, "pixels skipped by deltas stay index 0",
     Oracle::kNotQt /* Qt leaves skipped pixels undefined */},
    {"pal8offs.bmp", Outcome::kDecodes, "the gap before the pixels is skipped"},
    {"pal8os2-hs.bmp", Outcome::kDecodes, "a wrong file size field smaller than the file"},
    {"pal8os2-sz.bmp", Outcome::kDecodes, "a wrong file size field smaller than the file"},
    {"pal8os2sp.bmp", Outcome::kDecodes, "the pixel offset bounds the OS/2 1.x palette",
     Oracle::kNotQt /* Qt reads a full palette; checked against g/pal8os2.bmp below */},
    {"pal8os2v2-16.bmp", Outcome::kDecodes, "the 16-byte OS/2 2.x header"},
    {"pal8os2v2-40sz.bmp", Outcome::kDecodes, "a wrong file size field smaller than the file"},
    {"pal8os2v2-sz.bmp", Outcome::kDecodes, "a wrong file size field smaller than the file"},
    {"pal8os2v2.bmp", Outcome::kDecodes, "the 64-byte OS/2 2.x header"},
    {"pal8oversizepal.bmp", Outcome::kDecodes, "the first 256 of 300 palette entries are kept"},
    {"pal8rlecut.bmp", Outcome::kDecodes, "pixels after an early end code stay index 0",
     Oracle::kNotQt /* Qt leaves skipped pixels undefined */},
    {"pal8rletrns.bmp", Outcome::kDecodes, "pixels skipped by deltas stay index 0",
     Oracle::kNotQt /* Qt leaves skipped pixels undefined */},
    {"rgb16-231.bmp", Outcome::kDecodes, "narrow masks are kept"},
    {"rgb16-3103.bmp", Outcome::kDecodes, "a 10-bit green mask is kept"},
    {"rgb16faketrns.bmp", Outcome::kDecodes, "the unused top bit is pixel data"},
    {"rgb24jpeg.bmp", Outcome::kRefuses, "embedded JPEG is not read"},
    {"rgb24largepal.bmp", Outcome::kDecodes, "a 24-bit image keeps its (capped) palette"},
    {"rgb24lprof.bmp", Outcome::kDecodes, "the linked colour profile is ignored"},
    {"rgb24png.bmp", Outcome::kRefuses, "embedded PNG is not read"},
    {"rgb24prof.bmp", Outcome::kDecodes, "the embedded colour profile is ignored"},
    {"rgb24prof2.bmp", Outcome::kDecodes, "the embedded colour profile is ignored"},
    {"rgb24rle24.bmp", Outcome::kRefuses, "OS/2 RLE24 compression is not read"},
    {"rgb32-111110.bmp", Outcome::kDecodes, "masks wider than 8 bits are kept"},
    {"rgb32-7187.bmp", Outcome::kDecodes, "masks wider than 8 bits are kept"},
    {"rgb32-xbgr.bmp", Outcome::kDecodes, "masks in a V5 header"},
    {"rgb32fakealpha.bmp", Outcome::kDecodes, "BI_RGB has no alpha; the byte is kept as data"},
    {"rgb32h52.bmp", Outcome::kDecodes, "masks in a 52-byte header"},
    {"rgba16-1924.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba16-4444.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba16-5551.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba32-1.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba32-1010102.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba32-2.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba32-61754.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba32-81284.bmp", Outcome::kDecodes, "an alpha mask is kept"},
    {"rgba32abf.bmp", Outcome::kDecodes, "BI_ALPHABITFIELDS: four masks after the header"},
    {"rgba32h56.bmp", Outcome::kDecodes, "masks in a 56-byte header"},
    {"rgba64.bmp", Outcome::kRefuses, "64-bit pixels are not read"},
};

TEST(BmpSuite, QuestionableFilesDecodeOrFailAsDecidedPerFile) {
  SWATHMEND_SKIP_WITHOUT_CORPUS(kSuite, "BMP Suite 2.8", "SWATHMEND_BMPSUITE_DIR");
  std::set<std::string> listed;
  for (const Questionable& q : kQuestionable) {
    listed.insert(q.name);
    SCOPED_TRACE(std::string(q.name) + ": " + q.reason);
    const fs::path path = kSuite / "q" / q.name;
    ASSERT_TRUE(fs::exists(path));
    const ByteBuffer data = ReadFile(path);
    if (q.outcome == Outcome::kRefuses) {
      const auto error = test::ExpectThrowMessage<ImageError>(
          [&] { static_cast<void>(DecodeBmp(data)); }, Not(IsEmpty()));
      if (error) {
        EXPECT_EQ(error->kind(), ImageErrorKind::kUnsupported) << error->what();
      }
      continue;
    }
    try {
      const Bitmap bitmap = DecodeBmp(data);
      EXPECT_EQ(bitmap.width(), 127);
      EXPECT_EQ(bitmap.height(), 64);
      const std::vector<std::byte> encoded = EncodeBmp(bitmap);
      EXPECT_EQ(DecodeBmp(encoded), bitmap);
      // Where Qt reads the original, it reads the same colours and alpha
      // from what the encoder wrote (masks, V4 header and palette).
      const QImage original(QString::fromStdString(path.string()));
      if (!original.isNull() && q.oracle == Oracle::kQt) {
        ExpectSameArgb(QImage::fromData(reinterpret_cast<const uchar*>(encoded.data()),
                                        static_cast<int>(encoded.size()), "BMP"),
                       original);
      }
    } catch (const ImageError& error) {
      ADD_FAILURE() << "refused: " << error.what();
    }
  }
  // The short OS/2 palette gives the same image as the good OS/2 file.
  const Bitmap short_palette = DecodeBmp(ReadFile(kSuite / "q" / "pal8os2sp.bmp"));
  const Bitmap full_palette = DecodeBmp(ReadFile(kSuite / "g" / "pal8os2.bmp"));
  EXPECT_EQ(short_palette.palette().size(), 252U);
  for (std::int32_t y = 0; y < full_palette.height(); ++y) {
    for (std::int32_t x = 0; x < full_palette.width(); ++x) {
      ASSERT_EQ(ColourAt(short_palette, x, y), ColourAt(full_palette, x, y)) << x << ", " << y;
    }
  }

  for (const fs::path& path : FilesIn("q")) {
    EXPECT_EQ(listed.count(path.filename().string()), 1U)
        << path.filename() << " has no entry in the table";
  }
}

// The refusal of `fn`, or nothing when it returns.
template <typename Fn>
std::optional<std::string> Refusal(Fn&& fn) {
  try {
    fn();
  } catch (const ImageError& error) {
    return error.what();
  }
  return std::nullopt;
}

// The header reader and the decoder agree: whenever both refuse a file, with
// the same words. Run over the bad and questionable files and over every
// good file cut inside its headers and at a few lengths beyond.
TEST(BmpSuite, HeaderReaderAndDecoderRefuseWithTheSameMessage) {
  SWATHMEND_SKIP_WITHOUT_CORPUS(kSuite, "BMP Suite 2.8", "SWATHMEND_BMPSUITE_DIR");
  int both_refused = 0;
  const auto check = [&](const std::string& name, std::span<const std::byte> file) {
    const std::optional<std::string> layout = Refusal([&] {
      static_cast<void>(ReadImageLayout(file.first(std::min(file.size(), kImageHeadersBytes))));
    });
    const std::optional<std::string> decode =
        Refusal([&] { static_cast<void>(DecodeImage(file)); });
    if (layout && decode) {
      ++both_refused;
      EXPECT_EQ(*layout, *decode) << name << " (" << file.size() << " bytes)";
    }
  };
  for (const char* group : {"b", "q"}) {
    for (const fs::path& path : FilesIn(group)) {
      check(path.filename().string(), ReadFile(path));
    }
  }
  for (const fs::path& path : FilesIn("g")) {
    const ByteBuffer data = ReadFile(path);
    const std::span<const std::byte> whole(data.data(), data.size());
    for (std::size_t length = 0; length <= std::min(whole.size(), kImageHeadersBytes + 2);
         ++length) {
      check(path.filename().string(), whole.first(length));
    }
    for (const std::size_t eighths : {1U, 3U, 5U, 7U}) {
      check(path.filename().string(), whole.first(whole.size() * eighths / 8));
    }
  }
  EXPECT_GT(both_refused, 100);
}

}  // namespace
}  // namespace swathmend
