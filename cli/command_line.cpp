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
#include "swathmend/geometry_request.h"
#include "swathmend/number_text.h"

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
};

// "'abc'": a value as the user typed it, quoted in messages.
std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// "55.4", "848": a number in its shortest usual form (six significant
// digits), for the help text.
std::string HelpNumber(double value) { return GeneralText(value, 6); }

// The command line as given, bound field by field. A value option collects
// every value given, so that a repeat or a missing value is told in this
// program's words; a flag says whether it was given.
struct GivenOptions {
  std::vector<std::string> files;
  std::vector<std::string> output_dir;
  std::vector<std::string> geometry;
  std::vector<std::string> altitude;
  std::vector<std::string> max_scan_angle;
  std::vector<std::string> spacing;
  std::vector<std::string> jobs;
  std::vector<std::string> memory_limit;
  std::vector<std::string> format;
  std::vector<std::string> resample;
  bool list_geometries = false;
  bool flip = false;
  bool write_map = false;
  bool no_clobber = false;
  bool force = false;
  bool quiet = false;
};

// The value options once each: empty where not given.
struct OnceOptions {
  std::optional<std::string> output_dir;
  std::optional<std::string> geometry;
  std::optional<std::string> altitude;
  std::optional<std::string> max_scan_angle;
  std::optional<std::string> spacing;
  std::optional<std::string> jobs;
  std::optional<std::string> memory_limit;
  std::optional<std::string> format;
  std::optional<std::string> resample;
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
         "PNG or TIFF): every row is resampled from equal steps of scan angle to equal steps of\n"
         "ground distance. Each FILE is saved as NAME-corrected.bmp, .png or .tif beside it,\n"
         "or in --output-dir.";
}

// Help lines start their text in this column.
constexpr std::size_t kHelpTextColumn = 15;

// "2708 -> 705km-500m, 5416 -> 705km-250m,\n<indent>every other width -> hrpt".
std::string ChoiceByWidth() {
  std::string text;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.selecting_width) {
      text += std::to_string(*row.selecting_width) + " -> " + std::string(row.name) + ", ";
    }
  }
  if (!text.empty()) text.back() = '\n';  // the ", " ends the line
  return text + std::string(kHelpTextColumn, ' ') + "every other width -> " +
         std::string(NamedGeometryOf(kDefaultSwathMode).name);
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
         ChoiceByWidth() + "\n" + geometries +
         "  custom       --altitude KM --max-scan-angle DEG --spacing KM\n"
         "--altitude, --max-scan-angle and --spacing also replace one value of a named\n"
         "geometry or of the one auto chooses; --spacing native takes the ground distance\n"
         "between two source samples at nadir. --list-geometries prints the named\n"
         "geometries with their sources.\n"

         "The output width follows from the geometry alone.\n"
         "\n"
         "Formats (-f): BMP (1, 4, 8, 16, 24, 32 bits) and PNG (every colour type, 1 to 16\n"
         "bits) are read, told apart by their content. same (default) writes the input's\n"
         "format and pixel layout; png writes BMP's 24-bit as RGB and 16/32-bit as RGB or RGBA\n"
         "(8 bits per channel); bmp writes PNG's grey as a grey palette, 2-bit as 4-bit,\n"
         "RGB as 24-bit and RGBA as 32-bit with alpha, and refuses 16-bit samples.\n"
         "TIFF (1, 8, 16-bit and float samples, every page of one layout) is read too;\n"
         "tiff (tif) writes every layout but BMP's 16/32-bit (as RGB or RGBA); float\n"
         "samples and several pages are refused as png or bmp. Floats are interpolated in\n"
         "double, NaN (no data) staying NaN; GeoTIFF control points move with the swath.\n"
         "Every layout is corrected: 8- and 16-bit samples, 8-bit palette indices and BMP's\n"
         "mask channels as --resample says (linear by default), 1-, 2- and 4-bit images by\n"
         "the nearest pixel.\n"
         "\n"
         "Output: one line per converted file on stdout, in the order of the files given;\n"
         "errors on stderr as \"swathmend-cli: FILE: reason\"; notes on skipped files on\n"
         "stderr too. A progress line is shown on stderr when it is a terminal.\n"
         "Inputs named NAME-corrected.* and inputs that are another input's output are\n"
         "skipped unless --force is given; an input whose output is also an earlier\n"
         "input's output fails.\n"
         "Exit status: 0 every file converted or skipped, 1 some file failed, 2 usage error,\n"
         "129, 130 or 143 stopped by SIGHUP, SIGINT or SIGTERM.\n"
         "\n"
         "Examples:\n"
         "  swathmend-cli -o corrected -j 2 passes/*.bmp\n"
         "  swathmend-cli -g noaa19 --altitude 851.3 --flip --resample nearest pass.bmp";
}

// "1572 or 1568 samples".
std::string SampleCounts(const NamedGeometry& row) {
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
  app.add_option("FILE", given.files, "BMP or PNG files to convert")->type_name("");
  value_option("-o,--output-dir", given.output_dir,
               "Write the outputs into DIR (created when missing) instead of beside the inputs",
               "DIR");
  value_option("-g,--geometry", given.geometry,
               "Geometry: " + GeometryChoices() + " (default: auto; see below)", "NAME");
  value_option("--altitude", given.altitude,
               "Satellite altitude in km (custom, or replacing the geometry's)", "KM");
  value_option("--max-scan-angle", given.max_scan_angle,
               "Scan angle of the outermost pixel in degrees, below 90 (custom, or replacing the "
               "geometry's)",
               "DEG");
  value_option("--spacing", given.spacing,
               "Ground distance between output pixels in km, or native (custom, or replacing the "
               "geometry's)",
               "KM");
  flag("--list-geometries", given.list_geometries,
       "Print the named geometries with their values and sources, then exit");
  value_option("--resample", given.resample,
               "How output pixels are made: nearest (keeps raw values), linear (default) or "
               "cubic",
               "KIND");
  flag("--flip", given.flip, "Turn the corrected image by 180 degrees (northbound passes)");
  flag("--write-map", given.write_map,
       "Also save the position map as NAME-corrected.map.csv beside each output");
  value_option(
      "-f,--format", given.format,
      "Output format: same (the input's, the default), " + CodecNamesText() + " (see below)",
      "FORMAT");
  value_option("-j,--jobs", given.jobs, "Convert up to N files at once (default: number of cores)",
               "N");
  value_option("--memory-limit", given.memory_limit,
               "Memory the files converted at once may take together, such as 512M or 4G "
               "(default: three quarters of the memory available at the start)",
               "SIZE");
  flag("-n,--no-clobber", given.no_clobber, "Keep an existing output and skip its input");
  flag("--force", given.force,
       "Also convert inputs named like outputs (NAME-corrected.*) or that are the output "
       "of another input");
  flag("-q,--quiet", given.quiet, "Print only errors and warnings");
}

// The one value of an option that may be given once, and with a value.
std::optional<std::string> Once(std::string_view name, const std::vector<std::string>& texts) {
  if (texts.size() > 1) throw UsageError(std::string(name) + " is given more than once");
  if (texts.empty()) return std::nullopt;
  if (texts[0].empty()) throw UsageError(std::string(name) + " needs a value");
  return texts[0];
}

// Each value option at most once, and with its value; checked in this
// order, so that the first of several mistakes is the one told.
OnceOptions CheckedOnce(const GivenOptions& given) {
  return {
      Once("--output-dir", given.output_dir),
      Once(kGeometryOptions.geometry, given.geometry),
      Once(kGeometryOptions.altitude, given.altitude),
      Once(kGeometryOptions.max_scan_angle, given.max_scan_angle),
      Once(kGeometryOptions.spacing, given.spacing),
      Once("--jobs", given.jobs),
      Once("--memory-limit", given.memory_limit),
      Once("--format", given.format),
      Once("--resample", given.resample),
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

ResampleKind Kind(const std::optional<std::string>& text) {
  if (!text) return ResampleOptions{}.kind;
  const std::optional<ResampleKind> kind = FindChoice(kResampleKindNames, *text);
  if (!kind)
    throw UsageError("--resample: " + Quote(*text) + " is not " + ChoiceList(kResampleKindNames));
  return *kind;
}

// The settings a batch runs with, each value checked; the geometry is
// resolved, and so checked for every image width, before any file is read.
BatchSettings SettingsFrom(const GivenOptions& given, const OnceOptions& once) {
  if (given.files.empty()) throw UsageError("no FILE to convert");
  BatchSettings settings;
  for (const std::string& file : given.files) settings.files.push_back(PathArgument(file));
  ConversionOptions& conversion = settings.conversion;
  if (once.output_dir) conversion.output_dir = OutputDir(*once.output_dir);
  settings.jobs = Jobs(once.jobs);
  if (once.memory_limit) settings.memory_limit = MemoryLimit(*once.memory_limit);
  conversion.format = Format(once.format);
  settings.verbosity = given.quiet ? Verbosity::kErrorsOnly : Verbosity::kNormal;
  settings.force = given.force;
  settings.no_clobber = given.no_clobber;
  conversion.resample.flip = given.flip;
  conversion.write_map = given.write_map;
  conversion.resample.kind = Kind(once.resample);

  GeometryRequest request;
  request.name = once.geometry.value_or(std::string(kAutoGeometryName));
  request.altitude = once.altitude;
  request.max_scan_angle = once.max_scan_angle;
  request.spacing = once.spacing;
  ResolvedGeometry geometry = ResolveGeometry(request, kGeometryOptions);
  conversion.geometry = geometry.geometry;
  conversion.overrides = geometry.overrides;
  // The map file names a given geometry as the result lines do.
  if (geometry.geometry) {
    conversion.map_label = geometry.label;
    if (!geometry.overrides_label.empty()) conversion.map_label += " " + geometry.overrides_label;
  }
  settings.geometry_label = std::move(geometry.label);
  settings.overrides_label = std::move(geometry.overrides_label);
  return settings;
}

}  // namespace

std::string GeometryListing() {
  std::string text =
      "# name       altitude-km  max-scan-angle-deg  spacing-km  description; samples per line; "
      "source\n";
  const auto column = [](std::string field, std::size_t width) {
    field.resize(std::max(field.size() + 1, width), ' ');
    return field;
  };
  for (const NamedGeometry& row : kNamedGeometries) {
    if (!row.group.empty()) text += "# " + std::string(row.group) + "\n";
    text += column(std::string(row.name), 13) + column(ShortestText(row.geometry.altitude_km), 13) +
            column(ShortestText(row.max_scan_angle_deg), 20) +
            column(ShortestText(row.geometry.sample_spacing_km), 12) +
            std::string(row.description) + "; " + SampleCounts(row) + "; " +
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
    const OnceOptions once = CheckedOnce(given);
    if (given.list_geometries) {
      out << GeometryListing();
      return ParseExit{0};
    }
    return SettingsFrom(given, once);
  } catch (const UsageError& error) {
    return usage_error(error.what());
  } catch (const GeometryRequestError& error) {
    return usage_error(error.what());
  }
}

}  // namespace swathmend::cli
