// libFuzzer target for the PNG path: decode, correct, encode, decode again.
// Whatever the decoder accepts must correct and encode (as PNG, and as BMP
// where the layout allows), and the second decode must give the same image.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/image_io.h"
#include "swathmend/png_codec.h"
#include "swathmend/resample.h"

namespace {

constexpr const char* kTarget = "fuzz_png";

void ExpectRoundTrip(const swathmend::Bitmap& bitmap, swathmend::ImageFormat format) {
  const swathmend::Bitmap converted = swathmend::ConvertForFormat(bitmap, format);
  try {
    if (format == swathmend::ImageFormat::kPng) {
      if (!(swathmend::DecodePng(swathmend::EncodePng(converted)) == converted)) {
        fuzz::Die(kTarget, "decoding the encoded PNG gave a different image");
      }
    } else if (!(swathmend::DecodeBmp(swathmend::EncodeBmp(converted)) == converted)) {
      fuzz::Die(kTarget, "decoding the encoded BMP gave a different image");
    }
  } catch (const swathmend::ImageError&) {
    fuzz::Die(kTarget, "a corrected image could not be written and read back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  fuzz::ExpectRowsAsWhole(kTarget, input);
  swathmend::Bitmap image;
  try {
    image = swathmend::DecodePng(input, fuzz::kMaxImageBytes);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  swathmend::NullProgress progress;
  swathmend::ResampleRows(image, fuzz::SmallMap(image.width()), progress);
  ExpectRoundTrip(image, swathmend::ImageFormat::kPng);
  if (image.pixel_format().bits != 16) {
    ExpectRoundTrip(image, swathmend::ImageFormat::kBmp);
  }
  return 0;
}
