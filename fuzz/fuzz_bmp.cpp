// libFuzzer target: decode, encode, decode again. Whatever the decoder
// accepts must encode, and the second decode must give the same bitmap.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "fuzz_bmp: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);

  // The program repairs the header of its own copy before decoding.
  std::vector<std::byte> repaired(input.begin(), input.end());
  swathmend::RepairHeader(repaired);
  try {
    static_cast<void>(swathmend::DecodeBmp(repaired));
  } catch (const swathmend::BmpError&) {
  }

  swathmend::Bitmap first;
  try {
    first = swathmend::DecodeBmp(input);
  } catch (const swathmend::BmpError&) {
    return 0;  // refused cleanly
  }
  std::vector<std::byte> encoded;
  try {
    encoded = swathmend::EncodeBmp(first);
  } catch (const swathmend::BmpError&) {
    Die("a decoded bitmap could not be encoded");
  }
  try {
    if (!(swathmend::DecodeBmp(encoded) == first)) {
      Die("decoding the encoded bitmap gave a different bitmap");
    }
  } catch (const swathmend::BmpError&) {
    Die("the encoded bitmap was refused");
  }
  return 0;
}
