// The check every format's row reader gets: the rows it gives, a band at a
// time, are the whole decoder's image.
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

}  // namespace swathmend::test
