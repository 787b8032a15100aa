// libFuzzer target for the JPEG path: decode, correct, encode, decode again.
// Whatever the decoder accepts must correct and encode, and the second
// decode must give an image of the same size and layout, written the same
// way (quality, subsampling, progressive mode, markers). JPEG is lossy, so
// the samples themselves are not compared.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/geometry.h"
#include "swathmend/jpeg_codec.h"

namespace {

// Decoded images beyond this stay refused, which keeps every run fast;
// larger sizes take the same paths.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 24;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "fuzz_jpeg: %s\n", what);
  std::abort();
}

// A short map that reaches past both edges, so the clamps and the nearest
// choice at the borders run, without the thousands of columns of a built-in
// geometry.
std::vector<float> SmallMap(std::int32_t width) {
  const std::int32_t columns = std::clamp(width * 2, 1, 96);
  std::vector<float> map;
  for (std::int32_t j = 0; j < columns; ++j) {
    map.push_back(-1.25F + static_cast<float>(j) * (static_cast<float>(width) + 2.5F) /
                               static_cast<float>(columns));
  }
  return map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  swathmend::Bitmap image;
  try {
    image = swathmend::DecodeJpeg(input, kMaxImageBytes);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  const swathmend::JpegInfo written = image.jpeg_info();
  swathmend::NullProgress progress;
  swathmend::ResampleRows(image, SmallMap(image.width()), progress);
  if (!(image.jpeg_info() == written)) {
    Die("the correction lost the writer's choices");
  }
  swathmend::Bitmap again;
  try {
    again = swathmend::DecodeJpeg(swathmend::EncodeJpeg(image));
  } catch (const swathmend::ImageError&) {
    Die("a corrected image could not be written and read back");
  }
  if (again.width() != image.width() || again.height() != image.height() ||
      again.pixel_format() != image.pixel_format()) {
    Die("decoding the encoded JPEG gave another size or layout");
  }
  if (!(again.jpeg_info() == image.jpeg_info())) {
    Die("decoding the encoded JPEG gave other writer's choices");
  }
  return 0;
}
