// libFuzzer target for the TIFF path: decode, encode, decode again.
// Whatever the decoder accepts must encode, and the second decode must give
// the same pages.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/tiff_codec.h"

namespace {

// Decoded images beyond this stay refused, which keeps every run fast;
// larger sizes take the same paths.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 24;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "fuzz_tiff: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  std::vector<swathmend::Bitmap> pages;
  try {
    pages = swathmend::DecodeTiffPages(input, kMaxImageBytes);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  try {
    if (!(swathmend::DecodeTiffPages(swathmend::EncodeTiff(pages)) == pages)) {
      Die("decoding the encoded TIFF gave different pages");
    }
  } catch (const swathmend::ImageError&) {
    Die("a decoded TIFF could not be written and read back");
  }
  return 0;
}
