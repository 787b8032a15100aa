#include "swathmend/element_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expect_throw.h"

namespace swathmend {
namespace {

using testing::AllOf;
using testing::HasSubstr;

// Made up, in the form the public services publish (checksums valid).
constexpr const char* kNoaa19Line1 =
    "1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996";
constexpr const char* kNoaa19Line2 =
    "2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346";
constexpr const char* kMetopCLine1 =
    "1 43689U 18099A   26349.25000000 -.00000012  00000-0  11000-4 0  9998";
constexpr const char* kMetopCLine2 =
    "2 43689  98.7000 300.5000 0001500  90.0000 270.1000 14.21500000412346";

std::string Noaa19(const std::string& end = "\n") {
  return std::string("NOAA 19") + end + kNoaa19Line1 + end + kNoaa19Line2 + end;
}

TEST(ElementSet, ReadsEveryFieldOfAThreeLineSet) {
  const std::vector<ElementSet> sets = ParseElementSets(Noaa19());
  ASSERT_EQ(sets.size(), 1u);
  const ElementSet& set = sets[0];
  EXPECT_EQ(set.name, "NOAA 19");
  EXPECT_EQ(set.catalogue_number, 33591);
  EXPECT_EQ(set.international_designator, "09005A");
  // Day 349 of 2026 is 15 December; .41666667 of it is 10 h (and 0.3 ms).
  EXPECT_EQ(set.epoch.ToIso8601(), "2026-12-15T10:00:00.000Z");
  EXPECT_NEAR(set.epoch - UtcTime::Parse("2026-12-15T10:00:00Z"), 0.41666667 * 86400 - 36000, 1e-6);
  EXPECT_DOUBLE_EQ(set.mean_motion_dot, 0.00000045);
  EXPECT_DOUBLE_EQ(set.mean_motion_ddot, 0.0);
  EXPECT_DOUBLE_EQ(set.bstar, 0.48e-4);
  EXPECT_DOUBLE_EQ(set.inclination_deg, 99.05);
  EXPECT_DOUBLE_EQ(set.right_ascension_deg, 30.1234);
  EXPECT_DOUBLE_EQ(set.eccentricity, 0.00135);
  EXPECT_DOUBLE_EQ(set.argument_of_perigee_deg, 110.0);
  EXPECT_DOUBLE_EQ(set.mean_anomaly_deg, 250.1);
  EXPECT_DOUBLE_EQ(set.mean_motion, 14.13);
  EXPECT_EQ(set.revolution_number, 91234);

  const ElementSet negative = ParseElementSets(std::string(kMetopCLine1) + "\n" + kMetopCLine2)[0];
  EXPECT_DOUBLE_EQ(negative.mean_motion_dot, -0.00000012);
  EXPECT_EQ(negative.name, "");
}

TEST(ElementSet, AcceptsTheLayoutsServicesWrite) {
  const std::string two = std::string(kMetopCLine1) + "\n" + kMetopCLine2 + "\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"CR LF", Noaa19("\r\n"), {"NOAA 19"}},
      {"no final line end", Noaa19().substr(0, Noaa19().size() - 1), {"NOAA 19"}},
      {"name line with 0", "0 NOAA 19\n" + Noaa19().substr(8), {"NOAA 19"}},
      {"padded name, blank lines",
       "\n\nNOAA 19                 \n" + Noaa19().substr(8) + "\n\n",
       {"NOAA 19"}},
      {"two-line set", two, {""}},
      {"several sets", Noaa19() + "METOP-C\n" + two + two, {"NOAA 19", "METOP-C", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ElementSet> sets = ParseElementSets(c.text);
    ASSERT_EQ(sets.size(), c.names.size());
    for (std::size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(sets[i].name, c.names[i]);
    }
    EXPECT_DOUBLE_EQ(sets[0].mean_motion, c.names[0] == "NOAA 19" ? 14.13 : 14.215);
  }
}

TEST(ElementSet, RefusesDamagedTextsNamingTheLine) {
  std::string bad_checksum = Noaa19();
  bad_checksum[8 + 21] = '3';  // epoch day 349 -> 339, in line 2 of the text
  std::string bad_field = std::string(kNoaa19Line1) + "\n" + kNoaa19Line2 + "\n";
  bad_field.replace(70 + 8, 8, " 99.0x00");
  std::string other_number = std::string(kNoaa19Line1) + "\n" + kMetopCLine2 + "\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "no element set in the text"},
      {"not a set", "<html>\n<body>\n", "element set line 1 \"<html>\": neither"},
      {"checksum", bad_checksum,
       "element set line 2 \"1 33591U 09005A   26339.41666667  .00000...\": the checksum "
       "does not match (the digits add up to 5 modulo 10, the last column says 6"},
      {"short line", std::string(kNoaa19Line1).substr(0, 60) + "\n" + kNoaa19Line2,
       "line 1 of an element set has 69 characters, this one 60"},
      {"line 2 missing", std::string(kNoaa19Line1) + "\nNOAA 18\n",
       "element set line 1 \"1 33591U"},
      {"line 2 alone", std::string(kNoaa19Line2) + "\n", "line 2 of an element set without"},
      {"line 2 of another set", other_number,
       "element set line 2 \"2 43689  98.7000 300.5000 0001500  90.00...\": its catalogue "
       "number differs from that of line 1 (line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ExpectThrowMessage<ElementSetError>([&] { (void)ParseElementSets(c.text); },
                                              HasSubstr(c.message));
  }
}

// Values quoted from the text are escaped and cut short; a text beyond any
// file of sets is refused before it is split into lines.
TEST(ElementSet, QuotesTheTextSafelyAndRefusesAnAbsurdSize) {
  test::ExpectThrowMessage<ElementSetError>(
      [&] { (void)ParseElementSets(std::string("1 \x1b[31mNOAA\n") + kNoaa19Line2 + "\n"); },
      "element set line 1 \"1 \\x1b[31mNOAA\": line 1 of an element set has 69 characters, "
      "this one 11");
  const std::string huge(kMaxElementSetFileBytes + 1, '\n');
  test::ExpectThrowMessage<ElementSetError>(
      [&] { (void)ParseElementSets(huge); },
      "the text is 64.000001 MiB, more than a file of element sets holds (at most 64 MiB)");
  std::vector<ElementSet> named = ParseElementSets("\x1b[2J" + std::string(100, 'N') + "\n" +
                                                   kNoaa19Line1 + "\n" + kNoaa19Line2 + "\n");
  EXPECT_EQ(DescribeElementSet(named[0]), "\\x1b[2J" + std::string(36, 'N') + "... (104 bytes)");
}

// The same set twice (two services' copies, a file joined to itself) is
// one set; the same lines under another name are another's.
TEST(ElementSet, TakesIdenticalSetsOnce) {
  const std::vector<ElementSet> sets = ParseElementSets(Noaa19() + Noaa19() + "\n" + Noaa19());
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(ChooseElementSet(sets, "noaa 19", sets[0].epoch).catalogue_number, 33591);
  const std::string lines = std::string(kNoaa19Line1) + "\n" + kNoaa19Line2 + "\n";
  EXPECT_EQ(ParseElementSets(Noaa19() + "NOAA-19\n" + lines + lines).size(), 3U);
}

TEST(ElementSet, ChoosesBySpelledNameOrCatalogueNumber) {
  const std::string two = std::string(kMetopCLine1) + "\n" + kMetopCLine2 + "\n";
  const std::vector<ElementSet> sets = ParseElementSets(Noaa19() + "METOP-C\n" + two);
  const UtcTime pass = UtcTime::FromCalendar(2026, 12, 15, 10, 41, 18);
  for (const char* selector : {"NOAA 19", "noaa19", "Noaa-19", "NOAA_19", "33591", "033591"}) {
    EXPECT_EQ(ChooseElementSet(sets, selector, pass).catalogue_number, 33591) << selector;
  }
  for (const char* selector : {"metop-c", "METOPC", "43689"}) {
    EXPECT_EQ(ChooseElementSet(sets, selector, pass).catalogue_number, 43689) << selector;
  }
  test::ExpectThrowMessage<ElementSetError>(
      [&] { (void)ChooseElementSet(sets, "NOAA 18", pass); },
      "no element set for \"NOAA 18\"; the file holds NOAA 19, METOP-C");
  test::ExpectThrowMessage<ElementSetError>(
      [&] { (void)ChooseElementSet(sets, "", pass); },
      "the file holds element sets of several satellites; say which by name or catalogue "
      "number (NOAA 19, METOP-C)");
  const std::vector<ElementSet> one = ParseElementSets(two);
  EXPECT_EQ(&ChooseElementSet(one, "", pass), &one[0]);
}

// A history of one satellite: the set whose epoch is nearest the pass,
// before or after it and wherever it is in the file, by name or without a
// selector alike.
TEST(ElementSet, ChoosesTheSetNearestThePass) {
  std::string later = Noaa19();                 // epoch 2026-12-15T10:00Z
  later.replace(8 + 18, 14, "26350.00000000");  // 2026-12-16T00:00Z, the same checksum digit
  const std::vector<ElementSet> history = ParseElementSets(later + Noaa19());
  struct Case {
    UtcTime pass;
    const char* epoch;
  };
  const Case cases[] = {
      {UtcTime::FromCalendar(2026, 12, 15, 10, 41, 18), "2026-12-15T10:00:00.000Z"},
      {UtcTime::FromCalendar(2026, 12, 15, 16, 59, 0), "2026-12-15T10:00:00.000Z"},
      {UtcTime::FromCalendar(2026, 12, 15, 17, 1, 0), "2026-12-16T00:00:00.000Z"},
      {UtcTime::FromCalendar(2027, 6, 1, 0, 0, 0), "2026-12-16T00:00:00.000Z"},
      {UtcTime::FromCalendar(2024, 1, 1, 0, 0, 0), "2026-12-15T10:00:00.000Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass.ToIso8601());
    EXPECT_EQ(ChooseElementSet(history, "noaa 19", c.pass).epoch.ToIso8601(), c.epoch);
    EXPECT_EQ(ChooseElementSet(history, "", c.pass).epoch.ToIso8601(), c.epoch);
  }
  // Identical sets are one; the same lines under another name are a tie.
  const std::string lines = std::string(kNoaa19Line1) + "\n" + kNoaa19Line2 + "\n";
  const std::vector<ElementSet> twice = ParseElementSets(Noaa19() + "NOAA-19\n" + lines);
  test::ExpectThrowMessage<ElementSetError>(
      [&] { (void)ChooseElementSet(twice, "", cases[0].pass); },
      "\"NOAA 19\" names two element sets of the same epoch; keep one of them");
}

TEST(UtcTime, ReadsIsoTimesWithTheirZone) {
  struct Case {
    const char* text;
    const char* utc;
  };
  const Case cases[] = {
      {"2026-12-15T10:41:18.250Z", "2026-12-15T10:41:18.250Z"},
      {"2026-12-15t10:41:18z", "2026-12-15T10:41:18.000Z"},
      {"2026-12-15 10:41:18,5Z", "2026-12-15T10:41:18.500Z"},
      {"2026-12-15T12:41:18.250+02:00", "2026-12-15T10:41:18.250Z"},
      {"2026-12-15T05:11:18.250-0530", "2026-12-15T10:41:18.250Z"},
      {"2024-02-29T23:59:59.9996Z", "2024-03-01T00:00:00.000Z"},
      {"1999-12-31T23:00:00-01:00", "2000-01-01T00:00:00.000Z"},
      // A leap second is the next second's start.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00.000Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
      {"2017-01-01T00:59:60+01:00", "2017-01-01T00:00:00.000Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UtcTime::Parse(c.text).ToIso8601(), c.utc) << c.text;
  }
  EXPECT_EQ(UtcTime::Parse("2000-01-01T12:00:00Z").days_since_j2000(), 0.0);
  EXPECT_EQ(UtcTime::Parse("2026-12-15T10:41:18.250Z") - UtcTime::Parse("2026-12-14T10:41:18Z"),
            86400.25);
}

// The start forms stations write, and the times their file names hold.
TEST(UtcTime, ReadsTheStartFormsStationsWrite) {
  const std::pair<const char*, const char*> starts[] = {
      {"2026-12-15T10:41:18.250Z", "2026-12-15T10:41:18.250Z"},
      {"2026-12-15T10-41-18", "2026-12-15T10:41:18.000Z"},
      {"2026-12-15T10-41-18.5Z", "2026-12-15T10:41:18.500Z"},
      {"1797331278", "2026-12-15T10:41:18.000Z"},
      {"1797331278.25", "2026-12-15T10:41:18.250Z"},
  };
  for (const auto& [text, utc] : starts) {
    EXPECT_EQ(UtcTime::ParseStationTime(text).ToIso8601(), utc) << text;
  }
  for (const char* text : {"2026-12-15T10:41:18", "2026-12-15T25-41-18", "99999999999", "x"}) {
    EXPECT_THROW((void)UtcTime::ParseStationTime(text), std::invalid_argument) << text;
  }
  const std::pair<const char*, const char*> names[] = {
      {"NOAA-19-20261215-104118.jpg", "2026-12-15T10:41:18.000Z"},
      {"noaa19_20261215_104118_ch4.png", "2026-12-15T10:41:18.000Z"},
      {"2026-12-15T10-41-18", "2026-12-15T10:41:18.000Z"},
      {"2026-12-15_10-41_NOAA 19_137.1 MHz", "2026-12-15T10:41:00.000Z"},
      {"2026-12-15_10-41-18_METEOR-M2-3", "2026-12-15T10:41:18.000Z"},
      {"19991340-104118 20261215-104118", "2026-12-15T10:41:18.000Z"},
  };
  for (const auto& [name, utc] : names) {
    const std::optional<UtcTime> time = UtcTime::FromName(name);
    ASSERT_TRUE(time.has_value()) << name;
    EXPECT_EQ(time->ToIso8601(), utc) << name;
  }
  for (const char* name : {"pass.png", "NOAA-19.png", "20261215-1041.png", "120261215-104118"}) {
    EXPECT_FALSE(UtcTime::FromName(name).has_value()) << name;
  }
}

TEST(UtcTime, RefusesWhatIsNotAnIsoUtcTime) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-12-15T10:41:18", "no zone: add Z for UTC"},
      {"2026-13-15T10:41:18Z", "a field is out of range"},
      {"2026-02-29T10:41:18Z", "a field is out of range"},
      {"2026-12-15T24:00:00Z", "a field is out of range"},
      {"15.12.2026 10:41", "'.' where a digit belongs"},
      {"2026-12-15T10:41Z", "expected ':'"},
      {"2026-12-15T10:41:18.Z", "no digits after the decimal point"},
      {"2026-12-15T10:41:18Z and more", "something follows the zone"},
      {"", "it ends too early"},
      {"2016-12-31T12:59:60Z", "second 60 is a leap second, which comes only at 23:59:60 UTC"},
      {"2016-12-31T23:59:61Z", "a field is out of range"},
      {"2016-12-31T23:59:5\x1b[Z", "\"2016-12-31T23:59:5\\x1b[Z\" is not a UTC time"},
  };
  for (const auto& [text, why] : cases) {
    test::ExpectThrowMessage<std::invalid_argument>(
        [text = text] { (void)UtcTime::Parse(text); },
        AllOf(HasSubstr(why), HasSubstr("write it as 2026-12-15T10:41:18.250Z")));
  }
}

}  // namespace
}  // namespace swathmend
