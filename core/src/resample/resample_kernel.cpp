/*
 * Resamples rows of byte samples by blending, for each output pixel, a source pixel and its right
 * neighbour, or through the cubic row function. The constructor reduces the map to tables once
 * and, where a plan can be built, picks a vector row function. ResampleRow then runs that function
 * or the plain loop for the pixel size. Linear and nearest share this path, nearest being a pair
 * with weight 0. Two passes may follow and rewrite pixels of the finished row: the alpha
 * weighting, then the copy of the last source pixel, which no pair has on its left.
 */
#include "resample/resample_kernel.h"

#include <algorithm>

namespace swathmend::detail {
namespace {

// A source of one column has no pair to interpolate between: every output
// pixel repeats that column. A source of no columns leaves the output row as
// it is. Nothing beyond the source row's pixels is read either way.
void ReplicateColumn(std::span<const std::byte> source, std::span<std::byte> destination,
                     std::int32_t source_width, std::size_t bytes_per_pixel) noexcept {
  if (source_width < 1) {
    return;
  }
  // A remainder shorter than one pixel is left as it is: with 10 bytes of output and 3 per pixel,
  // offsets 0, 3 and 6 are filled and byte 9 is not touched.
  for (std::size_t offset = 0; offset + bytes_per_pixel <= destination.size();
       offset += bytes_per_pixel) {
    for (std::size_t c = 0; c < bytes_per_pixel; ++c) {
      destination[offset + c] = source[c];
    }
  }
}

}  // namespace

// Needs index[j] + 1 to be a column of the source too, as nothing here checks bounds; the
// constructor's tables keep to that by ending at W - 2.
void ResampleRow8(std::span<const std::byte> source, std::span<std::byte> destination,
                  const ColumnTables& tables) noexcept {
  // Local views: stores through std::byte could otherwise alias the tables.
  const std::span<const std::int32_t> index = tables.index;
  const std::span<const std::int64_t> weight = tables.weight;
  for (std::size_t j = 0; j < index.size(); ++j) {
    const auto left = static_cast<std::size_t>(index[j]);
    const auto a = std::to_integer<std::uint8_t>(source[left]);
    const auto b = std::to_integer<std::uint8_t>(source[left + 1]);
    destination[j] = std::byte{InterpolateFixed(a, b, weight[j])};
  }
}

void ResampleRow24(std::span<const std::byte> source, std::span<std::byte> destination,
                   const ColumnTables& tables) noexcept {
  const std::span<const std::int32_t> index = tables.index;
  const std::span<const std::int64_t> weight = tables.weight;
  for (std::size_t j = 0; j < index.size(); ++j) {
    // The right neighbour's same channel is 3 bytes on: for index 4 and c = 1, a is byte 13 and b
    // is byte 16.
    const std::size_t left = 3 * static_cast<std::size_t>(index[j]);
    for (std::size_t c = 0; c < 3; ++c) {
      const auto a = std::to_integer<std::uint8_t>(source[left + c]);
      const auto b = std::to_integer<std::uint8_t>(source[left + 3 + c]);
      destination[3 * j + c] = std::byte{InterpolateFixed(a, b, weight[j])};
    }
  }
}

// The general form of the two loops above for other pixel sizes; one weight serves all channels of
// a pixel.
void ResampleRowBytes(std::span<const std::byte> source, std::span<std::byte> destination,
                      const ColumnTables& tables, std::size_t bytes_per_pixel) noexcept {
  const std::span<const std::int32_t> index = tables.index;
  const std::span<const std::int64_t> weight = tables.weight;
  for (std::size_t j = 0; j < index.size(); ++j) {
    const std::size_t left = bytes_per_pixel * static_cast<std::size_t>(index[j]);
    for (std::size_t c = 0; c < bytes_per_pixel; ++c) {
      const auto a = std::to_integer<std::uint8_t>(source[left + c]);
      const auto b = std::to_integer<std::uint8_t>(source[left + bytes_per_pixel + c]);
      destination[bytes_per_pixel * j + c] = std::byte{InterpolateFixed(a, b, weight[j])};
    }
  }
}

ByteResampler::ByteResampler(std::span<const float> map, std::int32_t source_width,
                             std::size_t bytes_per_pixel, std::size_t source_bytes,
                             ResampleKind kind, AlphaChannel alpha)
    : source_width_(source_width), bytes_per_pixel_(bytes_per_pixel), kind_(kind) {
  CheckPositionsAreFinite(map);  // also where a narrow source makes no tables
  // The tables stay empty here, so ResampleRow has to make the same width test before it uses
  // them.
  if (source_width < 2) {
    return;
  }
  // Cubic rows need neither the pair tables nor a gather plan, and `alpha` has no effect on them.
  if (kind == ResampleKind::kCubic) {
    cubic_ = BuildCubicTables(map, source_width);
    return;
  }
  tables_ = BuildColumnTables(map, source_width);
  if (kind == ResampleKind::kNearest) {
    // The left pixel of a pair with weight 0 is the nearest one, except for
    // the last source pixel, which is no pair's left one.
    const std::vector<std::int32_t> nearest = NearestColumns(map, source_width);
    // The list made for linear does not fit nearest: with W = 10, position 8.6 lies between
    // columns 8 and 9, yet its nearest column is 9.
    tables_.last_sample.clear();
    for (std::size_t j = 0; j < nearest.size(); ++j) {
      if (nearest[j] == source_width - 1) {
        tables_.last_sample.push_back(static_cast<std::int32_t>(j));
        // Keeps the pair inside the row, since the kernels read index + 1. What they write for
        // this pixel is replaced by CopyLastSample.
        tables_.index[j] = source_width - 2;
      } else {
        tables_.index[j] = nearest[j];
      }
      tables_.fraction[j] = 0;
      tables_.weight[j] = 0;
    }
  }
  // A filled alpha_weights_ is also what tells ResampleRow to run the alpha pass, so the other
  // kinds leave it empty.
  if (kind == ResampleKind::kLinear && alpha == AlphaChannel::kLast) {
    alpha_weights_.reserve(tables_.fraction.size());
    for (const float fraction : tables_.fraction) {
      alpha_weights_.push_back(ExactWeightOf(fraction));
    }
  }
  // Built only now, so that the plan is made from the tables as nearest has rewritten them.
  plan_ = BuildGatherPlan(tables_, bytes_per_pixel, source_bytes);
  if (plan_) {
    gathered_ = SelectGatheredRow(*plan_);
  }
}

void ByteResampler::ResampleRow(std::span<const std::byte> source,
                                std::span<std::byte> destination) const {
  if (source_width_ < 2) {
    ReplicateColumn(source, destination, source_width_, bytes_per_pixel_);
  } else if (kind_ == ResampleKind::kCubic) {
    CubicRow(reinterpret_cast<const std::uint8_t*>(source.data()),
             reinterpret_cast<std::uint8_t*>(destination.data()), cubic_, bytes_per_pixel_,
             std::int32_t{255});
  } else {
    // A set gathered_ implies that plan_ holds a value, as the constructor selects a function only
    // from a plan.
    if (gathered_ != nullptr) {
      gathered_(reinterpret_cast<const std::uint8_t*>(source.data()),
                reinterpret_cast<std::uint8_t*>(destination.data()), *plan_);
    } else if (bytes_per_pixel_ == 1) {
      ResampleRow8(source, destination, tables_);
    } else if (bytes_per_pixel_ == 3) {
      ResampleRow24(source, destination, tables_);
    } else {
      ResampleRowBytes(source, destination, tables_, bytes_per_pixel_);
    }
    if (!alpha_weights_.empty()) {
      WeightColoursByAlpha(source, destination, tables_.index, alpha_weights_, bytes_per_pixel_, 1);
    }
    // Has to run last: the passes above fill these pixels from the pair their index names, not
    // from the last source pixel.
    CopyLastSample(source, destination, tables_.last_sample, source_width_, bytes_per_pixel_);
  }
}

}  // namespace swathmend::detail
