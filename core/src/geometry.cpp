#include "swathmend/geometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "position_map.h"
#include "resample_kernel.h"

namespace swathmend {

namespace {

// Scan angles by their exact double bit patterns: 55.4 and 55.0 degrees.
constexpr double kHrptMaxScanAngle = std::bit_cast<double>(std::uint64_t{0x3FEEF0F249056CFE});
constexpr double kFineMaxScanAngle = std::bit_cast<double>(std::uint64_t{0x3FEEB7C166FDFE3A});

constexpr std::array<SwathGeometry, 3> kBuiltInGeometries{{
    {848.0, kHrptMaxScanAngle, 1.1},
    {705.0, kFineMaxScanAngle, 0.5},
    {705.0, kFineMaxScanAngle, 0.25},
}};

// Rows between two progress reports.
constexpr std::int32_t kProgressStep = 100;

// A source of one column has no pair to interpolate between: every output
// pixel repeats that column. A source of no columns leaves the output rows
// zero. Nothing beyond the source row's pixels is read either way.
void ReplicateColumn(std::span<const std::byte> source, std::span<std::byte> destination,
                     std::int32_t source_width, std::size_t bytes_per_pixel) {
  if (source_width < 1) {
    return;
  }
  for (std::size_t offset = 0; offset + bytes_per_pixel <= destination.size();
       offset += bytes_per_pixel) {
    for (std::size_t c = 0; c < bytes_per_pixel; ++c) {
      destination[offset + c] = source[c];
    }
  }
}

void CheckPositionsAreFinite(std::span<const float> map) {
  for (std::size_t j = 0; j < map.size(); ++j) {
    if (!std::isfinite(map[j])) {
      throw std::invalid_argument("position map entry " + std::to_string(j) +
                                  " is not a finite number");
    }
  }
}

}  // namespace

namespace detail {

std::string DescribeGeometry(const SwathGeometry& geometry) {
  std::ostringstream text;
  text.precision(std::numeric_limits<double>::max_digits10);
  text << "(altitude " << geometry.altitude_km << " km, maximum scan angle "
       << geometry.max_scan_angle_rad << " rad, sample spacing " << geometry.sample_spacing_km
       << " km)";
  return text.str();
}

void CheckGeometryValues(const SwathGeometry& geometry) {
  const auto positive = [](double value) { return std::isfinite(value) && value > 0; };
  if (!positive(geometry.altitude_km) || !positive(geometry.max_scan_angle_rad) ||
      !positive(geometry.sample_spacing_km)) {
    throw std::invalid_argument("the swath geometry " + DescribeGeometry(geometry) +
                                " needs a positive altitude, maximum scan angle and sample "
                                "spacing");
  }
  if (!(geometry.max_scan_angle_rad < std::numbers::pi / 2)) {
    throw std::invalid_argument("the swath geometry " + DescribeGeometry(geometry) +
                                " needs a maximum scan angle below pi/2 rad (90 degrees)");
  }
}

ColumnTables BuildColumnTables(std::span<const float> map, std::int32_t source_width) {
  if (source_width < 2) {
    throw std::invalid_argument("a source row of " + std::to_string(source_width) +
                                " pixels has no pair of columns to interpolate between");
  }
  CheckPositionsAreFinite(map);
  const auto last_left = static_cast<double>(source_width - 2);
  ColumnTables tables;
  tables.index.reserve(map.size());
  tables.fraction.reserve(map.size());
  tables.weight.reserve(map.size());
  for (std::size_t j = 0; j < map.size(); ++j) {
    const float position = map[j];
    // The limits apply while the truncated value is still floating point
    // (double holds every column number exactly), so a position far outside
    // any row cannot overflow the integer.
    const float whole = std::trunc(position);
    double left = whole;
    if (left < 0) {
      left = 0;
    }
    if (left > last_left) {
      left = last_left;
    }
    const float fraction = position - whole;  // exact; keeps the sign of position
    tables.index.push_back(static_cast<std::int32_t>(left));
    tables.fraction.push_back(fraction);
    tables.weight.push_back(WeightFromFraction(fraction));
  }
  return tables;
}

std::int64_t FloorProduct(float fraction, std::int32_t difference) noexcept {
  const DyadicFraction dyadic = Decompose(fraction);
  const std::int64_t product = dyadic.mantissa * difference;  // below 2^32 in magnitude
  if (dyadic.shift >= 40) {
    return product < 0 ? -1 : 0;
  }
  return product >> dyadic.shift;  // an arithmetic shift: rounds toward minus infinity
}

std::optional<std::int64_t> GridWeight(float fraction, int bits) {
  const double scaled = std::ldexp(static_cast<double>(fraction), bits);  // exact
  const double below = std::floor(scaled);
  if (below == scaled) {
    return static_cast<std::int64_t>(scaled);
  }
  // F = mantissa * 2^-shift; beyond 2^-40, F * d is below 1 in magnitude.
  const DyadicFraction dyadic = Decompose(fraction);
  const int shift = std::min(dyadic.shift, 40);
  const std::int64_t mantissa =
      dyadic.shift > 40 ? (dyadic.mantissa < 0 ? -1 : 1) : dyadic.mantissa;
  for (const double candidate : {below, below + 1}) {
    const auto weight = static_cast<std::int64_t>(candidate);
    bool same = true;
    for (std::int64_t d = -255; d <= 255; ++d) {
      same = same && ((weight * d) >> bits) == ((mantissa * d) >> shift);
    }
    if (same) {
      return weight;
    }
  }
  return std::nullopt;
}

namespace {

constexpr int kNarrowBits = 15;
constexpr int kWideBits = 30;

// Weights of every column in the narrow form, or nothing when one of them
// has no exact 16-bit narrow weight.
std::optional<std::vector<std::int16_t>> NarrowWeights(std::span<const float> fractions) {
  std::vector<std::int16_t> weights;
  weights.reserve(fractions.size());
  for (const float fraction : fractions) {
    const std::optional<std::int64_t> weight = GridWeight(fraction, kNarrowBits);
    if (!weight || *weight < std::numeric_limits<std::int16_t>::min() ||
        *weight > std::numeric_limits<std::int16_t>::max()) {
      return std::nullopt;
    }
    weights.push_back(static_cast<std::int16_t>(*weight));
  }
  return weights;
}

}  // namespace

std::optional<GatherPlan> BuildGatherPlan(const ColumnTables& tables, std::size_t bytes_per_pixel,
                                          std::size_t source_bytes, WeightChoice choice) {
  // The kernel reads pairs of bytes as little-endian 16-bit lanes.
  if constexpr (std::endian::native != std::endian::little) {
    return std::nullopt;
  }
  const std::size_t columns = tables.index.size();
  const std::size_t output_bytes = columns * bytes_per_pixel;
  constexpr std::size_t kOffsetLimit = std::numeric_limits<std::uint32_t>::max();
  if (source_bytes < kBlockLanes + bytes_per_pixel || source_bytes > kOffsetLimit ||
      output_bytes > kOffsetLimit) {
    return std::nullopt;
  }

  GatherPlan plan;
  plan.bytes_per_pixel = bytes_per_pixel;
  plan.source_bytes = source_bytes;
  plan.output_bytes = output_bytes;
  plan.clamp = std::any_of(tables.fraction.begin(), tables.fraction.end(),
                           [](float fraction) { return fraction < 0; });
  std::optional<std::vector<std::int16_t>> narrow;
  if (choice == WeightChoice::kNarrowWhenExact) {
    narrow = NarrowWeights(tables.fraction);
  }
  std::vector<std::int16_t> high = narrow ? std::move(*narrow) : std::vector<std::int16_t>(columns);
  std::vector<std::int16_t> low(columns, 0);
  plan.form = narrow ? WeightForm::kNarrow : WeightForm::kWide;
  if (!narrow) {
    for (std::size_t j = 0; j < columns; ++j) {
      const std::optional<std::int64_t> weight = GridWeight(tables.fraction[j], kWideBits);
      if (!weight) {
        throw std::logic_error("no exact 30-bit weight for a column fraction");  // see GridWeight
      }
      high[j] = static_cast<std::int16_t>(*weight >> kNarrowBits);  // floor
      low[j] = static_cast<std::int16_t>(*weight & ((std::int64_t{1} << kNarrowBits) - 1));
    }
  }

  // Source byte of output byte `o`'s left neighbour: K * bytes_per_pixel + channel.
  const auto left_byte = [&](std::size_t o) {
    return bytes_per_pixel * static_cast<std::size_t>(tables.index[o / bytes_per_pixel]) +
           o % bytes_per_pixel;
  };
  // The right neighbour lies bytes_per_pixel further on and must stay in
  // the row, as must both windows.
  const std::size_t last_window = source_bytes - kBlockLanes - bytes_per_pixel;
  for (std::size_t first = 0; first < output_bytes;) {
    std::size_t lowest = left_byte(first);
    std::size_t highest = lowest;
    std::size_t count = 1;
    for (; count < kBlockLanes && first + count < output_bytes; ++count) {
      const std::size_t next = left_byte(first + count);
      if (std::max(highest, next) - std::min(lowest, next) >= kBlockLanes) {
        break;
      }
      lowest = std::min(lowest, next);
      highest = std::max(highest, next);
    }
    if (highest + bytes_per_pixel >= source_bytes) {
      throw std::invalid_argument("column tables reach beyond a source row of " +
                                  std::to_string(source_bytes) + " bytes");
    }
    const std::size_t window = std::min(lowest, last_window);
    plan.window.push_back(static_cast<std::uint32_t>(window));
    plan.output.push_back(static_cast<std::uint32_t>(first));
    plan.count.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t lane = 0; lane < kBlockLanes; ++lane) {
      const bool used = lane < count;
      const std::size_t column = used ? (first + lane) / bytes_per_pixel : 0;
      const auto shuffle =
          used ? static_cast<std::uint8_t>(left_byte(first + lane) - window) : kZeroLane;
      std::vector<std::uint8_t>& lanes = lane % 2 == 0 ? plan.even_lanes : plan.odd_lanes;
      lanes.push_back(shuffle);
      lanes.push_back(kZeroLane);
      (lane % 2 == 0 ? plan.even_high : plan.odd_high)
          .push_back(used ? high[column] : std::int16_t{0});
      (lane % 2 == 0 ? plan.even_low : plan.odd_low)
          .push_back(used ? low[column] : std::int16_t{0});
    }
    if (first + kBlockLanes <= output_bytes) {
      ++plan.whole_blocks;
    }
    first += count;
  }
  return plan;
}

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
    const std::size_t left = 3 * static_cast<std::size_t>(index[j]);
    for (std::size_t c = 0; c < 3; ++c) {
      const auto a = std::to_integer<std::uint8_t>(source[left + c]);
      const auto b = std::to_integer<std::uint8_t>(source[left + 3 + c]);
      destination[3 * j + c] = std::byte{InterpolateFixed(a, b, weight[j])};
    }
  }
}

}  // namespace detail

const SwathGeometry& BuiltInGeometry(std::uint8_t swath_mode) {
  if (swath_mode >= kBuiltInGeometries.size()) {
    throw std::invalid_argument("there is no swath mode " + std::to_string(swath_mode) +
                                "; the built-in modes are 0, 1 and 2");
  }
  return kBuiltInGeometries[swath_mode];
}

std::uint8_t SelectSwathMode(std::int32_t width) noexcept {
  if (width == 2708) {
    return 1;
  }
  if (width == 5416) {
    return 2;
  }
  return 0;
}

bool IsCorrectedFormat(PixelFormat format) noexcept {
  return format == PixelFormat::k8Bit || format == PixelFormat::k24Bit;
}

std::vector<float> BuildPositionMap(const SwathGeometry& geometry, std::int32_t width) {
  return detail::BuildPositionMapIn<long double>(geometry, width);
}

void ResampleRows(Bitmap& bitmap, std::span<const float> map, ProgressSink& progress) {
  const PixelFormat format = bitmap.pixel_format();
  if (!IsCorrectedFormat(format)) {
    return;
  }
  if (map.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("a position map of " + std::to_string(map.size()) +
                            " entries is longer than any bitmap row");
  }
  CheckPositionsAreFinite(map);  // also where a narrow source makes no tables
  const Bitmap& source = bitmap;
  const std::int32_t source_width = source.width();
  const std::int32_t height = source.height();
  const std::size_t bytes_per_pixel = format == PixelFormat::k8Bit ? 1 : 3;

  // The rows are rebuilt from the untouched original into a new image of
  // the corrected width, which then takes the original's place.
  Bitmap output(format, static_cast<std::int32_t>(map.size()), height);
  output.SetPalette(source.palette());
  output.SetMasks(source.masks());
  output.SetResolution(source.resolution());

  const bool interpolate = source_width >= 2;
  const detail::ColumnTables tables =
      interpolate ? detail::BuildColumnTables(map, source_width) : detail::ColumnTables{};
  const std::size_t source_bytes = source.row_bytes();
  const std::size_t output_bytes = output.row_bytes();
  const std::optional<detail::GatherPlan> plan =
      interpolate ? detail::BuildGatherPlan(tables, bytes_per_pixel, source_bytes) : std::nullopt;

  progress.SetMaximum(height - 1);
  for (std::int32_t r = 0; r < height; ++r) {
    const std::span<const std::byte> from = source.row(r).first(source_bytes);
    const std::span<std::byte> to = output.row(r).first(output_bytes);
    if (!interpolate) {
      ReplicateColumn(from, to, source_width, bytes_per_pixel);
    } else if (plan) {
      detail::ResampleRowGathered(from, to, *plan);
    } else if (format == PixelFormat::k8Bit) {
      detail::ResampleRow8(from, to, tables);
    } else {
      detail::ResampleRow24(from, to, tables);
    }
    if (r % kProgressStep == 0) {
      progress.SetPosition(r);
    }
  }
  bitmap = std::move(output);
}

bool RectifyBitmap(Bitmap& bitmap, const SwathGeometry& geometry, ProgressSink& progress) {
  if (!IsCorrectedFormat(bitmap.pixel_format())) {
    return false;
  }
  const std::vector<float> map = BuildPositionMap(geometry, bitmap.width());
  ResampleRows(bitmap, map, progress);
  return true;
}

std::optional<std::uint8_t> RectifyBitmap(Bitmap& bitmap, ProgressSink& progress) {
  const std::uint8_t swath_mode = SelectSwathMode(bitmap.width());
  if (!RectifyBitmap(bitmap, BuiltInGeometry(swath_mode), progress)) {
    return std::nullopt;
  }
  return swath_mode;
}

}  // namespace swathmend
