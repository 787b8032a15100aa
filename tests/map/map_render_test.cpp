// Map pixels' raw positions against the exact inverse of the scan model,
// and the raw samples resampled there.
#include "swathmend/map_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "made_up_orbits.h"
#include "swathmend/element_set.h"

namespace swathmend {
namespace {

constexpr std::int32_t kLines = 1501;
constexpr std::int32_t kWidth = 2048;

ScanModel Model() {
  ScanSettings settings;
  settings.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  // Nonzero angles about all three axes make the positions depend on the attitude as well as on
  // the orbit.
  settings.attitude = {0.002, 0.001, 0.003};
  return ScanModel(ParseElementSets(test::kNoaa19ElementSet)[0], settings);
}

// Keeps together what a MapSampler is built from, so that tests can also ask the projection and
// the exact inverse directly.
struct Mapped {
  ScanInverse inverse;
  MapProjection projection;
  MapGrid grid;
};

Mapped MapOf(const std::string& name, double resolution_m) {
  ScanInverse inverse(Model(), kLines);
  // Centred on the middle line, 1501 / 2 = 750 in whole numbers, at scan angle zero. The names
  // with a fixed coordinate system don't need the centre; stereographic and utm do.
  MapProjection projection(name, inverse.Model().Locate(kLines / 2, 0));
  const MapGrid grid = PlanMapGrid(projection, inverse, kWidth, resolution_m, std::nullopt);
  // The moves come last, because the projection and the grid were both made from inverse.
  return {std::move(inverse), std::move(projection), grid};
}

// False for a NaN line or sample, since every comparison with NaN fails.
bool Inside(const RawPosition& at) {
  return at.line >= -0.5 && at.line <= kLines - 0.5 && at.sample >= -0.5 &&
         at.sample <= kWidth - 0.5;
}

class MapPositions : public testing::TestWithParam<std::string> {};

TEST_P(MapPositions, RandomPixelsLieWhereTheExactInverseFindsThem) {
  for (const double resolution : {1100.0, 4000.0}) {
    const Mapped map = MapOf(GetParam(), resolution);
    const MapSampler sampler(map.inverse, map.projection, map.grid, kWidth);
    // A fixed seed, so that a failing pixel turns up again on the next run.
    std::mt19937 random(7);
    // Both ends of this distribution are included, hence the - 1.
    std::uniform_int_distribution<std::int32_t> column(0, map.grid.width - 1);
    std::uniform_int_distribution<std::int32_t> row(0, map.grid.height - 1);
    std::vector<RawPosition> positions(static_cast<std::size_t>(map.grid.width));
    int inside = 0;
    for (int i = 0; i < 600; ++i) {
      const std::int32_t x = column(random);
      const std::int32_t y = row(random);
      // Fills a whole row at a time, so the buffer needs one entry for each grid column.
      sampler.RowPositions(y, positions);
      const RawPosition& got = positions[static_cast<std::size_t>(x)];
      // Named for what they hold after Inverse, which works in place; until then they are the
      // pixel centre's map coordinates.
      std::vector<double> lon = {map.grid.ColumnX(x)};
      std::vector<double> lat = {map.grid.RowY(y)};
      map.projection.Inverse(lon, lat);
      // A ground point takes latitude first, the reverse of the x, y order used for the
      // projection.
      const std::optional<RawPosition> exact = map.inverse.Find({lat[0], lon[0]});
      if (!exact) {
        // Outside, or within the tolerance of the swath's edge.
        if (!std::isnan(got.line) && Inside(got)) {
          EXPECT_TRUE(got.line < 0.45 - 0.5 + 0.05 || got.line > kLines - 0.55 ||
                      got.sample < -0.45 || got.sample > kWidth - 0.55)
              << x << ", " << y << ": " << got.line << ", " << got.sample;
        }
        continue;
      }
      ++inside;
      ASSERT_FALSE(std::isnan(got.line)) << x << ", " << y;
      EXPECT_NEAR(got.line, exact->line, 0.05) << x << ", " << y;
      EXPECT_NEAR(got.sample, exact->sample, 0.05) << x << ", " << y;
    }
    // Most random pixels could miss the swath, and the comparisons above would then prove little.
    EXPECT_GT(inside, 150) << "too few pixels on the swath to test";
  }
}

// GoogleTest allows no hyphens in these names and needs each to be unique. A projection added to
// the values needs its own branch here, or it would be named Utm a second time.
INSTANTIATE_TEST_SUITE_P(Projections, MapPositions,
                         testing::Values("equirectangular", "stereographic", "mercator", "utm"),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           return name == "stereographic"     ? std::string("Stereographic")
                                  : name == "equirectangular" ? std::string("Equirectangular")
                                  : name == "mercator"        ? std::string("Mercator")
                                                              : std::string("Utm");
                         });

// A raw image whose every sample names its place, in each channel
// differently.
template <typename Sample>
Bitmap Raw(PixelFormat format) {
  Bitmap raw(format, kWidth, kLines);
  const int channels = Channels(format);
  for (std::int32_t line = 0; line < kLines; ++line) {
    // Sample must be as wide as the format's bits, because the row is handed out as bytes.
    auto* row = reinterpret_cast<Sample*>(raw.row(line).data());
    for (std::int32_t sample = 0; sample < kWidth; ++sample) {
      for (int c = 0; c < channels; ++c) {
        row[static_cast<std::ptrdiff_t>(sample) * channels + c] =
            static_cast<Sample>((sample * 7 + line * 13 + c * 101) % 251);
      }
    }
  }
  return raw;
}

TEST(RenderMap, NearestTakesTheRawSampleAtEachPixelsPositionWithAlpha) {
  const Mapped map = MapOf("stereographic", 2000);
  const MapSampler sampler(map.inverse, map.projection, map.grid, kWidth);
  struct Case {
    PixelFormat raw;
    PixelFormat map;
  };
  // Each raw layout gains an alpha channel and keeps its bit depth.
  for (const Case& c : {Case{{SampleKind::kGrey, 8}, {SampleKind::kGreyAlpha, 8}},
                        Case{PixelFormat::k24Bit, {SampleKind::kRgba, 8}},
                        Case{{SampleKind::kRgb, 16}, {SampleKind::kRgba, 16}}}) {
    ASSERT_EQ(MapPixelFormat(c.raw), c.map);
    const Bitmap raw = c.raw.bits == 16 ? Raw<std::uint16_t>(c.raw) : Raw<std::uint8_t>(c.raw);
    const Bitmap out = RenderMap(raw, sampler, ResampleKind::kNearest);
    ASSERT_EQ(out.pixel_format(), c.map);
    ASSERT_EQ(out.width(), map.grid.width);
    ASSERT_EQ(out.height(), map.grid.height);
    std::vector<RawPosition> positions(static_cast<std::size_t>(map.grid.width));
    const int channels = Channels(c.map);
    int seen = 0;
    int unseen = 0;
    // The strides of 7 rows and 5 columns check one pixel in 35.
    for (std::int32_t y = 0; y < out.height(); y += 7) {
      sampler.RowPositions(y, positions);
      for (std::int32_t x = 0; x < out.width(); x += 5) {
        const RawPosition& at = positions[static_cast<std::size_t>(x)];
        const auto value = [&](int channel) -> int {
          const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(x) * channels + channel;
          return c.map.bits == 16 ? reinterpret_cast<const std::uint16_t*>(out.row(y).data())[i]
                                  : static_cast<int>(std::to_integer<std::uint8_t>(
                                        out.row(y)[static_cast<std::size_t>(i)]));
        };
        // Opaque is the largest value of the channel's depth.
        const int most = c.map.bits == 16 ? 65535 : 255;
        // Off the swath every channel has to be zero, the colours as well as alpha.
        if (std::isnan(at.line) || !Inside(at)) {
          ++unseen;
          for (int ch = 0; ch < channels; ++ch) ASSERT_EQ(value(ch), 0);
          continue;
        }
        ++seen;
        const auto line =
            static_cast<std::int32_t>(std::lround(std::clamp(at.line, 0.0, kLines - 1.0)));
        const auto sample =
            static_cast<std::int32_t>(std::lround(std::clamp(at.sample, 0.0, kWidth - 1.0)));
        // Stops before the last channel, alpha, which has no raw counterpart and is checked
        // separately.
        for (int ch = 0; ch < channels - 1; ++ch) {
          // BGR samples come out as RGB.
          const int raw_channel = c.raw == PixelFormat::k24Bit ? 2 - ch : ch;
          // For the 24-bit layout output channel 0 is compared with raw channel 2, and 2 with 0.
          ASSERT_EQ(value(ch), (sample * 7 + line * 13 + raw_channel * 101) % 251)
              << x << ", " << y;
        }
        ASSERT_EQ(value(channels - 1), most);
      }
    }
    EXPECT_GT(seen, 1000);
    EXPECT_GT(unseen, 100);
  }
}

TEST(RenderMap, InterpolatesBetweenRawSamples) {
  // A ramp across the scan: linear and cubic give the sample position
  // itself, where nearest rounds it.
  const Mapped map = MapOf("equirectangular", 3000);
  const MapSampler sampler(map.inverse, map.projection, map.grid, kWidth);
  Bitmap raw({SampleKind::kGrey, 16}, kWidth, kLines);
  for (std::int32_t line = 0; line < kLines; ++line) {
    auto* row = reinterpret_cast<std::uint16_t*>(raw.row(line).data());
    for (std::int32_t sample = 0; sample < kWidth; ++sample) {
      // The largest value, 2047 * 16 + 5000 = 37752, fits in 16 bits. Each line is the same, so
      // only the position across the scan matters.
      row[sample] = static_cast<std::uint16_t>(sample * 16 + 5000);
    }
  }
  std::vector<RawPosition> positions(static_cast<std::size_t>(map.grid.width));
  for (const ResampleKind kind : {ResampleKind::kLinear, ResampleKind::kCubic}) {
    const Bitmap out = RenderMap(raw, sampler, kind);
    int checked = 0;
    for (std::int32_t y = 0; y < out.height(); y += 11) {
      sampler.RowPositions(y, positions);
      const auto* row = reinterpret_cast<const std::uint16_t*>(out.row(y).data());
      for (std::int32_t x = 0; x < out.width(); x += 3) {
        const RawPosition& at = positions[static_cast<std::size_t>(x)];
        // Leaves out the first and last sample steps, where interpolation lacks neighbours on one
        // side and the ramp cannot continue. Line edges may stay, as the ramp doesn't vary along
        // them.
        if (std::isnan(at.line) || at.sample < 1 || at.sample > kWidth - 2 || at.line < -0.5 ||
            at.line > kLines - 0.5) {
          continue;
        }
        ++checked;
        // Grey sits at 2x, with alpha after it. Position 100.25 must give 6604; rounding to sample
        // 100 would give 6600 and miss the tolerance of 0.5.
        ASSERT_NEAR(row[2 * x], at.sample * 16 + 5000, 0.5) << x << ", " << y;
      }
    }
    EXPECT_GT(checked, 1000);
  }
}

TEST(RenderMap, RefusesLayoutsWithoutSamples) {
  // Depth alone doesn't decide: k8Bit is refused here, while kGrey with 8 bits is accepted in the
  // test of nearest samples.
  for (const PixelFormat format :
       {PixelFormat::k8Bit, PixelFormat::k16Bit, PixelFormat{SampleKind::kGrey, 4},
        PixelFormat{SampleKind::kGrey, 32, SampleType::kFloat}}) {
    EXPECT_THROW((void)MapPixelFormat(format), std::invalid_argument);
  }
}

}  // namespace
}  // namespace swathmend
