/*
 * Turns overlay settings given as text into checked values, and a finished request into lines
 * drawn over an image. The parsers throw std::invalid_argument on bad text. OverlayCoverage checks
 * the request again, since it may have been filled in by other means, then sends coastlines,
 * borders and graticule through one LineTracer onto one canvas and adds the station's rings last.
 * DrawOverlays blends that canvas into the image in the request's single colour. A station named
 * without a place must be given one between parsing and drawing.
 */
#include "swathmend/overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "overlay/line_raster.h"
#include "overlay/line_tracer.h"
#include "overlay/overlay_coverage.h"
#include "overlay/shoreline_data.h"
#include "swathmend/bitmap.h"
#include "swathmend/file_io.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace {

// Both limits are allowed values. The error texts of ParseOverlayWidth and OverlayCoverage spell
// these numbers out, so change them together.
constexpr double kMinWidthPx = 0.5;
constexpr double kMaxWidthPx = 16;

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// Strips spaces alone; a tab or line break stays and becomes part of the item.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Refuses infinities and NaN here because the callers test ranges with > and <, and a NaN would
// pass every such test.
std::optional<double> Finite(std::string_view text) {
  const std::optional<double> value = ReadNumber(Trim(text));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// "LAT,LON" in degrees.
GroundPoint StationPlace(std::string_view text) {
  const std::size_t comma = text.find(',');
  const std::optional<double> lat =
      comma == std::string_view::npos ? std::nullopt : Finite(text.substr(0, comma));
  const std::optional<double> lon =
      comma == std::string_view::npos ? std::nullopt : Finite(text.substr(comma + 1));
  if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) {
    throw std::invalid_argument("overlay station=" + std::string(text) +
                                " is not a place LAT,LON in degrees (such as 52.1,5.2), latitude "
                                "-90 to 90, longitude -180 to 180");
  }
  // Latitude comes first here, while the points of a GeoLine and the projector's arguments put
  // longitude first.
  return {*lat, *lon};
}

// The region's longitudes from west to east, unwrapped (east > west).
std::array<double, 2> Longitudes(const GeoRegion& region) {
  // A region across the 180th meridian, say 170 to -170, becomes 170 to 190, so that a plain loop
  // can walk it. Equal west and east become a full turn of 360 degrees.
  double east = region.east_deg;
  if (east <= region.west_deg) east += 360;
  return {region.west_deg, east};
}

// Brings an unwrapped longitude back to -180 to 180: 190 becomes -170. Both 180 and -180 stay as
// they are.
double Wrap(double lon) {
  while (lon > 180) lon -= 360;
  while (lon < -180) lon += 360;
  return lon;
}

// Meridians and parallels at multiples of `spacing` inside the region, as
// lines of points `step` degrees apart.
std::vector<GeoLine> Graticule(double spacing, const GeoRegion& region, double step) {
  const auto [west, east] = Longitudes(region);
  const double south = std::max(region.south_deg, -90.0);
  const double north = std::min(region.north_deg, 90.0);
  std::vector<GeoLine> lines;
  // Meridians stop short of the poles, where every one of them meets.
  const double top = std::min(north, 90 - spacing / 100);
  const double bottom = std::max(south, -90 + spacing / 100);
  // Starts at the first multiple at or east of the western edge: west -12 with spacing 10 gives
  // ceil(-1.2) * 10 = -10. The loop runs on unwrapped longitudes and each point is wrapped as it
  // is stored.
  for (double lon = std::ceil(west / spacing) * spacing; lon <= east; lon += spacing) {
    GeoLine line;
    // Rounding up keeps neighbouring points no more than `step` apart: 10 degrees at a step of
    // 0.25 make 40 steps and 41 points. At least one step is taken, which also keeps the division
    // by `steps` below from dividing by zero.
    const int steps = std::max(1, static_cast<int>(std::ceil((top - bottom) / step)));
    for (int i = 0; i <= steps; ++i) {
      line.points.push_back({Wrap(lon), bottom + (top - bottom) * i / steps});
    }
    lines.push_back(std::move(line));
  }
  for (double lat = std::ceil(south / spacing) * spacing; lat <= north; lat += spacing) {
    // At a pole the parallel shrinks to a point. With a spacing of 90 this leaves just the
    // equator.
    if (std::abs(lat) >= 90) continue;
    GeoLine line;
    const int steps = std::max(1, static_cast<int>(std::ceil((east - west) / step)));
    for (int i = 0; i <= steps; ++i) {
      // Wrapping may put neighbours at 180 and -179.75; Trace joins them the short way round, so
      // the line does not run back across the map.
      line.points.push_back({Wrap(west + (east - west) * i / steps), lat});
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Draws one set of lines from the best file installed, or throws std::runtime_error naming the
// package to install when the folder has no file of that set.
void TraceSet(LineTracer& tracer, const OverlayRequest& request, LineSet set,
              const GeoRegion& region, double km_per_pixel) {
  const std::optional<ShorelineResolution> resolution =
      ChooseResolution(request.shoreline_folder, set, km_per_pixel);
  if (!resolution) {
    const std::string what = set == LineSet::kShorelines ? "coastline" : "border";
    const std::string preferred = ResolutionPackage(PreferredResolution(km_per_pixel));
    std::string packages = "gmt-gshhg-low";
    // The second package is named when the scale calls for the high or full data; the coarser
    // three resolutions all map to the low package, so nothing is added for them.
    if (preferred != packages) packages += " (or " + preferred + " for this map's scale)";
    throw std::runtime_error("The " + what + " overlay needs the GSHHG " + what +
                             " data, which is not in " + PathText(request.shoreline_folder) +
                             ": install the Debian package " + packages);
  }
  for (const GeoLine& line :
       ReadLineSet(LineSetFile(request.shoreline_folder, set, *resolution), set, region)) {
    tracer.Trace(line.points);
  }
}

}  // namespace

// Takes one item at a time off the front of `rest` and throws at the first one it cannot accept,
// so a request is returned only when the whole list is good.
OverlayRequest ParseOverlayList(std::string_view list) {
  OverlayRequest request;
  bool graticule = false;
  std::string_view rest = list;
  if (Trim(list).empty()) {
    throw std::invalid_argument(
        "overlay: the list is empty; name coastlines, borders, graticule[=DEG] or "
        "station[=LAT,LON], separated by commas");
  }
  for (;;) {
    // On the last item there is no comma, and substr up to npos takes all that is left. A trailing
    // comma, as in "borders,", leads to one more round with an empty item, which is refused.
    std::size_t comma = rest.find(',');
    std::string_view item = Trim(rest.substr(0, comma));
    if (item.empty()) {
      throw std::invalid_argument("overlay: " + Quote(list) + " has an empty item");
    }
    std::string_view value;
    const std::size_t equals = item.find('=');
    const std::string_view name = Trim(item.substr(0, equals));
    if (equals != std::string_view::npos) {
      value = Trim(item.substr(equals + 1));
      // The station's place holds a comma of its own.
      if (name == "station" && comma != std::string_view::npos) {
        // For "station=52.1,5.2,borders" the first comma is at 12 and the second at 16. The item
        // grows to "station=52.1,5.2", and moving `comma` to 16 makes the next round start at
        // "borders". With no second comma the item takes the rest of the list and the loop ends.
        const std::size_t second = rest.find(',', comma + 1);
        item = rest.substr(0, second);
        value = Trim(item.substr(item.find('=') + 1));
        comma = second;
      }
    }
    const auto repeated = [&](bool seen) {
      if (seen) throw std::invalid_argument("overlay: " + Quote(name) + " is named twice");
    };
    // Tests for the equals sign and not for the value, so "borders=" is refused too.
    const auto no_value = [&] {
      if (equals != std::string_view::npos) {
        throw std::invalid_argument("overlay: " + Quote(name) + " takes no value");
      }
    };
    if (name == "coastlines") {
      repeated(request.coastlines);
      no_value();
      request.coastlines = true;
    } else if (name == "borders") {
      repeated(request.borders);
      no_value();
      request.borders = true;
    } else if (name == "graticule") {
      repeated(graticule);
      graticule = true;
      request.graticule_deg = kDefaultGraticuleDeg;
      if (equals != std::string_view::npos) {
        const std::optional<double> spacing = Finite(value);
        if (!spacing || *spacing <= 0 || *spacing > 90) {
          throw std::invalid_argument("overlay graticule=" + std::string(value) +
                                      " is not a spacing in degrees above 0 and up to 90");
        }
        request.graticule_deg = *spacing;
      }
    } else if (name == "station") {
      repeated(request.station);
      // Without a value the station's place stays unset, and OverlayCoverage throws unless the
      // caller fills it in first.
      request.station = true;
      if (equals != std::string_view::npos) request.station_point = StationPlace(value);
    } else {
      throw std::invalid_argument("overlay: " + Quote(item) +
                                  " is not an overlay; name coastlines, borders, "
                                  "graticule[=DEG] or station[=LAT,LON]");
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return request;
}

// Tries the names, then #RRGGBB, then R,G,B. Names must match in lower case, while hex digits may
// be in either case.
OverlayColour ParseOverlayColour(std::string_view text) {
  struct Named {
    std::string_view name;
    OverlayColour colour;
  };
  static constexpr std::array<Named, 11> kNames{{{"white", {255, 255, 255}},
                                                 {"black", {0, 0, 0}},
                                                 {"yellow", {255, 255, 0}},
                                                 {"red", {255, 0, 0}},
                                                 {"green", {0, 255, 0}},
                                                 {"blue", {0, 0, 255}},
                                                 {"cyan", {0, 255, 255}},
                                                 {"magenta", {255, 0, 255}},
                                                 {"orange", {255, 165, 0}},
                                                 {"grey", {128, 128, 128}},
                                                 {"gray", {128, 128, 128}}}};
  const std::string_view trimmed = Trim(text);
  for (const Named& named : kNames) {
    if (trimmed == named.name) return named.colour;
  }
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (trimmed.size() == 7 && trimmed[0] == '#' &&
      std::all_of(trimmed.begin() + 1, trimmed.end(), [&](char c) { return hex(c) >= 0; })) {
    // Joins two digits into one channel: in "#ffa500", byte(3) reads 'a' and '5' and gives 10 * 16
    // + 5 = 165. The digits have been checked above, so hex cannot return -1 here.
    const auto byte = [&](std::size_t at) {
      return static_cast<std::uint8_t>(hex(trimmed[at]) * 16 + hex(trimmed[at + 1]));
    };
    return {byte(1), byte(3), byte(5)};
  }
  std::array<std::uint8_t, 3> channels{};
  std::size_t begin = 0;
  bool good = true;
  for (std::size_t i = 0; i < 3 && good; ++i) {
    const std::size_t comma = trimmed.find(',', begin);
    // The first two numbers must be followed by a comma and the third must not, so both "1,2" and
    // "1,2,3,4" are refused.
    if ((i < 2) == (comma == std::string_view::npos)) good = false;
    const std::optional<double> value = Finite(trimmed.substr(begin, comma - begin));
    if (!value || *value < 0 || *value > 255 || *value != std::floor(*value)) good = false;
    // Converted only after the range check, because casting a double outside 0 to 255 to an 8-bit
    // type is undefined.
    if (good) channels[i] = static_cast<std::uint8_t>(*value);
    // When no comma was found this wraps round to 0, which does no harm: the loop ends after this
    // round, either at the third number or because `good` is false.
    begin = comma + 1;
  }
  if (!good) {
    throw std::invalid_argument(Quote(text) +
                                " is not a colour: give a name (white, black, yellow, red, green, "
                                "blue, cyan, magenta, orange, grey), #RRGGBB or R,G,B (0 to 255)");
  }
  return {channels[0], channels[1], channels[2]};
}

double ParseOverlayWidth(std::string_view text) {
  const std::optional<double> width = Finite(text);
  if (!width || *width < kMinWidthPx || *width > kMaxWidthPx) {
    throw std::invalid_argument(Quote(text) + " is not a line width in pixels from 0.5 to 16");
  }
  return *width;
}

CoverageCanvas OverlayCoverage(std::int32_t width, std::int32_t height,
                               const OverlayRequest& request, const OverlayProjector& project,
                               const GeoRegion& region, double km_per_pixel) {
  // Written as a negated comparison so that NaN is refused as well; `km_per_pixel <= 0` would let
  // it through. The width check below does the same.
  if (!(km_per_pixel > 0) || !std::isfinite(km_per_pixel)) {
    throw std::invalid_argument("overlay: the image's ground sampling must be above 0 km a pixel");
  }
  if (!(request.width_px >= kMinWidthPx && request.width_px <= kMaxWidthPx)) {
    throw std::invalid_argument("overlay width " + ShortestText(request.width_px) +
                                " is not a line width in pixels from 0.5 to 16");
  }
  if (request.station && !request.station_point) {
    throw std::invalid_argument(
        "overlay: the station needs a place: give station=LAT,LON or the station's own option");
  }
  CoverageCanvas canvas(width, height);
  // Returns the blank canvas before any coastline file is looked for, so a request with nothing to
  // draw does not need the data installed. The checks above still apply to it.
  if (request.empty() || width == 0 || height == 0) return canvas;
  LineTracer tracer(project, canvas, request.width_px, km_per_pixel);
  if (request.coastlines) TraceSet(tracer, request, LineSet::kShorelines, region, km_per_pixel);
  if (request.borders) TraceSet(tracer, request, LineSet::kBorders, region, km_per_pixel);
  // One degree of latitude is about 111.2 km, so at 1 km a pixel the step is 4 / 111.2 = 0.036
  // degrees. At 10 km it would be 0.36 and is held to 0.25. The lower limit bounds the number of
  // points on very fine images.
  if (request.graticule_deg) {
    // Points a few pixels apart on the ground, and at most a quarter degree.
    const double step = std::clamp(km_per_pixel * 4 / 111.2, 1e-4, 0.25);
    for (const GeoLine& line : Graticule(*request.graticule_deg, region, step)) {
      tracer.Trace(line.points);
    }
  }
  if (request.station) {
    const GroundPoint& place = *request.station_point;
    // A station for which the projector has no place is left out without an error.
    if (const auto centre = project(place.longitude_deg, place.latitude_deg)) {
      // The ring grows with the line width so that its stroke does not close over the mark in the
      // middle: at width 2 the radius is 8 and the middle mark has a width of 3.
      const double radius = 4 + 2 * request.width_px;
      canvas.Ring(*centre, radius, request.width_px);
      canvas.Ring(*centre, 0, request.width_px + 1);
    }
  }
  return canvas;
}

// The coverage is complete before the image is touched, so when a check or a data file throws, the
// image is left unchanged.
void DrawOverlays(Bitmap& image, const OverlayRequest& request, const OverlayProjector& project,
                  const GeoRegion& region, double km_per_pixel) {
  const CoverageCanvas canvas =
      OverlayCoverage(image.width(), image.height(), request, project, region, km_per_pixel);
  BlendCoverage(image, canvas, request.colour);
}

}  // namespace swathmend
