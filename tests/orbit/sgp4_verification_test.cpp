// SGP4 against the verification set of "Revisiting Spacetrack Report #3"
// (SGP4-VER.TLE and the reference output tcppver.out), read from Debian's
// python3-sgp4 where it is installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "orbit/python_runner.h"
#include "swathmend/element_set.h"
#include "swathmend/sgp4.h"

namespace swathmend {
namespace {

using testing::HasSubstr;

struct VerificationCase {
  std::string lines;  // line 1 and line 2, 69 characters each
  std::int32_t catalogue_number = 0;
  double start = 0;  // minutes from the epoch
  double stop = 0;
  double step = 0;
};

struct ReferenceRow {
  double minutes;
  Vector3 position_km;
  Vector3 velocity_km_s;
};

struct ReferenceBlock {
  std::int32_t catalogue_number = 0;
  std::vector<ReferenceRow> rows;
};

// SGP4-VER.TLE: comments start with '#'; line 2 carries the start, stop and
// step of the run after its 69 columns.
std::vector<VerificationCase> ReadCases(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<VerificationCase> cases;
  std::string line;
  std::string first;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.starts_with("1 ")) {
      first = line.substr(0, 69);
    } else if (line.starts_with("2 ") && line.size() > 69) {
      VerificationCase c;
      c.lines = first + "\n" + line.substr(0, 69) + "\n";
      c.catalogue_number = std::stoi(line.substr(2, 5));
      std::istringstream(line.substr(69)) >> c.start >> c.stop >> c.step;
      cases.push_back(c);
    }
  }
  return cases;
}

// tcppver.out: "NNNNN xx" opens a satellite's block; each row starts with
// the minutes from the epoch, position and velocity.
std::vector<ReferenceBlock> ReadReference(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<ReferenceBlock> blocks;
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("xx") != std::string::npos) {
      blocks.push_back({std::stoi(line), {}});
      continue;
    }
    std::istringstream row(line);
    ReferenceRow r{};
    if (!blocks.empty() && row >> r.minutes >> r.position_km.x >> r.position_km.y >>
                               r.position_km.z >> r.velocity_km_s.x >> r.velocity_km_s.y >>
                               r.velocity_km_s.z) {
      blocks.back().rows.push_back(r);
    }
  }
  return blocks;
}

// The times the reference program runs a case at: the epoch, then from the
// start to the stop in steps, the stop always included.
std::vector<double> RunTimes(const VerificationCase& c) {
  std::vector<double> times{0.0};
  double t = c.start;
  if (std::fabs(t) > 1e-8) {
    t -= c.step;
  }
  while (t < c.stop) {
    t += c.step;
    if (t > c.stop) {
      t = c.stop;
    }
    times.push_back(t);
  }
  return times;
}

TEST(Sgp4Verification, MatchesTheReferenceWithinOneMetreOrRefusesDeepSpace) {
  const std::optional<std::string> folder = test::PythonPackageFolder("sgp4");
  if (!folder || !std::filesystem::exists(std::filesystem::path(*folder) / "tcppver.out")) {
    GTEST_SKIP() << "skipped: the SGP4 verification set comes from Debian's python3-sgp4 "
                    "(sgp4/SGP4-VER.TLE and sgp4/tcppver.out), which "
                 << (test::PythonInterpreter().empty() ? "needs a python3 interpreter"
                                                       : "is not installed")
                 << "; install it with scripts/install-deps.sh";
  }
  const std::vector<VerificationCase> cases =
      ReadCases(std::filesystem::path(*folder) / "SGP4-VER.TLE");
  const std::vector<ReferenceBlock> blocks =
      ReadReference(std::filesystem::path(*folder) / "tcppver.out");
  ASSERT_EQ(cases.size(), blocks.size());
  int near_earth = 0;
  int deep_space = 0;
  int damaged = 0;
  int compared = 0;
  double worst_km = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const VerificationCase& c = cases[i];
    const ReferenceBlock& reference = blocks[i];
    SCOPED_TRACE("catalogue number " + std::to_string(c.catalogue_number));
    ASSERT_EQ(c.catalogue_number, reference.catalogue_number);
    std::vector<ElementSet> sets;
    try {
      sets = ParseElementSets(c.lines);
    } catch (const ElementSetError& error) {
      // The file's error cases were made by editing sets and keep their
      // old checksums; the checksum catches them first.
      EXPECT_THAT(error.what(), HasSubstr("the checksum does not match"));
      ++damaged;
      continue;
    }
    ASSERT_EQ(sets.size(), 1u);
    // 225 minutes a revolution.
    if (sets[0].mean_motion < 1440.0 / 225.0) {
      test::ExpectThrowMessage<OrbitError>([&] { (void)Sgp4(sets[0]); },
                                           HasSubstr("deep-space orbit"));
      ++deep_space;
      continue;
    }
    ++near_earth;
    const Sgp4 orbit(sets[0]);
    const std::vector<double> times = RunTimes(c);
    ASSERT_GE(times.size(), reference.rows.size());
    for (std::size_t k = 0; k < times.size(); ++k) {
      if (k == reference.rows.size()) {
        // The reference stops where the orbit fails (decay): so must we.
        EXPECT_THROW((void)orbit.Propagate(times[k]), OrbitError) << "at " << times[k] << " min";
        break;
      }
      const ReferenceRow& row = reference.rows[k];
      ASSERT_NEAR(row.minutes, times[k], 1e-6);
      const StateVector state = orbit.Propagate(times[k]);
      const double miss_km = Norm(state.position_km - row.position_km);
      worst_km = std::max(worst_km, miss_km);
      EXPECT_LT(miss_km, 0.001) << "at " << times[k] << " min";
      EXPECT_LT(Norm(state.velocity_km_s - row.velocity_km_s), 1e-6) << "at " << times[k] << " min";
      ++compared;
    }
  }
  EXPECT_GT(near_earth, 0);
  EXPECT_GT(deep_space, 0);
  std::cout << "[          ] " << near_earth << " near-Earth sets, " << compared
            << " positions compared, largest difference " << worst_km * 1e3 << " m; " << deep_space
            << " deep-space sets refused, " << damaged
            << " edited sets refused by their checksums\n";
}

}  // namespace
}  // namespace swathmend
