// The converter at a station: pass folders and archives walked, what is no
// pass left alone with a note, reruns with -u that find nothing to do, and
// element sets and times taken as stations hand them over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "file_contents.h"
#include "made_up_orbits.h"
#include "noise_image.h"
#include "run_program.h"
#include "swathmend/png_codec.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

constexpr std::int32_t kLines = 90;
// 2026-12-15T10:41:18.250Z in Unix seconds.
constexpr double kUnixStart = 1797331278.25;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class StationCli : public ::testing::Test {
 protected:
  test::RunResult Run(const std::vector<std::string>& args) {
    test::RunSettings settings;
    settings.folder = root_.path();
    return test::RunShell(test::CommandLine(SWATHMEND_CLI_PATH, args), root_.path(), settings);
  }

  fs::path Image(const fs::path& relative, std::int32_t width, std::int32_t height = kLines) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    SavePng(test::NoiseImage(PixelFormat::k8Bit, width, height), path);
    return path;
  }

  // A receiving suite's product file: the set it tracked and each line's
  // Unix time, six lines a second.
  void Product(const fs::path& relative) {
    std::vector<double> stamps;
    for (int line = 0; line < kLines; ++line) stamps.push_back(kUnixStart + line / 6.0);
    std::istringstream set(test::kNoaa19ElementSet);
    std::string name, line1, line2;
    std::getline(set, name);
    std::getline(set, line1);
    std::getline(set, line2);
    const nlohmann::json product = {{"type", "image"},
                                    {"has_timestamps", true},
                                    {"timestamps_type", 0},
                                    {"timestamps", stamps},
                                    {"tle", {{"name", name}, {"line1", line1}, {"line2", line2}}}};
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(product);
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  test::TempFolder root_;
};

// An archive as stations lay it out: a receiving suite's pass folder (its
// product file, channel and products, thumbnails; spaces in the name) and
// a Raspberry-Pi station's folder of images and spectrograms. The scan
// lines are converted, the rest left alone with a note; a rerun with -u
// does nothing, and exits 0 every time.
TEST_F(StationCli, WalksAnArchiveConvertingOnlyThePasses) {
  const std::string pass = "archive/2026-12-15_10-41_NOAA 19_137.1 MHz/AVHRR/";
  Product(pass + "product.cbor");
  Image(pass + "avhrr_3_ch1.png", 2048);
  Image(pass + "avhrr_3_rgb_221_projected.png", 2048);
  Image(pass + "avhrr_3_rgb_221_map.png", 2048);
  Image(pass + "thumb/avhrr_3_ch1.png", 2048);
  Image("archive/pi/NOAA-19-20261215-104118.png", 2048);
  Image("archive/pi/NOAA-19-20261215-104118-spectrogram.png", 2048);
  Image("archive/pi/other.png", 1900);
  Image("archive/pi/small.png", 120, 20);
  Image("archive/pi/.half-written.png", 2048);
  std::ofstream(root_ / "archive/pi/notes.txt") << "not an image\n";

  const test::RunResult first = Run({"-r", "archive"});
  EXPECT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> converted = Lines(first.out);
  ASSERT_EQ(converted.size(), 2u) << first.out;
  EXPECT_THAT(converted[0], HasSubstr(pass + "avhrr_3_ch1.png -> "));
  EXPECT_THAT(converted[0], HasSubstr("geometry noaa19 (from the element set)"));
  EXPECT_THAT(converted[0], HasSubstr(", pass NOAA 19 2026-12-15T10:41:18.250Z"));
  EXPECT_THAT(converted[1], HasSubstr("pi/NOAA-19-20261215-104118.png -> "));
  EXPECT_THAT(converted[1], HasSubstr("geometry noaa19 (from the name)"));
  EXPECT_TRUE(fs::exists(root_ / (pass + "avhrr_3_ch1-corrected.png.aux.xml")));
  const std::string notes[] = {
      pass + "avhrr_3_rgb_221_map.png: skipped: a map, not a pass's scan lines",
      pass + "avhrr_3_rgb_221_projected.png: skipped: a projected image",
      pass + "thumb/avhrr_3_ch1.png: skipped: a thumbnail",
      "pi/NOAA-19-20261215-104118-spectrogram.png: skipped: a spectrogram",
      "pi/other.png: skipped: 1900 pixels wide: no scanner known for this width; give -g to "
      "correct it",
      "pi/small.png: skipped: 120 pixels wide: a thumbnail or a test card, not a pass",
  };
  for (const std::string& note : notes) EXPECT_THAT(first.err, HasSubstr(note));
  EXPECT_THAT(first.err, Not(HasSubstr("notes.txt")));
  EXPECT_THAT(first.err, Not(HasSubstr("half-written")));

  const test::RunResult rerun = Run({"-u", "-r", "archive"});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.out, "");
  EXPECT_THAT(rerun.err, HasSubstr("avhrr_3_ch1-corrected.png is up to date"));

  // An output without its control points is not up to date.
  fs::remove(root_ / (pass + "avhrr_3_ch1-corrected.png.aux.xml"));
  const test::RunResult again = Run({"-u", "-r", "archive"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Lines(again.out).size(), 1u) << again.out;
  EXPECT_TRUE(fs::exists(root_ / (pass + "avhrr_3_ch1-corrected.png.aux.xml")));

  // Without -r, a folder is walked to a pass folder's depth: the pass
  // folder's own level and its instrument folders, not thumb/.
  const test::RunResult shallow = Run({"-q", "-u", "archive/2026-12-15_10-41_NOAA 19_137.1 MHz"});
  EXPECT_EQ(shallow.status, 0) << shallow.err;
  EXPECT_EQ(shallow.out, "");
  // -g insists: the unknown width is converted.
  const test::RunResult insisted = Run({"-g", "hrpt", "archive/pi"});
  EXPECT_EQ(insisted.status, 0) << insisted.err;
  EXPECT_THAT(insisted.out, HasSubstr("pi/other.png -> "));
}

// Files named on the command line (a glob of a whole folder) that hold
// nothing to correct are skipped with a note, so a cron run exits 0: this
// program's side files, a product file, an element-set file, a GeoTIFF on
// a map grid. An output whose side files are missing is converted again.
TEST_F(StationCli, SkipsNamedFilesWithNothingToCorrect) {
  Image("pass.png", 2048);
  Product("product.cbor");
  std::ofstream(root_ / "noaa19.tle") << test::kNoaa19ElementSet;
  const std::vector<std::string> orbit = {"--tle", "noaa19.tle", "--start", "2026-12-15T10-41-18",
                                          "--geolocation"};
  std::vector<std::string> args = orbit;
  args.push_back("pass.png");
  ASSERT_EQ(Run(args).status, 0);
  for (const char* side :
       {"pass-corrected.png.aux.xml", "pass-corrected.geoloc.tif", "pass-corrected.vrt"}) {
    ASSERT_TRUE(fs::exists(root_ / side)) << side;
  }
  std::vector<std::string> glob = orbit;
  glob.insert(glob.begin(), "-u");
  for (const char* name :
       {"noaa19.tle", "pass-corrected.geoloc.tif", "pass-corrected.png",
        "pass-corrected.png.aux.xml", "pass-corrected.vrt", "pass.png", "product.cbor"}) {
    glob.emplace_back(name);
  }
  const bool gdal = std::system("command -v gdal_translate >/dev/null 2>&1") == 0;
  if (gdal) {
    ASSERT_EQ(std::system(("cd " + test::Quoted(root_.path().string()) +
                           " && gdal_translate -q -a_srs EPSG:4326 -a_ullr 0 10 10 0 pass.png "
                           "grid.tif")
                              .c_str()),
              0);
    glob.emplace_back("grid.tif");
  }
  const test::RunResult rerun = Run(glob);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.out, "");
  const std::string notes[] = {
      "noaa19.tle: skipped: not an image (BMP, PNG, JPEG and TIFF are read)",
      "product.cbor: skipped: not an image",
      "pass-corrected.geoloc.tif: skipped: a file this program writes beside its outputs",
      "pass-corrected.png.aux.xml: skipped: a file this program writes beside its outputs",
      "pass-corrected.vrt: skipped: ",  // named like an output, too
      "pass-corrected.png: skipped: named like an earlier output",
      "pass.png: skipped: pass-corrected.png is up to date",
  };
  for (const std::string& note : notes) EXPECT_THAT(rerun.err, HasSubstr(note));
  if (gdal) {
    EXPECT_THAT(rerun.err, HasSubstr("grid.tif: skipped: unsupported TIFF: already on a map grid"));
  }

  // The arrays gone: the output is not up to date any more.
  fs::remove(root_ / "pass-corrected.geoloc.tif");
  args.insert(args.begin(), "-u");
  const test::RunResult update = Run(args);
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_THAT(update.out, HasSubstr("pass.png -> pass-corrected.png"));
  EXPECT_TRUE(fs::exists(root_ / "pass-corrected.geoloc.tif"));
}

// The element set as SatNOGS's post-observation script passes it (JSON on
// the command line) with the start in its form, and the lines themselves.
TEST_F(StationCli, TakesTheSetAndStartAsStationScriptsPassThem) {
  Image("satnogs.png", 2048);
  std::istringstream set(test::kNoaa19ElementSet);
  std::string name, line1, line2;
  std::getline(set, name);
  std::getline(set, line1);
  std::getline(set, line2);
  const std::string json = nlohmann::json{{"tle0", name}, {"tle1", line1}, {"tle2", line2}}.dump();
  for (const std::string& sets : {json, std::string(test::kNoaa19ElementSet)}) {
    const test::RunResult run =
        Run({"--tle", sets, "--start", "2026-12-15T10-41-18", "satnogs.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("geometry noaa19 (from the element set)"));
    EXPECT_THAT(run.out, HasSubstr("pass NOAA 19 2026-12-15T10:41:18.000Z"));
  }
  // A month from the set's epoch: refused unless forced.
  const test::RunResult stale =
      Run({"--tle", std::string(test::kNoaa19ElementSet), "--start", "1800331278", "satnogs.png"});
  EXPECT_EQ(stale.status, 2);
  EXPECT_THAT(stale.err, HasSubstr("days from the pass"));
  EXPECT_THAT(stale.err, HasSubstr("--force to use it anyway"));
}

// The line docs/stations.md gives for a hook: the first line of the sh
// block after "<!-- hook: NAME -->".
std::string DocumentedHook(const std::string& name) {
  std::ifstream doc(fs::path(SWATHMEND_SOURCE_DIR) / "docs" / "stations.md");
  std::string line;
  while (std::getline(doc, line) && line != "<!-- hook: " + name + " -->") {
  }
  std::getline(doc, line);
  if (line != "```sh") return {};
  std::getline(doc, line);
  return line;
}

// Each hook line of docs/stations.md, run as the station's software runs
// it on a folder laid out as that software writes it: the passes are
// converted and georeferenced, nothing else is touched, and a rerun does
// nothing; both exit 0 without a word.
TEST_F(StationCli, EveryDocumentedHookWorks) {
  const std::string cli_folder = fs::path(SWATHMEND_CLI_PATH).parent_path().string();
  struct Hook {
    std::string name;
    std::string variables;          // shell assignments the software makes
    std::vector<std::string> made;  // files the line makes, from the test's folder
    std::vector<std::string> not_made;
  };
  // A receiving suite's pass folder, spaces in its name.
  const std::string pass = "2026-12-15_10-41_NOAA 19_137.1 MHz";
  Product(pass + "/AVHRR/product.cbor");
  Image(pass + "/AVHRR/avhrr_3_ch1.png", 2048);
  Image(pass + "/AVHRR/avhrr_3_rgb_221_projected.png", 2048);
  fs::create_directories(root_ / "ARCHIVE");
  fs::copy(root_ / pass, root_ / "ARCHIVE" / pass, fs::copy_options::recursive);
  // A Raspberry-Pi station's images, named with the pass's time, and their
  // thumbnails.
  std::ofstream(root_ / "weather.tle") << test::kNoaa19ElementSet;
  Image("pi/NOAA-19-20261215-104118.png", 2048);
  Image("pi/thumb/NOAA-19-20261215-104118.png", 2048);
  // A SatNOGS observation's data.
  Image("satnogs/data_1234_2026-12-15T10-41-18.png", 2048);
  std::istringstream set(test::kNoaa19ElementSet);
  std::string name, line1, line2;
  std::getline(set, name);
  std::getline(set, line1);
  std::getline(set, line2);
  const std::string tle = nlohmann::json{{"tle0", name}, {"tle1", line1}, {"tle2", line2}}.dump();

  const Hook hooks[] = {
      {"receiving-suite",
       "PASS_DIR=" + test::Quoted(pass),
       {pass + "/AVHRR/avhrr_3_ch1-corrected.png",
        pass + "/AVHRR/avhrr_3_ch1-corrected.png.aux.xml",
        pass + "/AVHRR/avhrr_3_ch1-corrected.geoloc.tif",
        pass + "/AVHRR/avhrr_3_ch1-corrected.vrt"},
       {pass + "/AVHRR/avhrr_3_rgb_221_projected-corrected.png"}},
      {"raspberry-pi",
       "TLE_FILE=weather.tle IMAGE_DIR=pi",
       {"pi/NOAA-19-20261215-104118-corrected.png",
        "pi/NOAA-19-20261215-104118-corrected.png.aux.xml"},
       {"pi/thumb/NOAA-19-20261215-104118-corrected.png"}},
      {"satnogs",
       "ID=1234 DATA_DIR=satnogs TIMESTAMP=2026-12-15T10-41-18 TLE=" + test::Quoted(tle),
       {"satnogs/data_1234_2026-12-15T10-41-18-corrected.png",
        "satnogs/data_1234_2026-12-15T10-41-18-corrected.png.aux.xml"},
       {}},
      {"cron",
       "",
       {"OUT/ARCHIVE/" + pass + "/AVHRR/avhrr_3_ch1-corrected.png",
        "OUT/ARCHIVE/" + pass + "/AVHRR/avhrr_3_ch1-corrected.png.aux.xml"},
       {"OUT/ARCHIVE/" + pass + "/AVHRR/avhrr_3_rgb_221_projected-corrected.png"}},
  };
  for (const Hook& hook : hooks) {
    SCOPED_TRACE(hook.name);
    const std::string line = DocumentedHook(hook.name);
    ASSERT_THAT(line, testing::StartsWith("swathmend-cli "));
    test::RunSettings settings;
    settings.folder = root_.path();
    settings.prefix = "PATH=" + test::Quoted(cli_folder) + ":\"$PATH\" " + hook.variables + "; ";
    for (int run = 0; run < 2; ++run) {
      const test::RunResult result = test::RunShell(line, root_.path(), settings);
      EXPECT_EQ(result.status, 0) << line << "\n" << result.err;
      EXPECT_EQ(result.err, "") << line;
    }
    for (const std::string& file : hook.made) EXPECT_TRUE(fs::exists(root_ / file)) << file;
    for (const std::string& file : hook.not_made) EXPECT_FALSE(fs::exists(root_ / file)) << file;
  }
}

// Waits for `path` to exist, a long while at most; true when it does.
bool AppearsWithin(const fs::path& path, std::chrono::seconds patience) {
  const auto end = std::chrono::steady_clock::now() + patience;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The converter watching a folder, its stdout and stderr into files.
class Watching {
 public:
  Watching(const fs::path& folder, const fs::path& log, const std::vector<std::string>& options) {
    std::vector<std::string> words = {SWATHMEND_CLI_PATH, "--watch", folder.string(), "--settle",
                                      "0.3"};
    words.insert(words.end(), options.begin(), options.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
  ~Watching() {
    if (pid_ > 0) static_cast<void>(Stop());
  }

  // SIGTERM, and the exit status it ended with.
  int Stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
};

// A watch converts each pass folder moved in, and each image written,
// once; a restart converts nothing again; the folder removed and made
// again is watched again; SIGTERM ends it with status 0.
TEST_F(StationCli, WatchConvertsEachArrivalOnceAndStopsCleanly) {
  const fs::path watched = root_ / "incoming";
  const fs::path log = root_ / "watch.log";
  fs::create_directories(watched);
  Image("incoming/before.png", 2048);  // there before the watch starts
  const std::string pass = "2026-12-15_10-41_NOAA 19_137.1 MHz";
  {
    Watching watch(watched, log, {});
    ASSERT_TRUE(AppearsWithin(watched / "before-corrected.png", std::chrono::seconds(60)));
    // A pass folder made elsewhere and moved in whole, as suites finish one.
    Product("staging.cbor");
    Image("staging/AVHRR/avhrr_3_ch1.png", 2048);
    Image("staging/AVHRR/avhrr_3_ch1_projected.png", 2048);
    fs::rename(root_ / "staging.cbor", root_ / "staging/AVHRR/product.cbor");
    fs::rename(root_ / "staging", watched / pass);
    ASSERT_TRUE(AppearsWithin(watched / pass / "AVHRR/avhrr_3_ch1-corrected.png.aux.xml",
                              std::chrono::seconds(60)));
    // An image written in place.
    Image("incoming/NOAA-19-20261215-104118.png", 2048);
    ASSERT_TRUE(
        AppearsWithin(watched / "NOAA-19-20261215-104118-corrected.png", std::chrono::seconds(60)));
    EXPECT_EQ(watch.Stop(), 0);
  }
  EXPECT_FALSE(fs::exists(watched / pass / "AVHRR/avhrr_3_ch1_projected-corrected.png"));
  const std::string text = test::ReadText(log);
  for (const char* input : {"before.png -> ", "avhrr_3_ch1.png -> ", "104118.png -> "}) {
    EXPECT_THAT(text, HasSubstr(input));
  }
  EXPECT_THAT(text, HasSubstr("avhrr_3_ch1_projected.png: skipped: a projected image"));

  // A restart finds everything done; the folder gone and back is watched.
  fs::remove(log);
  const auto read_log = [&log] { return fs::exists(log) ? test::ReadText(log) : std::string(); };
  {
    Watching watch(watched, log, {});
    // Its first scan's notes, then a while for anything it would convert.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_log().find("before-corrected.png is up to date") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_THAT(read_log(), HasSubstr("before-corrected.png is up to date"));
    EXPECT_THAT(read_log(), Not(HasSubstr(" -> ")));
    fs::remove_all(watched);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::create_directories(watched);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Image("incoming/again.png", 2048);
    EXPECT_TRUE(AppearsWithin(watched / "again-corrected.png", std::chrono::seconds(60)));
    EXPECT_EQ(watch.Stop(), 0);
  }
  EXPECT_THAT(read_log(), HasSubstr("again.png -> "));
}

}  // namespace
}  // namespace swathmend
