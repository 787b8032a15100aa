// Lines drawn over an image of the ground: coastlines and national borders
// from the GSHHG shorelines and WDBII borders as Debian's gmt-gshhg-* packages
// install them, a graticule of meridians and parallels, and a station marker.
// The image may be a map in any projection or a corrected swath: the caller
// says where each ground point falls on it through a projector, and the lines
// are cut where the projector has no place for a point or jumps (a map's seam,
// the antimeridian, the edge of a swath).
//
// Lines are antialiased and blended into the image's own layout: grey and
// RGB, 8 and 16 bits, with or without alpha, palette and packed pixels.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "swathmend/scan_model.h"

namespace swathmend {

class Bitmap;

// An overlay's colour, 8 bits a channel. On a grey image it is drawn as its
// luminance (Rec. 709 weights); on a palette image as the nearest entry of
// the palette after blending.
struct OverlayColour {
  std::uint8_t red = 255;
  std::uint8_t green = 255;
  std::uint8_t blue = 0;
  friend bool operator==(const OverlayColour&, const OverlayColour&) = default;
};

// Where the GSHHG files are looked for when a request names no folder: where
// Debian's gmt-gshhg-low, -high and -full packages put them.
inline constexpr std::string_view kDefaultShorelineFolder = "/usr/share/gmt-gshhg";

// What to draw and how.
struct OverlayRequest {
  bool coastlines = false;
  bool borders = false;
  // Meridians and parallels every this many degrees; none: no graticule.
  std::optional<double> graticule_deg;
  // A marker at the receiving station; station_point is where it is (from
  // "station=LAT,LON", or filled in by the caller from its own station
  // option). DrawOverlays refuses a station without a point.
  bool station = false;
  std::optional<GroundPoint> station_point;
  OverlayColour colour;
  double width_px = 1.0;  // line width in pixels, 0.5 to 16
  // The folder of binned_GSHHS_*.nc and binned_border_*.nc files.
  std::filesystem::path shoreline_folder{kDefaultShorelineFolder};

  // True when nothing is asked for.
  [[nodiscard]] bool empty() const noexcept {
    return !coastlines && !borders && !graticule_deg && !station;
  }
};

// The default graticule spacing when "graticule" comes without one.
inline constexpr double kDefaultGraticuleDeg = 10.0;

// Parses a comma-separated list of "coastlines", "borders",
// "graticule[=DEG]" and "station[=LAT,LON]" (LAT,LON in decimal degrees,
// north and east positive; the comma inside it belongs to the station).
// Colour, width and folder keep their defaults. Throws
// std::invalid_argument naming the item for an unknown or repeated item, a
// spacing outside (0, 90] or a place outside the globe.
[[nodiscard]] OverlayRequest ParseOverlayList(std::string_view list);

// Parses a colour: a name (white, black, yellow, red, green, blue, cyan,
// magenta, orange, grey), "#RRGGBB" or "R,G,B" with 0 to 255 each. Throws
// std::invalid_argument listing the forms for anything else.
[[nodiscard]] OverlayColour ParseOverlayColour(std::string_view text);

// Parses a line width in pixels, 0.5 to 16. Throws std::invalid_argument.
[[nodiscard]] double ParseOverlayWidth(std::string_view text);

// Where a ground point (longitude, latitude in degrees, WGS 84) falls on the
// image: x to the right and y down, in pixels, the top-left pixel's centre at
// (0.5, 0.5); none where the point is not on the image. It must be a
// continuous function of the point wherever it gives a place, except across
// seams, which it may leave as jumps.
using OverlayProjector =
    std::function<std::optional<std::array<double, 2>>(double lon_deg, double lat_deg)>;

// The part of the globe the image shows, in degrees; only the data inside it
// is read and drawn. west > east crosses the antimeridian (170 to -170 is 20
// degrees wide); -180 to 180 is the whole circle.
struct GeoRegion {
  double west_deg = -180;
  double south_deg = -90;
  double east_deg = 180;
  double north_deg = 90;
};

// Draws what `request` asks for over `image`. `km_per_pixel`, the image's
// ground sampling, chooses the shoreline resolution (the coarsest whose
// detail is at least as fine as a pixel, among those installed) and the
// steps at which lines are followed. Throws std::invalid_argument for an
// invalid request (no station point, a width out of range, km_per_pixel not
// positive) and std::runtime_error naming the package to install when no
// shoreline or border file is there, or naming the file when one cannot be
// read.
void DrawOverlays(Bitmap& image, const OverlayRequest& request, const OverlayProjector& project,
                  const GeoRegion& region, double km_per_pixel);

}  // namespace swathmend
