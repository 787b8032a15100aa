// The georeferencing a user asks for, as typed, and the one rule that turns
// it into the orbit and grids a conversion writes beside its outputs, or
// refuses it with a message the user can act on. Every front end resolves
// its request here, as it resolves its geometry with ResolveGeometry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "swathmend/element_set.h"
#include "swathmend/file_io.h"
#include "swathmend/georeference.h"
#include "swathmend/utc_time.h"

namespace swathmend {

// Ground control points and geolocation arrays, pixels apart: 64 gives a
// 2048-wide pass about 50 points a row, plenty for GDAL's polynomial and
// thin-plate warps; the arrays are denser for gdalwarp -geoloc.
inline constexpr std::int32_t kDefaultGcpStep = 64;
inline constexpr std::int32_t kDefaultGeolocationStep = 16;

// The line rate of a geometry whose row gives none: AVHRR's.
inline constexpr double kDefaultLineRateHz = 6.0;

struct GeoreferenceRequest {
  // Where the orbit comes from: a file of element sets, a receiving suite's
  // product file (each line's time and, without element sets, its own set),
  // or both. Neither: no georeferencing, and every other value but
  // `geometry` and `image_name` is a mistake.
  std::optional<std::filesystem::path> element_sets;
  std::optional<std::filesystem::path> product;
  // The values as typed; empty: not given.
  std::optional<std::string> satellite;         // a set's name or catalogue number
  std::optional<std::string> start;             // ISO 8601 UTC time of the first line
  std::optional<std::string> line_rate;         // lines a second
  std::optional<std::string> attitude;          // "roll,pitch,yaw" in degrees
  std::optional<std::string> time_offset;       // seconds added to the lines' times
  std::optional<std::string> gcp_step;          // pixels between control points
  bool geolocation = false;                     // also the geolocation arrays
  std::optional<std::string> geolocation_step;  // pixels between their points
  // The passes that go north are turned (which needs the orbit).
  bool flip_auto = false;
  // The geometry as requested (GeometryRequest::name): a named geometry's
  // row gives the default satellite, line rate and sample timing.
  std::string geometry;
  // The file name of the one image converted, by which a product file
  // finds a channel's own line times; empty for several.
  std::string image_name;
  // Each input's own folder's product file (kProductFileName) gives its
  // times and, without element sets, its set, where no product file is
  // given: the inputs come from walking pass folders.
  bool products_beside_inputs = false;
  // An element set whose epoch is more than kRefusedSetAgeDays from the
  // pass is used anyway (with a warning) rather than refused.
  bool accept_distant_sets = false;
};

// The name receiving suites give the product file in each pass folder.
inline constexpr std::string_view kProductFileName = "product.cbor";

// The value of `start` that takes each input's time from its file name
// (UtcTime::FromName), its folders' when the file name holds none.
inline constexpr std::string_view kStartFromName = "name";

// SGP4's error grows by kilometres a day away from the epoch: a set further
// from the pass than this is warned about, and one further than the refused
// age is refused unless accept_distant_sets.
inline constexpr double kWarnedSetAgeDays = 3;
inline constexpr double kRefusedSetAgeDays = 30;

// How refusals call the request's parts: each front end passes its own
// words (the converter its option names). The `*_typed` forms are the
// option with what it takes, as a hint says to give it.
struct GeoreferenceValueNames {
  std::string_view element_sets = "element sets";
  std::string_view element_sets_typed = "element sets";
  std::string_view product = "product file";
  std::string_view satellite = "satellite";
  std::string_view start = "start";
  std::string_view start_typed = "start time";
  std::string_view line_rate = "line rate";
  std::string_view attitude = "attitude";
  std::string_view time_offset = "time offset";
  std::string_view gcp_step = "control point step";
  std::string_view geolocation = "geolocation";
  std::string_view geolocation_step = "geolocation step";
  std::string_view flip_auto = "turning northbound passes";
  std::string_view force = "forcing";
};

// A request that cannot be met; what() says why in the request's words.
class GeoreferenceRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// What `request` asks to write beside each output, none without element
// sets or a product file; its files are read here. Throws
// GeoreferenceRequestError for: any other value without element sets or a
// product file; element sets without a start; a start or line rate with a
// product file (its own times are the better); a geolocation step without
// geolocation; a file that cannot be read or holds no usable sets or pass;
// a product file without a set and no element sets; no set or several
// matching the satellite; a start that is no UTC time; a time offset or
// line rate that is not a (positive) number; an attitude that is not three
// small angles; a step that is not a whole number from 1 up; a set further
// from the pass than kRefusedSetAgeDays. Without a satellite, the set of
// the geometry's satellite is taken where the file holds it, otherwise the
// only satellite's; of its sets, the one nearest the pass. `warnings` gets
// a line for a set further from the pass than kWarnedSetAgeDays.
[[nodiscard]] std::optional<GeoreferenceOptions> ResolveGeoreference(
    const GeoreferenceRequest& request, const GeoreferenceValueNames& names = {},
    std::vector<std::string>* warnings = nullptr);

// A request read and checked once, from which each input of a batch takes
// its own pass: its product file (the one given, or its folder's with
// products_beside_inputs), its start (given, or from its name), and of the
// element sets those of its own satellite (the one given, else its product's,
// the geometry's, or the one its path names) nearest its pass. The
// element-set sources are files of many sets (a history, a whole service's
// list), folders of such files, SatNOGS's JSON form ({"tle0", "tle1",
// "tle2"}, or a list of them) and the lines themselves.
class GeoreferenceChooser {
 public:
  // Throws GeoreferenceRequestError for what does not depend on the input,
  // as ResolveGeoreference.
  explicit GeoreferenceChooser(GeoreferenceRequest request, GeoreferenceValueNames names = {});

  // Whether `input` is georeferenced: a product file or element sets are
  // given, or its folder holds a product file with products_beside_inputs.
  [[nodiscard]] bool Locates(const std::filesystem::path& input) const;
  // Whether geolocation arrays are asked for.
  [[nodiscard]] bool geolocation() const noexcept { return request_.geolocation; }

  // The georeferencing of `input`, none when Locates is false. Throws
  // GeoreferenceRequestError as ResolveGeoreference for what depends on the
  // input; `warnings` gets its warnings.
  [[nodiscard]] std::optional<GeoreferenceOptions> For(
      const std::filesystem::path& input, std::vector<std::string>* warnings = nullptr) const;

 private:
  GeoreferenceRequest request_;
  GeoreferenceValueNames names_;
  std::vector<ElementSet> sets_;       // from request_.element_sets
  std::optional<ByteBuffer> product_;  // request_.product's bytes
  std::optional<UtcTime> start_;       // a start given as a time
  GeoreferenceOptions common_;         // steps, attitude: the same for every input
  std::optional<double> time_offset_s_;
  std::optional<double> line_rate_hz_;
};

}  // namespace swathmend
