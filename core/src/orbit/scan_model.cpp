#include "swathmend/scan_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "swathmend/earth_frames.h"

namespace swathmend {
namespace {

constexpr double kRadian = std::numbers::pi / 180.0;
constexpr double kDegree = 180.0 / std::numbers::pi;
constexpr double kEccentricitySquared = kWgs84Flattening * (2.0 - kWgs84Flattening);

// How fast the Earth turns, radians a second (WGS 84).
constexpr double kEarthTurnRadiansPerSecond = 7.292115e-5;

// The direction the scan line is across: the orbital velocity, or the
// ground track's direction, the velocity relative to the turning Earth.
Vector3 TrackVelocity(const StateVector& state, TrackFrame frame) {
  if (frame == TrackFrame::kOrbitalVelocity) return state.velocity_km_s;
  const Vector3& r = state.position_km;
  const Vector3& v = state.velocity_km_s;
  return {v.x + kEarthTurnRadiansPerSecond * r.y, v.y - kEarthTurnRadiansPerSecond * r.x, v.z};
}

// How fast the sidereal time runs, radians a second: GreenwichMeanSiderealTime's
// linear term (its square term changes this by parts in 10^12 a century).
constexpr double kSiderealRadiansPerSecond =
    (2 * std::numbers::pi / 86400.0) * (1.0 + 8640184.812866 / (876600.0 * 3600.0));

// The place of a point on the ellipsoid's surface: there the normal's
// latitude has a closed form, where GeodeticFromEarthFixed iterates for any
// height.
GroundPoint SurfacePlace(const Vector3& earth_fixed) {
  // Kilometres on the Earth: no overflow for hypot to guard against.
  const double p = std::sqrt(earth_fixed.x * earth_fixed.x + earth_fixed.y * earth_fixed.y);
  return {QuickAtan2(earth_fixed.z, p * (1.0 - kEccentricitySquared)) * kDegree,
          QuickAtan2(earth_fixed.y, earth_fixed.x) * kDegree};
}

// The unit vector from the satellite towards the nadir. The ellipsoid is
// symmetric about the pole TEME and the Earth-fixed frame share, so its
// normal can be found in TEME.
Vector3 DownAxis(const Vector3& position, NadirKind nadir) {
  if (nadir == NadirKind::kGeocentric) {
    return -Normalized(position);
  }
  const Geodetic place = GeodeticFromEarthFixed(position);
  const double latitude = place.latitude_deg * kRadian;
  const double longitude = place.longitude_deg * kRadian;
  return {-std::cos(latitude) * std::cos(longitude), -std::cos(latitude) * std::sin(longitude),
          -std::sin(latitude)};
}

// The nearer point where the ray from `origin` along `direction` (unit)
// meets the ellipsoid, or nothing when it misses.
bool IntersectEllipsoid(const Vector3& origin, const Vector3& direction, Vector3& hit) {
  // Scaled so that the ellipsoid is the unit sphere.
  constexpr double kA = 1.0 / kWgs84EquatorialRadiusKm;
  constexpr double kB = 1.0 / kWgs84PolarRadiusKm;
  const Vector3 o{origin.x * kA, origin.y * kA, origin.z * kB};
  const Vector3 d{direction.x * kA, direction.y * kA, direction.z * kB};
  const double dd = Dot(d, d);
  const double od = Dot(o, d);
  const double oo = Dot(o, o);
  const double discriminant = od * od - dd * (oo - 1.0);
  if (discriminant < 0 || od >= 0) {
    return false;
  }
  // The smaller root, written to keep its precision.
  const double distance = (oo - 1.0) / (-od + std::sqrt(discriminant));
  hit = origin + distance * direction;
  return true;
}

// The satellite over one scan line: exact states at the line's first and
// last sample and, between them, the position on the cubic Hermite through
// both ends' positions and velocities, the velocity (which only turns the
// frame) straight between them. SGP4's velocity is not quite the
// derivative of its position (by up to mm/s), so the cubic's own
// derivative would turn the frame by more than this; as it is, the ground
// points stay within millimetres of propagating every sample, for two
// propagations a line.
class ScanLineOrbit {
 public:
  ScanLineOrbit(const Sgp4& orbit, UtcTime first, UtcTime last)
      : first_time_(first),
        duration_s_(last - first),
        first_(orbit.At(first)),
        last_(duration_s_ > 0 ? orbit.At(last) : first_) {}

  [[nodiscard]] StateVector At(UtcTime time) const {
    if (!(duration_s_ > 0)) {
      return first_;
    }
    const double h = duration_s_;
    const double s = (time - first_time_) / h;
    const double s2 = s * s;
    const double s3 = s2 * s;
    // The Hermite basis.
    const double p0 = 2 * s3 - 3 * s2 + 1;
    const double m0 = s3 - 2 * s2 + s;
    const double p1 = -2 * s3 + 3 * s2;
    const double m1 = s3 - s2;
    const Vector3& v0 = first_.velocity_km_s;
    const Vector3& v1 = last_.velocity_km_s;
    return {p0 * first_.position_km + (m0 * h) * v0 + p1 * last_.position_km + (m1 * h) * v1,
            v0 + s * (v1 - v0)};
  }

 private:
  UtcTime first_time_;
  double duration_s_;
  StateVector first_;
  StateVector last_;
};
}  // namespace

ScanModel::ScanModel(const ElementSet& set, const ScanSettings& settings)
    : orbit_(set), settings_(settings) {
  if (!(settings.line_rate_hz > 0) || !std::isfinite(settings.line_rate_hz)) {
    throw std::invalid_argument("the line rate must be a positive number of lines a second");
  }
  const ScanInstrument& instrument = settings.instrument;
  if (instrument.sample_count < 1 || !(instrument.angle_step_rad > 0) ||
      !(instrument.sample_duration_s >= 0)) {
    throw std::invalid_argument(
        "a scanner needs samples, a positive angle between them and a sample duration of "
        "zero or more");
  }
  const std::vector<double>& times = settings.line_times_s;
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (!std::isfinite(times[i]) || (i > 0 && !(times[i] > times[i - 1]))) {
      throw std::invalid_argument("the time of line " + std::to_string(i) +
                                  " is not after the line before it");
    }
  }
  if (settings.lines_per_scan < 1) {
    throw std::invalid_argument("a scan gives at least one line, not " +
                                std::to_string(settings.lines_per_scan));
  }
  if (settings.lines_per_scan > 1) {
    // Neighbouring detectors see lines one line's ground distance apart at
    // nadir: the ground track's speed over the line rate, seen from the
    // satellite's height.
    const StateVector state = orbit_.At(settings.start);
    const double radius = Norm(state.position_km);
    const double height = GeodeticFromEarthFixed(state.position_km).height_km;
    const Vector3 up = (1.0 / radius) * state.position_km;
    const Vector3 track = TrackVelocity(state, TrackFrame::kGroundTrack);
    const double ground_speed = Norm(track - Dot(track, up) * up) * (radius - height) / radius;
    detector_step_rad_ = std::atan(ground_speed / settings.line_rate_hz / height);
  }
}

double ScanModel::LineOffset(double line) const {
  if (settings_.lines_per_scan > 1) {
    const double lines = settings_.lines_per_scan;
    line = std::floor(line / lines) * lines;
  }
  const std::vector<double>& times = settings_.line_times_s;
  if (times.empty()) {
    return line / settings_.line_rate_hz;
  }
  if (times.size() == 1) {
    return times[0] + line / settings_.line_rate_hz;
  }
  const double last_interval = static_cast<double>(times.size() - 2);
  const double below = std::clamp(std::floor(line), 0.0, last_interval);
  const auto i = static_cast<std::size_t>(below);
  return times[i] + (line - below) * (times[i + 1] - times[i]);
}

UtcTime ScanModel::SampleTime(double line, double scan_angle_rad) const {
  const ScanInstrument& instrument = settings_.instrument;
  const double first_sample_angle = 0.5 * (instrument.sample_count - 1) * instrument.angle_step_rad;
  const double sample = (first_sample_angle - scan_angle_rad) / instrument.angle_step_rad;
  return settings_.start + LineOffset(line) + sample * instrument.sample_duration_s;
}

double ScanModel::ScanAngleOfSample(double sample) const {
  const ScanInstrument& instrument = settings_.instrument;
  if (instrument.aggregation != nullptr) {
    sample = instrument.aggregation->UnaggregatedPosition(sample);
  }
  return (0.5 * (instrument.sample_count - 1) - sample) * instrument.angle_step_rad;
}

double ScanModel::DetectorTilt(double line) const {
  if (settings_.lines_per_scan == 1) return 0;
  const double lines = settings_.lines_per_scan;
  const double detector = line - std::floor(line / lines) * lines;
  return (detector - 0.5 * (lines - 1)) * detector_step_rad_;
}

GroundPoint ScanModel::Locate(double line, double scan_angle_rad) const {
  const UtcTime time = SampleTime(line, scan_angle_rad);
  const double sidereal = GreenwichMeanSiderealTime(time);
  return LocateFrom(orbit_.At(time), {std::cos(sidereal), std::sin(sidereal)},
                    LookOf(scan_angle_rad, DetectorTilt(line)), line);
}

ScanModel::Look ScanModel::LookOf(double scan_angle_rad, double tilt_rad) const {
  // The look in the satellite's frame (along, right, down): the detector's
  // tilt along the track, turned by roll and scan angle about the
  // along-track axis (so that the tilt's ground distance grows with the
  // slant range, the scan's bow-tie), then pitch, then yaw.
  const Attitude& attitude = settings_.attitude;
  const double angle = scan_angle_rad + attitude.roll_rad;
  double x = 0;
  double y = std::sin(angle);
  double z = std::cos(angle);
  if (tilt_rad != 0) {
    x = std::sin(tilt_rad);
    y *= std::cos(tilt_rad);
    z *= std::cos(tilt_rad);
  }
  const double cp = std::cos(attitude.pitch_rad);
  const double sp = std::sin(attitude.pitch_rad);
  const double x_pitched = cp * x + sp * z;
  z = -sp * x + cp * z;
  x = x_pitched;
  const double cy = std::cos(attitude.yaw_rad);
  const double sy = std::sin(attitude.yaw_rad);
  const double x_yawed = cy * x - sy * y;
  y = sy * x + cy * y;
  x = x_yawed;
  return {scan_angle_rad, {x, y, z}};
}

bool ScanModel::HitFrom(const StateVector& state, EarthTurn turn, const Look& look,
                        Vector3& earth_fixed) const {
  const Vector3 down = DownAxis(state.position_km, settings_.nadir);
  const Vector3 velocity = TrackVelocity(state, settings_.frame);
  const Vector3 along = Normalized(velocity - Dot(velocity, down) * down);
  const Vector3 right = Cross(down, along);
  const Vector3 direction =
      look.in_frame.x * along + look.in_frame.y * right + look.in_frame.z * down;
  Vector3 hit;
  if (!IntersectEllipsoid(state.position_km, direction, hit)) {
    return false;
  }
  // TEME to Earth-fixed: turned by the sidereal time about the pole.
  earth_fixed = {turn.cos * hit.x + turn.sin * hit.y, -turn.sin * hit.x + turn.cos * hit.y, hit.z};
  return true;
}

void ScanModel::ThrowMiss(double line, const Look& look) {
  throw std::domain_error("the line of sight at line " + std::to_string(line) + ", scan angle " +
                          std::to_string(look.scan_angle_rad / kRadian) +
                          " degrees passes beside the Earth; check the scan angles and "
                          "attitude");
}

GroundPoint ScanModel::LocateFrom(const StateVector& state, EarthTurn turn, const Look& look,
                                  double line) const {
  Vector3 earth_fixed;
  if (!HitFrom(state, turn, look, earth_fixed)) {
    ThrowMiss(line, look);
  }
  return SurfacePlace(earth_fixed);
}

std::vector<GroundPoint> ScanModel::LocateGrid(std::span<const double> lines,
                                               std::span<const double> scan_angles_rad) const {
  std::vector<GroundPoint> points;
  points.reserve(lines.size() * scan_angles_rad.size());
  LocateGrid(lines, scan_angles_rad, [&points](std::span<const GroundPoint> row) {
    points.insert(points.end(), row.begin(), row.end());
  });
  return points;
}

void ScanModel::LocateGrid(
    std::span<const double> lines, std::span<const double> scan_angles_rad,
    const std::function<void(std::span<const GroundPoint>)>& each_row) const {
  if (scan_angles_rad.empty()) {
    return;
  }
  std::vector<Look> looks;
  looks.reserve(scan_angles_rad.size());
  for (const double angle : scan_angles_rad) {
    looks.push_back(LookOf(angle));
  }
  double looks_tilt = 0;
  std::vector<Vector3> hits(looks.size());
  std::vector<GroundPoint> row(looks.size());
  // The scan runs from the largest angle to the smallest: those samples
  // bound the line's time.
  const auto [smallest, largest] =
      std::minmax_element(scan_angles_rad.begin(), scan_angles_rad.end());
  for (const double line : lines) {
    if (const double tilt = DetectorTilt(line); tilt != looks_tilt) {
      for (std::size_t i = 0; i < looks.size(); ++i) looks[i] = LookOf(scan_angles_rad[i], tilt);
      looks_tilt = tilt;
    }
    const UtcTime first = SampleTime(line, *largest);
    const ScanLineOrbit orbit(orbit_, first, SampleTime(line, *smallest));
    // The Earth turns by under 4 microradians in a line: the sidereal
    // time's sine and cosine there follow from the first sample's by the
    // angle's series, exact in double precision.
    const double sidereal = GreenwichMeanSiderealTime(first);
    const double c0 = std::cos(sidereal);
    const double s0 = std::sin(sidereal);
    // In two passes: where each line of sight meets the ellipsoid, then
    // the places of those points, so that the processor can work on
    // several points at once.
    bool all_hit = true;
    for (std::size_t i = 0; i < looks.size(); ++i) {
      const UtcTime time = SampleTime(line, scan_angles_rad[i]);
      const double turned = kSiderealRadiansPerSecond * (time - first);
      const double c = 1.0 - 0.5 * turned * turned;
      const double s = turned * (1.0 - turned * turned / 6.0);
      all_hit &= HitFrom(orbit.At(time), {c0 * c - s0 * s, s0 * c + c0 * s}, looks[i], hits[i]);
    }
    if (!all_hit) {
      // Found again, to name it (the Earth's turn does not decide a miss).
      for (std::size_t i = 0; i < looks.size(); ++i) {
        Vector3 ignored;
        if (!HitFrom(orbit.At(SampleTime(line, scan_angles_rad[i])), {c0, s0}, looks[i], ignored)) {
          ThrowMiss(line, looks[i]);
        }
      }
      ThrowMiss(line, looks.front());
    }
    for (std::size_t i = 0; i < hits.size(); ++i) {
      row[i] = SurfacePlace(hits[i]);
    }
    each_row(row);
  }
}

}  // namespace swathmend
