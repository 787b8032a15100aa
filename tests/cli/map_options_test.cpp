// The map options as typed: what reaches the conversion, and the mistakes
// told in the program's words before any file is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "made_up_orbits.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

// Feeds typed command lines to the real parser and checks either the settings that come out or the
// exact complaint on stderr. The constructor writes an element-set file into a temporary folder,
// and Parse wraps each test's options between a fixed program name with geometry and a trailing
// image name. That image is never created, so these tests also show that parsing does not depend
// on the input existing. Clearing with_orbit_ before a call leaves out the element set and start
// time, which is how the missing-orbit complaint is reached.
class MapOptionsTest : public testing::Test {
 protected:
  MapOptionsTest() {
    const std::string_view text = test::kNoaa19ElementSet;
    WriteFileAtomically(tle_, std::as_bytes(std::span(text)));
  }
  std::variant<cli::BatchSettings, cli::ParseExit> Parse(std::vector<std::string> args,
                                                         std::ostringstream& err) {
    std::vector<std::string> all = {"swathmend-cli", "-g", "noaa19"};
    if (with_orbit_) {
      all.insert(all.end(), {"--tle", tle_.string(), "--start", "2026-12-15T10:41:18.250Z"});
    }
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("pass.png");
    // The pointers borrow the strings in `all`, so that vector must be complete before this loop
    // and outlive the parse call.
    std::vector<const char*> argv;
    for (const std::string& arg : all) argv.push_back(arg.c_str());
    std::ostringstream out;
    return cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  }
  // Must stay declared before tle_, whose initializer asks this folder for its path; members are
  // initialized in declaration order.
  test::TempFolder folder_;
  std::filesystem::path tle_ = folder_.path() / "sets.txt";
  bool with_orbit_ = true;
};

TEST_F(MapOptionsTest, OptionsReachTheMapSettings) {
  std::ostringstream err;
  const auto parsed = Parse({"--map", "stereographic", "--map-only", "--station", "52.1,185.2",
                             "--map-resolution", "2km", "--map-bounds", "-10,45,15,60"},
                            err);
  const auto* settings = std::get_if<cli::BatchSettings>(&parsed);
  ASSERT_NE(settings, nullptr) << err.str();
  const std::optional<MapOptions>& map = settings->batch.conversion.map_output;
  ASSERT_TRUE(map);
  EXPECT_EQ(map->projection, "stereographic");
  EXPECT_EQ(map->outputs, MapOutputs::kMapOnly);
  ASSERT_TRUE(map->station);
  EXPECT_DOUBLE_EQ(map->station->latitude_deg, 52.1);
  // Longitudes past 180 are wrapped: 185.2 - 360 = -174.8. The subtraction can round, hence a
  // tolerance instead of an exact match.
  EXPECT_NEAR(map->station->longitude_deg, -174.8, 1e-12);
  EXPECT_EQ(map->resolution_m, 2000);
  ASSERT_TRUE(map->bounds);
  // The typed order is west, south, east, north, so -10,45,15,60 puts -10 first and 60 last.
  EXPECT_EQ(map->bounds->west, -10);
  EXPECT_EQ(map->bounds->north, 60);

  const auto plain = Parse({}, err);
  ASSERT_NE(std::get_if<cli::BatchSettings>(&plain), nullptr);
  EXPECT_FALSE(std::get<cli::BatchSettings>(plain).batch.conversion.map_output);
}

TEST_F(MapOptionsTest, MistakesAreToldBeforeAnyFileIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first four cases give well-formed values, so only the absent --map can be at fault. In the
  // last, west 10 lies above east 0 while south 40 is properly below north 50.
  const Case cases[] = {
      {{"--map-only"}, "--map-only needs --map"},
      {{"--station", "52,5"}, "--station needs --map or --overlay station"},
      {{"--map-bounds", "0,40,10,50"}, "--map-bounds needs --map"},
      {{"--map-resolution", "1100"}, "--map-resolution needs --map"},
      {{"--map", "lambert"},
       "--map: \"lambert\" is no map projection; choose equirectangular, mercator, "
       "stereographic, polar-north, polar-south, utm, EPSG:N or a PROJ string (+proj=...)"},
      {{"--map", ""}, "--map needs a value"},
      {{"--map", "mercator", "--map-resolution", "-5"},
       "--map-resolution: '-5' is not a positive number of metres (or km with a km suffix)"},
      {{"--map", "mercator", "--station", "95,5"},
       "--station: '95,5' is not LAT,LON in degrees (latitude -90 to 90, longitude -180 to 360)"},
      {{"--map", "mercator", "--station", "52"},
       "--station: '52' is not LAT,LON in degrees (latitude -90 to 90, longitude -180 to 360)"},
      {{"--map", "mercator", "--map-bounds", "10,40,0,50"},
       "--map-bounds: map bounds \"10,40,0,50\" enclose nothing: west must be below east and "
       "south below north"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::ostringstream err;
    const auto parsed = Parse(c.args, err);
    const auto* exit = std::get_if<cli::ParseExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, cli::kUsageError);
    // Comparing the whole stream, not a substring, also proves that one mistake yields one
    // message.
    EXPECT_EQ(err.str(),
              "swathmend-cli: " + c.message + "\nRun with --help for more information.\n");
  }
  // From here Parse omits --tle and --start, so an otherwise valid --map fails for want of an
  // orbit.
  with_orbit_ = false;
  std::ostringstream err;
  const auto parsed = Parse({"--map", "mercator"}, err);
  ASSERT_NE(std::get_if<cli::ParseExit>(&parsed), nullptr);
  EXPECT_EQ(err.str(),
            "swathmend-cli: --map needs the pass's orbit: --tle or --product, with --start\n"
            "Run with --help for more information.\n");
}

}  // namespace
}  // namespace swathmend
