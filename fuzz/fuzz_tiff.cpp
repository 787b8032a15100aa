// libFuzzer target for the TIFF path: decode, encode, decode again.
// Whatever the decoder accepts must encode, and the second decode must give
// the same pages.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/tiff_codec.h"

namespace {

constexpr const char* kTarget = "fuzz_tiff";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  fuzz::ExpectRowsAsWhole(kTarget, input);
  std::vector<swathmend::Bitmap> pages;
  try {
    pages = swathmend::DecodeTiffPages(input, fuzz::kMaxImageBytes);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  try {
    if (!(swathmend::DecodeTiffPages(swathmend::EncodeTiff(pages)) == pages)) {
      fuzz::Die(kTarget, "decoding the encoded TIFF gave different pages");
    }
  } catch (const swathmend::ImageError&) {
    fuzz::Die(kTarget, "a decoded TIFF could not be written and read back");
  }
  return 0;
}
