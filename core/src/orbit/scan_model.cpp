#include "swathmend/scan_model.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

#include "swathmend/earth_frames.h"

namespace swathmend {
namespace {

constexpr double kRadian = std::numbers::pi / 180.0;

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
  const double a = kWgs84EquatorialRadiusKm;
  const double b = kWgs84PolarRadiusKm;
  const Vector3 o{origin.x / a, origin.y / a, origin.z / b};
  const Vector3 d{direction.x / a, direction.y / a, direction.z / b};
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
}

UtcTime ScanModel::SampleTime(double line, double scan_angle_rad) const {
  const ScanInstrument& instrument = settings_.instrument;
  const double first_sample_angle = 0.5 * (instrument.sample_count - 1) * instrument.angle_step_rad;
  const double sample = (first_sample_angle - scan_angle_rad) / instrument.angle_step_rad;
  return settings_.start + line / settings_.line_rate_hz + sample * instrument.sample_duration_s;
}

double ScanModel::ScanAngleOfSample(double sample) const {
  const ScanInstrument& instrument = settings_.instrument;
  return (0.5 * (instrument.sample_count - 1) - sample) * instrument.angle_step_rad;
}

GroundPoint ScanModel::Locate(double line, double scan_angle_rad) const {
  const UtcTime time = SampleTime(line, scan_angle_rad);
  const StateVector state = orbit_.At(time);
  const Vector3 down = DownAxis(state.position_km, settings_.nadir);
  const Vector3 along = Normalized(state.velocity_km_s - Dot(state.velocity_km_s, down) * down);
  const Vector3 right = Cross(down, along);

  // The look in the satellite's frame (along, right, down), turned by
  // roll and scan angle, then pitch, then yaw.
  const Attitude& attitude = settings_.attitude;
  const double angle = scan_angle_rad + attitude.roll_rad;
  double x = 0;
  double y = std::sin(angle);
  double z = std::cos(angle);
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
  const Vector3 look = x * along + y * right + z * down;

  Vector3 hit;
  if (!IntersectEllipsoid(state.position_km, look, hit)) {
    throw std::domain_error("the line of sight at line " + std::to_string(line) + ", scan angle " +
                            std::to_string(scan_angle_rad / kRadian) +
                            " degrees passes beside the Earth; check the scan angles and "
                            "attitude");
  }
  const Geodetic place = GeodeticFromEarthFixed(TemeToEarthFixed(hit, time));
  return {place.latitude_deg, place.longitude_deg};
}

std::vector<GroundPoint> ScanModel::LocateGrid(std::span<const double> lines,
                                               std::span<const double> scan_angles_rad) const {
  std::vector<GroundPoint> points;
  points.reserve(lines.size() * scan_angles_rad.size());
  for (const double line : lines) {
    for (const double angle : scan_angles_rad) {
      points.push_back(Locate(line, angle));
    }
  }
  return points;
}

}  // namespace swathmend
