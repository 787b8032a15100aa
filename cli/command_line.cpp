#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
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

std::string FormatNumber(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string GeometryChoices() {
  std::string choices = "auto";
  for (const NamedGeometry& row : kNamedGeometries) {
    choices += ", ";
    choices += row.name;
  }
  return choices + " or custom";
}

void RequirePositive(const char* option, double value, const char* unit) {
  if (!std::isfinite(value) || value <= 0) {
    throw UsageError(std::string(option) + " must be a positive number of " + unit + ", not " +
                     FormatNumber(value));
  }
}

// Degrees become radians as the table's angles do, so that a custom geometry
// with a named one's numbers is that geometry to the bit.
SwathGeometry CheckedCustomGeometry(double altitude_km, double max_scan_angle_deg,
                                    double spacing_km, const std::string& label) {
  RequirePositive("--altitude", altitude_km, "km");
  RequirePositive("--max-scan-angle", max_scan_angle_deg, "degrees");
  if (max_scan_angle_deg >= 90) {
    throw UsageError("--max-scan-angle must be below 90 degrees, not " +
                     FormatNumber(max_scan_angle_deg));
  }
  RequirePositive("--spacing", spacing_km, "km");
  const SwathGeometry geometry{altitude_km, RadiansFromDegrees(max_scan_angle_deg), spacing_km};
  try {
    static_cast<void>(BuildPositionMap(geometry, kProbeWidth));
  } catch (const std::invalid_argument& error) {
    throw UsageError("the geometry " + label + " cannot be used: " + error.what());
  }
  return geometry;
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

// Accepts the name of an existing folder, with CLI11's messages. CLI11's own
// check would read the name in the ANSI code page on Windows.
CLI::Validator ExistingFolder() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::error_code error;
        const std::filesystem::file_status status =
            std::filesystem::status(PathArgument(text), error);
        if (!std::filesystem::exists(status)) return "Directory does not exist: " + text;
        if (!std::filesystem::is_directory(status)) return "Directory is actually a file: " + text;
        return {};
      },
      "");
}

std::string Description() {
  return "Corrects the across-track geometry of weather-satellite scan-line images (BMP):\n"
         "every row is resampled from equal steps of scan angle to equal steps of ground\n"
         "distance. Each FILE is saved as NAME-corrected.bmp beside it, or in --output-dir.";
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
         "The output width follows from the geometry alone. 8- and 24-bit images are corrected;\n"
         "other pixel formats are saved unchanged.\n"
         "\n"
         "Output: one line per converted file on stdout, in the order of the files given;\n"
         "errors on stderr as \"swathmend-cli: FILE: reason\". A progress line is shown on\n"
         "stderr when it is a terminal.\n"
         "Exit status: 0 every file converted, 1 some file failed, 2 usage error.\n"
         "\n"
         "Example:\n"
         "  swathmend-cli -o corrected -j 2 passes/*.bmp";
}

}  // namespace

std::variant<BatchSettings, ParseExit> ParseCommandLine(int argc, const char* const* argv,
                                                        std::ostream& out, std::ostream& err) {
  CLI::App app(Description(), kProgramName);
  app.set_version_flag("--version", std::string(kProgramName) + " " + SWATHMEND_VERSION);
  app.footer(Footer());

  std::vector<std::string> files;
  std::string output_dir;
  std::string geometry_name = "auto";
  double altitude_km = 0;
  double max_scan_angle_deg = 0;
  double spacing_km = 0;
  unsigned jobs = std::max(1U, std::thread::hardware_concurrency());
  bool quiet = false;

  app.add_option("FILE", files, "BMP files to convert")->type_name("")->required();
  app.add_option("-o,--output-dir", output_dir,
                 "Write the outputs into DIR (an existing folder) instead of beside the inputs")
      ->type_name("DIR")
      ->check(ExistingFolder());
  app.add_option("-g,--geometry", geometry_name, "Geometry: " + GeometryChoices() + " (see below)")
      ->type_name("NAME")
      ->capture_default_str();
  CLI::Option* altitude =
      app.add_option("--altitude", altitude_km, "Custom geometry: satellite altitude in km")
          ->type_name("KM");
  CLI::Option* max_scan_angle =
      app.add_option("--max-scan-angle", max_scan_angle_deg,
                     "Custom geometry: scan angle of the outermost pixel in degrees (below 90)")
          ->type_name("DEG");
  CLI::Option* spacing = app.add_option("--spacing", spacing_km,
                                        "Custom geometry: ground distance between output "
                                        "pixels in km")
                             ->type_name("KM");
  app.add_option("-j,--jobs", jobs, "Convert up to N files at once (default: number of cores)")
      ->type_name("N")
      ->check(CLI::Validator(CLI::Range(1U, 1024U)).description(""));
  app.add_flag("-q,--quiet", quiet, "Print only errors");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return ParseExit{app.exit(error, out, err)};  // --help or --version
    }
    err << kProgramName << ": " << error.what() << "\nRun with --help for more information.\n";
    return ParseExit{kUsageError};
  }

  BatchSettings settings;
  for (const std::string& file : files) settings.files.push_back(PathArgument(file));
  if (!output_dir.empty()) settings.output_dir = PathArgument(output_dir);
  settings.jobs = jobs;
  settings.verbosity = quiet ? Verbosity::kErrorsOnly : Verbosity::kNormal;
  try {
    const bool custom = geometry_name == "custom";
    if (!custom && (altitude->count() + max_scan_angle->count() + spacing->count()) > 0) {
      throw UsageError("--altitude, --max-scan-angle and --spacing need --geometry custom");
    }
    if (custom) {
      if (altitude->count() == 0 || max_scan_angle->count() == 0 || spacing->count() == 0) {
        throw UsageError("--geometry custom needs --altitude, --max-scan-angle and --spacing");
      }
      settings.geometry_label = "custom H=" + FormatNumber(altitude_km) + "km " +
                                FormatNumber(max_scan_angle_deg) + "deg " +
                                FormatNumber(spacing_km) + "km";
      settings.geometry = CheckedCustomGeometry(altitude_km, max_scan_angle_deg, spacing_km,
                                                settings.geometry_label);
    } else if (geometry_name != "auto") {
      const NamedGeometry* const row = FindNamedGeometry(geometry_name);
      if (row == nullptr) {
        throw UsageError("unknown geometry \"" + geometry_name + "\"; choose " + GeometryChoices());
      }
      settings.geometry = row->geometry;
      settings.geometry_label = row->name;
    }
  } catch (const UsageError& error) {
    err << kProgramName << ": " << error.what() << "\nRun with --help for more information.\n";
    return ParseExit{kUsageError};
  }
  return settings;
}

}  // namespace swathmend::cli
