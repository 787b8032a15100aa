// An independent reference for the resampling of every layout: positions
// straight from the map, each pixel split into its channels, and the value
// floor(a + F * (b - a)) worked out as a + floor(F * (b - a)) in long double
// (a is whole; the product of F's 24 significant bits and a difference of
// at most 33 is exact, where a sum with a tiny F * d would round). Where a
// layout has alpha and the two pixels' alphas differ, colours are weighted
// by alpha: floor(((1 - F) c0 a0 + F c1 a1) / ((1 - F) a0 + F a1)) while that
// denominator is positive, in long double and so within one count.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "resample/reference_interpolation.h"
#include "swathmend/bitmap.h"
#include "swathmend/resample.h"

namespace swathmend::testing_support {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "the reference needs a 64-bit long double mantissa to be exact");

// Channels of one pixel: where each sits and how wide it is.
struct ChannelLayout {
  std::vector<std::uint32_t> masks;  // packed pixels: one mask per channel
  int bytes_per_pixel = 0;           // packed pixels
  int channels = 0;                  // samples per pixel otherwise
  int bits = 0;                      // per sample (8 or 16) or per index (1, 2, 4)
  int alpha = -1;                    // the alpha channel among the values; -1 for none
};

inline ChannelLayout LayoutOf(const Bitmap& bitmap) {
  const PixelFormat format = bitmap.pixel_format();
  ChannelLayout layout;
  if (format.kind == SampleKind::kPacked) {
    ChannelMasks masks = bitmap.masks();
    if (masks == ChannelMasks{} && format.bits == 32) {
      // BI_RGB 32-bit: four bytes, all alike.
      return {{}, 0, 4, 8};
    }
    if (masks == ChannelMasks{}) {
      masks = {0x7C00, 0x03E0, 0x001F, 0};
    }
    layout.bytes_per_pixel = format.bits / 8;
    for (const std::uint32_t mask : {masks.red, masks.green, masks.blue, masks.alpha}) {
      if (mask != 0) {
        layout.masks.push_back(mask);
      }
    }
    if (masks.alpha != 0 && layout.masks.size() > 1) {
      layout.alpha = static_cast<int>(layout.masks.size()) - 1;
    }
    return layout;
  }
  layout.channels = format.kind == SampleKind::kBgr ? 3 : Channels(format);
  layout.bits = format.bits;
  if (format.bits >= 8 &&
      (format.kind == SampleKind::kGreyAlpha || format.kind == SampleKind::kRgba)) {
    layout.alpha = layout.channels - 1;
  }
  return layout;
}

inline std::uint32_t ReadBits(std::span<const std::byte> row, std::size_t bit, int bits) {
  std::uint32_t value = 0;
  for (int i = 0; i < bits; ++i, ++bit) {
    value = (value << 1U) | ((std::to_integer<std::uint32_t>(row[bit / 8]) >> (7 - bit % 8)) & 1U);
  }
  return value;
}

inline void WriteBits(std::span<std::byte> row, std::size_t bit, int bits, std::uint32_t value) {
  for (int i = bits - 1; i >= 0; --i, ++bit) {
    const auto mask = std::byte{static_cast<unsigned char>(0x80U >> (bit % 8))};
    row[bit / 8] = ((value >> i) & 1U) != 0 ? (row[bit / 8] | mask) : (row[bit / 8] & ~mask);
  }
}

// Channel values of pixel x, and their largest values.
inline std::vector<std::uint64_t> ReadPixel(const ChannelLayout& layout,
                                            std::span<const std::byte> row, std::size_t x) {
  std::vector<std::uint64_t> values;
  if (!layout.masks.empty()) {
    std::uint32_t pixel = 0;
    for (int i = layout.bytes_per_pixel - 1; i >= 0; --i) {
      pixel = (pixel << 8U) | std::to_integer<std::uint32_t>(
                                  row[x * static_cast<std::size_t>(layout.bytes_per_pixel) +
                                      static_cast<std::size_t>(i)]);
    }
    for (const std::uint32_t mask : layout.masks) {
      values.push_back((pixel & mask) >> std::countr_zero(mask));
    }
    return values;
  }
  for (int c = 0; c < layout.channels; ++c) {
    const std::size_t sample =
        x * static_cast<std::size_t>(layout.channels) + static_cast<std::size_t>(c);
    if (layout.bits == 16) {
      std::uint16_t value = 0;
      std::memcpy(&value, row.data() + 2 * sample, 2);
      values.push_back(value);
    } else {
      values.push_back(ReadBits(row, sample * static_cast<std::size_t>(layout.bits), layout.bits));
    }
  }
  return values;
}

inline std::vector<std::uint64_t> Tops(const ChannelLayout& layout) {
  std::vector<std::uint64_t> tops;
  for (const std::uint32_t mask : layout.masks) {
    tops.push_back(mask >> std::countr_zero(mask));
  }
  for (int c = 0; c < layout.channels; ++c) {
    tops.push_back((std::uint64_t{1} << layout.bits) - 1);
  }
  return tops;
}

inline void WritePixel(const ChannelLayout& layout, std::span<std::byte> row, std::size_t x,
                       const std::vector<std::uint64_t>& values) {
  if (!layout.masks.empty()) {
    std::uint32_t pixel = 0;
    for (std::size_t c = 0; c < values.size(); ++c) {
      pixel |= static_cast<std::uint32_t>(values[c]) << std::countr_zero(layout.masks[c]);
    }
    for (int i = 0; i < layout.bytes_per_pixel; ++i) {
      row[x * static_cast<std::size_t>(layout.bytes_per_pixel) + static_cast<std::size_t>(i)] =
          std::byte{static_cast<unsigned char>(pixel >> (8 * i))};
    }
    return;
  }
  for (int c = 0; c < layout.channels; ++c) {
    const std::size_t sample =
        x * static_cast<std::size_t>(layout.channels) + static_cast<std::size_t>(c);
    const auto value = static_cast<std::uint32_t>(values[static_cast<std::size_t>(c)]);
    if (layout.bits == 16) {
      const auto narrow = static_cast<std::uint16_t>(value);
      std::memcpy(row.data() + 2 * sample, &narrow, 2);
    } else {
      WriteBits(row, sample * static_cast<std::size_t>(layout.bits), layout.bits, value);
    }
  }
}

// The corrected image: below 8 bits the nearest pixel, else linear, each at
// the map position clamped to the row.
inline Bitmap LayoutReference(const Bitmap& original, std::span<const float> map) {
  const ChannelLayout layout = LayoutOf(original);
  const std::vector<std::uint64_t> tops = Tops(layout);
  const std::int64_t width = original.width();
  Bitmap expected(original.pixel_format(), static_cast<std::int32_t>(map.size()),
                  original.height());
  for (std::int32_t r = 0; r < original.height(); ++r) {
    const std::span<const std::byte> source = original.row(r);
    const std::span<std::byte> destination = expected.row(r);
    for (std::size_t j = 0; j < map.size() && width > 0; ++j) {
      const long double p = map[j];
      if (layout.masks.empty() && layout.bits < 8) {
        const long double nearest = std::floor(p + 0.5L);
        const auto x =
            static_cast<std::size_t>(nearest < 0 ? 0 : (nearest > width - 1 ? width - 1 : nearest));
        WritePixel(layout, destination, j, ReadPixel(layout, source, x));
        continue;
      }
      if (width == 1) {
        WritePixel(layout, destination, j, ReadPixel(layout, source, 0));
        continue;
      }
      const LinearPair pair = LinearPairAt(PositionInRow(map[j], width), width);
      const long double f = pair.fraction;
      const std::size_t x = pair.left;
      const std::vector<std::uint64_t> a = ReadPixel(layout, source, x);
      const std::vector<std::uint64_t> b = ReadPixel(layout, source, x + 1);
      std::vector<std::uint64_t> values;
      const auto alpha = static_cast<std::size_t>(layout.alpha);
      const bool weighted = layout.alpha >= 0 && a[alpha] != b[alpha];
      const long double a0 = weighted ? static_cast<long double>(a[alpha]) : 0;
      const long double a1 = weighted ? static_cast<long double>(b[alpha]) : 0;
      const long double weighted_alpha = (1 - f) * a0 + f * a1;
      for (std::size_t c = 0; c < a.size(); ++c) {
        const long double v =
            weighted && c != alpha && weighted_alpha > 0
                ? std::floor(((1 - f) * static_cast<long double>(a[c]) * a0 +
                              f * static_cast<long double>(b[c]) * a1) /
                             weighted_alpha)
                : static_cast<long double>(a[c]) + std::floor(f * (static_cast<long double>(b[c]) -
                                                                   static_cast<long double>(a[c])));
        values.push_back(v < 0 ? 0
                               : (v > static_cast<long double>(tops[c])
                                      ? tops[c]
                                      : static_cast<std::uint64_t>(v)));
      }
      WritePixel(layout, destination, j, values);
    }
  }
  return expected;
}

// The nearest and cubic kinds' values of one output pixel before rounding,
// in long double: the nearest source pixel's channels (always below 8 bits),
// or the Catmull-Rom sums of each channel as the formula is written.
inline std::vector<long double> KindValues(const ChannelLayout& layout,
                                           std::span<const std::byte> source, std::int64_t width,
                                           float position, ResampleKind kind) {
  const long double p = position;
  const auto last = static_cast<long double>(width - 1);
  std::vector<long double> values;
  if (kind == ResampleKind::kNearest || (layout.masks.empty() && layout.bits < 8)) {
    const long double nearest = std::clamp(std::floor(p + 0.5L), 0.0L, last);
    for (const std::uint64_t value : ReadPixel(layout, source, static_cast<std::size_t>(nearest))) {
      values.push_back(static_cast<long double>(value));
    }
    return values;
  }
  const long double k = std::floor(PositionInRow(position, width));
  const long double t = PositionInRow(position, width) - k;
  const std::array<long double, 4> weights = testing_support::CatmullRomWeights(t);
  for (int i = 0; i < 4; ++i) {
    const auto tap = static_cast<std::size_t>(std::clamp(k - 1 + i, 0.0L, last));
    const std::vector<std::uint64_t> pixel = ReadPixel(layout, source, tap);
    values.resize(pixel.size());
    for (std::size_t c = 0; c < pixel.size(); ++c) {
      values[c] += weights[static_cast<std::size_t>(i)] * static_cast<long double>(pixel[c]);
    }
  }
  return values;
}

}  // namespace swathmend::testing_support
