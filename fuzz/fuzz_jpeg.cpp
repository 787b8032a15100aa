// libFuzzer target for the JPEG path: decode, correct, encode, decode again.
// Whatever the decoder accepts must correct and encode, and the second
// decode must give an image of the same size and layout, written the same
// way (quality, subsampling, progressive mode, markers). JPEG is lossy, so
// the samples themselves are not compared.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/resample.h"

namespace {

constexpr const char* kTarget = "fuzz_jpeg";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  fuzz::ExpectRowsAsWhole(kTarget, input);
  swathmend::Bitmap image;
  try {
    image = swathmend::DecodeJpeg(input, fuzz::kMaxImageBytes);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  const swathmend::JpegInfo written = JpegInfoOf(image.metadata());
  swathmend::NullProgress progress;
  swathmend::ResampleRows(image, fuzz::SmallMap(image.width()), progress);
  if (!(JpegInfoOf(image.metadata()) == written)) {
    fuzz::Die(kTarget, "the correction lost the writer's choices");
  }
  swathmend::Bitmap again;
  try {
    again = swathmend::DecodeJpeg(swathmend::EncodeJpeg(image));
  } catch (const swathmend::ImageError&) {
    fuzz::Die(kTarget, "a corrected image could not be written and read back");
  }
  if (again.width() != image.width() || again.height() != image.height() ||
      again.pixel_format() != image.pixel_format()) {
    fuzz::Die(kTarget, "decoding the encoded JPEG gave another size or layout");
  }
  if (!(JpegInfoOf(again.metadata()) == JpegInfoOf(image.metadata()))) {
    fuzz::Die(kTarget, "decoding the encoded JPEG gave other writer's choices");
  }
  return 0;
}
