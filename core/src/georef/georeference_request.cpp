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

std::vector<ElementSet> ElementSetsOf(std::string_view name, const std::filesystem::path& file) {
  try {
    const ByteBuffer bytes =
        ReadFileUpTo(name, file, kMaxElementSetFileBytes, "a file of element sets");
    return ParseElementSets(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const FileError& error) {
    throw Error(Text(name) + ": " + error.what());
  } catch (const ElementSetError& error) {
    throw Error(Text(name) + " " + QuotePath(file) + ": " + error.what());
  }
}

// The pass in a product file; `image_name` picks a channel's own times.
ReceivedPass ProductOf(std::string_view name, const std::filesystem::path& file,
                       std::string_view image_name) {
  try {
    const ByteBuffer bytes =
        ReadFileUpTo(name, file, kMaxProductFileBytes, "a product file of a pass");
    return ReadProductFile(bytes, image_name);
  } catch (const FileError& error) {
    throw Error(Text(name) + ": " + error.what());
  } catch (const ProductFileError& error) {
    throw Error(Text(name) + " " + QuotePath(file) + ": " + error.what());
  }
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

std::optional<GeoreferenceOptions> ResolveGeoreference(const GeoreferenceRequest& request,
                                                       const GeoreferenceValueNames& names) {
  if (!request.element_sets && !request.product) {
    RefuseWithoutOrbit(request, names);
    return std::nullopt;
  }
  if (request.product) {
    for (const auto& [is_given, name] :
         {std::pair{request.start.has_value(), names.start},
          std::pair{request.line_rate.has_value(), names.line_rate}}) {
      if (is_given) {
        throw Error(Text(name) + " and " + Text(names.product) +
                    " both time the lines; the product file's times of each line are the "
                    "better: leave out " +
                    Text(name));
      }
    }
  } else if (!request.start) {
    throw Error(Text(names.element_sets) + " needs " + Text(names.start_typed) +
                ", the UTC time of the first line (such as 2026-12-15T10:41:18.250Z)");
  }
  if (request.geolocation_step && !request.geolocation) {
    throw Error(Text(names.geolocation_step) + " needs " + Text(names.geolocation));
  }
  std::optional<ReceivedPass> received;
  if (request.product) received = ProductOf(names.product, *request.product, request.image_name);
  std::vector<ElementSet> sets;
  if (request.element_sets) {
    sets = ElementSetsOf(names.element_sets, *request.element_sets);
  } else if (received->element_set) {
    sets.push_back(*received->element_set);
  } else {
    throw Error(Text(names.product) + " " + QuotePath(*request.product) +
                " holds no element set (\"tle\"): give the satellite's with " +
                Text(names.element_sets_typed));
  }
  // A named geometry's row: its satellite's set by default, its line rate,
  // scan and sample timing, the frame it flies in and its measured roll.
  const NamedGeometry* row = FindNamedGeometry(request.geometry);
  const SatelliteFacts facts = row != nullptr ? row->satellite : SatelliteFacts{};
  std::string selector = request.satellite.value_or("");
  if (!request.satellite && facts.norad_number != 0) {
    const bool listed = std::any_of(sets.begin(), sets.end(), [&facts](const ElementSet& set) {
      return set.catalogue_number == facts.norad_number;
    });
    if (listed) selector = std::to_string(facts.norad_number);
  }
  GeoreferenceOptions options;
  try {
    options.orbit.element_set = ChooseElementSet(sets, selector);
  } catch (const ElementSetError& error) {
    const std::string_view name = request.satellite      ? names.satellite
                                  : request.element_sets ? names.element_sets
                                                         : names.product;
    throw Error(Text(name) + ": " + error.what() +
                (request.satellite ? "" : "; choose one with " + Text(names.satellite)));
  }
  if (received) {
    options.orbit.start = received->start;
    options.orbit.line_times_s = std::move(received->line_times_s);
  } else {
    try {
      options.orbit.start = UtcTime::Parse(*request.start);
    } catch (const std::invalid_argument& error) {
      throw Error(Text(names.start) + ": " + Quote(*request.start) + ": " + error.what());
    }
  }
  if (request.time_offset) {
    const double offset = Number(names.time_offset, *request.time_offset, "a number of seconds");
    if (!(std::abs(offset) <= kLargestTimeOffsetS)) {
      throw Error(Text(names.time_offset) + ": " + Quote(*request.time_offset) +
                  " is not a clock's offset: at most a day (86400 seconds) either way");
    }
    options.orbit.start = options.orbit.start + offset;
  }
  options.orbit.line_rate_hz =
      facts.lines_per_second > 0 ? facts.lines_per_second : kDefaultLineRateHz;
  if (facts.sample_duration_s > 0) options.orbit.sample_duration_s = facts.sample_duration_s;
  if (facts.lines_per_scan > 1) options.orbit.lines_per_scan = facts.lines_per_scan;
  options.orbit.frame = facts.frame;
  options.orbit.attitude.roll_rad = RadiansFromDegrees(facts.roll_deg);
  if (request.line_rate) {
    options.orbit.line_rate_hz =
        Number(names.line_rate, *request.line_rate, "a positive number of lines a second");
    if (!(options.orbit.line_rate_hz > 0)) {
      throw Error(Text(names.line_rate) + ": " + Quote(*request.line_rate) +
                  " is not a positive number of lines a second");
    }
    if (!(options.orbit.line_rate_hz >= kLowestLineRateHz &&
          options.orbit.line_rate_hz <= kHighestLineRateHz)) {
      throw Error(Text(names.line_rate) + ": " + Quote(*request.line_rate) +
                  " is not a scanner's line rate (0.1 to 100 lines a second)");
    }
  }
  if (request.attitude) options.orbit.attitude = AttitudeFrom(names.attitude, *request.attitude);
  options.gcp_step = Step(names.gcp_step, request.gcp_step, kDefaultGcpStep);
  if (request.geolocation) {
    options.geolocation_step =
        Step(names.geolocation_step, request.geolocation_step, kDefaultGeolocationStep);
  }
  return options;
}

}  // namespace swathmend
