/*
 * Decodes an image file, brings it to 8-bit grey or RGB, and copies evenly spaced pixels into a
 * small QImage without averaging them.
 */
#include "PreviewImage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "swathmend/file_io.h"
#include "swathmend/image_error.h"
#include "swathmend/image_io.h"

namespace swathmend {

QImage PreviewOf(Bitmap bitmap, QSize box) {
  // Also keeps the divisions by the box's sides below from dividing by zero.
  if (bitmap.width() <= 0 || bitmap.height() <= 0 || box.isEmpty()) return {};
  if (bitmap.pixel_format().type == SampleType::kFloat) return {};
  // JPEG's layouts are exactly what a screen shows: 8-bit grey or RGB.
  const Bitmap shown = ConvertForFormat(std::move(bitmap), ImageFormat::kJpeg);
  const bool grey = shown.pixel_format().kind == SampleKind::kGrey;
  const std::size_t channels = grey ? 1 : 3;
  // Divisions round up: 2048 by 1000 in a 300 by 300 box gives max(1, 7, 4) = 7, so a picture of
  // 293 by 143.
  const int step = std::max({1, (shown.width() + box.width() - 1) / box.width(),
                             (shown.height() + box.height() - 1) / box.height()});
  const int width = (shown.width() + step - 1) / step;
  const int height = (shown.height() + step - 1) / step;
  QImage image(width, height, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    const std::span<const std::byte> row = shown.row(y * step);
    // Asked for row by row, as QImage pads rows to four bytes: 293 RGB pixels take 879 bytes,
    // stored as 880.
    auto* const out = reinterpret_cast<std::byte*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const auto column = static_cast<std::size_t>(x);
      std::memcpy(out + column * channels,
                  row.data() + column * static_cast<std::size_t>(step) * channels, channels);
    }
  }
  return image;
}

QImage PreviewOfFile(const std::filesystem::path& path, QSize box) {
  return PreviewOf(DecodeImage(ReadFile(path)), box);
}

}  // namespace swathmend
