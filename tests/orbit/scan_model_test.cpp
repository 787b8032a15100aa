#include "swathmend/scan_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "made_up_orbits.h"
#include "orbit/python_runner.h"
#include "swathmend/earth_frames.h"
#include "swathmend/geometry_table.h"

namespace swathmend {
namespace {

using testing::HasSubstr;

// Made-up NOAA-19-like and NOAA-15-like sets, checksums valid.
constexpr const char* kNoaa19 = test::kNoaa19ElementSet;
constexpr const char* kNoaa15 =
    "NOAA 15\n"
    "1 25338U 98030A   26348.80000000  .00000030  00000-0  30000-4 0  9992\n"
    "2 25338  98.5500 350.2000 0010500  60.0000 300.2000 14.26500000441239\n";

ElementSet Set(const char* text) { return ParseElementSets(text)[0]; }

double GroundDistanceKm(const GroundPoint& a, const GroundPoint& b) {
  return Norm(EarthFixedFromGeodetic({a.latitude_deg, a.longitude_deg, 0}) -
              EarthFixedFromGeodetic({b.latitude_deg, b.longitude_deg, 0}));
}

ScanSettings Settings(const char* start, NadirKind nadir = NadirKind::kGeocentric) {
  ScanSettings settings;
  settings.start = UtcTime::Parse(start);
  settings.nadir = nadir;
  return settings;
}

TEST(ScanModel, TimesEachSampleByLineAndPlaceInTheScan) {
  const ScanModel model(Set(kNoaa19), Settings("2026-12-15T10:41:18.250Z"));
  const double step = kAvhrrScan.angle_step_rad;
  const double first = 1023.5 * step;
  const UtcTime start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  // Times in 2026 resolve to 0.12 us.
  EXPECT_NEAR(model.SampleTime(0, first) - start, 0, 2e-7);
  EXPECT_NEAR(model.SampleTime(6, first) - start, 1.0, 2e-7);
  EXPECT_NEAR(model.SampleTime(0, -first) - start, 2047 * 25e-6, 2e-7);
  EXPECT_NEAR(model.SampleTime(1.5, 0) - start, 0.25 + 1023.5 * 25e-6, 2e-7);
}

TEST(ScanModel, StampedLineTimesReplaceTheLineRate) {
  ScanSettings settings = Settings("2026-12-15T10:41:18.250Z");
  settings.line_times_s = {0, 0.2, 0.3, 1.3};
  const ScanModel model(Set(kNoaa19), settings);
  const UtcTime start = settings.start;
  const double first = 1023.5 * kAvhrrScan.angle_step_rad;
  // On a line its time, between lines the neighbours' spacing, beyond the
  // last line the last spacing; samples follow at their own times.
  const struct {
    double line;
    double seconds;
  } cases[] = {{0, 0}, {1, 0.2}, {2.5, 0.8}, {3, 1.3}, {4, 2.3}, {-1, -0.2}};
  for (const auto& [line, seconds] : cases) {
    EXPECT_NEAR(model.SampleTime(line, first) - start, seconds, 2e-7) << line;
  }
  EXPECT_NEAR(model.SampleTime(1, -first) - start, 0.2 + 2047 * 25e-6, 2e-7);
  // Stamped times go into the positions: line 3 lies a second further on
  // than at six lines a second.
  const ScanModel even(Set(kNoaa19), Settings("2026-12-15T10:41:18.250Z"));
  EXPECT_LT(GroundDistanceKm(model.Locate(3, 0), even.Locate(3 + 0.8 * 6, 0)), 0.01);

  for (const std::vector<double>& times :
       {std::vector<double>{0, 0.2, 0.2}, std::vector<double>{0, 1, std::nan("")}}) {
    settings.line_times_s = times;
    test::ExpectThrowMessage<std::invalid_argument>(
        [&] { (void)ScanModel(Set(kNoaa19), settings); },
        "the time of line 2 is not after the line before it");
  }
}

TEST(ScanModel, NadirIsBelowTheSatelliteAndTheScanStartsOnTheRight) {
  for (const NadirKind nadir : {NadirKind::kGeocentric, NadirKind::kGeodetic}) {
    const ScanModel model(Set(kNoaa19), Settings("2026-12-15T10:41:18.250Z", nadir));
    // A full orbit, line by line every 100 s.
    for (double line = 0; line < 102 * 60 * 6; line += 600) {
      const UtcTime time = model.SampleTime(line, 0);
      const StateVector state = model.SatelliteAt(time);
      const Vector3 satellite = TemeToEarthFixed(state.position_km, time);
      const GroundPoint below = model.Locate(line, 0);
      const Vector3 ground = EarthFixedFromGeodetic({below.latitude_deg, below.longitude_deg, 0});
      const Geodetic sub_satellite = GeodeticFromEarthFixed(satellite);
      if (nadir == NadirKind::kGeocentric) {
        EXPECT_LT(Norm(Cross(Normalized(satellite), Normalized(ground))), 1e-9) << line;
      } else {
        EXPECT_NEAR(below.latitude_deg, sub_satellite.latitude_deg, 1e-8) << line;
        EXPECT_NEAR(below.longitude_deg, sub_satellite.longitude_deg, 1e-8) << line;
      }
      // The first sample looks right of the direction of flight: seen from
      // above, from nadir to that sample turns clockwise from the velocity.
      const Vector3 velocity = TemeToEarthFixed(state.velocity_km_s, time);
      const GroundPoint right = model.Locate(line, 0.9);
      const Vector3 to_right =
          EarthFixedFromGeodetic({right.latitude_deg, right.longitude_deg, 0}) - ground;
      EXPECT_LT(Dot(Cross(velocity, to_right), satellite), 0) << line;
    }
  }
}

TEST(ScanModel, AttitudeTurnsTheLook) {
  const char* start = "2026-12-15T10:41:18.250Z";
  const ScanModel level(Set(kNoaa19), Settings(start));
  const double degree = std::numbers::pi / 180;
  ScanSettings rolled = Settings(start);
  rolled.attitude.roll_rad = 0.2 * degree;
  // Roll is a scan angle added (the sample's time stays that of its own
  // angle: 4 samples, under a metre).
  EXPECT_LT(GroundDistanceKm(ScanModel(Set(kNoaa19), rolled).Locate(100, 30 * degree),
                             level.Locate(100, 30.2 * degree)),
            1e-3);
  // Pitching 0.5 degrees ahead moves nadir h * tan(0.5 degrees), some
  // 7.4 km, along the track: where the satellite's nadir is 1.1 s later,
  // less the half kilometre the Earth turns meanwhile.
  ScanSettings pitched = Settings(start);
  pitched.attitude.pitch_rad = 0.5 * degree;
  const GroundPoint ahead = ScanModel(Set(kNoaa19), pitched).Locate(100, 0);
  EXPECT_NEAR(GroundDistanceKm(ahead, level.Locate(100, 0)), 7.4, 0.3);
  EXPECT_LT(GroundDistanceKm(ahead, level.Locate(106.7, 0)), 0.6);
  // Yaw leaves nadir where it is and moves the swath edges along track.
  ScanSettings yawed = Settings(start);
  yawed.attitude.yaw_rad = 0.5 * degree;
  const ScanModel yaw_model(Set(kNoaa19), yawed);
  EXPECT_LT(GroundDistanceKm(yaw_model.Locate(100, 0), level.Locate(100, 0)), 1e-6);
  EXPECT_GT(GroundDistanceKm(yaw_model.Locate(100, 50 * degree), level.Locate(100, 50 * degree)),
            5.0);
}

TEST(ScanModel, GridFollowsExactPropagationWithinAMillimetre) {
  // The grid propagates at each line's first and last sample and
  // interpolates between; Locate propagates at every sample. Lines around
  // the orbit, samples across the whole scan, both nadirs, and an attitude
  // that moves the look off the scan plane.
  ScanSettings tilted = Settings("2026-12-14T20:05:00Z", NadirKind::kGeodetic);
  tilted.attitude = {0.01, -0.02, 0.03};
  const ScanSettings settings[] = {Settings("2026-12-14T20:05:00Z"),
                                   Settings("2026-12-14T20:05:00Z", NadirKind::kGeodetic), tilted};
  const std::vector<double> lines{0, 0.5, 3000, 9000.25, 12345.5, 30000};
  std::vector<double> angles;
  for (double sample = 0; sample < 2048; sample += 127.9) {
    angles.push_back((1023.5 - sample) * kAvhrrScan.angle_step_rad);
  }
  angles.push_back(-1023.5 * kAvhrrScan.angle_step_rad);  // the last sample
  for (const ScanSettings& setting : settings) {
    const ScanModel model(Set(kNoaa15), setting);
    const std::vector<GroundPoint> grid = model.LocateGrid(lines, angles);
    ASSERT_EQ(grid.size(), lines.size() * angles.size());
    double largest_m = 0;
    for (std::size_t r = 0; r < lines.size(); ++r) {
      for (std::size_t c = 0; c < angles.size(); ++c) {
        const GroundPoint exact = model.Locate(lines[r], angles[c]);
        largest_m =
            std::max(largest_m, 1000 * GroundDistanceKm(grid[r * angles.size() + c], exact));
      }
    }
    // Under 1 m is what geolocation needs; the interpolation does better
    // than 0.1 mm. Its slips show: a wrong time or velocity scale moves
    // points by kilometres, the frame turned by the cubic's own derivative
    // moves the swath edges by a quarter metre.
    EXPECT_LT(largest_m, 0.001);
  }
  // A single angle needs a single propagation: exactly Locate.
  const ScanModel model(Set(kNoaa19), Settings("2026-12-15T10:41:18.250Z"));
  const std::vector<double> nadir{0.2};
  const GroundPoint alone = model.LocateGrid(lines, nadir)[2];
  EXPECT_EQ(alone.latitude_deg, model.Locate(3000, 0.2).latitude_deg);
  EXPECT_EQ(alone.longitude_deg, model.Locate(3000, 0.2).longitude_deg);
  EXPECT_TRUE(model.LocateGrid(lines, {}).empty());
}

TEST(ScanModel, RefusesLooksBesideTheEarthAndBadSettings) {
  const ScanModel model(Set(kNoaa19), Settings("2026-12-15T10:41:18.250Z"));
  test::ExpectThrowMessage<std::domain_error>([&] { (void)model.Locate(10, 1.4); },
                                              HasSubstr("scan angle 80.2140" /* degrees */));
  // On a grid, the look that misses is named, whatever its neighbours.
  const std::vector<double> lines{0, 10};
  const std::vector<double> angles{0.3, 1.4, 0.0};
  test::ExpectThrowMessage<std::domain_error>([&] { (void)model.LocateGrid(lines, angles); },
                                              HasSubstr("at line 0.000000, scan angle 80.2140"));
  ScanSettings no_rate = Settings("2026-12-15T10:41:18.250Z");
  no_rate.line_rate_hz = 0;
  test::ExpectThrowMessage<std::invalid_argument>(
      [&] { (void)ScanModel(Set(kNoaa19), no_rate); },
      "the line rate must be a positive number of lines a second");
  ScanSettings no_samples = Settings("2026-12-15T10:41:18.250Z");
  no_samples.instrument.sample_count = 0;
  EXPECT_THROW((void)ScanModel(Set(kNoaa19), no_samples), std::invalid_argument);
  // Flown 300 km lower with strong drag, the satellite is down within three
  // days.
  ElementSet dragged = Set(kNoaa19);
  dragged.mean_motion = 16.2;
  dragged.bstar = 0.01;
  const ScanModel decayed(dragged, Settings("2026-12-18T10:00:00Z"));
  test::ExpectThrowMessage<OrbitError>(
      [&] { (void)decayed.Locate(0, 0); },
      "NOAA 19 (catalogue number 33591), 4320.000 minutes from the epoch of its element set: the "
      "orbit has sunk below the Earth's surface (the satellite decayed); use an element set "
      "whose epoch is nearer the time of the pass");
}

// A scanner of several detector lines (MERSI: ten a 1.5 s scan): the lines
// of a scan share its time, lie one line's nadir distance apart along the
// track, scan after scan, and spread wider at the swath's edge (the
// bow-tie). In the ground-track frame: across the orbital velocity the
// detectors' row would lie some 4 degrees off the track, and each scan's
// lines half a kilometre beside the last's.
TEST(ScanModel, LinesOfAScanShareItsTimeAndLieSideBySide) {
  ScanSettings settings = Settings("2026-12-15T10:41:18.250Z");
  settings.frame = TrackFrame::kGroundTrack;
  settings.lines_per_scan = 10;
  settings.line_rate_hz = 10 / 1.5;
  const ScanModel model(Set(kNoaa19), settings);
  for (int line = 1; line < 10; ++line) {
    EXPECT_EQ(model.SampleTime(line, 0.3) - model.SampleTime(0, 0.3), 0.0) << line;
  }
  EXPECT_NEAR(model.SampleTime(10, 0.3) - model.SampleTime(9, 0.3), 1.5, 1e-9);
  EXPECT_NEAR(model.SampleTime(25, 0.3) - model.SampleTime(0, 0.3), 3.0, 1e-9);
  // One line is the ground track's distance in a tenth of a scan.
  const double line_km = GroundDistanceKm(model.Locate(0, 0), model.Locate(10, 0)) / 10;
  EXPECT_NEAR(line_km, 1.0, 0.1);
  for (int line = 0; line < 25; ++line) {
    EXPECT_NEAR(GroundDistanceKm(model.Locate(line, 0), model.Locate(line + 1, 0)), line_km,
                0.02 * line_km)
        << line;
  }
  const double edge = RadiansFromDegrees(52);
  EXPECT_GT(GroundDistanceKm(model.Locate(0, edge), model.Locate(9, edge)),
            1.4 * GroundDistanceKm(model.Locate(0, 0), model.Locate(9, 0)));
  // The grid places each line as Locate does.
  const std::vector<double> lines{0, 4, 9, 10, 13.5};
  const std::vector<double> angles{edge, 0.0, -edge};
  const std::vector<GroundPoint> grid = model.LocateGrid(lines, angles);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (std::size_t j = 0; j < angles.size(); ++j) {
      EXPECT_LT(GroundDistanceKm(grid[i * angles.size() + j], model.Locate(lines[i], angles[j])),
                1e-5)
          << lines[i] << " " << angles[j];
    }
  }
  ScanSettings none = settings;
  none.lines_per_scan = 0;
  test::ExpectThrowMessage<std::invalid_argument>([&] { (void)ScanModel(Set(kNoaa19), none); },
                                                  "a scan gives at least one line, not 0");
}

// Yaw steering: scanning across the ground track instead of the orbital
// velocity turns the scan line by about 4 degrees at the equator, moving
// the swath's edges about 100 km along the track there (pygac's finding
// for Metop), nadir not at all, and hardly anything near the poles.
TEST(ScanModel, GroundTrackFrameMovesTheEdgesAlongTheTrackAtLowLatitudes) {
  ScanSettings velocity = Settings("2026-12-15T10:41:18.250Z");
  ScanSettings ground = velocity;
  ground.frame = TrackFrame::kGroundTrack;
  const ScanModel by_velocity(Set(kNoaa19), velocity);
  const ScanModel by_ground(Set(kNoaa19), ground);
  // The lines (a minute apart, over one orbit) nearest the equator and
  // nearest a pole.
  double equator = 0;
  double pole = 0;
  for (double line = 0; line < 6 * 6100; line += 360) {
    const double latitude = std::abs(by_velocity.Locate(line, 0).latitude_deg);
    if (latitude < std::abs(by_velocity.Locate(equator, 0).latitude_deg)) equator = line;
    if (latitude > std::abs(by_velocity.Locate(pole, 0).latitude_deg)) pole = line;
  }
  ASSERT_LT(std::abs(by_velocity.Locate(equator, 0).latitude_deg), 5.0);
  ASSERT_GT(std::abs(by_velocity.Locate(pole, 0).latitude_deg), 75.0);
  const double edge = 1023.5 * kAvhrrScan.angle_step_rad;
  for (const double angle : {edge, -edge}) {
    const double at_equator =
        GroundDistanceKm(by_velocity.Locate(equator, angle), by_ground.Locate(equator, angle));
    EXPECT_GT(at_equator, 85.0) << angle;
    EXPECT_LT(at_equator, 115.0) << angle;
    EXPECT_LT(GroundDistanceKm(by_velocity.Locate(pole, angle), by_ground.Locate(pole, angle)),
              10.0)
        << angle;
  }
  EXPECT_LT(GroundDistanceKm(by_velocity.Locate(equator, 0), by_ground.Locate(equator, 0)), 1e-6);
}

// pyorbital's geolocation (Debian's python3-pyorbital) of the same element
// set, times and AVHRR scan angles: its first sample looks at +55.37
// degrees, sample k at (1 - k / 1023.5) * 55.37 degrees, 25 us apart.
struct Pass {
  const char* set;
  const char* start;
  int lines;  // one every 600 lines (100 s)
};

// How pyorbital builds the satellite's frame: as it does, or as ScanModel
// does with a geocentric nadir. Its own down axis points from the centre
// of the Earth at the ellipsoid point under the satellite's antipode (off
// the geocentric line by up to 0.02 degrees), and it scans about the
// velocity itself, which is not square to that axis when the orbit is
// eccentric; made ours, whatever else differs (orbit, sidereal time, the
// samples' times, the ellipsoid) shows.
enum class PyorbitalFrame : std::uint8_t { kItsOwn, kOurs };

std::string PyorbitalScript(const Pass& pass, const std::vector<int>& samples,
                            PyorbitalFrame frame) {
  std::ostringstream script;
  std::istringstream set(pass.set);
  std::string name, line1, line2;
  std::getline(set, name);
  std::getline(set, line1);
  std::getline(set, line2);
  std::string start(pass.start);
  start.pop_back();  // the Z
  script << "import numpy as np\n"
            "from datetime import datetime\n"
            "from pyorbital import geoloc, geoloc_instrument_definitions as defs\n"
            "from pyorbital.orbital import Orbital\n";
  if (frame == PyorbitalFrame::kOurs) {
    script << "geoloc.subpoint = lambda p, a=0, b=0: p.copy()\n"
              "own_vectors = geoloc.ScanGeometry.vectors\n"
              "def vectors(self, pos, vel, *rpy):\n"
              "    down = -pos / geoloc.vnorm(pos)\n"
              "    return own_vectors(self, pos, vel - (vel * down).sum(0) * down, *rpy)\n"
              "geoloc.ScanGeometry.vectors = vectors\n";
  }
  script << "orbit = Orbital('x', line1='" << line1 << "', line2='" << line2 << "')\n"
         << "start = np.datetime64('" << start << "')\n"
         << "samples = np.array([";
  for (const int k : samples) {
    script << k << ",";
  }
  script << "])\n"
         << "for line in range(0, " << pass.lines << ", 600):\n"
         << "    sgeom = defs.avhrr(1, samples, apply_offset=False)\n"
            "    t0 = start + np.timedelta64(int(round(line / 6.0 * 1e9)), 'ns')\n"
            "    times = sgeom.times(t0)\n"
            "    pos = geoloc.compute_pixels(orbit, sgeom, times)\n"
            "    lon, lat, alt = geoloc.get_lonlatalt(pos, times)\n"
            "    for k, a, b in zip(samples, np.ravel(lon), np.ravel(lat)):\n"
            "        print(line, k, repr(float(a)), repr(float(b)))\n";
  return script.str();
}

struct Comparison {
  int points = 0;
  double largest_km = 0;
  double largest_near_nadir_km = 0;
};

// Our positions against pyorbital's printed rows (line, sample, longitude,
// latitude).
Comparison Compare(const ScanModel& model, const std::string& rows_text, double step) {
  Comparison result;
  std::istringstream rows(rows_text);
  double line = 0;
  int k = 0;
  GroundPoint theirs;
  while (rows >> line >> k >> theirs.longitude_deg >> theirs.latitude_deg) {
    const double distance = GroundDistanceKm(model.Locate(line, (1023.5 - k) * step), theirs);
    result.largest_km = std::max(result.largest_km, distance);
    if (k == 1023 || k == 1024) {
      result.largest_near_nadir_km = std::max(result.largest_near_nadir_km, distance);
    }
    ++result.points;
  }
  return result;
}

TEST(ScanModel, AgreesWithPyorbitalAllRoundTheOrbit) {
  if (!test::PythonPackageFolder("pyorbital")) {
    GTEST_SKIP() << "skipped: the independent geolocation comes from Debian's "
                    "python3-pyorbital, which "
                 << (test::PythonInterpreter().empty() ? "needs a python3 interpreter"
                                                       : "is not installed")
                 << "; install it with scripts/install-deps.sh";
  }
  const std::vector<int> samples{0, 1, 128, 512, 1023, 1024, 1536, 1920, 2047};
  // A whole orbit each, a line every 100 s: ascending, descending and over
  // both poles.
  const Pass passes[] = {{kNoaa19, "2026-12-15T10:41:18.250Z", 102 * 360},
                         {kNoaa15, "2026-12-14T20:05:00.000Z", 102 * 360}};
  const double step = 55.37 / 1023.5 * std::numbers::pi / 180;
  const int expected_points = (102 * 360 + 599) / 600 * static_cast<int>(samples.size());
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.set);
    const std::optional<std::string> as_is =
        test::RunPython(PyorbitalScript(pass, samples, PyorbitalFrame::kItsOwn));
    const std::optional<std::string> our_frame =
        test::RunPython(PyorbitalScript(pass, samples, PyorbitalFrame::kOurs));
    ASSERT_TRUE(as_is && our_frame) << "pyorbital's geolocation failed to run";
    for (const NadirKind nadir : {NadirKind::kGeocentric, NadirKind::kGeodetic}) {
      ScanSettings settings = Settings(pass.start, nadir);
      settings.instrument = {2048, step, 25e-6};
      const ScanModel model(Set(pass.set), settings);
      const Comparison c = Compare(model, *as_is, step);
      EXPECT_EQ(c.points, expected_points);
      if (nadir == NadirKind::kGeocentric) {
        EXPECT_LT(c.largest_km, 3.0);
        EXPECT_LT(c.largest_near_nadir_km, 1.0);
        const Comparison same_frame = Compare(model, *our_frame, step);
        EXPECT_EQ(same_frame.points, expected_points);
        EXPECT_LT(same_frame.largest_km, 0.01);
        std::cout << "[          ] in the same frame: largest difference "
                  << same_frame.largest_km * 1e3 << " m\n";
      }
      std::cout << "[          ] " << (nadir == NadirKind::kGeocentric ? "geocentric" : "geodetic")
                << " nadir against pyorbital's own: largest difference " << c.largest_km
                << " km (near nadir " << c.largest_near_nadir_km << " km)\n";
    }
  }
}

// pyorbital's navigation of given looks (across- and along-track angles,
// radians) at given times (seconds after `start`), as its ScanGeometry
// builds them: the across-track angle first, then the along-track one
// (positive: behind, its axis being nadir x velocity), in its own frame.
std::optional<std::vector<GroundPoint>> PyorbitalLooks(const char* set_text, const char* start,
                                                       const std::vector<double>& across,
                                                       const std::vector<double>& along,
                                                       const std::vector<double>& times_s) {
  std::istringstream set(set_text);
  std::string name, line1, line2;
  std::getline(set, name);
  std::getline(set, line1);
  std::getline(set, line2);
  std::string start_text(start);
  start_text.pop_back();  // the Z
  std::ostringstream script;
  script.precision(17);
  script << "import numpy as np\n"
            "from pyorbital import geoloc\n"
            "from pyorbital.orbital import Orbital\n"
         << "orbit = Orbital('x', line1='" << line1 << "', line2='" << line2 << "')\n"
         << "start = np.datetime64('" << start_text << "')\n"
         << "looks = np.array([";
  for (std::size_t i = 0; i < across.size(); ++i) {
    script << "[" << across[i] << "," << along[i] << "," << times_s[i] << "],";
  }
  script << "])\n"
            "times = start + np.round(looks[:, 2] * 1e9).astype('timedelta64[ns]')\n"
            "sgeom = geoloc.ScanGeometry(np.vstack((looks[:, 0], looks[:, 1])), looks[:, 2])\n"
            "pos = geoloc.compute_pixels(orbit, sgeom, times)\n"
            "lon, lat, alt = geoloc.get_lonlatalt(pos, times)\n"
            "for a, b in zip(np.ravel(lon), np.ravel(lat)):\n"
            "    print(repr(float(a)), repr(float(b)))\n";
  const std::optional<std::string> output = test::RunPython(script.str());
  if (!output) return std::nullopt;
  std::vector<GroundPoint> points;
  std::istringstream rows(*output);
  GroundPoint point;
  while (rows >> point.longitude_deg >> point.latitude_deg) points.push_back(point);
  return points;
}

// VIIRS M-band over a whole orbit, against pyorbital's navigation of the
// same looks at the same times: each column at its zone's angle (the
// zones' borders included), the scan's middle detectors (7 and 8 of 16)
// half a line behind and ahead of the scan's centre. Within 1 km at nadir
// and 3 km out to AVHRR's edge, as AVHRR; pyorbital's own frame (see
// above) parts from ours further out, by up to 3.5 km at VIIRS's 56 degrees.
TEST(ScanModel, ViirsColumnsAndDetectorsAgreeWithPyorbital) {
  if (!test::PythonPackageFolder("pyorbital")) {
    GTEST_SKIP() << "skipped: the independent geolocation comes from Debian's "
                    "python3-pyorbital; install it with scripts/install-deps.sh";
  }
  const NamedGeometry& row = NamedGeometryOf(SwathMode::kViirsM);
  const char* const start = "2026-12-15T10:41:18.250Z";
  ScanSettings settings = Settings(start);
  settings.instrument = {kViirsMBand.unaggregated,
                         RadiansFromDegrees(kViirsMBand.unaggregated_step_deg),
                         row.satellite.sample_duration_s, &kViirsMBand};
  settings.lines_per_scan = row.satellite.lines_per_scan;
  settings.line_rate_hz = row.satellite.lines_per_second;
  const ScanModel model(Set(kNoaa19), settings);
  EXPECT_EQ(model.SampleCount(), 3200);
  // pyorbital's VIIRS detectors: 11.87 km a scan of 16 from 824 km.
  const double half_line = 0.5 * std::atan(11.87 / 16 / 824.0);
  const std::vector<double> columns{0,    320,  639,  640,  1007, 1008, 1599,
                                    1600, 2191, 2192, 2559, 2560, 3199};
  std::vector<double> lines, angles, across, along, times;
  for (int scan = 0; scan < 3440; scan += 56) {  // every 100 s
    for (const int detector : {7, 8}) {
      const double line = 16.0 * scan + detector;
      for (const double column : columns) {
        const double angle = model.ScanAngleOfSample(column);
        lines.push_back(line);
        angles.push_back(angle);
        across.push_back(angle);
        along.push_back(detector == 7 ? half_line : -half_line);  // 7 is behind
        times.push_back(model.SampleTime(line, angle) - UtcTime::Parse(start));
      }
    }
  }
  const std::optional<std::vector<GroundPoint>> theirs =
      PyorbitalLooks(kNoaa19, start, across, along, times);
  ASSERT_TRUE(theirs.has_value()) << "pyorbital's geolocation failed to run";
  ASSERT_EQ(theirs->size(), lines.size());
  double largest = 0;
  double largest_within_avhrr = 0;
  double largest_near_nadir = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const double distance = GroundDistanceKm(model.Locate(lines[i], angles[i]), (*theirs)[i]);
    largest = std::max(largest, distance);
    if (std::abs(angles[i]) < RadiansFromDegrees(55.4)) {
      largest_within_avhrr = std::max(largest_within_avhrr, distance);
    }
    if (std::abs(angles[i]) < 0.01) largest_near_nadir = std::max(largest_near_nadir, distance);
  }
  EXPECT_LT(largest, 3.5);
  EXPECT_LT(largest_within_avhrr, 3.0);
  EXPECT_LT(largest_near_nadir, 1.0);
  std::cout << "[          ] VIIRS against pyorbital: largest difference " << largest
            << " km (near nadir " << largest_near_nadir << " km)\n";
}

}  // namespace
}  // namespace swathmend
