/*
 * Converts calendar fields and several written forms of a UTC time into seconds counted from
 * 2000-01-01T00:00:00Z, and writes such a count back as ISO 8601 text. Written dates are split
 * into fields and handed to FromCalendar, which checks their ranges and counts days through
 * DaysFromCivil; ToIso8601 goes the other way through CivilFromDays. Parse walks its text with one
 * position that Digits and Expect move forward, so those calls must follow the order of the text.
 * Input that fits no form ends in std::invalid_argument, except in FromName, which returns
 * nullopt.
 */
#include "swathmend/utc_time.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <string>

#include "swathmend/echoed_text.h"

namespace swathmend {
namespace {

// Days from 2000-01-01 to a date of the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil, shifted to the year 2000).
constexpr std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // Years are counted from 1 March, which puts a leap day at the end of its year and gives January
  // and February to the year before. For 2000-01-01 that means year 1999, era 4, day_of_year 306
  // and day_of_era 146037, so the result is 4 * 146097 + 146037 - 719468 - 10957 = 0.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 moves the origin from 0000-03-01 to 1970-01-01 and 10957 moves it on to 2000-01-01.
  // CivilFromDays adds the same two numbers, so both functions must change together.
  return era * 146097 + day_of_era - 719468 - 10957;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

constexpr CivilDate CivilFromDays(std::int64_t days) {
  days += 719468 + 10957;
  // Integer division truncates toward zero, so a negative day count is first lowered by 146096 to
  // land in the era below.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this gives
  // (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  // mp counts months from March as 0, so 9 is December and 10 is January, which already belongs to
  // the next calendar year.
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table directly and must be 1 to 12 by the time this is called.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

[[noreturn]] void ThrowNotIso(std::string_view text, std::string_view why) {
  throw std::invalid_argument("\"" + EchoedText(text) + "\" is not a UTC time in ISO 8601 form (" +
                              std::string(why) + "); write it as 2026-12-15T10:41:18.250Z");
}

// Reads exactly `count` digits at `pos`.
int Digits(std::string_view text, std::size_t& pos, std::size_t count, std::string_view whole) {
  // The length is checked before any character is read, and pos moves only once all the digits
  // have been accepted.
  if (pos + count > text.size()) {
    ThrowNotIso(whole, "it ends too early");
  }
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      ThrowNotIso(whole, "'" + EchoedText(std::string_view(&c, 1)) + "' where a digit belongs");
    }
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

void Expect(std::string_view text, std::size_t& pos, std::string_view accepted,
            std::string_view whole) {
  // Any one character of `accepted` will do, but the message names only the first: "Tt " also
  // takes a lower-case t or a space, and a failure asks for 'T'.
  if (pos >= text.size() || accepted.find(text[pos]) == std::string_view::npos) {
    ThrowNotIso(whole, std::string("expected '") + accepted[0] + "' after \"" +
                           std::string(text.substr(0, pos)) + "\"");
  }
  ++pos;
}

}  // namespace

UtcTime UtcTime::FromCalendar(int year, int month, int day, int hour, int minute, double second) {
  // The month is tested before DaysInMonth uses it as an index, so the order of these conditions
  // matters. The seconds test is written as a negated range so that NaN fails it too.
  if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      !(second >= 0 && second < 60)) {
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%06.3f", year, month, day, hour,
                  minute, second);
    throw std::invalid_argument(std::string("no such UTC time: ") + text +
                                " (years 1900 to 2200, the days of the month, hours 0-23, "
                                "minutes 0-59, seconds below 60)");
  }
  const double days = static_cast<double>(DaysFromCivil(year, month, day));
  return UtcTime(days * 86400.0 + hour * 3600.0 + minute * 60.0 + second);
}

UtcTime UtcTime::Parse(std::string_view text) {
  std::size_t pos = 0;
  const int year = Digits(text, pos, 4, text);
  Expect(text, pos, "-", text);
  const int month = Digits(text, pos, 2, text);
  Expect(text, pos, "-", text);
  const int day = Digits(text, pos, 2, text);
  Expect(text, pos, "Tt ", text);
  const int hour = Digits(text, pos, 2, text);
  Expect(text, pos, ":", text);
  const int minute = Digits(text, pos, 2, text);
  Expect(text, pos, ":", text);
  const std::size_t second_start = pos;
  // Called only to check and step over the two digits; the value is converted below together with
  // its fraction.
  Digits(text, pos, 2, text);
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    const std::size_t fraction_start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      ++pos;
    }
    if (pos == fraction_start) {
      ThrowNotIso(text, "no digits after the decimal point");
    }
  }
  std::string second_text(text.substr(second_start, pos - second_start));
  for (char& c : second_text) {
    c = c == ',' ? '.' : c;
  }
  double second = 0;
  // from_chars knows only a point as decimal mark, whatever the locale, hence the comma replaced
  // above.
  std::from_chars(second_text.data(), second_text.data() + second_text.size(), second);

  if (pos == text.size()) {
    ThrowNotIso(text, "no zone: add Z for UTC");
  }
  double offset_seconds = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const double sign = text[pos] == '-' ? -1.0 : 1.0;
    ++pos;
    const int offset_hours = Digits(text, pos, 2, text);
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
    }
    // Minutes are required and the colon is optional: +02:00 and +0200 pass, while +02 ends too
    // early.
    const int offset_minutes = Digits(text, pos, 2, text);
    if (offset_hours > 23 || offset_minutes > 59) {
      ThrowNotIso(text, "the zone offset is out of range");
    }
    // Local time is ahead of UTC by a positive offset, so the offset is subtracted below:
    // 10:00+02:00 becomes 08:00Z.
    offset_seconds = sign * (offset_hours * 3600.0 + offset_minutes * 60.0);
  } else {
    ThrowNotIso(text, "the zone must be Z or an offset such as +02:00");
  }
  if (pos != text.size()) {
    ThrowNotIso(text, "something follows the zone");
  }
  // A leap second (23:59:60Z) is taken as the start of the next second,
  // 00:00:00Z: the days here all count 86 400 s.
  const bool leap_second = second >= 60 && second < 61;
  UtcTime time;
  try {
    // FromCalendar refuses second 60, so a leap second goes in one second early and gets that
    // second back at the end. 2016-12-31T23:59:60Z goes in as 23:59:59 and comes out as
    // 2017-01-01T00:00:00Z.
    time = FromCalendar(year, month, day, hour, minute, leap_second ? second - 1 : second) +
           -offset_seconds;
  } catch (const std::invalid_argument&) {
    ThrowNotIso(text, "a field is out of range");
  }
  if (!leap_second) return time;
  const double since_2000 = time.seconds_since_2000();
  // Tested after the offset is applied, so 01:59:60+02:00 counts as 23:59:60 UTC. The floor keeps
  // in_day from 0 up for times before 2000 as well.
  const double in_day = since_2000 - 86400.0 * std::floor(since_2000 / 86400.0);
  if (!(in_day >= 86399)) {
    ThrowNotIso(text, "second 60 is a leap second, which comes only at 23:59:60 UTC");
  }
  return time + 1;
}

namespace {

// Unix time of 2000-01-01T00:00:00Z.
constexpr double kUnixSecondsAt2000 = 946684800.0;

int Field(const std::string& text) { return std::stoi(text); }

}  // namespace

UtcTime UtcTime::ParseStationTime(std::string_view text) {
  const std::string whole(text);
  static const std::regex kUnixSeconds(R"([0-9]{1,11}(\.[0-9]+)?)");
  if (std::regex_match(whole, kUnixSeconds)) {
    // Eleven digits reach far beyond the year 2200, so the value still needs the range check that
    // follows.
    const UtcTime time(std::stod(whole) - kUnixSecondsAt2000);
    // Within the years FromCalendar takes.
    if (time < FromCalendar(1970, 1, 1, 0, 0, 0) || time >= FromCalendar(2200, 1, 1, 0, 0, 0)) {
      ThrowNotIso(text, "as Unix seconds it lies outside the years 1970 to 2199");
    }
    return time;
  }
  // Here dashes stand between hours, minutes and seconds, and a missing Z still means UTC. Text in
  // neither this form nor Unix seconds falls through to Parse, which insists on a zone.
  static const std::regex kSatnogs(
      R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt]([0-9]{2})-([0-9]{2})-([0-9]{2}(\.[0-9]+)?)[Zz]?)");
  std::smatch match;
  if (std::regex_match(whole, match, kSatnogs)) {
    try {
      return FromCalendar(Field(match[1]), Field(match[2]), Field(match[3]), Field(match[4]),
                          Field(match[5]), std::stod(match[6]));
    } catch (const std::invalid_argument&) {
      ThrowNotIso(text, "a field is out of range");
    }
  }
  return Parse(text);
}

std::optional<UtcTime> UtcTime::FromName(std::string_view name) {
  // The back-references \2 and \6 make the separators within the date, and within the time, agree.
  // The digit guards at both ends stop a stamp from being cut out of a longer number.
  static const std::regex kStamp(
      R"((?:^|[^0-9])([0-9]{4})(-?)([0-9]{2})\2([0-9]{2})[-_Tt]([0-9]{2})([-:]?)([0-9]{2})(?:\6([0-9]{2}))?(?=[^0-9]|$))");
  const std::string text(name);
  // Takes the first stamp that is a real date and time. 2026-12-15_10-41 is accepted with second
  // 0, while 20261215_1041 is passed over because it has neither seconds nor dashes in its date.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kStamp);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& match = *it;
    // Minutes alone only in the dashed form of a pass folder.
    if (!match[8].matched && match[2].length() == 0) continue;
    try {
      return FromCalendar(Field(match[1]), Field(match[3]), Field(match[4]), Field(match[5]),
                          Field(match[7]), match[8].matched ? Field(match[8]) : 0);
    } catch (const std::invalid_argument&) {
      // An impossible date such as month 13 is no error in a name; the search goes on behind it.
      continue;
    }
  }
  return std::nullopt;
}

std::string UtcTime::ToIso8601() const {
  // Rounding comes before the split so that a carry reaches every field: 59.9996 s becomes 60000
  // ms and prints as 00:01:00.000, not as second 60.
  const auto milliseconds = static_cast<std::int64_t>(std::llround(seconds_ * 1000.0));
  std::int64_t days = milliseconds / 86400000;
  std::int64_t in_day = milliseconds % 86400000;
  // The remainder of a negative count is negative. One millisecond before 2000 gives in_day -1,
  // which becomes 86399999 on day -1, or 1999-12-31T23:59:59.999Z.
  if (in_day < 0) {
    in_day += 86400000;
    --days;
  }
  const CivilDate date = CivilFromDays(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(in_day / 3600000),
                static_cast<long long>(in_day / 60000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  return text;
}

}  // namespace swathmend
