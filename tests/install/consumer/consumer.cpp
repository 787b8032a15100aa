// Corrects a small scan-line image with a named geometry through the
// installed library, saves it as PNG and reads it back, checking the
// results on the way. Exits 1 with the failed check on stderr.
//   swathmend_consumer FOLDER
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_table.h"
#include "swathmend/image_format.h"
#include "swathmend/image_io.h"
#include "swathmend/progress.h"
#include "swathmend/resample.h"

namespace {

int failures = 0;

void Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "swathmend_consumer: %s\n", what.c_str());
    ++failures;
  }
}

int Sample(const swathmend::Bitmap& bitmap, std::int32_t x, std::int32_t y) {
  return static_cast<int>(bitmap.row(y)[static_cast<std::size_t>(x)]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: swathmend_consumer FOLDER\n");
    return 2;
  }
  try {
    const swathmend::NamedGeometry* noaa19 = swathmend::FindNamedGeometry("NOAA-19");
    if (noaa19 == nullptr) {
      std::fprintf(stderr, "swathmend_consumer: no geometry named NOAA-19\n");
      return 1;
    }
    constexpr std::int32_t kWidth = 2048;
    const swathmend::SwathGeometry geometry = swathmend::GeometryForWidth(*noaa19, kWidth);
    const std::vector<float> map = swathmend::BuildPositionMap(geometry, kWidth);
    Check(map.size() == 2702, "NOAA-19's map of a 2048-pixel row has " +
                                  std::to_string(map.size()) + " entries, not 2702");

    // Grey levels rising across the row, x / 8: the corrected row rises from
    // the first level to the last.
    swathmend::Bitmap image({swathmend::SampleKind::kGrey, 8}, kWidth, 3);
    for (std::int32_t y = 0; y < image.height(); ++y) {
      std::span<std::byte> row = image.row(y);
      for (std::int32_t x = 0; x < kWidth; ++x) {
        row[static_cast<std::size_t>(x)] = static_cast<std::byte>(x / 8);
      }
    }
    swathmend::NullProgress progress;
    swathmend::RectifyBitmap(image, geometry, progress);
    Check(image.width() == 2702 && image.height() == 3,
          "corrected to " + std::to_string(image.width()) + " x " + std::to_string(image.height()) +
              ", not 2702 x 3");
    const std::int32_t last = image.width() - 1;
    Check(Sample(image, 0, 1) == 0 && Sample(image, last, 1) == 255,
          "the corrected row runs from " + std::to_string(Sample(image, 0, 1)) + " to " +
              std::to_string(Sample(image, last, 1)) + ", not 0 to 255");
    bool rising = true;
    for (std::int32_t x = 1; x <= last; ++x) {
      rising = rising && Sample(image, x - 1, 1) <= Sample(image, x, 1);
    }
    Check(rising, "the corrected row does not rise from left to right");

    const std::filesystem::path saved = std::filesystem::path(argv[1]) / "consumer-corrected.png";
    swathmend::SaveImage(image, swathmend::ImageFormat::kPng, saved);
    const swathmend::ByteBuffer file = swathmend::ReadFile(saved);
    const swathmend::Bitmap read = swathmend::DecodeImage(std::span<const std::byte>(file));
    bool same = read.width() == image.width() && read.height() == image.height() &&
                read.pixel_format() == image.pixel_format();
    for (std::int32_t y = 0; same && y < image.height(); ++y) {
      same = std::ranges::equal(read.row(y).first(image.row_bytes()),
                                image.row(y).first(image.row_bytes()));
    }
    Check(same, "the saved PNG does not read back as the corrected image");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "swathmend_consumer: %s\n", error.what());
    return 1;
  }
  if (failures == 0) {
    std::printf("corrected 2048 x 3 to 2702 x 3 with NOAA-19's geometry, saved and read back\n");
  }
  return failures == 0 ? 0 : 1;
}
