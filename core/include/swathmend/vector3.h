// A position or velocity in three dimensions, for the orbit and Earth
// frames.
#pragma once

#include <cmath>

namespace swathmend {

struct Vector3 {
  double x = 0;
  double y = 0;
  double z = 0;

  friend constexpr Vector3 operator+(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
  }
  friend constexpr Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  friend constexpr Vector3 operator*(double s, const Vector3& a) {
    return {s * a.x, s * a.y, s * a.z};
  }
  friend constexpr Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

[[nodiscard]] constexpr double Dot(const Vector3& a, const Vector3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
[[nodiscard]] constexpr Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
[[nodiscard]] inline double Norm(const Vector3& a) { return std::sqrt(Dot(a, a)); }
[[nodiscard]] inline Vector3 Normalized(const Vector3& a) { return (1.0 / Norm(a)) * a; }

}  // namespace swathmend
