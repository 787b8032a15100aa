// libFuzzer target: decode, encode, decode again. Whatever the decoder
// accepts must encode, and the second decode must give the same bitmap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"

namespace {

std::uint32_t U32At(const std::uint8_t* data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) |
         (static_cast<std::uint32_t>(data[offset + 1]) << 8U) |
         (static_cast<std::uint32_t>(data[offset + 2]) << 16U) |
         (static_cast<std::uint32_t>(data[offset + 3]) << 24U);
}

// RLE images up to the decoder's cap are valid but take hundreds of
// megabytes to decode, encode and compare; skipping the ones beyond 4
// Mpixels keeps the fuzzer on the parsing code. Larger-than-cap headers
// still run: they are refused before anything is allocated.
bool IsLargeRleImage(const std::uint8_t* data, std::size_t size) {
  if (size < 34 || U32At(data, 14) < 40) {
    return false;
  }
  const std::uint32_t compression = U32At(data, 30);
  if (compression != 1 && compression != 2) {
    return false;
  }
  const auto width = static_cast<std::int64_t>(static_cast<std::int32_t>(U32At(data, 18)));
  const auto height = static_cast<std::int64_t>(static_cast<std::int32_t>(U32At(data, 22)));
  const std::int64_t pixels = width * (height < 0 ? -height : height);
  return pixels > (std::int64_t{1} << 22) &&
         static_cast<std::uint64_t>(pixels) <= swathmend::kMaxRleBytes;
}

constexpr const char* kTarget = "fuzz_bmp";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (IsLargeRleImage(data, size)) {
    return 0;
  }
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  fuzz::ExpectRowsAsWhole(kTarget, input);

  // The conversion decodes ignoring the image-size field.
  try {
    static_cast<void>(swathmend::DecodeBmp(input, {.ignore_image_size_field = true}));
  } catch (const swathmend::ImageError&) {
  }

  swathmend::Bitmap first;
  try {
    first = swathmend::DecodeBmp(input);
  } catch (const swathmend::ImageError&) {
    return 0;  // refused cleanly
  }
  std::vector<std::byte> encoded;
  try {
    encoded = swathmend::EncodeBmp(first);
  } catch (const swathmend::ImageError&) {
    fuzz::Die(kTarget, "a decoded bitmap could not be encoded");
  }
  try {
    if (!(swathmend::DecodeBmp(encoded) == first)) {
      fuzz::Die(kTarget, "decoding the encoded bitmap gave a different bitmap");
    }
  } catch (const swathmend::ImageError&) {
    fuzz::Die(kTarget, "the encoded bitmap was refused");
  }
  return 0;
}
