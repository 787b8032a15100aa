#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "swathmend/choice_names.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_request.h"
#include "swathmend/georeference_request.h"
#include "swathmend/map_grid.h"
#include "swathmend/map_output.h"
#include "swathmend/number_text.h"
#include "swathmend/overlay.h"

namespace swathmend::cli {
namespace {

// The map's length does not depend on the image width: any width will do to
// learn it.
constexpr std::int32_t kProbeWidth = 2048;

// A command line that parses but asks for something impossible.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest --jobs value.
constexpr unsigned kMaxJobs = 1024;

// The geometry options, as refusals of a geometry request name them.
constexpr GeometryValueNames kGeometryOptions{
    .geometry = "--geometry",
    .altitude = "--altitude",
    .max_scan_angle = "--max-scan-angle",
    .spacing = "--spacing",
    .swath = "--swath",
};

// The orbit options, as refusals of a georeference request name them.
constexpr GeoreferenceValueNames kGeoreferenceOptions{
    .element_sets = "--tle",
    .element_sets_typed = "--tle FILE",
    .product = "--product",
    .satellite = "--satellite",
    .start = "--start",
    .start_typed = "--start TIME",
    .line_rate = "--line-rate",
    .attitude = "--attitude",
    .time_offset = "--time-offset",
    .gcp_step = "--gcp-step",
    .geolocation = "--geolocation",
    .geolocation_step = "--geolocation-step",
    .flip_auto = "--flip auto",
    .force = "--force",
};

// "'abc'": a value as the user typed it, quoted in messages.
std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// "55.4", "848": a number in its shortest usual form (six significant
// digits), for the help text.
std::string HelpNumber(double value) { return GeneralText(value, 6); }

// The command line as given, bound field by field. A value option collects
// every value given, so that a missing value is told in this program's
// words (of several values, the last counts); a flag says whether it was
// given.
struct GivenOptions {
  std::vector<std::string> files;
  std::vector<std::string> output_dir;
  std::vector<std::string> geometry;
  std::vector<std::string> altitude;
  std::vector<std::string> max_scan_angle;
  std::vector<std::string> spacing;
  std::vector<std::string> swath;
  std::vector<std::string> jobs;
  std::vector<std::string> memory_limit;
  std::vector<std::string> format;
  std::vector<std::string> quality;
  std::vector<std::string> resample;
  std::vector<std::string> tle;
  std::vector<std::string> product;
  std::vector<std::string> satellite;
  std::vector<std::string> start;
  std::vector<std::string> line_rate;
  std::vector<std::string> attitude;
  std::vector<std::string> time_offset;
  std::vector<std::string> gcp_step;
  std::vector<std::string> geolocation_step;
  // Overlays on the corrected swath.
  std::vector<std::string> overlay;
  std::vector<std::string> overlay_colour;
  std::vector<std::string> overlay_width;
  bool list_geometries = false;
  bool flip = false;
  bool flip_auto = false;  // "--flip auto", taken out before parsing
  bool geolocation = false;
  bool write_map = false;
  bool no_clobber = false;
  bool update = false;
  bool keep_folders = false;
  bool json = false;
  bool force = false;
  bool quiet = false;
  // Station options: folders walked, watched.
  bool recursive = false;
  std::vector<std::string> watch;
  std::vector<std::string> settle;
  // Maps.
  std::vector<std::string> map;
  std::vector<std::string> map_bounds;
  std::vector<std::string> map_resolution;
  std::vector<std::string> station;
  bool map_only = false;
};

// The value options, the last given of each: empty where not given.
struct LastValues {
  std::optional<std::string> output_dir;
  std::optional<std::string> geometry;
  std::optional<std::string> altitude;
  std::optional<std::string> max_scan_angle;
  std::optional<std::string> spacing;
  std::optional<std::string> swath;
  std::optional<std::string> jobs;
  std::optional<std::string> memory_limit;
  std::optional<std::string> format;
  std::optional<std::string> quality;
  std::optional<std::string> resample;
  std::optional<std::string> tle;
  std::optional<std::string> product;
  std::optional<std::string> satellite;
  std::optional<std::string> start;
  std::optional<std::string> line_rate;
  std::optional<std::string> attitude;
  std::optional<std::string> time_offset;
  std::optional<std::string> gcp_step;
  std::optional<std::string> geolocation_step;
  std::optional<std::string> watch;
  std::optional<std::string> settle;
  // Maps.
  std::optional<std::string> map;
  std::optional<std::string> map_bounds;
  std::optional<std::string> map_resolution;
  std::optional<std::string> station;
};

// A path given on the command line. On Windows main() passes the command
// line in UTF-8, which a std::string converts to a path in the ANSI code page
// under some compilers; elsewhere the bytes are the name.
std::filesystem::path PathArgument(const std::string& text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

std::string Description() {
  return "Corrects the across-track geometry of weather-satellite scan-line images (BMP,\n"
         "PNG, JPEG or TIFF): every row is resampled from equal steps of scan angle to equal\n"
         "steps of ground distance. Each FILE is saved as NAME-corrected.bmp, .png, .jpg or\n"
         ".tif beside it, or in --output-dir.";
}

// Help lines start their text in this column.
constexpr std::size_t kHelpTextColumn = 15;

// "1354 -> modis-1km, 409 -> avhrr-gac, ...,\n<indent>every other width -> hrpt".
std::string ChoiceByWidth() {
  std::vector<std::string> parts;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.selection != WidthSelection::kByWidth) continue;
    std::string widths;
    for (const std::int32_t count : row.sample_counts) {
      if (count != 0) widths += (widths.empty() ? "" : " or ") + std::to_string(count);
    }
    parts.push_back(widths + " -> " + std::string(row.name));
  }
  parts.push_back("every other width -> " + std::string(NamedGeometryOf(kDefaultSwathMode).name) +
                  " (warning that no scanner is known but for 2048)");
  // The first line starts after "  auto         chosen by image width: ".
  std::string text;
  std::size_t column = kHelpTextColumn + 23;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string part = parts[i] + (i + 1 < parts.size() ? "," : "");
    if (column > kHelpTextColumn && column + 1 + part.size() > 80) {
      text += "\n" + std::string(kHelpTextColumn, ' ');
      column = kHelpTextColumn;
    } else if (!text.empty()) {
      text += ' ';
      ++column;
    }
    text += part;
    column += part.size();
  }
  return text;
}

// "hrpt         848 km, 55.4 deg, 1.1 km (2722 pixels wide): HRPT passes".
std::string GeometryLine(const NamedGeometry& row) {
  std::string line = "  " + std::string(row.name);
  line.resize(std::max(line.size() + 1, kHelpTextColumn), ' ');
  const std::size_t output_width = BuildPositionMap(row.geometry, kProbeWidth).size();
  return line + HelpNumber(row.geometry.altitude_km) + " km, " +
         HelpNumber(row.max_scan_angle_deg) + " deg, " +
         HelpNumber(row.geometry.sample_spacing_km) + " km (" + std::to_string(output_width) +
         " pixels wide): " + std::string(row.description) + "\n";
}

std::string Footer() {
  std::string geometries;
  for (const NamedGeometry& row : kNamedGeometries) geometries += GeometryLine(row);
  return "Geometries (-g): altitude, maximum scan angle, sample spacing\n"
         "  auto         chosen by image width: " +
         ChoiceByWidth() + "\n" +
         "               APT widths (909, 2080) and widths of images already corrected\n"
         "               (2636, 2545, 2800, 8920, 11600 and this program's output widths)\n"
         "               are skipped with a note unless -g or --force is given. Before the\n"
         "               width, a satellite the file's name, a folder's or a PNG text names\n"
         "               (NOAA-19, Metop-B, M2-4, FY3D ...) gives its geometry when made for\n"
         "               the width: \"geometry noaa19 (from the name)\".\n" +
         geometries +
         "  custom       --altitude KM --max-scan-angle DEG --spacing KM\n"
         "--altitude, --max-scan-angle and --spacing also replace one value of a named\n"
         "geometry or of the one auto chooses; --spacing native takes the ground distance\n"
         "between two source samples at nadir. The maximum scan angle is the map's: the\n"
         "angle (W/2 - 1) samples from the row's centre, half a sample inside the\n"
         "outermost sample's centre (an instrument's is (W/2 - 1) times its angle step).\n"
         "--swath KM gives that angle as a full swath width on the ground instead: the\n"
         "angle whose ground distance from nadir is KM/2 at the geometry's altitude on a\n"
         "sphere of radius 6378.135 km. Values go in km: an altitude from 40000, a\n"
         "spacing from 100 or a swath from 20000 is refused as metres.\n"
         "Names may be typed in any case, with or without '-', '_' and spaces; of an\n"
         "option given twice, the last counts. --list-geometries prints the named\n"
         "geometries with their sample counts, angle steps and sources.\n"

         "The output width follows from the geometry alone.\n"
         "\n"
         "Formats (-f): BMP (1, 4, 8, 16, 24, 32 bits), PNG (every colour type, 1 to 16\n"
         "bits) and JPEG (baseline, extended or progressive; grey, YCbCr or RGB) are read,\n"
         "told apart by their content. same (default) writes the input's format and pixel\n"
         "layout; png writes BMP's 24-bit as RGB and 16/32-bit as RGB or RGBA (8 bits per\n"
         "channel); bmp writes PNG's grey as a grey palette, 2-bit as 4-bit, RGB as 24-bit\n"
         "and RGBA as 32-bit with alpha, and refuses 16-bit samples; jpeg (or jpg) writes\n"
         "8-bit grey or RGB: palettes expanded, alpha dropped, 16-bit samples reduced.\n"
         "A JPEG is written as its input was: the quality estimated from its tables, its\n"
         "subsampling, progressive mode and markers (EXIF, XMP, ICC, comments); other\n"
         "inputs at quality 90, 4:2:0. --quality replaces the quality of JPEG outputs and\n"
         "changes nothing else. -f png from a JPEG keeps the decoded samples exactly.\n"
         "TIFF (1, 8, 16-bit and float samples, every page of one layout) is read too;\n"
         "tiff (tif) writes every layout but BMP's 16/32-bit (as RGB or RGBA); float\n"
         "samples and several pages are refused as png, bmp or jpeg. Floats are\n"
         "interpolated in double, NaN (no data) staying NaN; GeoTIFF control points move\n"
         "with the swath.\n"
         "Every layout is corrected: 8- and 16-bit samples, 8-bit palette indices and BMP's\n"
         "mask channels as --resample says (linear by default), 1-, 2- and 4-bit images by\n"
         "the nearest pixel; a JPEG's decoded 8-bit samples as every 8-bit layout. An 8-bit\n"
         "palette that is not a grey ramp or an ordered table is taken nearest unless\n"
         "--resample is given, so it keeps its colours.\n"
         "\n"
         "Output: one line per converted file on stdout, in the order of the files given;\n"
         "errors on stderr as \"swathmend-cli: FILE: reason\"; notes on skipped files on\n"
         "stderr too. A progress line is shown on stderr when it is a terminal.\n"
         "With --json, one JSON object per file on stdout instead (converted, skipped and\n"
         "failed alike), errors still on stderr.\n"
         "Inputs named NAME-corrected.* and inputs that are another input's output are\n"
         "skipped unless --force is given; an input whose output is also an earlier\n"
         "input's output fails, as does one whose output would replace another input of\n"
         "the batch, --force or not, and one that cannot be read (it claims no output).\n"
         "--keep-folders puts a/b/x.bmp and /a/b/x.bmp both under DIR/a/b/ and refuses\n"
         "inputs outside the current folder (../x.bmp) and folders in DIR that are links\n"
         "leading out of it.\n"
         "A folder given as FILE is walked for images: its files and its subfolders' (a\n"
         "pass folder), with -r every level; what is surely no pass (_projected, _map,\n"
         "thumbnails, spectrograms, images under 256 pixels, widths no scanner has) is\n"
         "skipped with a note unless -g is given. A product.cbor in an image's folder gives\n"
         "its times and element set. Files with nothing to correct (no image, this\n"
         "program's side files, a GeoTIFF on a map grid) are skipped with a note.\n"
         "PNG outputs carry Software and Description text naming the correction.\n"
         "Exit status: 0 every file converted or skipped, 1 some file failed, 2 usage error,\n"
         "129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM, after the line\n"
         "\"stopped by SIGINT: K of N files converted, M not converted\" on stderr.\n"
         "\n"
         "Examples:\n"
         "  swathmend-cli -o corrected -j 2 passes/*.bmp\n"
         "  swathmend-cli --quality 95 -f jpg passes/*.png\n"
         "  swathmend-cli -g noaa19 --altitude 851.3 --flip --resample nearest pass.bmp\n"
         "  swathmend-cli -g noaa19 --tle weather.txt --start 2026-12-15T10:41:18.250Z \\\n"
         "      --flip auto --geolocation pass.png\n"
         "  gdalwarp -geoloc -t_srs EPSG:4326 pass-corrected.vrt map.tif";
}

// "1572 or 1568 samples"; "samples unknown".
std::string SampleCounts(const NamedGeometry& row) {
  if (row.sample_counts[0] == 0) return "samples unknown";
  std::string text;
  for (const std::int32_t count : row.sample_counts) {
    if (count == 0) continue;
    text += (text.empty() ? "" : " or ") + std::to_string(count);
  }
  return text + " samples";
}

// Declares every option of the converter on `app`, each bound to its field
// of `given`. Unknown options are collected rather than refused, and every
// value is taken as text, so that each mistake is reported in this
// program's own words rather than in the parser's.
void DeclareOptions(CLI::App& app, GivenOptions& given) {
  app.set_version_flag("--version", std::string(kProgramName) + " " + SWATHMEND_VERSION + "\n" +
                                        SWATHMEND_COPYRIGHT + "\n" + SWATHMEND_LICENCE_NOTICE);
  app.footer(Footer());
  app.allow_extras();
  const auto value_option = [&app](const std::string& names, std::vector<std::string>& texts,
                                   const std::string& help, const char* type) {
    return app.add_option(names, texts, help)
        ->type_name(type)
        ->expected(0, 1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  // A flag given a value ("--quiet=yes") is refused, not read as a switch.
  const auto flag = [&app](const std::string& names, bool& given_flag, const std::string& help) {
    app.add_flag(names, given_flag, help)->disable_flag_override();
  };
  app.add_option("FILE", given.files, ReadableFormatsText() + " files to convert")->type_name("");
  value_option("-o,--output-dir", given.output_dir,
               "Write the outputs into DIR (created when missing) instead of beside the inputs",
               "DIR");
  value_option("-g,--geometry", given.geometry,
               "Geometry: " + GeometryChoices() + " (default: auto; see below)", "NAME");
  value_option("--altitude", given.altitude,
               "Satellite altitude in km (custom, or replacing the geometry's)", "KM");
  value_option("--max-scan-angle", given.max_scan_angle,
               "Maximum scan angle in degrees, below 90: the angle (W/2 - 1) samples from the "
               "row's centre (custom, or replacing the geometry's)",
               "DEG");
  value_option("--spacing", given.spacing,
               "Ground distance between output pixels in km, or native (custom, or replacing the "
               "geometry's)",
               "KM");
  value_option("--swath", given.swath,
               "Full swath width on the ground in km, as other correctors give it: stands for "
               "--max-scan-angle at the geometry's altitude",
               "KM");
  flag("--list-geometries", given.list_geometries,
       "Print the named geometries with their values and sources, then exit");
  value_option("--resample", given.resample,
               "How output pixels are made: nearest (keeps raw values), linear (default) or "
               "cubic",
               "KIND");
  flag("--flip", given.flip,
       "Turn the corrected image by 180 degrees (northbound passes); --flip auto turns the "
       "passes that go north (needs --tle or --product)");
  flag("--write-map", given.write_map,
       "Also save the position map as NAME-corrected.map.csv beside each output");
  value_option(
      "-f,--format", given.format,
      "Output format: same (the input's, the default), " + CodecNamesText() + " (see below)",
      "FORMAT");
  value_option("--quality", given.quality,
               "JPEG quality of JPEG outputs, 1 to 100 (default: the input's, estimated; 90 for "
               "other inputs); ignored for other outputs",
               "N");
  value_option("-j,--jobs", given.jobs, "Convert up to N files at once (default: number of cores)",
               "N");
  value_option("--memory-limit", given.memory_limit,
               "Memory the files converted at once may take together, such as 512M or 4G "
               "(default: three quarters of the memory available at the start)",
               "SIZE");
  value_option("--tle", given.tle,
               "Element sets (two- or three-line; a file of many, a folder of such files, "
               "SatNOGS's JSON, or the lines themselves) of the pass's satellite: write ground "
               "control points beside each output (NAME.aux.xml); each file takes its "
               "satellite's set nearest its pass",
               "FILE");
  value_option("--product", given.product,
               "A receiving suite's product file of the pass (product.cbor): each line's time "
               "and, without --tle, the element set",
               "FILE");
  value_option("--satellite", given.satellite,
               "The set of --tle to use, by name or catalogue number (default: the geometry's "
               "satellite, or the only set)",
               "NAME|NUMBER");
  value_option("--start", given.start,
               "Time of the first line: ISO 8601 (2026-12-15T10:41:18.250Z), SatNOGS's "
               "2026-12-15T10-41-18 (UTC), Unix seconds, or name: each file's from its name "
               "(NOAA-19-20261215-104118, UTC)",
               "TIME");
  value_option("--line-rate", given.line_rate,
               "Scan lines a second (default: the geometry's satellite's, as "
               "--list-geometries shows it; otherwise 6, as AVHRR)",
               "HZ");
  value_option("--attitude", given.attitude,
               "Roll, pitch and yaw corrections of the instrument in degrees (default: 0,0,0)",
               "R,P,Y");
  value_option("--time-offset", given.time_offset,
               "Seconds added to the lines' times (--start or --product), for a receiver's clock "
               "error",
               "SECONDS");
  value_option("--gcp-step", given.gcp_step,
               "Pixels between ground control points (default: " + std::to_string(kDefaultGcpStep) +
                   "; the first and last column and line always have one)",
               "N");
  flag("--geolocation", given.geolocation,
       "Also write longitude and latitude arrays and NAME-corrected.vrt, for gdalwarp -geoloc");
  value_option("--geolocation-step", given.geolocation_step,
               "Pixels between points of the geolocation arrays (default: " +
                   std::to_string(kDefaultGeolocationStep) + ")",
               "N");
  // Overlays.
  value_option("--overlay", given.overlay,
               "Draw over the corrected swath (needs the pass's orbit): a comma-separated list of "
               "coastlines, borders (from Debian's gmt-gshhg-low), graticule[=DEG] (default 10) "
               "and station=LAT,LON",
               "LIST");
  value_option("--overlay-colour,--overlay-color", given.overlay_colour,
               "Colour of the overlay: a name (yellow, the default, white, black, red, ...), "
               "#RRGGBB or R,G,B; grey images take its brightness",
               "COLOUR");
  value_option("--overlay-width", given.overlay_width,
               "Width of the overlay's lines in pixels, 0.5 to 16 (default: 1)", "PX");
  // Maps.
  value_option("--map", given.map,
               "Also write the pass resampled onto a map as NAME-map.EXT (needs --tle or "
               "--product): " +
                   MapProjection::Choices(),
               "PROJECTION");
  flag("--map-only", given.map_only, "Write the map only, not the corrected swath");
  value_option("--map-bounds", given.map_bounds,
               "The map's extent in degrees, or in the projection's metres with an m after the "
               "last value (default: the pass's footprint)",
               "W,S,E,N");
  value_option("--map-resolution", given.map_resolution,
               "Map pixel size in metres, or km with a km suffix (default: the swath's sampling "
               "at nadir, 1.1 km for AVHRR)",
               "METRES");
  value_option("--station", given.station,
               "Centre of a stereographic map in degrees (default: the pass's middle)", "LAT,LON");
  flag("-n,--no-clobber", given.no_clobber, "Keep an existing output and skip its input");
  flag("-u,--update", given.update,
       "Convert an input only when its output is missing or older than it");
  flag("--keep-folders", given.keep_folders,
       "With --output-dir, write each output at its input's folder path under DIR");
  flag("--json", given.json, "Print one JSON object per file instead of the text lines");
  flag("--force", given.force,
       "Also convert inputs named like outputs (NAME-corrected.*) or that are the output "
       "of another input");
  flag("-q,--quiet", given.quiet, "Print only errors and warnings");
  // Station options.
  flag("-r,--recursive", given.recursive,
       "Walk folders given as FILE at every depth (default: a folder's files and its "
       "subfolders' files, as in a pass folder)");
  value_option("--watch", given.watch,
               "Instead of FILEs, watch DIR and convert each new image or pass folder once it is "
               "complete, never twice; until SIGTERM or SIGINT (Linux)",
               "DIR");
  value_option("--settle", given.settle,
               "With --watch, seconds a new image's folder must be quiet before it is converted "
               "(default: " +
                   std::to_string(kDefaultSettle.count() / 1000) + ")",
               "SECONDS");
}

// The value of an option, which must have one: of several, the last wins,
// as with GNU tools, so that a later option amends an alias or a script.
std::optional<std::string> LastValue(std::string_view name, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  if (texts.back().empty()) throw UsageError(std::string(name) + " needs a value");
  return texts.back();
}

// The last value of each value option, which must have one; checked in
// this order, so that the first of several mistakes is the one told.
LastValues CheckedLastValues(const GivenOptions& given) {
  return {
      LastValue("--output-dir", given.output_dir),
      LastValue(kGeometryOptions.geometry, given.geometry),
      LastValue(kGeometryOptions.altitude, given.altitude),
      LastValue(kGeometryOptions.max_scan_angle, given.max_scan_angle),
      LastValue(kGeometryOptions.spacing, given.spacing),
      LastValue(kGeometryOptions.swath, given.swath),
      LastValue("--jobs", given.jobs),
      LastValue("--memory-limit", given.memory_limit),
      LastValue("--format", given.format),
      LastValue("--quality", given.quality),
      LastValue("--resample", given.resample),
      LastValue("--tle", given.tle),
      LastValue("--product", given.product),
      LastValue("--satellite", given.satellite),
      LastValue("--start", given.start),
      LastValue("--line-rate", given.line_rate),
      LastValue("--attitude", given.attitude),
      LastValue("--time-offset", given.time_offset),
      LastValue("--gcp-step", given.gcp_step),
      LastValue("--geolocation-step", given.geolocation_step),
      LastValue("--watch", given.watch),
      LastValue("--settle", given.settle),
      LastValue("--map", given.map),
      LastValue("--map-bounds", given.map_bounds),
      LastValue("--map-resolution", given.map_resolution),
      LastValue("--station", given.station),
  };
}

std::filesystem::path OutputDir(const std::string& text) {
  std::filesystem::path folder = PathArgument(text);
  std::error_code error;
  const auto status = std::filesystem::status(folder, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
    throw UsageError("--output-dir " + Quote(text) + " is not a folder");
  }
  return folder;
}

unsigned Jobs(const std::optional<std::string>& text) {
  if (!text) return std::max(1U, std::thread::hardware_concurrency());
  unsigned value = 0;
  const char* const end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (text->empty() || error != std::errc() || stop != end || value < 1 || value > kMaxJobs) {
    throw UsageError("--jobs: " + Quote(*text) + " is not a whole number from 1 to " +
                     std::to_string(kMaxJobs));
  }
  return value;
}

std::uint64_t MemoryLimit(const std::string& text) {
  const std::optional<std::uint64_t> bytes = ParseSize(text);
  if (!bytes)
    throw UsageError("--memory-limit: " + Quote(text) + " is not a size such as 512M or 4G");
  return *bytes;
}

// The output format -f names; the input's own when not given.
OutputFormat Format(const std::optional<std::string>& text) {
  const std::string name = text.value_or("same");
  const std::optional<OutputFormat> format = FindOutputFormat(name);
  if (!format) {
    throw UsageError("unknown format " + Quote(name) + "; choose " + OutputFormatChoices());
  }
  return *format;
}

// The JPEG quality --quality gives: a whole number from 1 to 100.
int Quality(const std::string& text) {
  int value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < 1 || value > 100) {
    throw UsageError("--quality: " + Quote(text) + " is not a whole number from 1 to 100");
  }
  return value;
}

ResampleKind Kind(const std::optional<std::string>& text) {
  if (!text) return ResampleOptions{}.kind;
  const std::optional<ResampleKind> kind = FindChoice(kResampleKindNames, *text);
  if (!kind)
    throw UsageError("--resample: " + Quote(*text) + " is not " + ChoiceList(kResampleKindNames));
  return *kind;
}

// The receiving station given with --station: a map's centre and the
// overlay's station.
GroundPoint StationFrom(const std::string& text) {
  const std::size_t comma = text.find(',');
  const std::optional<double> latitude = comma == std::string::npos
                                             ? std::nullopt
                                             : ReadNumber(std::string_view(text).substr(0, comma));
  const std::optional<double> longitude =
      comma == std::string::npos ? std::nullopt
                                 : ReadNumber(std::string_view(text).substr(comma + 1));
  if (!latitude || !longitude || std::abs(*latitude) > 90 || *longitude < -180 ||
      *longitude > 360) {
    throw UsageError("--station: " + Quote(text) +
                     " is not LAT,LON in degrees (latitude -90 to 90, longitude -180 to 360)");
  }
  return GroundPoint{*latitude, *longitude > 180 ? *longitude - 360 : *longitude};
}

// The map options: none without --map, where the others are a mistake.
std::optional<MapOptions> MapOptionsFrom(const GivenOptions& given, const LastValues& last) {
  if (!last.map) {
    if (given.map_only) throw UsageError("--map-only needs --map");
    if (last.map_bounds) throw UsageError("--map-bounds needs --map");
    if (last.map_resolution) throw UsageError("--map-resolution needs --map");
    return std::nullopt;
  }
  MapOptions map;
  map.projection = *last.map;
  map.outputs = given.map_only ? MapOutputs::kMapOnly : MapOutputs::kMapAndSwath;
  try {
    // Checked here, before any file is read.
    (void)MapProjection(map.projection, {});
  } catch (const std::invalid_argument& error) {
    throw UsageError(std::string("--map: ") + error.what());
  }
  if (last.map_bounds) {
    try {
      map.bounds = ParseMapBounds(*last.map_bounds);
    } catch (const std::invalid_argument& error) {
      throw UsageError(std::string("--map-bounds: ") + error.what());
    }
  }
  if (last.map_resolution) {
    std::string_view text = *last.map_resolution;
    double unit = 1;
    if (text.ends_with("km")) {
      unit = 1000;
      text.remove_suffix(2);
    } else if (text.ends_with("m")) {
      text.remove_suffix(1);
    }
    const std::optional<double> metres = ReadNumber(text);
    if (!metres || !(*metres > 0) || !std::isfinite(*metres)) {
      throw UsageError("--map-resolution: " + Quote(*last.map_resolution) +
                       " is not a positive number of metres (or km with a km suffix)");
    }
    map.resolution_m = *metres * unit;
  }
  if (last.station) map.station = StationFrom(*last.station);
  return map;
}

// The orbit options as a georeference request: none without --tle or
// --product, where any of the others is a mistake.
GeoreferenceRequest GeoreferenceRequestFrom(const GivenOptions& given, const LastValues& last,
                                            std::string geometry_name) {
  GeoreferenceRequest request;
  if (last.tle) request.element_sets = PathArgument(*last.tle);
  if (last.product) request.product = PathArgument(*last.product);
  request.satellite = last.satellite;
  request.start = last.start;
  request.line_rate = last.line_rate;
  request.attitude = last.attitude;
  request.time_offset = last.time_offset;
  request.gcp_step = last.gcp_step;
  request.geolocation = given.geolocation;
  request.geolocation_step = last.geolocation_step;
  request.flip_auto = given.flip_auto;
  request.geometry = std::move(geometry_name);
  // A channel's own times in a product file are found by its file name:
  // that of the one FILE given.
  std::error_code error;
  if (given.files.size() == 1 &&
      !std::filesystem::is_directory(PathArgument(given.files[0]), error)) {
    request.image_name = PathText(PathArgument(given.files[0]).filename());
  }
  return request;
}

// The overlay --overlay asks for, with its colour and width; none without
// it, where the other two are a mistake.
std::optional<OverlayRequest> OverlayFrom(const GivenOptions& given, bool located,
                                          const std::optional<GroundPoint>& station) {
  const std::optional<std::string> list = LastValue("--overlay", given.overlay);
  const std::optional<std::string> colour = LastValue("--overlay-colour", given.overlay_colour);
  const std::optional<std::string> width = LastValue("--overlay-width", given.overlay_width);
  if (!list) {
    if (colour) throw UsageError("--overlay-colour needs --overlay");
    if (width) throw UsageError("--overlay-width needs --overlay");
    return std::nullopt;
  }
  // The core's refusals, named by the option they are about.
  const auto checked = [](std::string_view prefix, const auto& parse) {
    try {
      return parse();
    } catch (const std::invalid_argument& error) {
      throw UsageError(std::string(prefix) + error.what());
    }
  };
  OverlayRequest request = checked("--", [&] { return ParseOverlayList(*list); });
  if (colour) {
    request.colour = checked("--overlay-colour: ", [&] { return ParseOverlayColour(*colour); });
  }
  if (width) {
    request.width_px = checked("--overlay-width: ", [&] { return ParseOverlayWidth(*width); });
  }
  if (request.station && !request.station_point) request.station_point = station;
  if (request.station && !request.station_point) {
    throw UsageError(
        "--overlay: station needs its place, station=LAT,LON (such as "
        "station=52.1,5.2) or --station LAT,LON");
  }
  if (!located) {
    throw UsageError(
        "--overlay needs the pass's orbit, to know where the lines go: give --tle "
        "with --start, or --product");
  }
  return request;
}

// The settings a batch runs with, each value checked; the geometry is
// resolved, and so checked for every image width, before any file is read.
// The station options: --watch and its --settle.
void WatchFrom(const GivenOptions& given, const LastValues& last, BatchSettings& settings) {
  if (last.settle && !last.watch) throw UsageError("--settle needs --watch");
  if (!last.watch) return;
  if (!given.files.empty()) throw UsageError("--watch takes its folder instead of FILEs");
  settings.watch = PathArgument(*last.watch);
  std::error_code error;
  if (!std::filesystem::is_directory(*settings.watch, error)) {
    throw UsageError("--watch " + Quote(*last.watch) + " is not a folder");
  }
  if (last.settle) {
    const std::optional<double> seconds = ReadNumber(*last.settle);
    if (!seconds || !(*seconds >= 0) || *seconds > 3600) {
      throw UsageError("--settle: " + Quote(*last.settle) +
                       " is not a number of seconds from 0 to 3600");
    }
    settings.settle = std::chrono::milliseconds(std::llround(*seconds * 1000));
  }
}

BatchSettings SettingsFrom(const GivenOptions& given, const LastValues& last) {
  BatchSettings settings;
  WatchFrom(given, last, settings);
  if (given.files.empty() && !settings.watch) throw UsageError("no FILE to convert");
  BatchRequest& batch = settings.batch;
  for (const std::string& file : given.files) batch.files.push_back(PathArgument(file));
  ConversionOptions& conversion = batch.conversion;
  if (last.output_dir) conversion.output_dir = OutputDir(*last.output_dir);
  settings.jobs = Jobs(last.jobs);
  if (last.memory_limit) settings.memory_limit = MemoryLimit(*last.memory_limit);
  conversion.format = Format(last.format);
  if (last.quality) conversion.encoding.jpeg_quality = Quality(*last.quality);
  settings.verbosity = given.quiet ? Verbosity::kErrorsOnly : Verbosity::kNormal;
  batch.output_like_inputs = given.force ? OutputLikeInputs::kConvert : OutputLikeInputs::kSkip;
  // --no-clobber keeps any existing output, however old.
  if (given.no_clobber) {
    batch.existing_outputs = ExistingOutputs::kKeep;
  } else if (given.update) {
    batch.existing_outputs = ExistingOutputs::kKeepWhenUpToDate;
  }
  settings.json = given.json;
  if (given.keep_folders && !conversion.output_dir) {
    throw UsageError("--keep-folders needs --output-dir");
  }
  batch.output_folders = given.keep_folders ? OutputFolders::kKeepFolders : OutputFolders::kFlat;
  settings.folder_depth = given.recursive ? FolderDepth::kWhole : FolderDepth::kPassFolder;
  batch.option_names = {.force = "--force", .no_clobber = "--no-clobber", .update = "--update"};
  conversion.resample.flip = given.flip;
  conversion.write_map = given.write_map;
  conversion.resample.kind = Kind(last.resample);
  conversion.kind_choice = last.resample ? KindChoice::kGiven : KindChoice::kDefault;

  GeometryRequest request;
  request.name = last.geometry.value_or(std::string(kAutoGeometryName));
  request.altitude = last.altitude;
  request.max_scan_angle = last.max_scan_angle;
  request.spacing = last.spacing;
  request.swath = last.swath;
  ResolvedGeometry geometry = ResolveGeometry(request, kGeometryOptions);
  conversion.geometry = geometry.geometry;
  conversion.overrides = geometry.overrides;
  // The map file names a given geometry as the result lines do.
  if (geometry.geometry) {
    conversion.map_label = geometry.label;
    if (!geometry.overrides_label.empty()) conversion.map_label += " " + geometry.overrides_label;
  }
  GeoreferenceRequest georeference = GeoreferenceRequestFrom(given, last, request.name);
  // Walked pass folders give each image its folder's product file.
  georeference.products_beside_inputs =
      settings.watch ||
      std::any_of(batch.files.begin(), batch.files.end(), [](const std::filesystem::path& file) {
        std::error_code error;
        return std::filesystem::is_directory(file, error);
      });
  georeference.accept_distant_sets = given.force;
  const bool one_file = !georeference.image_name.empty();
  // Whether the inputs' passes can be placed: the orbit a map and the
  // overlays need.
  const bool located =
      georeference.element_sets || georeference.product || georeference.products_beside_inputs;
  batch.georeference =
      std::make_shared<const GeoreferenceChooser>(std::move(georeference), kGeoreferenceOptions);
  // One file's pass is checked here, so that a request it cannot meet is a
  // usage error; a batch's files take theirs as each is converted.
  if (one_file) conversion.georeference = batch.georeference->For(batch.files.front());
  if (given.flip_auto) conversion.flip_rule = FlipRule::kNorthboundPasses;
  conversion.map_output = MapOptionsFrom(given, last);
  std::optional<GroundPoint> station;
  if (last.station) station = StationFrom(*last.station);
  std::optional<OverlayRequest> overlay = OverlayFrom(given, located, station);
  if (last.station && !conversion.map_output && !(overlay && overlay->station)) {
    throw UsageError("--station needs --map or --overlay station");
  }
  // With a map the lines go on the map; without, on the corrected swath.
  if (conversion.map_output) {
    conversion.map_output->overlay = std::move(overlay);
  } else {
    conversion.overlay = std::move(overlay);
  }
  if (conversion.map_output && !located) {
    throw UsageError("--map needs the pass's orbit: --tle or --product, with --start");
  }
  settings.geometry_label = std::move(geometry.label);
  settings.overrides_label = std::move(geometry.overrides_label);
  return settings;
}

}  // namespace

std::string GeometryListing() {
  std::string text =
      "# name       altitude-km  max-scan-angle-deg  spacing-km  description; samples per line "
      "and angle step; NORAD number and lines per second; source\n"
      "# max-scan-angle-deg is the map's: the angle (W/2 - 1) samples from the row's centre "
      "(W/2 - 0.5)\n";
  const auto column = [](std::string field, std::size_t width) {
    field.resize(std::max(field.size() + 1, width), ' ');
    return field;
  };
  for (const NamedGeometry& row : kNamedGeometries) {
    if (!row.group.empty()) text += "# " + std::string(row.group) + "\n";
    std::string samples = SampleCounts(row);
    if (row.sample_step_deg > 0) {
      samples += " " + GeneralText(row.sample_step_deg, 6) + " deg apart";
    }
    const SatelliteFacts& satellite = row.satellite;
    std::string facts = satellite.norad_number != 0
                            ? "NORAD " + std::to_string(satellite.norad_number)
                            : std::string("NORAD -");
    facts += satellite.lines_per_second > 0
                 ? ", " + GeneralText(satellite.lines_per_second, 4) + " lines/s"
                 : std::string(", lines/s -");
    text += column(std::string(row.name), 13) + column(ShortestText(row.geometry.altitude_km), 13) +
            column(ShortestText(row.max_scan_angle_deg), 20) +
            column(ShortestText(row.geometry.sample_spacing_km), 12) +
            std::string(row.description) + "; " + samples + "; " + facts + "; " +
            std::string(row.source) + "\n";
  }
  return text;
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    constexpr std::string_view kSuffixes = "KMGT";
    const std::size_t power =
        kSuffixes.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text.back()))));
    if (power != std::string_view::npos) {
      unit = std::uint64_t{1} << (10 * (power + 1));
      text.remove_suffix(1);
    }
  }
  const std::optional<double> number = ReadNumber(text);
  if (!number || text.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  const double bytes = std::round(*number * static_cast<double>(unit));
  // 2^64 is exact in double; anything from there on does not fit.
  if (!(bytes >= 1) || bytes >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

std::variant<BatchSettings, ParseExit> ParseCommandLine(int argc, const char* const* argv,
                                                        std::ostream& out, std::ostream& err) {
  CLI::App app(Description(), std::string(kProgramName));
  GivenOptions given;
  DeclareOptions(app, given);
  // "--flip auto" and "--flip=auto" become "--flip" with flip_auto set: a
  // flag that took a value would swallow the file after it.
  std::vector<const char*> arguments(argv, argv + argc);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    if (argument == "--flip=auto" || (argument == "--flip" && i + 1 < arguments.size() &&
                                      std::string_view(arguments[i + 1]) == "auto")) {
      if (argument == "--flip")
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      arguments[i] = "--flip";
      given.flip_auto = true;
    }
  }
  argc = static_cast<int>(arguments.size());
  argv = arguments.data();

  const auto usage_error = [&err](const std::string& message) {
    err << kProgramName << ": " << message << "\nRun with --help for more information.\n";
    return ParseExit{kUsageError};
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return ParseExit{app.exit(help, out, err)};
  } catch (const CLI::CallForVersion& version) {
    return ParseExit{app.exit(version, out, err)};
  } catch (const CLI::ParseError&) {
    // What is left is a flag given a value ("--quiet=yes").
    for (int i = 1; i < argc; ++i) {
      const std::string_view argument = argv[i];
      if (argument == "--") break;
      const std::size_t equals = argument.find('=');
      if (argument.starts_with("--") && equals != std::string_view::npos) {
        return usage_error(std::string(argument.substr(0, equals)) + " takes no value");
      }
    }
    return usage_error("cannot read the command line");
  }

  try {
    for (const std::string& extra : app.remaining()) {
      if (extra != "--") throw UsageError("unknown option " + Quote(extra));
    }
    const LastValues last = CheckedLastValues(given);
    if (given.list_geometries) {
      out << GeometryListing();
      return ParseExit{0};
    }
    return SettingsFrom(given, last);
  } catch (const UsageError& error) {
    return usage_error(error.what());
  } catch (const GeometryRequestError& error) {
    return usage_error(error.what());
  } catch (const GeoreferenceRequestError& error) {
    return usage_error(error.what());
  }
}

}  // namespace swathmend::cli
