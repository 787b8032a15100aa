// libFuzzer target for the PNG path: decode, correct, encode, decode again.
// Whatever the decoder accepts must correct and encode (as PNG, and as BMP
// where the layout allows), and the second decode must give the same image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/geometry.h"
#include "swathmend/image_io.h"
#include "swathmend/png_codec.h"

namespace {

// Decoded images beyond this stay refused, which keeps every run fast;
// larger sizes take the same paths.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 24;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "fuzz_png: %s\n", what);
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

void ExpectRoundTrip(const swathmend::Bitmap& bitmap, swathmend::ImageFormat format) {
  const swathmend::Bitmap converted = swathmend::ConvertForFormat(bitmap, format);
  try {
    if (format == swathmend::ImageFormat::kPng) {
      if (!(swathmend::DecodePng(swathmend::EncodePng(converted)) == converted)) {
        Die("decoding the encoded PNG gave a different image");
      }
    } else if (!(swathmend::DecodeBmp(swathmend::EncodeBmp(converted)) == converted)) {
      Die("decoding the encoded BMP gave a different image");
    }
  } catch (const swathmend::ImageError&) {
    Die("a corrected image could not be written and read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  swathmend::Bitmap image;
  try {
    image = swathmend::DecodePng(input, kMaxImageBytes);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  swathmend::NullProgress progress;
  swathmend::ResampleRows(image, SmallMap(image.width()), progress);
  ExpectRoundTrip(image, swathmend::ImageFormat::kPng);
  if (image.pixel_format().bits != 16) {
    ExpectRoundTrip(image, swathmend::ImageFormat::kBmp);
  }
  return 0;
}
