// Instants in UTC for element sets, scan lines and Earth rotation.
//
// Every day counts 86 400 s: leap seconds are not counted, so an interval
// that spans one is a second short, and UT1 is taken to be UTC. The two
// differ by under 0.9 s, which turns the Earth by under 0.4 km at the
// equator; the receivers' clocks are rarely better than that.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace swathmend {

class UtcTime {
 public:
  // 2000-01-01T00:00:00Z.
  constexpr UtcTime() = default;

  [[nodiscard]] static constexpr UtcTime FromSecondsSince2000(double seconds) {
    return UtcTime(seconds);
  }
  // A calendar date and time of day. Throws std::invalid_argument for a
  // field out of its range (year 1900 to 2200, a day the month has, a
  // second from 0 to below 60).
  [[nodiscard]] static UtcTime FromCalendar(int year, int month, int day, int hour, int minute,
                                            double second);
  // ISO 8601 with a zone: "2026-12-15T10:41:18.250Z", or an offset
  // ("+02:00", "-0530") that is taken off. Throws std::invalid_argument
  // saying what form is expected, also for a time without a zone, which
  // could be local time. A leap second, 23:59:60 UTC (in the zone given),
  // is the start of the next second, 00:00:00 of the next day.
  [[nodiscard]] static UtcTime Parse(std::string_view text);

  // The first line's time in the forms stations write: ISO 8601 with a
  // zone (Parse); SatNOGS's "2026-12-15T10-41-18" (UTC, as SatNOGS
  // writes its times; a fraction and a Z may follow); Unix seconds
  // ("1797331278", "1797331278.25"). Throws std::invalid_argument as Parse
  // does for anything else.
  [[nodiscard]] static UtcTime ParseStationTime(std::string_view text);

  // The time a file name holds as stations write it, UTC by convention:
  // YYYYMMDD-HHMMSS or YYYYMMDD_HHMMSS ("NOAA-19-20261215-104118"),
  // YYYY-MM-DDTHH-MM-SS (SatNOGS), YYYY-MM-DD_HH-MM-SS and YYYY-MM-DD_HH-MM
  // (a receiving suite's pass folder, to the minute); the first such time
  // whose fields are in range. None where the name holds none.
  [[nodiscard]] static std::optional<UtcTime> FromName(std::string_view name);

  [[nodiscard]] constexpr double seconds_since_2000() const { return seconds_; }
  // Days since 2000-01-01T12:00:00Z (J2000), as the sidereal time needs.
  [[nodiscard]] constexpr double days_since_j2000() const { return (seconds_ - 43200.0) / 86400.0; }
  // "2026-12-15T10:41:18.250Z", rounded to the millisecond.
  [[nodiscard]] std::string ToIso8601() const;

  [[nodiscard]] constexpr UtcTime operator+(double seconds) const {
    return UtcTime(seconds_ + seconds);
  }
  // Seconds from `b` to `a`.
  [[nodiscard]] friend constexpr double operator-(UtcTime a, UtcTime b) {
    return a.seconds_ - b.seconds_;
  }
  friend constexpr auto operator<=>(UtcTime, UtcTime) = default;

 private:
  constexpr explicit UtcTime(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

}  // namespace swathmend
