// libFuzzer target for the product file of a pass (CBOR): whatever the
// reader accepts is a pass with an increasing, finite time for each line,
// the first at 0; everything else is refused with ProductFileError, for a
// channel named by its image and for none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_support.h"
#include "swathmend/product_file.h"

namespace {

constexpr const char* kTarget = "fuzz_product";

void ExpectPassOrRefusal(std::span<const std::byte> bytes, std::string_view image_name) {
  swathmend::ReceivedPass pass;
  try {
    pass = swathmend::ReadProductFile(bytes, image_name);
  } catch (const swathmend::ProductFileError&) {
    return;
  }
  const std::vector<double>& times = pass.line_times_s;
  if (times.size() < 2) fuzz::Die(kTarget, "a pass of fewer than two lines was accepted");
  if (times.front() != 0) fuzz::Die(kTarget, "the first line's time is not 0");
  for (std::size_t i = 1; i < times.size(); ++i) {
    if (!std::isfinite(times[i]) || !(times[i] > times[i - 1])) {
      fuzz::Die(kTarget, "the line times are not finite and increasing");
    }
  }
  if (!std::isfinite(pass.start.seconds_since_2000())) {
    fuzz::Die(kTarget, "the pass's start is not a finite time");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  ExpectPassOrRefusal(bytes, "AVHRR-1.png");
  ExpectPassOrRefusal(bytes, "");
  return 0;
}
