#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace swathmend::cli {
namespace {

constexpr const char* kProgramName = "swathmend-cli";

// The map's length does not depend on the image width: any width will do to
// learn it, or to learn that a geometry cannot be used.
constexpr std::int32_t kProbeWidth = 2048;

// A command line that parses but asks for something impossible.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Widest corrected row the core builds a position map for.
constexpr std::size_t kMaxOutputWidth = std::size_t{1} << 20;

// The largest --jobs value.
constexpr unsigned kMaxJobs = 1024;

// "'abc'": a value as the user typed it, quoted in messages.
std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// A decimal number written the whole way through ("55.4", "1e-3"); empty
// for anything else.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// A custom-geometry value: a positive, finite number.
double PositiveNumber(const char* option, std::string_view text, const char* unit) {
  const std::optional<double> value = ParseNumber(text);
  if (!value) throw UsageError(std::string(option) + ": " + Quote(text) + " is not a number");
  if (!std::isfinite(*value) || *value <= 0) {
    throw UsageError(std::string(option) + " must be a positive number of " + unit + ", not " +
                     std::string(text));
  }
  return *value;
}

unsigned Jobs(std::string_view text) {
  unsigned value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < 1 || value > kMaxJobs) {
    throw UsageError("--jobs: " + Quote(text) + " is not a whole number from 1 to " +
                     std::to_string(kMaxJobs));
  }
  return value;
}

// "55.4", "848": a number in its shortest usual form, for the help text.
std::string FormatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The fewest digits that read back to exactly `value` ("55.37", "0.25").
std::string ShortestNumber(double value) {
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return error == std::errc() ? std::string(buffer.data(), end) : FormatNumber(value);
}

std::string GeometryChoices() {
  std::string choices = "auto";
  for (const NamedGeometry& row : kNamedGeometries) {
    choices += ", ";
    choices += row.name;
  }
  return choices + " or custom";
}

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// "62.04": an angle in degrees with two decimals, as the messages show them.
std::string Degrees(double degrees) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << degrees;
  return text.str();
}

// The values of a custom geometry as the user wrote them.
struct CustomValues {
  std::string_view altitude;
  std::string_view max_scan_angle;
  std::string_view spacing;
};

// Why the position map of `geometry` cannot be built, in the units the user
// gave. The scan angle seen from altitude H grows with the ground distance
// up to the Earth's edge, where sin(angle) = R / (R + H); a larger maximum
// is never passed. Below it the map needs (ground distance to the maximum
// angle) / spacing samples per half row, at most kMaxHalfSamples.
std::string GeometryProblem(const SwathGeometry& geometry, const CustomValues& text) {
  const auto radius = static_cast<double>(kEarthRadiusKm);
  const double height_ratio = (radius + geometry.altitude_km) / radius;
  const double edge_angle = std::asin(1.0 / height_ratio);
  if (geometry.max_scan_angle_rad >= edge_angle) {
    return "--max-scan-angle " + std::string(text.max_scan_angle) +
           ": the scanner's view leaves the Earth before " + std::string(text.max_scan_angle) +
           "°; seen from " + std::string(text.altitude) + " km the Earth's edge lies at " +
           Degrees(edge_angle / kRadiansPerDegree) + "°";
  }
  const double central_angle =
      std::asin(height_ratio * std::sin(geometry.max_scan_angle_rad)) - geometry.max_scan_angle_rad;
  const double half_samples = radius * central_angle / geometry.sample_spacing_km;
  if (half_samples + 1 >= static_cast<double>(kMaxOutputWidth / 2)) {
    return "--spacing " + std::string(text.spacing) + ": the corrected rows would be wider than " +
           std::to_string(kMaxOutputWidth) + " pixels; use a larger spacing";
  }
  return "--spacing " + std::string(text.spacing) +
         ": the first sample past the maximum scan angle lies beyond the Earth's edge; use a "
         "smaller spacing";
}

// Checks that `geometry` (the values as the user gave them or as the named
// geometry has them, in `text`) gives a position map for every image width.
// With a native spacing only the angle can be checked here; the spacing
// follows from each image's width.
void CheckGeometry(const SwathGeometry& geometry, const CustomValues& text, bool native_spacing) {
  if (native_spacing) {
    const auto radius = static_cast<double>(kEarthRadiusKm);
    if (geometry.max_scan_angle_rad >= std::asin(radius / (radius + geometry.altitude_km))) {
      throw UsageError(GeometryProblem(geometry, text));
    }
    return;
  }
  // The map's length does not depend on the image width, and its entries
  // grow with the width: a map that is finite for the widest image a BMP
  // holds is finite for every image.
  std::vector<float> map;
  try {
    map = BuildPositionMap(geometry, std::numeric_limits<std::int32_t>::max());
  } catch (const std::invalid_argument&) {
    throw UsageError(GeometryProblem(geometry, text));
  }
  if (!std::all_of(map.begin(), map.end(), [](float entry) { return std::isfinite(entry); })) {
    throw UsageError("--max-scan-angle " + std::string(text.max_scan_angle) +
                     ": too small an angle to correct with");
  }
  if (map.size() < 2 || map.size() > kMaxOutputWidth) {
    throw UsageError("the geometry gives rows of " + std::to_string(map.size()) +
                     " pixels, outside 2 to " + std::to_string(kMaxOutputWidth));
  }
}

// The geometry values given on the command line, checked one by one; the
// spacing "native" leaves `spacing_km` empty.
struct GivenValues {
  std::optional<double> altitude_km;
  std::optional<double> max_scan_angle_deg;
  std::optional<double> spacing_km;
  bool native_spacing = false;
};

GivenValues CheckedValues(const std::optional<std::string>& altitude,
                          const std::optional<std::string>& max_scan_angle,
                          const std::optional<std::string>& spacing) {
  GivenValues values;
  if (altitude) values.altitude_km = PositiveNumber("--altitude", *altitude, "km");
  if (max_scan_angle) {
    values.max_scan_angle_deg = PositiveNumber("--max-scan-angle", *max_scan_angle, "degrees");
    if (*values.max_scan_angle_deg >= 90) {
      throw UsageError("--max-scan-angle must be below 90 degrees, not " + *max_scan_angle);
    }
  }
  if (spacing && *spacing == "native") {
    values.native_spacing = true;
  } else if (spacing) {
    if (!ParseNumber(*spacing)) {
      throw UsageError("--spacing: " + Quote(*spacing) + " is neither a number nor native");
    }
    values.spacing_km = PositiveNumber("--spacing", *spacing, "km");
  }
  return values;
}

// A named geometry's values with the given ones in their place, and their
// texts for messages: the user's where given, the row's otherwise. Degrees
// become radians as the table's angles do, so that a custom geometry with a
// named one's numbers is that geometry to the bit.
void CheckWithValues(const NamedGeometry& row, const GivenValues& values,
                     const std::optional<std::string>& altitude,
                     const std::optional<std::string>& max_scan_angle,
                     const std::optional<std::string>& spacing) {
  SwathGeometry geometry = row.geometry;
  if (values.altitude_km) geometry.altitude_km = *values.altitude_km;
  if (values.max_scan_angle_deg) {
    geometry.max_scan_angle_rad = RadiansFromDegrees(*values.max_scan_angle_deg);
  }
  if (values.spacing_km) geometry.sample_spacing_km = *values.spacing_km;
  const std::string altitude_text = altitude.value_or(ShortestNumber(row.geometry.altitude_km));
  const std::string angle_text = max_scan_angle.value_or(ShortestNumber(row.max_scan_angle_deg));
  const std::string spacing_text = spacing.value_or(ShortestNumber(row.geometry.sample_spacing_km));
  CheckGeometry(geometry, {altitude_text, angle_text, spacing_text}, values.native_spacing);
}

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
  return "Corrects the across-track geometry of weather-satellite scan-line images (BMP or\n"
         "PNG): every row is resampled from equal steps of scan angle to equal steps of ground\n"
         "distance. Each FILE is saved as NAME-corrected.bmp or NAME-corrected.png beside it,\n"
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
  return line + FormatNumber(row.geometry.altitude_km) + " km, " +
         FormatNumber(row.max_scan_angle_deg) + " deg, " +
         FormatNumber(row.geometry.sample_spacing_km) + " km (" + std::to_string(output_width) +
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

// The value option given with a name, for messages about overrides.
std::string OverridesLabel(const std::optional<std::string>& altitude,
                           const std::optional<std::string>& max_scan_angle,
                           const std::optional<std::string>& spacing) {
  std::string label;
  const auto add = [&label](const std::string& part) {
    label += (label.empty() ? "with " : " ") + part;
  };
  if (altitude) add("H=" + *altitude + "km");
  if (max_scan_angle) add(*max_scan_angle + "deg");
  if (spacing && *spacing != "native") add(*spacing + "km");
  return label;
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
    text +=
        column(std::string(row.name), 13) + column(ShortestNumber(row.geometry.altitude_km), 13) +
        column(ShortestNumber(row.max_scan_angle_deg), 20) +
        column(ShortestNumber(row.geometry.sample_spacing_km), 12) + std::string(row.description) +
        "; " + SampleCounts(row) + "; " + std::string(row.source) + "\n";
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
  const std::optional<double> number = ParseNumber(text);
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
  CLI::App app(Description(), kProgramName);
  app.set_version_flag("--version", std::string(kProgramName) + " " + SWATHMEND_VERSION);
  app.footer(Footer());
  // Unknown options are collected rather than refused, and every value is
  // taken as text, so that each mistake is reported below in this program's
  // own words rather than in the parser's.
  app.allow_extras();

  std::vector<std::string> files;
  std::vector<std::pair<const char*, std::vector<std::string>>> values = {
      {"--output-dir", {}},     {"--geometry", {}}, {"--altitude", {}},
      {"--max-scan-angle", {}}, {"--spacing", {}},  {"--jobs", {}},
      {"--memory-limit", {}},   {"--format", {}},   {"--resample", {}},
  };
  const auto value_option = [&app, &values](const std::string& names, std::size_t index,
                                            const std::string& help, const char* type) {
    return app.add_option(names, values[index].second, help)
        ->type_name(type)
        ->expected(0, 1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  bool quiet = false;
  bool force = false;
  bool no_clobber = false;
  bool list_geometries = false;
  bool flip = false;
  bool write_map = false;

  app.add_option("FILE", files, "BMP or PNG files to convert")->type_name("");
  value_option("-o,--output-dir", 0,
               "Write the outputs into DIR (created when missing) instead of beside the inputs",
               "DIR");
  value_option("-g,--geometry", 1, "Geometry: " + GeometryChoices() + " (default: auto; see below)",
               "NAME");
  value_option("--altitude", 2, "Satellite altitude in km (custom, or replacing the geometry's)",
               "KM");
  value_option("--max-scan-angle", 3,
               "Scan angle of the outermost pixel in degrees, below 90 (custom, or replacing the "
               "geometry's)",
               "DEG");
  value_option("--spacing", 4,
               "Ground distance between output pixels in km, or native (custom, or replacing the "
               "geometry's)",
               "KM");
  app.add_flag("--list-geometries", list_geometries,
               "Print the named geometries with their values and sources, then exit")
      ->disable_flag_override();
  value_option("--resample", 8,
               "How output pixels are made: nearest (keeps raw values), linear (default) or "
               "cubic",
               "KIND");
  app.add_flag("--flip", flip, "Turn the corrected image by 180 degrees (northbound passes)")
      ->disable_flag_override();
  app.add_flag("--write-map", write_map,
               "Also save the position map as NAME-corrected.map.csv beside each output")
      ->disable_flag_override();
  value_option(
      "-f,--format", 7,
      "Output format: same (the input's, the default), " + CodecNamesText() + " (see below)",
      "FORMAT");
  value_option("-j,--jobs", 5, "Convert up to N files at once (default: number of cores)", "N");
  value_option("--memory-limit", 6,
               "Memory the files converted at once may take together, such as 512M or 4G "
               "(default: three quarters of the memory available at the start)",
               "SIZE");
  app.add_flag("-n,--no-clobber", no_clobber, "Keep an existing output and skip its input")
      ->disable_flag_override();
  app.add_flag("--force", force,
               "Also convert inputs named like outputs (NAME-corrected.*) or that are the output "
               "of another input")
      ->disable_flag_override();
  app.add_flag("-q,--quiet", quiet, "Print only errors")->disable_flag_override();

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

  BatchSettings settings;
  try {
    for (const std::string& extra : app.remaining()) {
      if (extra != "--") throw UsageError("unknown option " + Quote(extra));
    }
    // Each value option given at most once, and with its value.
    std::vector<std::optional<std::string>> given(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto& [name, texts] = values[i];
      if (texts.size() > 1) throw UsageError(std::string(name) + " is given more than once");
      if (texts.size() == 1) {
        if (texts[0].empty()) throw UsageError(std::string(name) + " needs a value");
        given[i] = texts[0];
      }
    }
    if (list_geometries) {
      out << GeometryListing();
      return ParseExit{0};
    }
    if (files.empty()) throw UsageError("no FILE to convert");
    for (const std::string& file : files) settings.files.push_back(PathArgument(file));
    if (given[0]) {
      settings.output_dir = PathArgument(*given[0]);
      std::error_code error;
      const auto status = std::filesystem::status(*settings.output_dir, error);
      if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        throw UsageError("--output-dir " + Quote(*given[0]) + " is not a folder");
      }
    }
    settings.jobs = given[5] ? Jobs(*given[5]) : std::max(1U, std::thread::hardware_concurrency());
    if (given[6]) {
      settings.memory_limit = ParseSize(*given[6]);
      if (!settings.memory_limit) {
        throw UsageError("--memory-limit: " + Quote(*given[6]) +
                         " is not a size such as 512M or 4G");
      }
    }
    const std::string format_name = given[7].value_or("same");
    const std::optional<OutputFormat> format = FindOutputFormat(format_name);
    if (!format) {
      throw UsageError("unknown format " + Quote(format_name) + "; choose " +
                       OutputFormatChoices());
    }
    settings.format = *format;
    settings.verbosity = quiet ? Verbosity::kErrorsOnly : Verbosity::kNormal;
    settings.force = force;
    settings.no_clobber = no_clobber;

    settings.resample.flip = flip;
    settings.write_map = write_map;
    if (given[8]) {
      const std::string& kind = *given[8];
      if (kind == "nearest") {
        settings.resample.kind = ResampleKind::kNearest;
      } else if (kind == "linear") {
        settings.resample.kind = ResampleKind::kLinear;
      } else if (kind == "cubic") {
        settings.resample.kind = ResampleKind::kCubic;
      } else {
        throw UsageError("--resample: " + Quote(kind) + " is not nearest, linear or cubic");
      }
    }

    const std::string geometry_name = given[1].value_or("auto");
    const std::optional<std::string>& altitude = given[2];
    const std::optional<std::string>& max_scan_angle = given[3];
    const std::optional<std::string>& spacing = given[4];
    const GivenValues given_values = CheckedValues(altitude, max_scan_angle, spacing);
    settings.overrides.native_spacing = given_values.native_spacing;
    if (geometry_name == "custom") {
      if (!altitude || !max_scan_angle || !spacing) {
        throw UsageError("--geometry custom needs --altitude, --max-scan-angle and --spacing");
      }
      // A native spacing is worked out per image; 1 km stands in until then.
      const SwathGeometry geometry{*given_values.altitude_km,
                                   RadiansFromDegrees(*given_values.max_scan_angle_deg),
                                   given_values.spacing_km.value_or(1.0)};
      CheckGeometry(geometry, {*altitude, *max_scan_angle, *spacing}, given_values.native_spacing);
      settings.geometry = geometry;
      settings.geometry_label = "custom H=" + *altitude + "km " + *max_scan_angle + "deg";
      // A native spacing is told per file, after the label.
      if (!given_values.native_spacing) settings.geometry_label += " " + *spacing + "km";
    } else {
      // Each value given replaces the named geometry's, or that of every
      // geometry auto may choose.
      std::vector<const NamedGeometry*> rows;
      if (geometry_name == "auto") {
        for (const NamedGeometry& row : kNamedGeometries) {
          if (row.selecting_width || row.mode == kDefaultSwathMode) rows.push_back(&row);
        }
      } else {
        const NamedGeometry* const row = FindNamedGeometry(geometry_name);
        if (row == nullptr) {
          throw UsageError("unknown geometry " + Quote(geometry_name) + "; choose " +
                           GeometryChoices());
        }
        rows.push_back(row);
        settings.geometry = row->geometry;
        settings.geometry_label = row->name;
      }
      for (const NamedGeometry* row : rows) {
        CheckWithValues(*row, given_values, altitude, max_scan_angle, spacing);
      }
      settings.overrides.altitude_km = given_values.altitude_km;
      if (given_values.max_scan_angle_deg) {
        settings.overrides.max_scan_angle_rad =
            RadiansFromDegrees(*given_values.max_scan_angle_deg);
      }
      settings.overrides.sample_spacing_km = given_values.spacing_km;
      settings.overrides_label = OverridesLabel(altitude, max_scan_angle, spacing);
    }
  } catch (const UsageError& error) {
    return usage_error(error.what());
  }
  return settings;
}

}  // namespace swathmend::cli
