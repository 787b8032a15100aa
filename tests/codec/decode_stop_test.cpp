// A stop asked for while an image is decoded ends the decoding early, with
// Stopped, in every decoder's row loop; without a stop the image is the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "bmp_test_support.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/image_io.h"
#include "swathmend/png_codec.h"
#include "swathmend/stop_token.h"

namespace swathmend {
namespace {

using test::Bytes;

// Rows that differ, so that decoding does real work on every one.
Bitmap Rows(PixelFormat format, std::int32_t width, std::int32_t height) {
  Bitmap bitmap(format, width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    const auto row = bitmap.row(y).first(bitmap.row_bytes());
    for (std::size_t i = 0; i < row.size(); ++i) {
      row[i] = std::byte{static_cast<unsigned char>((i / 8) + static_cast<std::size_t>(y))};
    }
  }
  return bitmap;
}

// RLE8 data of `height` rows of 4 pixels, each a run and an end of line.
std::vector<std::byte> Rle8Rows(std::int32_t height) {
  Bytes bytes;
  bytes.Text("BM")
      .U32(0)                                                        // bfSize: unknown
      .U32(0)                                                        // bfReserved1, bfReserved2
      .U32(62)                                                       // bfOffBits: 14 + 40 + 2 * 4
      .U32(40)                                                       // biSize
      .I32(4)                                                        // biWidth
      .I32(height)                                                   // biHeight
      .U16(1)                                                        // biPlanes
      .U16(8)                                                        // biBitCount
      .U32(1)                                                        // biCompression: BI_RLE8
      .U32(0)                                                        // biSizeImage: unknown
      .I32(0)                                                        // biXPelsPerMeter
      .I32(0)                                                        // biYPelsPerMeter
      .U32(2)                                                        // biClrUsed
      .U32(0)                                                        // biClrImportant
      .U32(0)                                                        // palette[0]
      .U32(0xFFFFFF);                                                // palette[1]
  for (std::int32_t y = 0; y < height; ++y) bytes.U8({4, 1, 0, 0});  // run, end of line
  bytes.U8({0, 1});                                                  // end of bitmap
  return bytes.Take();
}

struct StopCase {
  std::string name;
  std::vector<std::byte> file;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(DecodeStop, StopsWhenAskedAndDecodesTheSameOtherwise) {
  const std::vector<std::byte>& file = GetParam().file;
  std::atomic<int> flag{0};
  DecodeOptions options;
  options.stop = StopToken(flag);
  const Bitmap decoded = DecodeImage(file, options);
  const Bitmap plain = DecodeImage(file);
  ASSERT_EQ(decoded.height(), plain.height());
  for (std::int32_t y = 0; y < plain.height(); ++y) {
    ASSERT_TRUE(std::ranges::equal(decoded.row(y), plain.row(y))) << "row " << y;
  }

  flag = 2;  // SIGINT
  EXPECT_THROW(static_cast<void>(DecodeImage(file, options)), Stopped);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRowLoop, DecodeStop,
    ::testing::Values(StopCase{"png", EncodePng(Rows(PixelFormat{SampleKind::kRgb, 8}, 33, 300))},
                      StopCase{"png_16_bits",
                               EncodePng(Rows(PixelFormat{SampleKind::kGrey, 16}, 47, 200))},
                      StopCase{"bmp", EncodeBmp(Rows(PixelFormat::k24Bit, 33, 300))},
                      StopCase{"bmp_rle8", Rle8Rows(200)}),
    [](const auto& test_case) { return test_case.param.name; });

// The stop comes from another thread, as from the converter's signal
// handler, while a large image (8000 x 4000 pixels of 16-bit RGBA, 244 MiB
// decoded, far more than 50 ms of work) is decoded row by row.
TEST(DecodeStopFromAnotherThread, EndsALargePngDecodeEarly) {
  const std::vector<std::byte> file =
      EncodePng(Rows(PixelFormat{SampleKind::kRgba, 16}, 8000, 4000));
  std::atomic<int> flag{0};
  DecodeOptions options;
  options.stop = StopToken(flag);
  std::jthread stopper([&flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag = 2;
  });
  EXPECT_THROW(static_cast<void>(DecodeImage(file, options)), Stopped);
}

}  // namespace
}  // namespace swathmend
