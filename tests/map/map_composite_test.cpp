// Two passes side by side on one grid: each pixel from the pass nearer its
// nadir, or from the later pass.
#include "swathmend/map_composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "made_up_orbits.h"
#include "swathmend/element_set.h"

namespace swathmend {
namespace {

// Line centres run from 0 to 600, so the swath's outer edges lie at -0.5 and 600.5.
constexpr std::int32_t kLines = 601;
constexpr std::int32_t kWidth = 2048;

// Two passes of one orbit, the second rolled by 5 degrees so that the
// swaths overlap by most of their width.
ScanModel Pass(double roll_deg) {
  ScanSettings settings;
  // Both passes share this start, so the order of the Add calls, not the time, makes the second
  // one the later.
  settings.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  settings.attitude.roll_rad = roll_deg * std::acos(-1.0) / 180.0;
  return ScanModel(ParseElementSets(test::kNoaa19ElementSet)[0], settings);
}

Bitmap Flat(std::uint8_t value) {
  // One value throughout, so a composite's grey value tells which pass it came from.
  Bitmap raw({SampleKind::kGrey, 8}, kWidth, kLines);
  for (std::int32_t y = 0; y < kLines; ++y) {
    for (std::byte& b : raw.row(y)) b = std::byte{value};
  }
  return raw;
}

TEST(MapComposite, TakesEachPixelFromThePassTheRulePrefers) {
  const ScanInverse first(Pass(0), kLines);
  const ScanInverse second(Pass(5), kLines);
  const MapProjection projection("stereographic", first.Model().Locate(300, 0));
  // One grid over both: the first's footprint widened by the second's.
  MapGrid grid = PlanMapGrid(projection, first, kWidth, 4000, std::nullopt);
  // Planned at the same 4000 m resolution and in the same projection, so the two grids can be
  // joined.
  const MapGrid other = PlanMapGrid(projection, second, kWidth, 4000, std::nullopt);
  // The far edges must be taken before left and top are overwritten below, because they are
  // computed from them. Map y grows upwards, so the joint bottom is the smaller value.
  const double right =
      std::max(grid.left + grid.width * grid.step, other.left + other.width * grid.step);
  const double bottom =
      std::min(grid.top - grid.height * grid.step, other.top - other.height * grid.step);
  grid.left = std::min(grid.left, other.left);
  grid.top = std::max(grid.top, other.top);
  // The extent is a whole number of steps; rounding only removes floating-point error that a plain
  // cast could turn into a lost column.
  grid.width = static_cast<std::int32_t>(std::lround((right - grid.left) / grid.step));
  grid.height = static_cast<std::int32_t>(std::lround((grid.top - bottom) / grid.step));
  // Both samplers use the widened grid, since a composite refuses a pass sampled on another one.
  const MapSampler a(first, projection, grid, kWidth);
  const MapSampler b(second, projection, grid, kWidth);
  const PixelFormat format{SampleKind::kGreyAlpha, 8};
  MapComposite nadir_best(grid, format, CompositeRule::kNadirBest);
  MapComposite latest(grid, format, CompositeRule::kLatest);
  for (MapComposite* composite : {&nadir_best, &latest}) {
    composite->Add(Flat(10), a, ResampleKind::kNearest);
    composite->Add(Flat(200), b, ResampleKind::kNearest);
  }
  std::vector<RawPosition> in_a(static_cast<std::size_t>(grid.width));
  std::vector<RawPosition> in_b(static_cast<std::size_t>(grid.width));
  // A swath reaches half a sample beyond its outermost centres. A NaN position fails these
  // comparisons and so counts as not seen.
  const auto sees = [](const RawPosition& p) {
    return p.line >= -0.5 && p.line <= kLines - 0.5 && p.sample >= -0.5 && p.sample <= kWidth - 0.5;
  };
  int both = 0;
  int from_each[2] = {0, 0};
  for (std::int32_t y = 0; y < grid.height; y += 3) {
    a.RowPositions(y, in_a);
    b.RowPositions(y, in_b);
    for (std::size_t x = 0; x < in_a.size(); x += 3) {
      const bool seen_a = sees(in_a[x]);
      const bool seen_b = sees(in_b[x]);
      // Grey and alpha take one byte each, so pixel x has its grey at 2x and its alpha at 2x + 1.
      const auto value = [&](const MapComposite& c) {
        return std::to_integer<int>(c.Image().row(y)[2 * x]);
      };
      const auto alpha = [&](const MapComposite& c) {
        return std::to_integer<int>(c.Image().row(y)[2 * x + 1]);
      };
      if (!seen_a && !seen_b) {
        ASSERT_EQ(alpha(nadir_best), 0);
        ASSERT_EQ(alpha(latest), 0);
        continue;
      }
      ASSERT_EQ(alpha(nadir_best), 255);
      if (seen_a && seen_b) {
        ++both;
        // The centre of samples 0 to 2047 is 1023.5. Sample 1000 in the first pass lies 23.5 from
        // it and beats sample 1100 in the second, 76.5 away.
        const double middle = 0.5 * (kWidth - 1);
        const bool a_nearer = std::abs(in_a[x].sample - middle) < std::abs(in_b[x].sample - middle);
        ASSERT_EQ(value(nadir_best), a_nearer ? 10 : 200) << x << ", " << y;
        ++from_each[a_nearer ? 0 : 1];
        // The second pass was added last and wins wherever both see the pixel, whatever the
        // distance.
        ASSERT_EQ(value(latest), 200);
      } else {
        // With one pass in sight both rules must give the same value.
        ASSERT_EQ(value(nadir_best), seen_a ? 10 : 200);
        ASSERT_EQ(value(latest), seen_a ? 10 : 200);
      }
    }
  }
  // These counts keep the test from passing without a real overlap or with one pass winning
  // throughout.
  EXPECT_GT(both, 1000);
  EXPECT_GT(from_each[0], 100);
  EXPECT_GT(from_each[1], 100);
}

TEST(MapComposite, RefusesAPassOnAnotherGrid) {
  const ScanInverse swath(Pass(0), kLines);
  const MapProjection projection("mercator", {});
  const MapGrid grid = PlanMapGrid(projection, swath, kWidth, 4000, std::nullopt);
  MapGrid smaller = grid;
  // A single column less is enough for Add to throw.
  smaller.width -= 1;
  MapComposite composite(smaller, {SampleKind::kGreyAlpha, 8}, CompositeRule::kNadirBest);
  EXPECT_THROW(
      composite.Add(Flat(1), MapSampler(swath, projection, grid, kWidth), ResampleKind::kNearest),
      std::invalid_argument);
}

}  // namespace
}  // namespace swathmend
