// The one rule that turns a georeferencing request into the orbit a
// conversion uses: its refusals, and the instrument table's satellite facts
// (set, line rate, sample timing) reaching the orbit and the scan model.
#include "swathmend/georeference_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expect_throw.h"
#include "made_up_orbits.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_table.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Made-up sets of a NOAA-19-like and an FY-3D-like orbit, checksums valid.
constexpr std::string_view kNoaa19 = test::kNoaa19ElementSet;
constexpr std::string_view kFy3D =
    "FY-3D\n"
    "1 43010U 17072A   26349.41666667  .00000045  00000-0  48000-4 0  9996\n"
    "2 43010  98.7500  30.1234 0013500 110.0000 250.1000 14.19000000912345\n";

class GeoreferenceRequestTest : public testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, std::string_view text) {
    const std::filesystem::path path = folder_ / name;
    WriteFileAtomically(path, std::as_bytes(std::span(text)));
    return path;
  }
  // Both satellites' sets, a start and the geometry `geometry`.
  GeoreferenceRequest Pass(std::string geometry) {
    GeoreferenceRequest request;
    request.element_sets = Write("both.tle", std::string(kNoaa19) + std::string(kFy3D));
    request.start = "2026-12-15T10:41:18.250Z";
    request.geometry = std::move(geometry);
    return request;
  }

  test::TempFolder folder_;
};

TEST_F(GeoreferenceRequestTest, NoOrbitAsksForNothing) {
  GeoreferenceRequest request;
  request.geometry = "noaa19";
  request.image_name = "pass.png";
  EXPECT_FALSE(ResolveGeoreference(request).has_value());
}

// Each mistake refused in the request's own words (here the default ones,
// a window's), the first of several told.
TEST_F(GeoreferenceRequestTest, RefusesWhatCannotBeMet) {
  const std::filesystem::path one = Write("one.tle", kNoaa19);
  const std::filesystem::path broken = Write("broken.tle", "NOAA 19\n1 33591U\n");
  struct Case {
    const char* what;
    std::function<void(GeoreferenceRequest&)> change;
    testing::Matcher<const std::string&> message;
  };
  const auto no_orbit = [](GeoreferenceRequest& r) {
    r.element_sets.reset();
    r.start.reset();
  };
  const Case cases[] = {
      {"a satellite without an orbit",
       [&](GeoreferenceRequest& r) {
         no_orbit(r);
         r.satellite = "noaa19";
       },
       "satellite needs element sets: the pass's element set tells where it lies"},
      {"arrays without an orbit",
       [&](GeoreferenceRequest& r) {
         no_orbit(r);
         r.geolocation = true;
       },
       "geolocation needs element sets: the pass's element set tells where it lies"},
      {"turning by the orbit without one",
       [&](GeoreferenceRequest& r) {
         no_orbit(r);
         r.flip_auto = true;
       },
       "turning northbound passes needs element sets and start time: only the orbit tells "
       "which way the pass goes"},
      {"element sets without a start", [](GeoreferenceRequest& r) { r.start.reset(); },
       "element sets needs start time, the UTC time of the first line (such as "
       "2026-12-15T10:41:18.250Z)"},
      {"a product file and a start", [](GeoreferenceRequest& r) { r.product = "product.cbor"; },
       "start and product file both time the lines; the product file's times of each line are "
       "the better: leave out start"},
      {"a step without arrays", [](GeoreferenceRequest& r) { r.geolocation_step = "8"; },
       "geolocation step needs geolocation"},
      {"a missing file", [&](GeoreferenceRequest& r) { r.element_sets = folder_ / "missing.tle"; },
       StartsWith("element sets: ")},
      {"a file without sets", [&](GeoreferenceRequest& r) { r.element_sets = broken; },
       StartsWith("element sets '" + PathText(broken) + "': ")},
      {"two sets and no way to choose", [](GeoreferenceRequest& r) { r.geometry = "auto"; },
       AllOf(StartsWith("element sets: "), HasSubstr("; choose one with satellite"))},
      {"a satellite the file lacks", [](GeoreferenceRequest& r) { r.satellite = "metop-b"; },
       AllOf(StartsWith("satellite: "), testing::Not(HasSubstr("choose one")))},
      {"a start that is no time", [](GeoreferenceRequest& r) { r.start = "yesterday"; },
       StartsWith("start: 'yesterday': ")},
      {"a time offset that is no number", [](GeoreferenceRequest& r) { r.time_offset = "soon"; },
       "time offset: 'soon' is not a number of seconds"},
      {"a line rate of 0", [](GeoreferenceRequest& r) { r.line_rate = "0"; },
       "line rate: '0' is not a positive number of lines a second"},
      {"a line rate that is no number", [](GeoreferenceRequest& r) { r.line_rate = "fast"; },
       "line rate: 'fast' is not a positive number of lines a second"},
      {"two angles", [](GeoreferenceRequest& r) { r.attitude = "0.1,0"; },
       "attitude: '0.1,0' is not three angles in degrees, roll,pitch,yaw (such as 0.1,0,-0.05)"},
      {"a satellite looking sideways", [](GeoreferenceRequest& r) { r.attitude = "0,95,0"; },
       "attitude: '0,95,0' is not three angles in degrees, roll,pitch,yaw (such as "
       "0.1,0,-0.05)"},
      {"a control point step of 0", [](GeoreferenceRequest& r) { r.gcp_step = "0"; },
       "control point step: '0' is not a whole number of pixels from 1 up"},
      {"an array step that is no whole number",
       [](GeoreferenceRequest& r) {
         r.geolocation = true;
         r.geolocation_step = "2.5";
       },
       "geolocation step: '2.5' is not a whole number of pixels from 1 up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GeoreferenceRequest request = Pass("noaa19");
    c.change(request);
    test::ExpectThrowMessage<GeoreferenceRequestError>([&] { (void)ResolveGeoreference(request); },
                                                       c.message);
  }
  // A file of one set needs no choice.
  GeoreferenceRequest single = Pass("auto");
  single.element_sets = one;
  EXPECT_EQ(ResolveGeoreference(single)->orbit.element_set.catalogue_number, 33591);
}

// The words of refusals are the caller's.
TEST_F(GeoreferenceRequestTest, RefusalsUseTheNamesGiven) {
  GeoreferenceRequest request = Pass("noaa19");
  request.start.reset();
  const GeoreferenceValueNames names{.element_sets = "--tle", .start_typed = "--start TIME"};
  test::ExpectThrowMessage<GeoreferenceRequestError>(
      [&] { (void)ResolveGeoreference(request, names); },
      StartsWith("--tle needs --start TIME, the UTC time"));
}

// A named geometry's row gives the set of its satellite, its line rate and
// its sample timing; what the request gives replaces them.
TEST_F(GeoreferenceRequestTest, InstrumentTableGivesTheSatellitesFacts) {
  struct Case {
    std::string geometry;
    std::optional<std::string> satellite;
    std::optional<std::string> line_rate;
    std::int32_t catalogue_number;
    double line_rate_hz;
    double sample_duration_s;
  };
  const double mersi_1km = NamedGeometryOf(SwathMode::kFy3D).satellite.sample_duration_s;
  const Case cases[] = {
      // MERSI-2: ten 1-km lines (forty 250-m lines) every 1.5 s.
      {"fy3d", {}, {}, 43010, 10 / 1.5, mersi_1km},
      {"FY-3D", {}, {}, 43010, 10 / 1.5, mersi_1km},
      {"fy3d-250m", {}, {}, 43010, 40 / 1.5, mersi_1km / 4},
      {"noaa19", {}, {}, 33591, 6, 25e-6},
      {"fy3d", {}, "5.5", 43010, 5.5, mersi_1km},
      {"fy3d", "NOAA 19", {}, 33591, 10 / 1.5, mersi_1km},
      // No row: AVHRR's rate and timing, the set as chosen.
      {"auto", "43010", {}, 43010, 6, 25e-6},
      {"hrpt", "33591", {}, 33591, 6, 25e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    GeoreferenceRequest request = Pass(c.geometry);
    request.satellite = c.satellite;
    request.line_rate = c.line_rate;
    const std::optional<GeoreferenceOptions> options = ResolveGeoreference(request);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->orbit.element_set.catalogue_number, c.catalogue_number);
    EXPECT_DOUBLE_EQ(options->orbit.line_rate_hz, c.line_rate_hz);
    EXPECT_DOUBLE_EQ(options->orbit.sample_duration_s, c.sample_duration_s);
  }
  // MERSI's mirror turns once a scan over its 2048 samples' angles: some
  // 0.22 ms from sample to sample, nine times AVHRR's 25 us.
  EXPECT_NEAR(mersi_1km, 224.0e-6, 0.1e-6);
}

// The row's frame, measured roll and lines a scan reach the orbit; an
// attitude given replaces the roll.
TEST_F(GeoreferenceRequestTest, RowGivesItsFrameRollAndScan) {
  struct Case {
    std::string geometry;
    std::optional<std::string> attitude;
    std::int32_t lines_per_scan;
    TrackFrame frame;
    double roll_deg;
  };
  constexpr TrackFrame kVelocity = TrackFrame::kOrbitalVelocity;
  constexpr TrackFrame kGround = TrackFrame::kGroundTrack;
  const Case cases[] = {
      {"noaa19", {}, 1, kVelocity, 0},     {"hrpt", {}, 1, kVelocity, 0},
      {"metop-b", {}, 1, kGround, 0.0541}, {"metop-c", {}, 1, kGround, 0.1082},
      {"metop-c", "0,0,0", 1, kGround, 0}, {"metop-b", "0.2,0,0", 1, kGround, 0.2},
      {"fy3d", {}, 10, kVelocity, 0},      {"fy3d-250m", {}, 40, kVelocity, 0},
      {"modis-1km", {}, 10, kVelocity, 0}, {"metimage", {}, 24, kGround, 0},
      {"viirs-m", {}, 16, kVelocity, 0},   {"viirs-i", {}, 32, kVelocity, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    GeoreferenceRequest request = Pass(c.geometry);
    request.satellite = "33591";
    request.attitude = c.attitude;
    const std::optional<GeoreferenceOptions> options = ResolveGeoreference(request);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->orbit.lines_per_scan, c.lines_per_scan);
    EXPECT_EQ(options->orbit.frame, c.frame);
    EXPECT_NEAR(options->orbit.attitude.roll_rad, RadiansFromDegrees(c.roll_deg), 1e-15);
  }
}

// The timing reaches the scan model: a line's last sample is seen (samples
// - 1) sample durations after its first, and line 10 one scan (1.5 s)
// later; times are good to a microsecond.
TEST_F(GeoreferenceRequestTest, FactsReachTheScanModel) {
  const std::optional<GeoreferenceOptions> options = ResolveGeoreference(Pass("fy3d"));
  ASSERT_TRUE(options.has_value());
  const NamedGeometry& row = NamedGeometryOf(SwathMode::kFy3D);
  const ScanModel model = PassScanModel(options->orbit, row.geometry, 2048);
  const double first = model.ScanAngleOfSample(0);
  const double last = model.ScanAngleOfSample(2047);
  EXPECT_NEAR(model.SampleTime(0, last) - model.SampleTime(0, first),
              2047 * row.satellite.sample_duration_s, 1e-6);
  EXPECT_NEAR(model.SampleTime(10, first) - model.SampleTime(0, first), 1.5, 1e-6);
}

// Default steps, and the arrays' only when asked for.
TEST_F(GeoreferenceRequestTest, StepsDefaultAndArraysFollowTheRequest) {
  GeoreferenceRequest request = Pass("noaa19");
  std::optional<GeoreferenceOptions> options = ResolveGeoreference(request);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->gcp_step, kDefaultGcpStep);
  EXPECT_FALSE(options->geolocation_step.has_value());
  request.geolocation = true;
  request.gcp_step = "32";
  request.time_offset = "-1.5";
  options = ResolveGeoreference(request);
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->gcp_step, 32);
  EXPECT_EQ(options->geolocation_step, kDefaultGeolocationStep);
  EXPECT_DOUBLE_EQ(options->orbit.start - UtcTime::Parse("2026-12-15T10:41:18.250Z"), -1.5);
}

// The element sets come as a station has them: a file, a folder of files,
// SatNOGS's JSON (one set or a list), the lines themselves; each form
// finds the geometry's satellite among the others.
TEST_F(GeoreferenceRequestTest, TakesElementSetsInEveryFormStationsHave) {
  std::filesystem::create_directories(folder_ / "sets");
  Write("sets/noaa.txt", kNoaa19);
  Write("sets/fy.tle", kFy3D);
  Write("sets/README", "not sets at all\n");
  const auto satnogs = [](std::string_view set) {
    const std::size_t one = set.find('\n');
    const std::size_t two = set.find('\n', one + 1);
    return "{\"tle0\": \"" + std::string(set.substr(0, one)) + "\", \"tle1\": \"" +
           std::string(set.substr(one + 1, two - one - 1)) + "\", \"tle2\": \"" +
           std::string(set.substr(two + 1, set.size() - two - 2)) + "\"}";
  };
  const std::string lines = std::string(kFy3D) + std::string(kNoaa19);
  const std::pair<const char*, std::filesystem::path> sources[] = {
      {"a file of many", Write("both.tle", lines)},
      {"a folder of files", folder_ / "sets"},
      {"the lines themselves", lines},
      {"SatNOGS's JSON", satnogs(kNoaa19)},
      {"a JSON list", "[" + satnogs(kFy3D) + ", " + satnogs(kNoaa19) + "]"},
      {"a JSON file", Write("set.json", satnogs(kNoaa19))},
  };
  for (const auto& [what, source] : sources) {
    SCOPED_TRACE(what);
    GeoreferenceRequest request = Pass("noaa19");
    request.element_sets = source;
    const std::optional<GeoreferenceOptions> options = ResolveGeoreference(request);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->orbit.element_set.catalogue_number, 33591);
  }
  GeoreferenceRequest request = Pass("noaa19");
  request.element_sets = std::filesystem::path("{\"tle0\": \"NOAA 19\"}");
  test::ExpectThrowMessage<GeoreferenceRequestError>(
      [&] { (void)ResolveGeoreference(request); },
      HasSubstr("a JSON element set is a map of \"tle0\", \"tle1\" and \"tle2\""));
}

// A set days from the pass is warned about; a month away it is refused
// unless asked for, as SGP4 would place the pass kilometres out.
TEST_F(GeoreferenceRequestTest, WarnsOfDistantSetsAndRefusesStaleOnes) {
  struct Case {
    const char* start;
    bool accept;
    const char* warning;  // empty: none; nullptr: refused
  };
  const Case cases[] = {
      {"2026-12-17T10:00:00Z", false, ""},
      {"2026-12-19T10:00:00Z", false,
       "the element set of NOAA 19 (epoch 2026-12-15T10:00:00.000Z) is 4.0 days from the pass; its "
       "positions may be kilometres out"},
      {"2026-11-01T10:00:00Z", false, nullptr},
      {"2100-01-01T00:00:00Z", false, nullptr},
      {"2027-02-01T10:00:00Z", true,
       "the element set of NOAA 19 (epoch 2026-12-15T10:00:00.000Z) is 48.0 days from the pass; "
       "its positions may be kilometres out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    GeoreferenceRequest request = Pass("noaa19");
    request.start = c.start;
    request.accept_distant_sets = c.accept;
    std::vector<std::string> warnings;
    if (c.warning == nullptr) {
      test::ExpectThrowMessage<GeoreferenceRequestError>(
          [&] { (void)ResolveGeoreference(request, {}, &warnings); },
          AllOf(StartsWith("element sets: the element set of NOAA 19 (epoch "
                           "2026-12-15T10:00:00.000Z) is "),
                HasSubstr("give a set from within a few days of the pass, or forcing to use "
                          "it anyway")));
      continue;
    }
    ASSERT_TRUE(ResolveGeoreference(request, {}, &warnings).has_value());
    EXPECT_EQ(warnings, c.warning[0] == '\0' ? std::vector<std::string>{}
                                             : std::vector<std::string>{c.warning});
  }
}

// Walked pass folders: each image takes its own folder's product file for
// its times and set; --start name takes each file's time from its name.
TEST_F(GeoreferenceRequestTest, EachInputTakesItsOwnPass) {
  GeoreferenceRequest request;
  request.element_sets = Write("noaa.tle", kNoaa19);
  request.start = std::string(kStartFromName);
  const GeoreferenceChooser chooser(request);
  struct Case {
    const char* path;
    const char* start;
  };
  const Case cases[] = {
      {"NOAA-19-20261215-104118.png", "2026-12-15T10:41:18.000Z"},
      {"2026-12-15_10-41_NOAA-19_137.1/AVHRR/ch1.png", "2026-12-15T10:41:00.000Z"},
      {"2026-12-15T10-41-18_satnogs.png", "2026-12-15T10:41:18.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<GeoreferenceOptions> options = chooser.For(c.path);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->orbit.start.ToIso8601(), c.start);
  }
  test::ExpectThrowMessage<GeoreferenceRequestError>(
      [&] { (void)chooser.For("pass.png"); },
      "start name: the name of 'pass.png' holds no time (such as 20261215-104118 or "
      "2026-12-15T10-41-18)");

  GeoreferenceRequest walk;
  walk.products_beside_inputs = true;
  const GeoreferenceChooser beside(walk);
  EXPECT_FALSE(beside.For(folder_ / "pass.png").has_value());
}

}  // namespace
}  // namespace swathmend
