// Element sets (two-line elements) as the public orbit services publish
// them, and the choice of one set from a file of many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "swathmend/utc_time.h"

namespace swathmend {

// The mean elements of one satellite at one epoch, in the units of the
// element set itself.
struct ElementSet {
  std::string name;  // the name line, trimmed ("NOAA 19"); empty for a two-line set
  std::int32_t catalogue_number = 0;
  std::string international_designator;  // "09005A"; may be empty
  UtcTime epoch;
  double mean_motion_dot = 0;   // first derivative of the mean motion / 2, rev/day^2
  double mean_motion_ddot = 0;  // second derivative / 6, rev/day^3
  double bstar = 0;             // drag term, 1/Earth radii
  double inclination_deg = 0;
  double right_ascension_deg = 0;  // of the ascending node
  double eccentricity = 0;
  double argument_of_perigee_deg = 0;
  double mean_anomaly_deg = 0;
  double mean_motion = 0;  // revolutions per day
  std::int32_t revolution_number = 0;
};

// A text that is not a file of element sets, with the line at fault.
class ElementSetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most bytes a file of element sets may have: every satellite in orbit
// takes a few MiB, decades of one satellite's sets about as much.
inline constexpr std::size_t kMaxElementSetFileBytes = std::size_t{64} << 20U;

// Every set in a text of two- or three-line sets: a name line (optional,
// "0 " before it allowed, as some services write it), line 1 and line 2 of
// 69 characters each, their checksums verified. Blank lines, CR LF line ends
// and trailing spaces are accepted; a set whose name and lines repeat an
// earlier one's is taken once. Throws ElementSetError naming the line
// (counted from 1) and what is wrong with it (values it quotes escaped and
// cut short), also for a text without any set or of more than
// kMaxElementSetFileBytes.
[[nodiscard]] std::vector<ElementSet> ParseElementSets(std::string_view text);

// The set `selector` names: a catalogue number, or a name compared with
// case, spaces, hyphens and underscores ignored ("noaa19" finds "NOAA 19").
// An empty selector takes the sets of a file that holds one satellite's.
// Of several sets of that satellite (a history), the one whose epoch is
// nearest `pass`. Throws ElementSetError listing the names there are when
// none match or an empty selector meets several satellites, and for two
// sets of the nearest epoch.
[[nodiscard]] const ElementSet& ChooseElementSet(std::span<const ElementSet> sets,
                                                 std::string_view selector, UtcTime pass);

// The name (escaped and cut short as EchoedText does) or, for a two-line
// set, "catalogue number N", for messages.
[[nodiscard]] std::string DescribeElementSet(const ElementSet& set);

}  // namespace swathmend
