#include "swathmend/resample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/ordered_work.h"
#include "resample/row_resampler.h"
#include "swathmend/geometry.h"

namespace swathmend {

namespace {

// Rows between two progress reports.
constexpr std::int32_t kProgressStep = 100;

// Images whose corrected rows hold at least this many bytes are corrected
// on several cores; below, starting threads costs more than it saves.
constexpr std::uint64_t kParallelBytes = std::uint64_t{1} << 20;

}  // namespace

void ResampleRows(Bitmap& bitmap, std::span<const float> map, ProgressSink& progress,
                  const ResampleOptions& options) {
  const PixelFormat format = bitmap.pixel_format();
  if (map.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("a position map of " + std::to_string(map.size()) +
                            " entries is longer than any bitmap row");
  }
  const Bitmap& source = bitmap;
  const std::int32_t height = source.height();
  const std::size_t source_bytes = source.row_bytes();
  // Flipped, the rows are made from the map in reverse order, which turns
  // each row as it is made (every output column depends on its own map
  // entry alone), and stored from the bottom up.
  const std::vector<float> reversed_map =
      options.flip ? std::vector<float>(map.rbegin(), map.rend()) : std::vector<float>{};
  const std::span<const float> row_map = options.flip ? std::span<const float>(reversed_map) : map;
  const std::unique_ptr<detail::RowResampler> resampler = detail::MakeRowResampler(
      format, source.masks(), row_map, source.width(), source_bytes, options.kind);

  // The rows are rebuilt from the untouched original into a new image of
  // the corrected width, which then takes the original's place.
  Bitmap output(format, static_cast<std::int32_t>(map.size()), height);
  output.SetPalette(source.palette());
  output.SetMasks(source.masks());
  output.SetSignificantBits(source.significant_bits());
  output.SetMetadata(source.metadata());
  const std::size_t output_bytes = output.row_bytes();

  // Rows are independent, so bands of them are made on every core (the
  // resampler keeps no state of a row); each band's progress is reported in
  // order once it is done, a few bands ahead at most, so that a stop asked
  // for takes effect within a few bands.
  progress.SetMaximum(height - 1);
  const auto bands = static_cast<std::size_t>((height + kProgressStep - 1) / kProgressStep);
  const unsigned threads =
      static_cast<std::uint64_t>(output_bytes) * static_cast<std::uint64_t>(height) >=
              kParallelBytes
          ? WorkerThreads(bands)
          : 1U;
  ProduceInOrder(
      bands, threads, 2 * std::size_t{threads},
      [&](std::size_t band) {
        const auto first = static_cast<std::int32_t>(band) * kProgressStep;
        const std::int32_t last = std::min(first + kProgressStep, height);
        for (std::int32_t r = first; r < last; ++r) {
          const std::span<const std::byte> from = source.row(r).first(source_bytes);
          const std::span<std::byte> to =
              output.row(options.flip ? height - 1 - r : r).first(output_bytes);
          resampler->ResampleRow(from, to);
        }
        return first;
      },
      [&](std::size_t, std::int32_t first) { progress.SetPosition(first); });
  // A raw swath's ground control points follow their scan positions.
  MoveControlPoints(output.metadata().ground_control, map, height,
                    options.flip ? ControlPointTurn::kHalfway : ControlPointTurn::kNone);
  bitmap = std::move(output);
}

void RectifyBitmap(Bitmap& bitmap, const SwathGeometry& geometry, ProgressSink& progress) {
  const std::vector<float> map = BuildPositionMap(geometry, bitmap.width());
  ResampleRows(bitmap, map, progress);
}

SwathMode RectifyBitmap(Bitmap& bitmap, ProgressSink& progress) {
  const SwathMode swath_mode = SelectSwathMode(bitmap.width());
  RectifyBitmap(bitmap, BuiltInGeometry(swath_mode), progress);
  return swath_mode;
}

}  // namespace swathmend
