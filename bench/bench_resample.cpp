// Geometry correction timings. Each resampling benchmark also times memcpy
// of its input plus output bytes in the same run and reports the ratio as
// the counter vs_memcpy (1.0 = as fast as copying the bytes once).
// Resample times the whole ResampleRows call, which allocates a new output
// image; the row benchmarks time only the rows, into an image allocated
// beforehand: PlainRows with the plain fixed-point kernel, GatheredRows with
// the vector kernel on each vector instruction set this processor runs (best
// first; the one ResampleRows uses is the first), chosen once per image as
// ResampleRows does. For 16-bit samples, PlainRows times the plain kernel
// and VectorRows the vector one on each instruction set; CubicPlainRows and
// CubicVectorRows do the same for the cubic kind. The kinds run over every
// layout (Kinds/<kind>/<layout>).
//
//   bench_resample --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "noise_image.h"
#include "swathmend/bitmap.h"
#include "swathmend/geometry.h"
#include "swathmend/progress.h"
#include "swathmend/resample.h"

#include "resample/gather_plan.h"
#include "resample/resample_cubic.h"
#include "resample/resample_kernel.h"
#include "resample/resample_layouts.h"
#include "resample/resample_samples16.h"

namespace swathmend {
namespace {

using test::NoiseImage;

using Clock = std::chrono::steady_clock;

// Median of a few memcpy runs over buffers that are already paged in.
double MemcpySeconds(std::size_t bytes) {
  std::vector<std::byte> from(bytes, std::byte{1});
  std::vector<std::byte> to(bytes, std::byte{0});
  std::vector<double> seconds;
  for (int run = 0; run < 7; ++run) {
    const Clock::time_point start = Clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

void BuildMap(benchmark::State& state, std::int32_t width) {
  const SwathGeometry& geometry = BuiltInGeometry(SelectSwathMode(width));
  for (auto _ : state) {
    std::vector<float> map = BuildPositionMap(geometry, width);
    benchmark::DoNotOptimize(map.data());
  }
}

// The whole ResampleRows call: output allocation, column tables and rows.
// Copying the input for each iteration is not timed.
void Resample(benchmark::State& state, PixelFormat format, std::int32_t width, std::int32_t height,
              ResampleOptions options = {}) {
  const Bitmap input = NoiseImage(format, width, height);
  const std::vector<float> map = BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
  const std::size_t input_bytes = input.pixels().size();
  const std::size_t output_bytes =
      static_cast<std::size_t>(PaddedRowBytes(format, static_cast<std::int64_t>(map.size()))) *
      static_cast<std::size_t>(height);
  const double memcpy_seconds = MemcpySeconds(input_bytes + output_bytes);

  NullProgress progress;
  double total_seconds = 0;
  for (auto _ : state) {
    Bitmap bitmap = input;
    const Clock::time_point start = Clock::now();
    ResampleRows(bitmap, map, progress, options);
    benchmark::DoNotOptimize(bitmap.pixels().data());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = memcpy_seconds * 1e3;
  state.counters["vs_memcpy"] = total_seconds / iterations / memcpy_seconds;
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(input_bytes + output_bytes));
}

enum class Kernel : std::uint8_t { kPlain, kGathered };

// Only the row loop, with the column tables (and the gather plan) and the
// output made beforehand. `target` is the Highway target the gathered kernel
// is held to.
void Rows(benchmark::State& state, Kernel kernel, std::int64_t target, PixelFormat format,
          std::int32_t width, std::int32_t height) {
  const Bitmap input = NoiseImage(format, width, height);
  const std::vector<float> map = BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
  const std::size_t bytes_per_pixel = format == PixelFormat::k8Bit ? 1 : 3;
  const detail::ColumnTables tables = detail::BuildColumnTables(map, width);
  const std::optional<detail::GatherPlan> plan =
      detail::BuildGatherPlan(tables, bytes_per_pixel, input.row_bytes());
  Bitmap output(format, static_cast<std::int32_t>(map.size()), height);
  const std::size_t input_bytes = input.pixels().size();
  const std::size_t output_bytes = output.pixels().size();
  const double memcpy_seconds = MemcpySeconds(input_bytes + output_bytes);
  detail::GatheredRowFunction gathered = nullptr;
  if (kernel == Kernel::kGathered) {
    hwy::SetSupportedTargetsForTest(target);
    gathered = detail::SelectGatheredRow(*plan);
    hwy::SetSupportedTargetsForTest(0);
  }

  double total_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (std::int32_t r = 0; r < height; ++r) {
      if (gathered != nullptr) {
        gathered(reinterpret_cast<const std::uint8_t*>(input.row(r).data()),
                 reinterpret_cast<std::uint8_t*>(output.row(r).data()), *plan);
      } else if (format == PixelFormat::k8Bit) {
        detail::ResampleRow8(input.row(r), output.row(r), tables);
      } else {
        detail::ResampleRow24(input.row(r), output.row(r), tables);
      }
    }
    benchmark::DoNotOptimize(output.pixels().data());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = memcpy_seconds * 1e3;
  state.counters["vs_memcpy"] = total_seconds / iterations / memcpy_seconds;
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(input_bytes + output_bytes));
}

// The same for 16-bit samples: the plain kernel of LayoutResampler, or the
// vector kernel held to `target`.
void Rows16(benchmark::State& state, Kernel kernel, std::int64_t target, PixelFormat format,
            std::int32_t width, std::int32_t height) {
  const Bitmap input = NoiseImage(format, width, height);
  const std::vector<float> map = BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
  Bitmap output(format, static_cast<std::int32_t>(map.size()), height);
  const std::size_t input_bytes = input.pixels().size();
  const std::size_t output_bytes = output.pixels().size();
  const double memcpy_seconds = MemcpySeconds(input_bytes + output_bytes);
  const auto channels = static_cast<std::size_t>(Channels(format));
  const detail::ColumnTables tables = detail::BuildColumnTables(map, width);
  const std::optional<detail::Samples16Plan> plan =
      detail::BuildSamples16Plan(tables, channels, input.row_bytes());
  // The plain kernel: the layout resampler on the fallback target (the
  // last one), which has no vector kernel.
  hwy::SetSupportedTargetsForTest(kernel == Kernel::kPlain ? detail::KernelTargets().back()
                                                           : target);
  const detail::LayoutResampler plain(format, input.masks(), map, width, input.row_bytes());
  const detail::Samples16RowFunction vector =
      kernel == Kernel::kGathered ? detail::SelectSamples16Row(*plan) : nullptr;
  hwy::SetSupportedTargetsForTest(0);

  double total_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (std::int32_t r = 0; r < height; ++r) {
      if (vector != nullptr) {
        vector(reinterpret_cast<const std::uint8_t*>(input.row(r).data()),
               reinterpret_cast<std::uint8_t*>(output.row(r).data()), *plan);
      } else {
        plain.ResampleRow(input.row(r), output.row(r));
      }
    }
    benchmark::DoNotOptimize(output.pixels().data());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = memcpy_seconds * 1e3;
  state.counters["vs_memcpy"] = total_seconds / iterations / memcpy_seconds;
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(input_bytes + output_bytes));
}

// The cubic kind's rows alone: the plain CubicRow, or the vector kernel
// held to `target`, for 8-bit samples of 1 or 3 per pixel and 16-bit
// samples of 1 or 4.
void CubicRows(benchmark::State& state, Kernel kernel, std::int64_t target, PixelFormat format,
               std::int32_t width, std::int32_t height) {
  const Bitmap input = NoiseImage(format, width, height);
  const std::vector<float> map = BuildPositionMap(BuiltInGeometry(SelectSwathMode(width)), width);
  Bitmap output(format, static_cast<std::int32_t>(map.size()), height);
  const std::size_t input_bytes = input.pixels().size();
  const std::size_t output_bytes = output.pixels().size();
  const double memcpy_seconds = MemcpySeconds(input_bytes + output_bytes);
  const bool samples16 = format.bits == 16;
  const auto channels =
      static_cast<std::size_t>(format == PixelFormat::k24Bit ? 3 : Channels(format));
  const detail::CubicTables tables = detail::BuildCubicTables(
      map, width, samples16 ? detail::CubicPrecision::kFine : detail::CubicPrecision::kCoarse);
  const std::optional<detail::CubicPlan> plan =
      detail::BuildCubicPlan(tables, width, samples16 ? 2 : 1, channels, input.row_bytes());
  detail::CubicRowFunction vector = nullptr;
  if (kernel == Kernel::kGathered) {
    hwy::SetSupportedTargetsForTest(target);
    vector = detail::SelectCubicRow(*plan);
    hwy::SetSupportedTargetsForTest(0);
  }

  double total_seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (std::int32_t r = 0; r < height; ++r) {
      const auto* from = reinterpret_cast<const std::uint8_t*>(input.row(r).data());
      auto* to = reinterpret_cast<std::uint8_t*>(output.row(r).data());
      if (vector != nullptr) {
        vector(from, to, *plan);
      } else if (samples16) {
        detail::CubicRow(reinterpret_cast<const std::uint16_t*>(from),
                         reinterpret_cast<std::uint16_t*>(to), tables, channels,
                         std::int64_t{0xFFFF});
      } else {
        detail::CubicRow(from, to, tables, channels, std::int32_t{255});
      }
    }
    benchmark::DoNotOptimize(output.pixels().data());
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    total_seconds += seconds;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["memcpy_ms"] = memcpy_seconds * 1e3;
  state.counters["vs_memcpy"] = total_seconds / iterations / memcpy_seconds;
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(input_bytes + output_bytes));
}

constexpr PixelFormat kGrey16{SampleKind::kGrey, 16};
constexpr PixelFormat kRgba16{SampleKind::kRgba, 16};

struct ImageShape {
  const char* name;
  PixelFormat format;
  std::int32_t width;
  std::int32_t height;
};

constexpr ImageShape kShapes[] = {
    {"rgb24_2048x6000", PixelFormat::k24Bit, 2048, 6000},
    {"index8_2048x6000", PixelFormat::k8Bit, 2048, 6000},
    {"rgb24_5416x2000", PixelFormat::k24Bit, 5416, 2000},
};

// Every other layout the resamplers cover, for the kinds: 8-bit samples of
// 2 and 4 bytes per pixel (RGBA weighted by alpha in the linear kind),
// BMP's 32-bit pixels, 16-bit samples of each channel count, BMP's 16-bit
// masked pixels and float samples.
constexpr ImageShape kLayoutShapes[] = {
    {"grey_alpha8_2048x2000", {SampleKind::kGreyAlpha, 8}, 2048, 2000},
    {"rgba8_2048x2000", {SampleKind::kRgba, 8}, 2048, 2000},
    {"bgrx32_2048x2000", PixelFormat::k32Bit, 2048, 2000},
    {"grey16_2048x2000", kGrey16, 2048, 2000},
    {"grey_alpha16_2048x2000", {SampleKind::kGreyAlpha, 16}, 2048, 2000},
    {"rgb16_2048x2000", {SampleKind::kRgb, 16}, 2048, 2000},
    {"rgba16_2048x2000", kRgba16, 2048, 2000},
    {"packed16_2048x2000", PixelFormat::k16Bit, 2048, 2000},
    {"float_grey_2048x2000", {SampleKind::kGrey, 32, SampleType::kFloat}, 2048, 2000},
};

constexpr ImageShape kShapes16[] = {
    {"grey16_2048x6000", kGrey16, 2048, 6000},
    {"rgba16_2048x2000", kRgba16, 2048, 2000},
};

void RegisterRowBenchmarks() {
  constexpr ImageShape kCubicShapes[] = {
      {"index8_2048x6000", PixelFormat::k8Bit, 2048, 6000},
      {"rgb24_2048x6000", PixelFormat::k24Bit, 2048, 6000},
      {"grey16_2048x6000", kGrey16, 2048, 6000},
      {"rgba16_2048x2000", kRgba16, 2048, 2000},
  };
  for (const ImageShape& shape : kCubicShapes) {
    benchmark::RegisterBenchmark((std::string("CubicPlainRows/") + shape.name).c_str(), CubicRows,
                                 Kernel::kPlain, 0, shape.format, shape.width, shape.height)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const std::int64_t target : detail::KernelTargets()) {
      if (target == HWY_SCALAR || target == HWY_EMU128) {
        continue;
      }
      const std::string name =
          std::string("CubicVectorRows/") + hwy::TargetName(target) + "/" + shape.name;
      benchmark::RegisterBenchmark(name.c_str(), CubicRows, Kernel::kGathered, target, shape.format,
                                   shape.width, shape.height)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const ImageShape& shape : kShapes16) {
    benchmark::RegisterBenchmark((std::string("PlainRows/") + shape.name).c_str(), Rows16,
                                 Kernel::kPlain, 0, shape.format, shape.width, shape.height)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const std::int64_t target : detail::KernelTargets()) {
      if (target == HWY_SCALAR || target == HWY_EMU128) {
        continue;
      }
      const std::string name =
          std::string("VectorRows/") + hwy::TargetName(target) + "/" + shape.name;
      benchmark::RegisterBenchmark(name.c_str(), Rows16, Kernel::kGathered, target, shape.format,
                                   shape.width, shape.height)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  for (const ImageShape& shape : kShapes) {
    benchmark::RegisterBenchmark((std::string("PlainRows/") + shape.name).c_str(), Rows,
                                 Kernel::kPlain, 0, shape.format, shape.width, shape.height)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  for (const std::int64_t target : detail::KernelTargets()) {
    if (target == HWY_SCALAR || target == HWY_EMU128) {
      continue;  // no gathered kernel there: PlainRows is what runs
    }
    for (const ImageShape& shape : kShapes) {
      const std::string name =
          std::string("GatheredRows/") + hwy::TargetName(target) + "/" + shape.name;
      benchmark::RegisterBenchmark(name.c_str(), Rows, Kernel::kGathered, target, shape.format,
                                   shape.width, shape.height)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// The whole ResampleRows call for each resampling kind, and linear with
// the flip, on the vector kernels' best target (Kinds/linear is Resample).
void RegisterKindBenchmarks() {
  struct Variant {
    const char* name;
    ResampleOptions options;
  };
  constexpr Variant kVariants[] = {
      {"nearest", {ResampleKind::kNearest, false}},
      {"linear", {ResampleKind::kLinear, false}},
      {"cubic", {ResampleKind::kCubic, false}},
      {"linear_flip", {ResampleKind::kLinear, true}},
  };
  const auto register_kind = [](const Variant& variant, const ImageShape& shape) {
    const std::string name = std::string("Kinds/") + variant.name + "/" + shape.name;
    benchmark::RegisterBenchmark(name.c_str(), Resample, shape.format, shape.width, shape.height,
                                 variant.options)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  for (const Variant& variant : kVariants) {
    for (const ImageShape& shape : kShapes) {
      register_kind(variant, shape);
    }
  }
  for (const ImageShape& shape : kLayoutShapes) {
    for (const Variant& variant : kVariants) {
      if (!variant.options.flip) {
        register_kind(variant, shape);
      }
    }
  }
}

BENCHMARK_CAPTURE(BuildMap, set0_2048, 2048)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BuildMap, set1_2708, 2708)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BuildMap, set2_5416, 5416)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(Resample, rgb24_2048x6000, PixelFormat::k24Bit, 2048, 6000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resample, index8_2048x6000, PixelFormat::k8Bit, 2048, 6000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resample, grey16_2048x6000, kGrey16, 2048, 6000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Resample, rgb24_5416x2000, PixelFormat::k24Bit, 5416, 2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace swathmend

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  swathmend::RegisterRowBenchmarks();
  swathmend::RegisterKindBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
