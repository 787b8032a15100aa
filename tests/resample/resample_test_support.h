// Shared by the resample and geometry tests: the built-in maps, the
// corrected image worked out pixel by pixel from the plain formula, and a
// loop over the instruction sets the vector kernel runs on here.
#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "resample/gather_plan.h"
#include "resample/reference_interpolation.h"
#include "resample/resample_kernel.h"
#include "swathmend/bitmap.h"
#include "swathmend/geometry.h"

namespace swathmend::testing_support {

inline std::vector<float> BuiltInMap(std::int32_t width) {
  return BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
}

// The corrected image worked out from the formula in long double, pixel by
// pixel, from the original (an 8- or 24-bit image at least 2 pixels wide):
// each position clamped to the row, then the pair K, K + 1 and F = q - K.
inline Bitmap PlainReference(const Bitmap& original, std::span<const float> map) {
  const std::size_t bytes_per_pixel = original.pixel_format() == PixelFormat::k8Bit ? 1 : 3;
  Bitmap expected(original.pixel_format(), static_cast<std::int32_t>(map.size()),
                  original.height());
  for (std::int32_t r = 0; r < original.height(); ++r) {
    const std::span<const std::byte> source = original.row(r);
    const std::span<std::byte> destination = expected.row(r);
    for (std::size_t j = 0; j < map.size(); ++j) {
      const LinearPair pair =
          LinearPairAt(PositionInRow(map[j], original.width()), original.width());
      const std::size_t left = pair.left * bytes_per_pixel;
      const auto fraction = static_cast<float>(pair.fraction);  // exact: 0..1 from a float
      for (std::size_t c = 0; c < bytes_per_pixel; ++c) {
        destination[j * bytes_per_pixel + c] = std::byte{InterpolatePlain(
            std::to_integer<std::uint8_t>(source[left + c]),
            std::to_integer<std::uint8_t>(source[left + bytes_per_pixel + c]), fraction)};
      }
    }
  }
  return expected;
}

// Runs `body` once on each instruction set the kernels were built for and
// this processor runs, held there for the call: the vector ones, where the
// gathered kernel runs, and Highway's fallback, where the plain one does.
template <typename Body>
void OnEveryKernelTarget(const Body& body) {
  for (const std::int64_t target : detail::KernelTargets()) {
    SCOPED_TRACE(hwy::TargetName(target));
    hwy::SetSupportedTargetsForTest(target);
    body();
    hwy::SetSupportedTargetsForTest(0);
  }
}

}  // namespace swathmend::testing_support
