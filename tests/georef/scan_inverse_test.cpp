// The scan model run backwards: random samples of the forward model found
// again, whatever the attitude, nadir or line timing, and the places no
// sample sees refused.
#include "swathmend/scan_inverse.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "made_up_orbits.h"
#include "swathmend/element_set.h"

namespace swathmend {
namespace {

// Shared by the inverse's line count, the stamped times and the edge checks, so that these agree.
// Rows run from 0 to 3000, which puts the outer edges of the swath at lines -0.5 and 3000.5.
constexpr std::int32_t kLines = 3001;

ScanModel Model(const Attitude& attitude = {}, NadirKind nadir = NadirKind::kGeocentric,
                std::vector<double> line_times = {}) {
  ScanSettings settings;
  settings.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  settings.attitude = attitude;
  settings.nadir = nadir;
  settings.line_times_s = std::move(line_times);
  return ScanModel(ParseElementSets(test::kNoaa19ElementSet)[0], settings);
}

// Forward half of the round trip. Line and sample may be fractional or lie outside the swath,
// which lets the refusal test make ground points just past an edge.
GroundPoint Seen(const ScanModel& model, double line, double sample) {
  return model.Locate(line, model.ScanAngleOfSample(sample));
}

// The name becomes the test's suffix, so it must be unique and hold only characters GoogleTest
// accepts there: no spaces or dashes.
struct InverseCase {
  std::string name;
  Attitude attitude;
  NadirKind nadir = NadirKind::kGeocentric;
  bool stamped_lines = false;
};

class ScanInverseRoundTrip : public testing::TestWithParam<InverseCase> {};

TEST_P(ScanInverseRoundTrip, FindsRandomSamplesOfTheForwardModelAgain) {
  const InverseCase& c = GetParam();
  std::vector<double> times;
  if (c.stamped_lines) {
    // Lines a sixth of a second apart with a gap of three lost lines.
    for (std::int32_t i = 0; i < kLines; ++i) {
      times.push_back((i < 1000 ? i : i + 3) / 6.0);
    }
  }
  const ScanModel model = Model(c.attitude, c.nadir, times);
  const ScanInverse inverse(model, kLines);
  ASSERT_EQ(inverse.SampleCount(), 2048);
  std::mt19937 random(29);
  // Draws stop 0.05 short of the edges at -0.5 and kLines - 0.5, so that rounding cannot push a
  // valid position outside and have it refused.
  std::uniform_real_distribution<double> line(-0.45, kLines - 0.55);
  std::uniform_real_distribution<double> sample(-0.45, 2047.45);
  for (int i = 0; i < 400; ++i) {
    const RawPosition expected{line(random), sample(random)};
    const GroundPoint point = Seen(model, expected.line, expected.sample);
    const std::optional<RawPosition> found = inverse.Find(point);
    // An assertion that ends the test, because the optional is dereferenced just below.
    ASSERT_TRUE(found) << expected.line << ", " << expected.sample;
    EXPECT_NEAR(found->line, expected.line, 0.05) << expected.sample;
    EXPECT_NEAR(found->sample, expected.sample, 0.05) << expected.line;
    // From a neighbouring pixel's answer, the same place.
    const std::optional<RawPosition> near =
        inverse.FindNear(point, {expected.line + 1.7, expected.sample - 2.3});
    ASSERT_TRUE(near);
    // Compared with the first search's answer, not the drawn position, and fifty times tighter:
    // the starting guess must hardly affect the result.
    EXPECT_NEAR(near->line, found->line, 1e-3);
    EXPECT_NEAR(near->sample, found->sample, 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attitudes, ScanInverseRoundTrip,
    testing::Values(InverseCase{"Ideal", {}},
                    InverseCase{"RolledPitchedYawed", {0.01, -0.005, 0.02}},
                    InverseCase{"GeodeticNadir", {}, NadirKind::kGeodetic},
                    InverseCase{"StampedLinesWithAGap", {}, NadirKind::kGeocentric, true}),
    [](const testing::TestParamInfo<InverseCase>& param) { return param.param.name; });

TEST(ScanInverse, RefusesPlacesNoSampleSees) {
  const ScanModel model = Model();
  const ScanInverse inverse(model, kLines);
  // Within half a pixel of the swath's edges: found; beyond: not.
  EXPECT_TRUE(inverse.Find(Seen(model, -0.4, 100)));
  EXPECT_FALSE(inverse.Find(Seen(model, -0.6, 100)));
  EXPECT_FALSE(inverse.Find(Seen(model, -40, 100)));
  // The last edge is at 3000.5, so 3000.4 is found and 3000.6 below is refused.
  EXPECT_TRUE(inverse.Find(Seen(model, kLines - 0.6, 1000)));
  EXPECT_FALSE(inverse.Find(Seen(model, kLines - 0.4, 1000)));
  EXPECT_FALSE(inverse.Find(Seen(model, kLines + 200, 1000)));
  EXPECT_TRUE(inverse.Find(Seen(model, 1500, -0.4)));
  EXPECT_FALSE(inverse.Find(Seen(model, 1500, -0.6)));
  EXPECT_FALSE(inverse.Find(Seen(model, 1500, 2047.6)));
  EXPECT_FALSE(inverse.Find(Seen(model, 1500, 2060)));
  // Far from the swath, and on the other side of the Earth.
  const GroundPoint centre = Seen(model, 1500, 1023.5);
  EXPECT_FALSE(inverse.Find({centre.latitude_deg, centre.longitude_deg + 40}));
  // The antipode: latitude changes sign and longitude moves by 180 degrees, in the direction that
  // keeps it within -180 to 180.
  EXPECT_FALSE(
      inverse.Find({-centre.latitude_deg, centre.longitude_deg > 0 ? centre.longitude_deg - 180
                                                                   : centre.longitude_deg + 180}));
  // A starting guess inside the swath must not turn a place far outside it into a match.
  EXPECT_FALSE(inverse.FindNear({centre.latitude_deg, centre.longitude_deg + 40}, {1500, 2000}));
}

TEST(ScanInverse, RefusesASwathOfOneLine) {
  EXPECT_THROW(ScanInverse(Model(), 1), std::invalid_argument);
}

}  // namespace
}  // namespace swathmend
