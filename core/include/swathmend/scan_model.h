// Where each sample of a scanner image lies on the Earth: the satellite's
// orbit at the sample's own time, the sample's look direction, and where
// that line of sight meets the WGS 84 ellipsoid.
//
// Line i is seen at start + i / line rate, and within a line each sample
// one sample duration after the one before, the first sample first. A
// scanner that sees several lines at once (lines_per_scan detectors side
// by side along the track) sees all lines of a scan at the scan's time,
// each sample at one mirror angle; its detectors look ahead of and behind
// the scan's centre by one line's ground distance at nadir each. The look
// direction of a sample is its scan angle about the along-track axis of a
// frame whose down axis points at the nadir and whose along-track axis
// follows the orbital (inertial) velocity, the attitude of an
// Earth-pointing satellite without yaw steering as the NOAA satellites fly,
// or, for a yaw-steered satellite (TrackFrame::kGroundTrack), the ground
// track. A positive scan angle looks to the right of the direction of
// flight, where an AVHRR scan starts.
#pragma once

#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

#include "swathmend/element_set.h"
#include "swathmend/geometry_table.h"
#include "swathmend/sgp4.h"
#include "swathmend/utc_time.h"

namespace swathmend {

// How a scanner's samples follow each other in time and angle.
struct ScanInstrument {
  std::int32_t sample_count = 0;
  double angle_step_rad = 0;     // between neighbouring samples
  double sample_duration_s = 0;  // from one sample to the next
  // A scanner that aggregates samples on board: sample_count, the step and
  // the duration are then those of its unaggregated samples, and an image
  // column's angle follows the zones (ScanAggregation::AngleOfColumn).
  const ScanAggregation* aggregation = nullptr;
};

// AVHRR/3 at full resolution (NOAA KLM User's Guide): 2048 samples 0.0541
// degrees apart, one every 25 microseconds.
inline constexpr ScanInstrument kAvhrrScan{2048, 0.0541 * (std::numbers::pi / 180.0), 25e-6};

// Small turns of the instrument from the ideal attitude, in radians: roll
// adds to every scan angle, pitch tilts the look about the cross-track axis
// (positive: ahead), yaw turns the scan line about the down axis (positive:
// clockwise seen from above, its right-hand end moving back).
struct Attitude {
  double roll_rad = 0;
  double pitch_rad = 0;
  double yaw_rad = 0;
};

// Which way "down" is. Geocentric, the line from the satellite to the
// Earth's centre, is the default: an Earth-pointing satellite that keeps
// its attitude by the Earth's horizon points there, and independent
// geolocation (pyorbital) agrees with it within 3 km all round the orbit.
// Geodetic, the normal to the ellipsoid, moves nadir by up to 3 km at
// mid-latitudes and the swath edges by up to 6-7 km along track.
enum class NadirKind : std::uint8_t { kGeocentric, kGeodetic };

struct ScanSettings {
  UtcTime start;  // time of line 0's first sample
  double line_rate_hz = 6.0;
  // Each line's time after `start` in seconds, as a receiver stamped them
  // (increasing); between lines and beyond the last, the neighbouring
  // lines' spacing holds. Empty: line i at i / line_rate_hz.
  std::vector<double> line_times_s;
  ScanInstrument instrument = kAvhrrScan;
  // Lines each scan gives at once; line i belongs to scan i / lines_per_scan.
  std::int32_t lines_per_scan = 1;
  TrackFrame frame = TrackFrame::kOrbitalVelocity;
  Attitude attitude;
  NadirKind nadir = NadirKind::kGeocentric;
};

struct GroundPoint {
  double latitude_deg = 0;   // geodetic, WGS 84
  double longitude_deg = 0;  // -180 to 180, east positive
};

class ScanModel {
 public:
  // Throws OrbitError for an element set SGP4 refuses and
  // std::invalid_argument for a line rate, instrument or lines per scan
  // that is not positive, or line times that do not increase.
  ScanModel(const ElementSet& set, const ScanSettings& settings);

  // The time a sample of `line` (fractions allowed) looks at `scan_angle`:
  // its place in the scan follows from the angle, the first sample being
  // at +(sample_count - 1) / 2 angle steps.
  [[nodiscard]] UtcTime SampleTime(double line, double scan_angle_rad) const;

  // The scan angle of a sample position (fractions allowed; 0 is the first
  // sample's centre, sample_count - 1 the last one's; for an aggregating
  // scanner, the image's columns).
  [[nodiscard]] double ScanAngleOfSample(double sample) const;

  // The samples (image columns) of a line: the instrument's sample count,
  // or an aggregating scanner's columns.
  [[nodiscard]] std::int32_t SampleCount() const {
    const ScanInstrument& instrument = settings_.instrument;
    return instrument.aggregation != nullptr ? instrument.aggregation->columns
                                             : instrument.sample_count;
  }

  // Where that sample's line of sight meets the ellipsoid. Throws
  // OrbitError when the orbit cannot be propagated to that time, and
  // std::domain_error when the line of sight passes beside the Earth.
  [[nodiscard]] GroundPoint Locate(double line, double scan_angle_rad) const;

  // Locate for every line and every angle: lines.size() rows of
  // scan_angles.size() points. The orbit is propagated at each line's
  // first and last sample and interpolated between (cubic Hermite on
  // position and velocity): within a millimetre of Locate on the ground,
  // at a fraction of its cost.
  [[nodiscard]] std::vector<GroundPoint> LocateGrid(std::span<const double> lines,
                                                    std::span<const double> scan_angles_rad) const;
  // The same points handed to `each_row` a row (line) at a time, in the
  // same memory for every row (a dense grid's points are written where
  // they go).
  void LocateGrid(std::span<const double> lines, std::span<const double> scan_angles_rad,
                  const std::function<void(std::span<const GroundPoint>)>& each_row) const;

  // The satellite in TEME at a time, for the pass's direction and track.
  [[nodiscard]] StateVector SatelliteAt(UtcTime time) const { return orbit_.At(time); }

 private:
  // Seconds from the start to the first sample of `line`'s scan.
  [[nodiscard]] double LineOffset(double line) const;
  // The along-track look of `line`'s detector, radians ahead of its scan's
  // centre; 0 for a scanner of one line a scan.
  [[nodiscard]] double DetectorTilt(double line) const;

  // A scan angle and its direction in the satellite's frame (along,
  // right, down), attitude applied.
  struct Look {
    double scan_angle_rad;
    Vector3 in_frame;
  };
  [[nodiscard]] Look LookOf(double scan_angle_rad, double tilt_rad = 0) const;
  // The cosine and sine of the sidereal time at a sample.
  struct EarthTurn {
    double cos;
    double sin;
  };
  [[nodiscard]] GroundPoint LocateFrom(const StateVector& state, EarthTurn turn, const Look& look,
                                       double line) const;
  // Where the line of sight meets the ellipsoid, Earth-fixed; false when
  // it passes beside.
  [[nodiscard]] bool HitFrom(const StateVector& state, EarthTurn turn, const Look& look,
                             Vector3& earth_fixed) const;
  [[noreturn]] static void ThrowMiss(double line, const Look& look);

  Sgp4 orbit_;
  ScanSettings settings_;
  // The along-track angle between neighbouring detectors' looks.
  double detector_step_rad_ = 0;
};

}  // namespace swathmend
