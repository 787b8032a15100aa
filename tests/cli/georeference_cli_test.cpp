// The converter with an orbit: the ground control points and geolocation
// arrays GDAL reads beside its outputs, --flip auto and the orbit options'
// refusals. GDAL's own tools (gdal-bin) read the files; the tests that need
// them skip with a note where they are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "made_up_orbits.h"
#include "noise_image.h"
#include "run_program.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/element_set.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry.h"
#include "swathmend/geometry_table.h"
#include "swathmend/georeference.h"
#include "swathmend/ground_control.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

// Three lines of text: the name, then the two element lines. WriteProduct splits it on that
// layout, and the tests expect the converter to report its name as "NOAA 19".
constexpr const char* kNoaa19 = test::kNoaa19ElementSet;

// The same orbit as FY-3D's, catalogue number 43010.
constexpr const char* kFy3D =
    "FY-3D\n"
    "1 43010U 17072A   26349.41666667  .00000045  00000-0  48000-4 0  9996\n"
    "2 43010  98.7500  30.1234 0013500 110.0000 250.1000 14.19000000912345\n";

// Both the width of pass.bmp and the width handed to PassScanModel and BuildPositionMap. The three
// have to agree, or the expected places would belong to other samples than the converter's.
constexpr std::int32_t kWidth = 2048;  // AVHRR's samples a line
constexpr std::int32_t kLines = 90;    // 15 s of a pass

using test::Quoted;
using test::ReadText;
using Outcome = test::RunResult;

// Runs a shell command in `folder`, capturing its streams there.
Outcome Shell(const fs::path& folder, const std::string& command) {
  test::RunSettings settings;
  settings.folder = folder;
  return test::RunShell(command, folder, settings);
}

// Tests name their files relative to `folder`, as in "noaa19.tle" or "pass.bmp", and look for the
// outputs there too.
Outcome Converter(const fs::path& folder, const std::vector<std::string>& args) {
  return Shell(folder, test::CommandLine(SWATHMEND_CLI_PATH, args));
}

// The shell's `command -v` exits with 0 only when it finds the program. gdalinfo answers for
// gdalwarp and gdallocationinfo too, since gdal-bin brings all three.
bool HaveGdal() { return std::system("command -v gdalinfo >/dev/null 2>&1") == 0; }

// Numbers a Python one-liner reads from gdalinfo -json, one a line.
std::vector<double> GdalNumbers(const fs::path& folder, const std::string& file,
                                const std::string& expression) {
  // `expression` is Python code for a list built from the parsed JSON `d`. float() turns True into
  // 1.0 and False into 0.0, so yes-or-no checks travel as numbers, and repr() prints enough digits
  // to read back the same double. If gdalinfo prints nothing, json.load fails and the pipeline's
  // status with it.
  const Outcome run = Shell(folder, "gdalinfo -json " + Quoted(file) + " | /usr/bin/python3 -c " +
                                        Quoted("import json,sys; d=json.load(sys.stdin); "
                                               "print('\\n'.join(repr(float(v)) for v in (" +
                                               expression + ")))"));
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<double> numbers;
  std::istringstream lines(run.out);
  // Reading stops at the end of the output or at the first word that is not a number. A failed run
  // thus gives a short or empty vector, so callers check the size before they index it.
  for (double value = 0; lines >> value;) numbers.push_back(value);
  return numbers;
}

// The first value of an attribute in an XML text.
double Attribute(const std::string& xml, const std::string& name) {
  // The leading space makes the name match whole: looking for X must not stop at a longer name
  // that ends in X. The value starts after the space, the name, the equals sign and the quote,
  // hence size + 3; for Line that is 7 characters on.
  const std::size_t at = xml.find(" " + name + "=\"");
  // Every comparison with NaN is false, so a missing attribute makes a later EXPECT_LT on the
  // distance fail rather than pass as zero. Where the attribute is there, stod stops at the
  // closing quote by itself.
  if (at == std::string::npos) return std::nan("");
  return std::stod(xml.substr(at + name.size() + 3));
}

// Metres between two places a few kilometres apart at most.
double MetresApart(double lon_a, double lat_a, double lon_b, double lat_b) {
  // About 111 319 m for one degree of a great circle. A flat approximation is enough here, because
  // the limits in these tests run from a centimetre to a few metres.
  constexpr double kMetresPerDegree = 6378137.0 * std::numbers::pi / 180.0;
  // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half as
  // long as at the equator. Both terms stay in degrees until the product with kMetresPerDegree.
  const double east = (lon_a - lon_b) * std::cos(lat_a * std::numbers::pi / 180.0);
  return std::hypot(east, lat_a - lat_b) * kMetresPerDegree;
}

// Pixel and line count from the image's outer corner, so the first pixel's centre is at 0.5, 0.5.
// Subtract 0.5 to get the index of a column or a line. Longitude comes from the X attribute and
// latitude from Y.
struct SidecarPoint {
  double pixel = 0;
  double line = 0;
  double longitude = 0;
  double latitude = 0;
};

// Every GCP of a sidecar's text, in order.
std::vector<SidecarPoint> SidecarPoints(const std::string& xml) {
  std::vector<SidecarPoint> points;
  // The space after GCP keeps the search from matching an enclosing element such as GCPList.
  // Starting again at `at + 1` moves past the match just handled, so the loop ends.
  for (std::size_t at = xml.find("<GCP "); at != std::string::npos;
       at = xml.find("<GCP ", at + 1)) {
    // Cut out one element before reading it. Attribute takes the first match in its text, so on
    // the whole file it would return the first point's values each time.
    const std::string element = xml.substr(at, xml.find("/>", at) - at);
    points.push_back({Attribute(element, "Pixel"), Attribute(element, "Line"),
                      Attribute(element, "X"), Attribute(element, "Y")});
  }
  return points;
}

// A receiving suite's product file of the pass: its element set and the
// Unix time of each line.
void WriteProduct(const fs::path& path, const std::vector<double>& stamps, bool with_set = true) {
  // One stamp for each image line, in line order; the tests write -1 for a line whose time was
  // lost. Without `with_set` the "tle" key is left out altogether, and the element set has to come
  // from --tle.
  nlohmann::json product = {
      {"type", "image"}, {"has_timestamps", true}, {"timestamps_type", 0}, {"timestamps", stamps}};
  if (with_set) {
    std::istringstream set(kNoaa19);
    std::string name, line1, line2;
    std::getline(set, name);
    std::getline(set, line1);
    std::getline(set, line2);
    product["tle"] = {{"name", name}, {"line1", line1}, {"line2", line2}};
  }
  const std::vector<std::uint8_t> bytes = nlohmann::json::to_cbor(product);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the converter starts. Binary mode keeps CBOR bytes that equal a newline from being translated
  // on some platforms.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// 2026-12-15T10:41:18.250Z in Unix seconds.
constexpr double kUnixStart = 1797331278.25;

// GoogleTest builds a new fixture for each test, so every test starts with its own folder holding
// only noaa19.tle and pass.bmp. No test sees another's outputs, which matters where the absence of
// a file is checked.
class GeoreferenceCli : public ::testing::Test {
 protected:
  GeoreferenceCli() {
    std::ofstream(folder_ / "noaa19.tle") << kNoaa19;
    SaveBmp(test::NoiseImage(PixelFormat::k8Bit, kWidth, kLines), folder_ / "pass.bmp");
  }

  // The scan model the converter uses for a pass starting at `start`.
  static ScanModel Model(const std::string& start) {
    // Only the element set and the start are set; the rest stays at PassOrbit's defaults. The
    // expected places therefore hold for runs with `-g noaa19` and no timing options. Tests with a
    // product file or another geometry fill in a PassOrbit of their own.
    PassOrbit orbit;
    orbit.element_set = ParseElementSets(kNoaa19)[0];
    orbit.start = UtcTime::Parse(start);
    return PassScanModel(orbit, NamedGeometryOf(SwathMode::kNoaa19).geometry, kWidth);
  }

  // A start time of a pass going `direction`: passes a quarter orbit apart.
  static std::string StartOf(PassDirection direction) {
    // Steps of 25.5 minutes, so four make one orbit of 102 minutes and eight cover two. The second
    // try, for example, starts at 11:06:48.250. The first start whose 90 lines go the wanted way
    // is returned, as text, because the tests both pass it to --start and look for it in the
    // output.
    for (int quarter = 0; quarter < 8; ++quarter) {
      const std::string start =
          (UtcTime::Parse("2026-12-15T10:41:18.250Z") + quarter * 25.5 * 60).ToIso8601();
      if (DirectionOfPass(Model(start), kLines) == direction) return start;
    }
    // ADD_FAILURE, because GoogleTest's fatal macros return without a value and cannot be used in
    // a function that returns a string. The empty string only lets the function end; the test has
    // failed already.
    ADD_FAILURE() << "no pass goes that way";
    return {};
  }

  // The image's name is left out so that callers can append their own options and then the file.
  std::vector<std::string> OrbitArgs(const std::string& start) const {
    return {"--tle", "noaa19.tle", "--start", start, "-g", "noaa19"};
  }

  test::TempFolder folder_;
  // One entry for each column of the corrected image: the position in the scanned line that the
  // column shows. Its size is the output's width, so the grids and the last pixel are worked out
  // from map_.size() and not from kWidth. ScanAngleOfSample turns an entry into the angle Locate
  // needs.
  const std::vector<float> map_ =
      BuildPositionMap(NamedGeometryOf(SwathMode::kNoaa19).geometry, kWidth);
};

TEST_F(GeoreferenceCli, GdalReadsTheControlPointsOfEveryOutputFormat) {
  if (!HaveGdal()) GTEST_SKIP() << "gdalinfo (gdal-bin) is not installed";
  const std::string start = "2026-12-15T10:41:18.250Z";
  const ScanModel model = Model(start);
  const struct {
    std::string format;
    bool flip;
  } cases[] = {{"bmp", false}, {"png", false}, {"jpg", false}, {"tiff", false}, {"tiff", true}};
  for (const auto& [format, flip] : cases) {
    SCOPED_TRACE(format + (flip ? " turned" : ""));
    // The two TIFF cases would write the same file name, so the turned one gets a folder of its
    // own.
    const std::string folder = flip ? "turned" : format;
    std::vector<std::string> args = OrbitArgs(start);
    args.insert(args.end(), {"--gcp-step", "64", "-f", format, "-o", folder, "pass.bmp"});
    // The bare flag goes last, after the image, because --flip can also take the word "auto" and
    // here nothing follows it to be read as its value.
    if (flip) args.push_back("--flip");
    const Outcome run = Converter(folder_.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    const fs::path output =
        fs::path(folder) / ("pass-corrected." + std::string(format == "tiff" ? "tif" : format));
    ASSERT_TRUE(fs::exists(folder_ / output));
    // A TIFF holds its points as GeoTIFF tie points, the others beside.
    EXPECT_EQ(fs::exists(folder_ / SidecarFileName(output)), format != "tiff");

    // The points form a full grid, so their number is columns times rows. Both are computed with
    // the step given to --gcp-step.
    const std::size_t columns = GridIndices(static_cast<std::int32_t>(map_.size()), 64).size();
    const std::size_t rows = GridIndices(kLines, 64).size();
    const std::vector<double> count =
        GdalNumbers(folder_.path(), output.string(), "[len(d['gcps']['gcpList'])]");
    // Fatal, because the next query takes the first and last entries of the list, which an empty
    // one does not have.
    ASSERT_EQ(count, std::vector<double>{static_cast<double>(columns * rows)});
    // The first and the last point: pixel, line, longitude, latitude.
    const std::vector<double> corners =
        GdalNumbers(folder_.path(), output.string(),
                    "[v for g in (d['gcps']['gcpList'][0], d['gcps']['gcpList'][-1]) for v in "
                    "(g['pixel'], g['line'], g['x'], g['y'])] + "
                    "[d['gcps']['coordinateSystem']['wkt'].count('4326') > 0]");
    ASSERT_EQ(corners.size(), 9u);
    EXPECT_EQ(corners[8], 1.0) << "WGS 84";
    // Turned, the first pixel shows the last line's last sample.
    const GroundPoint first = model.Locate(0, model.ScanAngleOfSample(map_.front()));
    // The last line is index kLines - 1, which is 89. Turning changes only which ground place
    // belongs to which corner: the points' pixel and line values are the same in both cases, so
    // the checks on them below need no `flip`.
    const GroundPoint last = model.Locate(kLines - 1, model.ScanAngleOfSample(map_.back()));
    const GroundPoint& top_left = flip ? last : first;
    const GroundPoint& bottom_right = flip ? first : last;
    EXPECT_EQ(corners[0], 0.5);
    EXPECT_EQ(corners[1], 0.5);
    EXPECT_LT(MetresApart(corners[2], corners[3], top_left.longitude_deg, top_left.latitude_deg),
              1.0);
    EXPECT_EQ(corners[4], static_cast<double>(map_.size()) - 0.5);
    EXPECT_EQ(corners[5], kLines - 0.5);
    EXPECT_LT(
        MetresApart(corners[6], corners[7], bottom_right.longitude_deg, bottom_right.latitude_deg),
        1.0);
  }
}

// A TIFF's tie point tag holds 65535 values, six a point.
TEST_F(GeoreferenceCli, ATiffThatCannotHoldThePointsIsRefusedBeforeAnythingIsSaved) {
  std::vector<std::string> args = OrbitArgs("2026-12-15T10:41:18.250Z");
  // 65535 / 6 leaves room for 10922 whole points, and a point at every second pixel and line goes
  // beyond that. --geolocation is there so that the arrays and the VRT would be written as well if
  // the refusal came too late.
  args.insert(args.end(), {"--gcp-step", "2", "--geolocation", "-f", "tiff", "pass.bmp"});
  const Outcome run = Converter(folder_.path(), args);
  // Status 1, where a refused option gives 2: each option is valid by itself, and only the size of
  // the image's grid rules the TIFF out.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("a TIFF holds at most 10922 ground control points, and this grid has "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("; give a larger --gcp-step"), std::string::npos) << run.err;
  for (const char* name : {"pass-corrected.tif", "pass-corrected.geoloc.tif", "pass-corrected.vrt",
                           "pass-corrected.tif.aux.xml"}) {
    EXPECT_FALSE(fs::exists(folder_ / name)) << name;
  }
}

TEST_F(GeoreferenceCli, GdalwarpProjectsAPassAlongItsGeolocationArrays) {
  if (!HaveGdal()) GTEST_SKIP() << "gdalwarp (gdal-bin) is not installed";
  const std::string start = "2026-12-15T10:41:18.250Z";
  std::vector<std::string> args = OrbitArgs(start);
  args.insert(args.end(), {"--geolocation", "-f", "png", "-o", "out", "pass.bmp"});
  const Outcome run = Converter(folder_.path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  // The arrays: two float32 bands, longitude and latitude, the first point
  // on the first pixel's centre.
  EXPECT_FALSE(fs::exists(folder_ / "out" / "pass-corrected.geoloc.f32"));
  // In order: two bands, both of them Float32, the first described as longitude and the second as
  // latitude. The order matters, because the next step reads the two values by position.
  EXPECT_EQ(GdalNumbers(folder_.path(), "out/pass-corrected.geoloc.tif",
                        "[len(d['bands'])] + [b['type'] == 'Float32' for b in d['bands']] + "
                        "[d['bands'][0]['description'] == 'longitude', "
                        "d['bands'][1]['description'] == 'latitude']"),
            (std::vector<double>{2, 1, 1, 1, 1}));
  const Outcome first_point =
      Shell(folder_.path(), "gdallocationinfo -valonly out/pass-corrected.geoloc.tif 0 0");
  std::istringstream values(first_point.out);
  double longitude = 0, latitude = 0;
  ASSERT_TRUE(values >> longitude >> latitude) << first_point.out << first_point.err;
  {
    const ScanModel model = Model(start);
    const GroundPoint first = model.Locate(0, model.ScanAngleOfSample(map_.front()));
    // float32: a few metres at most.
    EXPECT_LT(MetresApart(longitude, latitude, first.longitude_deg, first.latitude_deg), 5.0);
  }
  // The folder moved, and warped from another folder: the VRT finds the
  // image and the arrays beside itself.
  fs::rename(folder_ / "out", folder_ / "moved");
  const fs::path elsewhere = folder_ / "elsewhere";
  fs::create_directories(elsewhere);
  const Outcome warp =
      Shell(elsewhere,
            "gdalwarp -q -geoloc -t_srs EPSG:4326 -dstalpha ../moved/pass-corrected.vrt map.tif");
  // -dstalpha in the command above adds an alpha band that marks the map pixels the pass covers.
  // The extent script further down reads it as the file's last band.
  ASSERT_TRUE(fs::exists(elsewhere / "map.tif")) << warp.err;
  EXPECT_EQ(GdalNumbers(elsewhere, "map.tif", "[d['coordinateSystem']['wkt'].count('4326') > 0]"),
            std::vector<double>{1.0});
  // West, north, east and south edges of the pixels the pass covers (its
  // alpha band), and the map's pixel size. GDAL's frame around them is
  // wider.
  const Outcome extent =
      Shell(elsewhere, "/usr/bin/python3 -c " +
                           Quoted("from osgeo import gdal\n"
                                  "import numpy as np\n"
                                  "d = gdal.Open('map.tif')\n"
                                  "a = d.GetRasterBand(d.RasterCount).ReadAsArray()\n"
                                  "g = d.GetGeoTransform()\n"
                                  "y, x = np.nonzero(a)\n"
                                  "print(g[0] + x.min() * g[1], g[3] + y.min() * g[5], "
                                  "g[0] + (x.max() + 1) * g[1], g[3] + (y.max() + 1) * g[5], "
                                  "g[1])\n"));
  // Only the comparison of extents needs GDAL's Python module. The skip leaves the test here,
  // after the checks on the arrays, the moved folder and the map's coordinate system have run.
  if (extent.status != 0) GTEST_SKIP() << "python3-gdal is not installed: " << extent.err;
  std::vector<double> map;
  std::istringstream numbers(extent.out);
  for (double value = 0; numbers >> value;) map.push_back(value);
  ASSERT_EQ(map.size(), 5u) << extent.out;
  // The pass's extent from the model: its four corners and the nadir.
  const ScanModel model = Model(start);
  // Each limit starts at the far end of its range, so the first corner replaces all four.
  double west = 180, east = -180, south = 90, north = -90;
  // The first and last line, each at the first and last output column. These are the outermost
  // places of the image, here taken from the model rather than from any file the converter wrote.
  for (const double line : {0.0, kLines - 1.0}) {
    for (const float source : {map_.front(), map_.back()}) {
      const GroundPoint corner = model.Locate(line, model.ScanAngleOfSample(source));
      west = std::min(west, corner.longitude_deg);
      east = std::max(east, corner.longitude_deg);
      south = std::min(south, corner.latitude_deg);
      north = std::max(north, corner.latitude_deg);
    }
  }
  // Within a few of the map's pixels (a pixel is about 1.1 km).
  const double near = 4 * map[4];
  EXPECT_NEAR(map[0], west, near);
  EXPECT_NEAR(map[1], north, near);
  EXPECT_NEAR(map[2], east, near);
  EXPECT_NEAR(map[3], south, near);
}

TEST_F(GeoreferenceCli, FlipAutoTurnsExactlyTheNorthboundPasses) {
  for (const PassDirection direction : {PassDirection::kNorthbound, PassDirection::kSouthbound}) {
    const bool north = direction == PassDirection::kNorthbound;
    SCOPED_TRACE(north ? "northbound" : "southbound");
    const std::string start = StartOf(direction);
    std::vector<std::string> args = OrbitArgs(start);
    args.insert(args.end(), {"--flip", "auto", "pass.bmp"});
    const Outcome run = Converter(folder_.path(), args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("pass NOAA 19 ") + start +
                           (north ? " northbound" : " southbound")),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(north ? "turned north up" : "not turned"), std::string::npos) << run.out;
    // Read at once, because the --json run below writes the same file name again, and so does the
    // next direction.
    const ByteBuffer automatic = ReadFile(folder_ / "pass-corrected.bmp");
    const std::string sidecar = ReadText(folder_ / "pass-corrected.bmp.aux.xml");

    // The same pass turned, or not, by hand.
    std::vector<std::string> by_hand{"pass.bmp", "-g", "noaa19", "-o", "by-hand"};
    if (north) by_hand.push_back("--flip");
    ASSERT_EQ(Converter(folder_.path(), by_hand).status, 0);
    const ByteBuffer expected = ReadFile(folder_ / "by-hand" / "pass-corrected.bmp");
    // With both ends given, std::equal also compares the lengths, so a file that is merely the
    // start of the other does not pass.
    EXPECT_TRUE(std::equal(automatic.begin(), automatic.end(), expected.begin(), expected.end()));

    // The first point is the last line's last column once turned.
    const ScanModel model = Model(start);
    const GroundPoint corner = north
                                   ? model.Locate(kLines - 1, model.ScanAngleOfSample(map_.back()))
                                   : model.Locate(0, model.ScanAngleOfSample(map_.front()));
    EXPECT_LT(MetresApart(Attribute(sidecar, "X"), Attribute(sidecar, "Y"), corner.longitude_deg,
                          corner.latitude_deg),
              1.0);

    // --json says what was done: turned or not, and the pass's way.
    args.insert(args.end() - 1, "--json");
    const Outcome json_run = Converter(folder_.path(), args);
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    const nlohmann::json result = nlohmann::json::parse(json_run.out);
    EXPECT_EQ(result["flip"], north);
    EXPECT_EQ(result["pass"]["turned"], north);
    EXPECT_EQ(result["pass"]["direction"], north ? "northbound" : "southbound");
    EXPECT_EQ(result["pass"]["start"], start);
    EXPECT_EQ(result["pass"]["satellite"], "NOAA 19");
    EXPECT_EQ(result["pass"]["end"], model.SampleTime(kLines - 1, 0).ToIso8601());
    // Scan angle 0 looks along the middle of the scan, so this is the track's place at the first
    // line. 1e-5 degree of latitude is about 1.1 m.
    EXPECT_NEAR(result["pass"]["track_start"]["latitude_deg"].get<double>(),
                model.Locate(0, 0).latitude_deg, 1e-5);
  }
}

// Converting again with fewer side files leaves none of the earlier ones
// beside the new image: this program's own are removed (GDAL would apply
// their points to it), a sidecar of other content is left with a warning.
// --json lists the files written, removed and warned about; a step beyond
// the image gives the corner points alone.
TEST_F(GeoreferenceCli, SideFilesOfAnEarlierConversionNeverStayBesideTheNewImage) {
  std::vector<std::string> args = OrbitArgs("2026-12-15T10:41:18.250Z");
  args.insert(args.end(), {"--geolocation", "--geolocation-step", "2147483647", "-f", "png",
                           "--json", "pass.bmp"});
  Outcome run = Converter(folder_.path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  nlohmann::json result = nlohmann::json::parse(run.out);
  // The comparison below covers the order as well: control points, arrays, then the VRT.
  const nlohmann::json written = {
      {{"kind", "ground_control_points"}, {"path", "pass-corrected.png.aux.xml"}},
      {{"kind", "geolocation_arrays"}, {"path", "pass-corrected.geoloc.tif"}},
      {{"kind", "geolocation_vrt"}, {"path", "pass-corrected.vrt"}}};
  EXPECT_EQ(result["side_files"], written);
  EXPECT_EQ(result["warnings"], nlohmann::json::array());
  EXPECT_NE(ReadText(folder_ / "pass-corrected.vrt").find("<MDI key=\"LINE_STEP\">89</MDI>"),
            std::string::npos);

  // Without --geolocation: the arrays and the VRT go.
  args.erase(std::find(args.begin(), args.end(), "--geolocation"), args.end() - 4);
  run = Converter(folder_.path(), args);
  ASSERT_EQ(run.status, 0) << run.err;
  result = nlohmann::json::parse(run.out);
  // json::array states outright that this is a list of one; a bare pair of braces around a single
  // value can be taken for the value itself.
  EXPECT_EQ(result["side_files"], nlohmann::json::array({written[0]}));
  EXPECT_EQ(result["removed_side_files"],
            nlohmann::json::array({{{"kind", "stale"}, {"path", "pass-corrected.geoloc.tif"}},
                                   {{"kind", "stale"}, {"path", "pass-corrected.vrt"}}}));
  EXPECT_FALSE(fs::exists(folder_ / "pass-corrected.geoloc.tif"));
  EXPECT_FALSE(fs::exists(folder_ / "pass-corrected.vrt"));

  // Without the orbit: the sidecar goes too.
  run = Converter(folder_.path(), {"-g", "noaa19", "-f", "png", "--json", "pass.bmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["removed_side_files"],
            nlohmann::json::array({{{"kind", "stale"}, {"path", "pass-corrected.png.aux.xml"}}}));
  EXPECT_EQ(result["pass"], nullptr);
  EXPECT_FALSE(fs::exists(folder_ / "pass-corrected.png.aux.xml"));

  // A sidecar this program did not write is left, and named.
  const std::string own = "<PAMDataset>\n  <Metadata />\n</PAMDataset>\n";
  std::ofstream(folder_ / "pass-corrected.png.aux.xml") << own;
  // A VRT over another image is not this image's.
  std::ofstream(folder_ / "pass-corrected.vrt") << "<VRTDataset rasterXSize=\"1\">\n";
  run = Converter(folder_.path(), {"-g", "noaa19", "-f", "png", "--json", "pass.bmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  result = nlohmann::json::parse(run.out);
  const std::string warning =
      "warning: left pass-corrected.png.aux.xml, which this program did not write; GDAL applies "
      "what it says to the new image too";
  // The list holds this one warning, so the VRT over another image stays without being mentioned.
  EXPECT_EQ(result["warnings"], nlohmann::json::array({warning}));
  EXPECT_NE(run.err.find("swathmend-cli: pass.bmp: " + warning), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(folder_ / "pass-corrected.png.aux.xml"), own);
  EXPECT_TRUE(fs::exists(folder_ / "pass-corrected.vrt"));
}

TEST_F(GeoreferenceCli, ProductFileTimesEachLine) {
  // Line 30's time lost, and the receiver's clock a second behind from
  // line 40 on: the points follow the stamped times, not six lines a
  // second.
  std::vector<double> stamps;
  PassOrbit orbit;
  orbit.element_set = ParseElementSets(kNoaa19)[0];
  orbit.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  for (int i = 0; i < kLines; ++i) {
    const double after = i / 6.0 + (i >= 40 ? 1.0 : 0.0);
    stamps.push_back(i == 30 ? -1.0 : kUnixStart + after);
    orbit.line_times_s.push_back(after);
  }
  WriteProduct(folder_ / "product.cbor", stamps);
  const Outcome run = Converter(folder_.path(), {"--product", "product.cbor", "-g", "noaa19",
                                                 "--gcp-step", "10", "pass.bmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  // No --start is given, so the start printed here comes from the first line's stamp.
  EXPECT_NE(run.out.find("NOAA 19 2026-12-15T10:41:18.250Z"), std::string::npos) << run.out;
  const std::vector<SidecarPoint> points =
      SidecarPoints(ReadText(folder_ / "pass-corrected.bmp.aux.xml"));
  const std::vector<std::int32_t> columns = GridIndices(static_cast<std::int32_t>(map_.size()), 10);
  ASSERT_EQ(points.size(), columns.size() * GridIndices(kLines, 10).size());
  const ScanModel model =
      PassScanModel(orbit, NamedGeometryOf(SwathMode::kNoaa19).geometry, kWidth);
  for (const SidecarPoint& point : points) {
    // Back from pixel centres to indices: a point at pixel 10.5 belongs to column 10, whose entry
    // in map_ gives the sample it was scanned at.
    const double line = point.line - 0.5;
    const double source = map_[static_cast<std::size_t>(point.pixel - 0.5)];
    const GroundPoint place = model.Locate(line, model.ScanAngleOfSample(source));
    // Fatal, so that one wrong time gives a single message and not one for each point of the grid.
    ASSERT_LT(MetresApart(point.longitude, point.latitude, place.longitude_deg, place.latitude_deg),
              1.0)
        << point.pixel << " " << point.line;
  }

  // The same times with the set from --tle, the clock put right with
  // --time-offset: the same points.
  for (double& stamp : stamps) stamp += stamp > 0 ? 2.5 : 0;
  WriteProduct(folder_ / "late.cbor", stamps, false);
  fs::rename(folder_ / "pass-corrected.bmp.aux.xml", folder_ / "first.aux.xml");
  const Outcome again = Converter(
      folder_.path(), {"--product", "late.cbor", "--tle", "noaa19.tle", "--time-offset", "-2.5",
                       "-g", "noaa19", "--gcp-step", "10", "-o", "again", "pass.bmp"});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::vector<SidecarPoint> same =
      SidecarPoints(ReadText(folder_ / "again" / "pass-corrected.bmp.aux.xml"));
  ASSERT_EQ(same.size(), points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The points must agree to a centimetre, not the metre allowed against the model: both runs
    // describe the same times, so only rounding may differ.
    EXPECT_LT(
        MetresApart(same[i].longitude, same[i].latitude, points[i].longitude, points[i].latitude),
        0.01);
  }
}

TEST_F(GeoreferenceCli, ProductFileRefusesWhatCannotWork) {
  std::vector<double> stamps;
  for (int i = 0; i < kLines; ++i) stamps.push_back(kUnixStart + i / 6.0);
  WriteProduct(folder_ / "product.cbor", stamps);
  WriteProduct(folder_ / "unnamed.cbor", stamps, false);
  // Shortened only after the two full products are written. The ten stamps left serve short.cbor
  // and, further down, the image's own times in channels.cbor.
  stamps.resize(10);
  WriteProduct(folder_ / "short.cbor", stamps);
  // JSON text where CBOR is expected: the key is right, but the bytes are in the wrong format.
  std::ofstream(folder_ / "text.cbor") << "{\"timestamps\": []}";
  // Lists nested 150 000 deep, once a stack overflow.
  std::ofstream(folder_ / "deep.cbor") << std::string(150000, '\x81') << '\xf6';
  // Sizes beyond any product or element set, refused unread.
  for (const char* name : {"huge.cbor", "huge.tle"}) {
    std::ofstream(folder_ / name) << "x";
    // resize_file needs an existing file, hence the single byte written first. 3 << 30 is
    // 3221225472, too large for a 32-bit int, so the shift is done in uintmax_t.
    fs::resize_file(folder_ / name, std::uintmax_t{3} << 30U);
  }
  // Only each image's own times, found by the name of the one FILE.
  nlohmann::json channels = {{"type", "image"},
                             {"images", {{{"file", "pass.bmp"}, {"timestamps", stamps}}}}};
  const std::vector<std::uint8_t> channel_bytes = nlohmann::json::to_cbor(channels);
  std::ofstream(folder_ / "channels.cbor", std::ios::binary)
      .write(reinterpret_cast<const char*>(channel_bytes.data()),
             static_cast<std::streamsize>(channel_bytes.size()));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--product", "product.cbor", "--start", "2026-12-15T10:41:18.250Z", "pass.bmp"},
       2,
       "--start and --product both time the lines; the product file's times of each line are "
       "the better: leave out --start"},
      {{"--product", "product.cbor", "--line-rate", "6", "pass.bmp"},
       2,
       "--line-rate and --product both time the lines"},
      {{"--product", "unnamed.cbor", "pass.bmp"},
       2,
       "--product 'unnamed.cbor' holds no element set (\"tle\"): give the satellite's with "
       "--tle FILE"},
      {{"--product", "product.cbor", "--satellite", "metop-b", "pass.bmp"}, 2, "--satellite: "},
      {{"--product", "text.cbor", "pass.bmp"},
       2,
       "--product 'text.cbor': is not a CBOR product file"},
      {{"--product", "missing.cbor", "pass.bmp"}, 2, "--product: cannot read"},
      {{"--product", "deep.cbor", "pass.bmp"},
       2,
       "--product 'deep.cbor': nests maps and lists more than 64 deep: not a product file of a "
       "pass\n"},
      {{"--product", "huge.cbor", "pass.bmp"},
       2,
       "--product 'huge.cbor': it is 3 GiB, more than a product file of a pass holds (at most 64 "
       "MiB)\n"},
      {{"--tle", "huge.tle", "--start", "2026-12-15T10:41:18.250Z", "pass.bmp"},
       2,
       "--tle 'huge.tle': it is 3 GiB, more than a file of element sets holds (at most 64 MiB)\n"},
      {{"--product", "channels.cbor", "--tle", "noaa19.tle", "pass.bmp", "pass.bmp"},
       2,
       "--product 'channels.cbor': holds no line times (\"timestamps\") for all its images, only "
       "each image's own, found by the image's name: give one FILE at a time with it\n"},
      {{"--product", "short.cbor", "pass.bmp"},
       1,
       "the pass's line times are for 10 lines, but the image has 90"},
  };
  // The last case alone expects status 1: its product file is valid by itself, and the mismatch of
  // 10 times against 90 lines shows only once the image's height is known.
  for (const auto& [args, status, message] : cases) {
    const Outcome run = Converter(folder_.path(), args);
    EXPECT_EQ(run.status, status) << args[1];
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    // All cases share one folder, so this holds only as long as none of them converts the image. A
    // case that is meant to succeed does not belong in the table.
    EXPECT_FALSE(fs::exists(folder_ / "pass-corrected.bmp"));
  }
}

// -g fy3d takes FY-3D's set from a file of several, and MERSI-2's line
// rate and scan (ten lines every 1.5 s, sharing each scan's time) and
// sample timing from the instrument table: the points of the last line lie
// where that timing puts them.
TEST_F(GeoreferenceCli, GeometryGivesItsSatellitesSetAndTiming) {
  // FY-3D stands second, so a converter that simply took the first set of the file would fail. No
  // --satellite is given: the choice has to follow from -g.
  std::ofstream(folder_ / "both.tle") << kNoaa19 << kFy3D;
  const std::string start = "2026-12-15T10:41:18.250Z";
  const Outcome run = Converter(folder_.path(), {"--tle", "both.tle", "--start", start, "-g",
                                                 "fy3d", "--gcp-step", "16", "pass.bmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("FY-3D " + start), std::string::npos) << run.out;
  const NamedGeometry& row = NamedGeometryOf(SwathMode::kFy3D);
  PassOrbit orbit;
  orbit.element_set = ParseElementSets(kFy3D)[0];
  orbit.start = UtcTime::Parse(start);
  orbit.line_rate_hz = 10 / 1.5;
  orbit.sample_duration_s = row.satellite.sample_duration_s;
  orbit.lines_per_scan = 10;
  const std::vector<GroundControlPoint> expected = ComputeGroundControlPoints(
      PassScanModel(orbit, row.geometry, kWidth), BuildPositionMap(row.geometry, kWidth), kLines,
      16, ImageOrientation::kAsScanned);
  const std::vector<SidecarPoint> points =
      SidecarPoints(ReadText(folder_ / "pass-corrected.bmp.aux.xml"));
  ASSERT_EQ(points.size(), expected.size());
  // The first point depends on the start alone, while the last also depends on the line rate, the
  // lines a scan and the sample timing.
  for (const std::size_t i : {std::size_t{0}, points.size() - 1}) {
    EXPECT_LT(MetresApart(points[i].longitude, points[i].latitude, expected[i].longitude_deg,
                          expected[i].latitude_deg),
              0.01)
        << "point " << i;
  }
}

TEST_F(GeoreferenceCli, OrbitOptionsRefuseWhatCannotWork) {
  const std::string start = "2026-12-15T10:41:18.250Z";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--flip", "auto", "pass.bmp"},
       "--flip auto needs --tle FILE and --start TIME: only the orbit tells which way the pass "
       "goes"},
      {{"--start", start, "pass.bmp"},
       "--start needs --tle FILE: the pass's element set tells where it lies"},
      {{"--geolocation", "pass.bmp"},
       "--geolocation needs --tle FILE: the pass's element set tells where it lies"},
      {{"--tle", "noaa19.tle", "pass.bmp"},
       "--tle needs --start TIME, the UTC time of the first line (such as "
       "2026-12-15T10:41:18.250Z)"},
      {{"--tle", "noaa19.tle", "--start", "2026-12-15T10:41:18", "pass.bmp"}, "--start: "},
      {{"--tle", "noaa19.tle", "--start", start, "--satellite", "metop-b", "pass.bmp"},
       "--satellite: "},
      {{"--tle", "missing.tle", "--start", start, "pass.bmp"}, "--tle: cannot read"},
      {{"--tle", "pass.bmp", "--start", start, "pass.bmp"}, "--tle 'pass.bmp': "},
      {{"--tle", "noaa19.tle", "--start", start, "--attitude", "0.1,0", "pass.bmp"},
       "--attitude: '0.1,0' is not three angles in degrees"},
      {{"--tle", "noaa19.tle", "--start", start, "--gcp-step", "0", "pass.bmp"},
       "--gcp-step: '0' is not a whole number of pixels from 1 up"},
      {{"--tle", "noaa19.tle", "--start", start, "--line-rate", "-6", "pass.bmp"},
       "--line-rate: '-6' is not a positive number of lines a second"},
      {{"--tle", "noaa19.tle", "--start", start, "--line-rate", "1e9", "pass.bmp"},
       "--line-rate: '1e9' is not a scanner's line rate (0.1 to 100 lines a second)\n"},
      {{"--tle", "noaa19.tle", "--start", start, "--line-rate", "0.09", "pass.bmp"},
       "--line-rate: '0.09' is not a scanner's line rate (0.1 to 100 lines a second)\n"},
      {{"--tle", "noaa19.tle", "--start", start, "--time-offset", "1e300", "pass.bmp"},
       "--time-offset: '1e300' is not a clock's offset: at most a day (86400 seconds) either "
       "way\n"},
      {{"--tle", "noaa19.tle", "--start", "2026-12-15T10:41:60Z", "pass.bmp"},
       "--start: '2026-12-15T10:41:60Z': \"2026-12-15T10:41:60Z\" is not a UTC time in ISO 8601 "
       "form (second 60 is a leap second, which comes only at 23:59:60 UTC)"},
      {{"--tle", "noaa19.tle", "--start", "2026-12-15T10:41:18\x1b[2J\x07Z", "pass.bmp"},
       "--start: '2026-12-15T10:41:18\\x1b[2J\\x07Z': "},
  };
  for (const auto& [args, message] : cases) {
    const Outcome run = Converter(folder_.path(), args);
    EXPECT_EQ(run.status, 2) << args.front();
    // rfind with position 0 matches only at the very beginning, so the message must be the first
    // thing on the error stream. An expected text that ends in a newline also pins where the
    // message ends. In the last case the control characters of the argument must come out as
    // visible \x escapes.
    EXPECT_EQ(run.err.rfind("swathmend-cli: " + message, 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(folder_ / "pass-corrected.bmp"));
  }
  // A file called "auto" is still a file after --flip, given as ./auto.
  fs::copy_file(folder_ / "pass.bmp", folder_ / "auto");
  // Only the exact word "auto" is taken as the value of --flip. With "./auto" the flag stands
  // alone and the argument is the image, so no orbit is needed and the run succeeds.
  EXPECT_EQ(Converter(folder_.path(), {"--flip", "./auto"}).status, 0);
  EXPECT_TRUE(fs::exists(folder_ / "auto-corrected.bmp"));
}

}  // namespace
}  // namespace swathmend
