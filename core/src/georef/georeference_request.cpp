#include "swathmend/georeference_request.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "swathmend/byte_size.h"
#include "swathmend/echoed_text.h"
#include "swathmend/element_set.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_table.h"
#include "swathmend/number_text.h"
#include "swathmend/product_file.h"
#include "swathmend/satellite_names.h"

#include <nlohmann/json.hpp>

namespace swathmend {
namespace {

using Error = GeoreferenceRequestError;

// Paths are shown whole unless absurdly long.
constexpr std::size_t kShownPathBytes = 4096;

// The lines a second scanners take: from a geostationary imager's slow
// rows to a fast airborne scanner's.
constexpr double kLowestLineRateHz = 0.1;
constexpr double kHighestLineRateHz = 100;
// A receiver's clock is off by seconds, rarely by minutes; a day is a
// mistake in the date.
constexpr double kLargestTimeOffsetS = 86400;

// "'abc'": a value as the user typed it, quoted in messages.
std::string Quote(std::string_view text) { return "'" + EchoedText(text) + "'"; }
std::string QuotePath(const std::filesystem::path& path) {
  return "'" + EchoedText(PathText(path), kShownPathBytes) + "'";
}

std::string Text(std::string_view text) { return std::string(text); }

// A file's bytes, refused unread when it has more than `limit` of them.
ByteBuffer ReadFileUpTo(std::string_view name, const std::filesystem::path& file,
                        std::uint64_t limit, std::string_view what) {
  FileReader reader(file);
  if (reader.size() > limit) {
    const auto [size, most] = DescribeLarger(reader.size(), limit);
    throw Error(Text(name) + " " + QuotePath(file) + ": it is " + size + ", more than " +
                Text(what) + " holds (at most " + most + ")");
  }
  return reader.ReadAll();
}

// A finite number, or a refusal naming the value.
double Number(std::string_view name, const std::string& text, std::string_view what) {
  const std::optional<double> value = ReadNumber(text);
  if (!value || !std::isfinite(*value)) {
    throw Error(Text(name) + ": " + Quote(text) + " is not " + Text(what));
  }
  return *value;
}

std::int32_t Step(std::string_view name, const std::optional<std::string>& text,
                  std::int32_t fallback) {
  if (!text) return fallback;
  std::int32_t value = 0;
  const char* const end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  if (error != std::errc() || stop != end || value < 1) {
    throw Error(Text(name) + ": " + Quote(*text) + " is not a whole number of pixels from 1 up");
  }
  return value;
}

Attitude AttitudeFrom(std::string_view name, const std::string& text) {
  std::vector<double> degrees;
  std::size_t begin = 0;
  for (bool more = true; more;) {
    const std::size_t comma = text.find(',', begin);
    more = comma != std::string::npos;
    const std::optional<double> value =
        ReadNumber(std::string_view(text).substr(begin, more ? comma - begin : comma));
    // A small correction, not a satellite looking sideways.
    if (!value || !(std::abs(*value) < 90)) {
      degrees.clear();
      break;
    }
    degrees.push_back(*value);
    begin = comma + 1;
  }
  if (degrees.size() != 3) {
    throw Error(Text(name) + ": " + Quote(text) +
                " is not three angles in degrees, roll,pitch,yaw (such as 0.1,0,-0.05)");
  }
  return {RadiansFromDegrees(degrees[0]), RadiansFromDegrees(degrees[1]),
          RadiansFromDegrees(degrees[2])};
}

// SatNOGS's form of a set ({"tle0": name, "tle1": line 1, "tle2": line 2}),
// a product file's ({"name", "line1", "line2"}), or a list of either, as
// the text of two- or three-line sets.
std::string SetsFromJson(std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    throw ElementSetError("not JSON, nor element set lines");
  }
  std::string lines;
  const auto add = [&lines](const nlohmann::json& set) {
    const auto field = [&set](const char* a, const char* b) -> std::string {
      for (const char* key : {a, b}) {
        const auto found = set.find(key);
        if (found != set.end() && found->is_string()) return found->get<std::string>();
      }
      return {};
    };
    if (!set.is_object() || field("tle1", "line1").empty() || field("tle2", "line2").empty()) {
      throw ElementSetError(
          "a JSON element set is a map of \"tle0\", \"tle1\" and \"tle2\" (or \"name\", "
          "\"line1\" and \"line2\")");
    }
    const std::string name = field("tle0", "name");
    if (!name.empty()) lines += name + "\n";
    lines += field("tle1", "line1") + "\n" + field("tle2", "line2") + "\n";
  };
  if (json.is_array()) {
    for (const nlohmann::json& set : json) add(set);
  } else {
    add(json);
  }
  return lines;
}

std::vector<ElementSet> ParseAnySets(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && (text[first] == '{' || text[first] == '[')) {
    return ParseElementSets(SetsFromJson(text));
  }
  return ParseElementSets(text);
}

std::vector<ElementSet> SetsOfFile(std::string_view name, const std::filesystem::path& file) {
  try {
    const ByteBuffer bytes =
        ReadFileUpTo(name, file, kMaxElementSetFileBytes, "a file of element sets");
    return ParseAnySets(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const FileError& error) {
    throw Error(Text(name) + ": " + error.what());
  } catch (const ElementSetError& error) {
    throw Error(Text(name) + " " + QuotePath(file) + ": " + error.what());
  }
}

// The sets `source` gives: a file, a folder of files (those that hold no
// sets passed over), or, naming no file, the lines or JSON themselves (a
// station's script passes the set it tracked).
std::vector<ElementSet> ElementSetsOf(std::string_view name, const std::filesystem::path& source) {
  std::error_code error;
  const auto status = std::filesystem::status(source, error);
  if (std::filesystem::is_directory(status)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(source, error)) {
      std::error_code ignored;
      if (entry.is_regular_file(ignored) && !PathText(entry.path().filename()).starts_with(".")) {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    std::vector<ElementSet> sets;
    for (const std::filesystem::path& file : files) {
      try {
        std::vector<ElementSet> more = SetsOfFile(name, file);
        sets.insert(sets.end(), more.begin(), more.end());
      } catch (const Error&) {
        continue;
      }
    }
    if (sets.empty()) {
      throw Error(Text(name) + " " + QuotePath(source) +
                  ": no file in the folder holds element sets");
    }
    return sets;
  }
  const std::string text = PathText(source);
  const bool inline_sets = !std::filesystem::exists(status) &&
                           (text.find('\n') != std::string::npos || text.starts_with("1 ") ||
                            text.starts_with("{") || text.starts_with("["));
  if (!inline_sets) return SetsOfFile(name, source);
  try {
    return ParseAnySets(text);
  } catch (const ElementSetError& refusal) {
    throw Error(Text(name) + " (the sets given as text): " + refusal.what());
  }
}

// The pass in a product file; `image_name` picks a channel's own times.
ReceivedPass ProductOf(std::string_view name, const std::filesystem::path& file,
                       std::span<const std::byte> bytes, std::string_view image_name) {
  try {
    return ReadProductFile(bytes, image_name);
  } catch (const ProductFileError& error) {
    throw Error(Text(name) + " " + QuotePath(file) + ": " + error.what());
  }
}

ByteBuffer ProductBytes(std::string_view name, const std::filesystem::path& file) {
  try {
    return ReadFileUpTo(name, file, kMaxProductFileBytes, "a product file of a pass");
  } catch (const FileError& error) {
    throw Error(Text(name) + ": " + error.what());
  }
}

// The catalogue number of the satellite a named geometry's row is for;
// 0 for none.
std::int32_t NoradOfRow(const NamedGeometry* row) {
  return row != nullptr ? row->satellite.norad_number : 0;
}

// Without an orbit, any other value of the request is a mistake.
void RefuseWithoutOrbit(const GeoreferenceRequest& request, const GeoreferenceValueNames& names) {
  const std::pair<bool, std::string_view> needing[] = {
      {request.satellite.has_value(), names.satellite},
      {request.start.has_value(), names.start},
      {request.line_rate.has_value(), names.line_rate},
      {request.attitude.has_value(), names.attitude},
      {request.time_offset.has_value(), names.time_offset},
      {request.gcp_step.has_value(), names.gcp_step},
      {request.geolocation, names.geolocation},
      {request.geolocation_step.has_value(), names.geolocation_step},
  };
  for (const auto& [is_given, name] : needing) {
    if (is_given) {
      throw Error(Text(name) + " needs " + Text(names.element_sets_typed) +
                  ": the pass's element set tells where it lies");
    }
  }
  if (request.flip_auto) {
    throw Error(Text(names.flip_auto) + " needs " + Text(names.element_sets_typed) + " and " +
                Text(names.start_typed) + ": only the orbit tells which way the pass goes");
  }
}

}  // namespace

GeoreferenceChooser::GeoreferenceChooser(GeoreferenceRequest request, GeoreferenceValueNames names)
    : request_(std::move(request)), names_(names) {
  const GeoreferenceRequest& r = request_;
  const bool beside = r.products_beside_inputs;
  if (!r.element_sets && !r.product && !beside) {
    RefuseWithoutOrbit(r, names_);
    return;
  }
  if (r.product) {
    for (const auto& [is_given, name] : {std::pair{r.start.has_value(), names_.start},
                                         std::pair{r.line_rate.has_value(), names_.line_rate}}) {
      if (is_given) {
        throw Error(Text(name) + " and " + Text(names_.product) +
                    " both time the lines; the product file's times of each line are the "
                    "better: leave out " +
                    Text(name));
      }
    }
  } else if (!r.start && !beside) {
    throw Error(Text(names_.element_sets) + " needs " + Text(names_.start_typed) +
                ", the UTC time of the first line (such as 2026-12-15T10:41:18.250Z)");
  }
  if (r.geolocation_step && !r.geolocation) {
    throw Error(Text(names_.geolocation_step) + " needs " + Text(names_.geolocation));
  }
  if (r.product) {
    product_ = ProductBytes(names_.product, *r.product);
    // Refused here, not input by input, when it is no pass at all.
    static_cast<void>(ProductOf(names_.product, *r.product, *product_, r.image_name));
  }
  if (r.element_sets) {
    sets_ = ElementSetsOf(names_.element_sets, *r.element_sets);
  } else if (r.product && !ReadProductFile(*product_, r.image_name).element_set) {
    throw Error(Text(names_.product) + " " + QuotePath(*r.product) +
                " holds no element set (\"tle\"): give the satellite's with " +
                Text(names_.element_sets_typed));
  }
  if (r.start && *r.start != kStartFromName) {
    try {
      start_ = UtcTime::ParseStationTime(*r.start);
    } catch (const std::invalid_argument& error) {
      throw Error(Text(names_.start) + ": " + Quote(*r.start) + ": " + error.what());
    }
  }
  if (r.time_offset) {
    time_offset_s_ = Number(names_.time_offset, *r.time_offset, "a number of seconds");
    if (!(std::abs(*time_offset_s_) <= kLargestTimeOffsetS)) {
      throw Error(Text(names_.time_offset) + ": " + Quote(*r.time_offset) +
                  " is not a clock's offset: at most a day (86400 seconds) either way");
    }
  }
  if (r.line_rate) {
    line_rate_hz_ = Number(names_.line_rate, *r.line_rate, "a positive number of lines a second");
    if (!(*line_rate_hz_ > 0)) {
      throw Error(Text(names_.line_rate) + ": " + Quote(*r.line_rate) +
                  " is not a positive number of lines a second");
    }
    if (!(*line_rate_hz_ >= kLowestLineRateHz && *line_rate_hz_ <= kHighestLineRateHz)) {
      throw Error(Text(names_.line_rate) + ": " + Quote(*r.line_rate) +
                  " is not a scanner's line rate (0.1 to 100 lines a second)");
    }
  }
  if (r.attitude) common_.orbit.attitude = AttitudeFrom(names_.attitude, *r.attitude);
  common_.gcp_step = Step(names_.gcp_step, r.gcp_step, kDefaultGcpStep);
  if (r.geolocation) {
    common_.geolocation_step =
        Step(names_.geolocation_step, r.geolocation_step, kDefaultGeolocationStep);
  }
}

bool GeoreferenceChooser::Locates(const std::filesystem::path& input) const {
  if (request_.element_sets || request_.product) return true;
  if (!request_.products_beside_inputs) return false;
  std::error_code error;
  return std::filesystem::is_regular_file(input.parent_path() / kProductFileName, error);
}

std::optional<GeoreferenceOptions> GeoreferenceChooser::For(
    const std::filesystem::path& input, std::vector<std::string>* warnings) const {
  if (!Locates(input)) return std::nullopt;
  const GeoreferenceRequest& r = request_;
  const std::string image_name = PathText(input.filename());
  // The pass's product file: the one given, else the input's folder's.
  std::optional<ReceivedPass> received;
  if (product_) {
    received = ProductOf(names_.product, *r.product, *product_, image_name);
  } else if (r.products_beside_inputs) {
    const std::filesystem::path beside = input.parent_path() / kProductFileName;
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error)) {
      const ByteBuffer bytes = ProductBytes(names_.product, beside);
      received = ProductOf(names_.product, beside, bytes, image_name);
    }
  }
  GeoreferenceOptions options = common_;
  if (received) {
    options.orbit.start = received->start;
    options.orbit.line_times_s = std::move(received->line_times_s);
  } else if (start_) {
    options.orbit.start = *start_;
  } else if (r.start) {
    std::optional<UtcTime> named;
    for (std::filesystem::path part = input; !named && part.has_filename();
         part = part.parent_path()) {
      named = UtcTime::FromName(PathText(part.filename()));
    }
    if (!named) {
      throw Error(Text(names_.start) + " " + std::string(kStartFromName) + ": the name of " +
                  QuotePath(input) +
                  " holds no time (such as 20261215-104118 or 2026-12-15T10-41-18)");
    }
    options.orbit.start = *named;
  } else {
    throw Error(Text(names_.element_sets) + " needs " + Text(names_.start_typed) + " for " +
                QuotePath(input) +
                ", whose folder holds no product file: the UTC time of the first line");
  }
  if (time_offset_s_) options.orbit.start = options.orbit.start + *time_offset_s_;

  std::vector<ElementSet> product_set;
  std::span<const ElementSet> sets = sets_;
  if (sets.empty()) {
    if (!received || !received->element_set) {
      throw Error(Text(names_.product) + " " +
                  QuotePath(product_ ? *r.product : input.parent_path() / kProductFileName) +
                  " holds no element set (\"tle\"): give the satellite's with " +
                  Text(names_.element_sets_typed));
    }
    product_set.push_back(*received->element_set);
    sets = product_set;
  }
  // Whose sets: the satellite given, the product's, the geometry's, the
  // one the input's path names; else the only satellite's.
  const NamedGeometry* row = FindNamedGeometry(r.geometry);
  const auto listed = [&sets](std::int32_t number) {
    return number != 0 && std::any_of(sets.begin(), sets.end(), [number](const ElementSet& set) {
             return set.catalogue_number == number;
           });
  };
  std::string selector = r.satellite.value_or("");
  if (!r.satellite) {
    std::int32_t number = 0;
    if (received && received->element_set && listed(received->element_set->catalogue_number)) {
      number = received->element_set->catalogue_number;
    } else if (listed(NoradOfRow(row))) {
      number = NoradOfRow(row);
    } else if (const auto named = SatelliteFromPath(input);
               named && listed(NamedGeometryOf(*named).satellite.norad_number)) {
      number = NamedGeometryOf(*named).satellite.norad_number;
    }
    if (number != 0) selector = std::to_string(number);
  }
  try {
    options.orbit.element_set = ChooseElementSet(sets, selector, options.orbit.start);
  } catch (const ElementSetError& error) {
    const std::string_view name = r.satellite      ? names_.satellite
                                  : r.element_sets ? names_.element_sets
                                                   : names_.product;
    throw Error(Text(name) + ": " + error.what() +
                (r.satellite ? "" : "; choose one with " + Text(names_.satellite)));
  }
  const ElementSet& set = options.orbit.element_set;
  const double days = std::abs(options.orbit.start - set.epoch) / 86400.0;
  if (days > kRefusedSetAgeDays && !r.accept_distant_sets) {
    throw Error(Text(r.element_sets ? names_.element_sets : names_.product) +
                ": the element set of " + DescribeElementSet(set) + " (epoch " +
                set.epoch.ToIso8601() + ") is " + FixedText(days, 1) + " days from the pass at " +
                options.orbit.start.ToIso8601() +
                "; SGP4's error grows by kilometres a day: give a set from within a few days of "
                "the pass, or " +
                Text(names_.force) + " to use it anyway");
  }
  if (days > kWarnedSetAgeDays && warnings != nullptr) {
    warnings->push_back("the element set of " + DescribeElementSet(set) + " (epoch " +
                        set.epoch.ToIso8601() + ") is " + FixedText(days, 1) +
                        " days from the pass; its positions may be kilometres out");
  }
  // The geometry's row gives the line rate, scan and sample timing, the
  // frame its satellite flies in and its measured roll; without one, the
  // row the conversion chooses for the image does.
  options.timing_from_geometry =
      (row == nullptr || row->satellite.lines_per_second <= 0) && !line_rate_hz_;
  options.attitude_given = r.attitude.has_value();
  const SatelliteFacts facts = row != nullptr ? row->satellite : SatelliteFacts{};
  options.orbit.line_rate_hz =
      facts.lines_per_second > 0 ? facts.lines_per_second : kDefaultLineRateHz;
  ApplySatelliteFacts(facts, options);
  if (line_rate_hz_) options.orbit.line_rate_hz = *line_rate_hz_;
  return options;
}

std::optional<GeoreferenceOptions> ResolveGeoreference(const GeoreferenceRequest& request,
                                                       const GeoreferenceValueNames& names,
                                                       std::vector<std::string>* warnings) {
  const GeoreferenceChooser chooser(request, names);
  return chooser.For(request.image_name, warnings);
}

}  // namespace swathmend
