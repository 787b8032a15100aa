// What every format's row reader and writer are checked with: the rows a
// reader gives, a band at a time, are the whole decoder's image; a writer
// is handed an image's rows in bands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "noise_image.h"
#include "swathmend/bitmap.h"
#include "swathmend/row_stream.h"

namespace swathmend::test {

// Reads `reader` in bands of `band_height` rows and expects `expected`'s
// description (the image without its rows) and every row, then finishes it.
// Each band starts full of noise, so that a byte the reader leaves alone
// shows.
inline void ExpectSameRows(ImageRowReader& reader, const Bitmap& expected,
                           std::int32_t band_height) {
  Bitmap description = expected;
  description.SetSize(expected.width(), 0);
  ASSERT_EQ(reader.description(), description);
  ASSERT_EQ(reader.height(), expected.height());
  for (std::int32_t top = 0; top < expected.height(); top += band_height) {
    Bitmap band = NoiseImage(expected.pixel_format(), expected.width(),
                             std::min(band_height, expected.height() - top),
                             static_cast<std::uint32_t>(top + 1));
    reader.ReadRows(band);
    for (std::int32_t y = 0; y < band.height(); ++y) {
      const auto actual = band.row(y);
      const auto wanted = expected.row(top + y);
      ASSERT_TRUE(std::equal(actual.begin(), actual.end(), wanted.begin(), wanted.end()))
          << "row " << top + y << " in bands of " << band_height;
    }
  }
  reader.Finish();
}

// Hands `image`'s rows to `writer` in bands of `band_height` rows (each
// band a copy with the palette and masks, as a conversion's bands are),
// then finishes it.
inline void WriteInBands(ImageRowWriter& writer, const Bitmap& image, std::int32_t band_height) {
  for (std::int32_t top = 0; top < image.height(); top += band_height) {
    Bitmap band(image.pixel_format(), image.width(), std::min(band_height, image.height() - top));
    band.SetPalette(image.palette());
    band.SetMasks(image.masks());
    for (std::int32_t y = 0; y < band.height(); ++y) {
      const auto row = image.row(top + y);
      std::copy(row.begin(), row.end(), band.row(y).begin());
    }
    writer.WriteRows(band);
  }
  writer.Finish();
}

}  // namespace swathmend::test
