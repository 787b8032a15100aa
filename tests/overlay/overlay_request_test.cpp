/*
 * Checks how overlay options given as text become an OverlayRequest, a colour and a line width,
 * and which texts are refused. Each test walks a table: good texts are parsed and compared with
 * expected values, bad ones must throw std::invalid_argument with a message holding the given
 * words. SCOPED_TRACE names the text in a failure, since one loop serves many cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "expect_throw.h"
#include "swathmend/overlay.h"

namespace swathmend {
namespace {

using ::testing::HasSubstr;

// One list and the fields it should fill. An empty graticule_deg means no graticule; station may
// be true without a station_point, as the bare word gives no place.
struct ListCase {
  const char* list;
  bool coastlines;
  bool borders;
  std::optional<double> graticule_deg;
  bool station;
  std::optional<GroundPoint> station_point;
};

// A comma both separates items and splits a station's two numbers: in "station=52.1,5.2,borders"
// the first belongs to the station and the second ends it. Blanks around an item are dropped.
TEST(OverlayList, ReadsEachItemAndTheStationsOwnComma) {
  const ListCase cases[] = {
      {"coastlines", true, false, std::nullopt, false, std::nullopt},
      {"borders,coastlines", true, true, std::nullopt, false, std::nullopt},
      {"graticule", false, false, kDefaultGraticuleDeg, false, std::nullopt},
      {"graticule=2.5", false, false, 2.5, false, std::nullopt},
      {"station", false, false, std::nullopt, true, std::nullopt},
      {"station=52.1,5.2", false, false, std::nullopt, true, GroundPoint{52.1, 5.2}},
      {" coastlines , station=-33.9,-18.4 ,graticule=90", true, false, 90.0, true,
       GroundPoint{-33.9, -18.4}},
      {"station=52.1,5.2,borders", false, true, std::nullopt, true, GroundPoint{52.1, 5.2}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list);
    const OverlayRequest request = ParseOverlayList(c.list);
    EXPECT_EQ(request.coastlines, c.coastlines);
    EXPECT_EQ(request.borders, c.borders);
    EXPECT_EQ(request.graticule_deg, c.graticule_deg);
    EXPECT_EQ(request.station, c.station);
    // ASSERT rather than EXPECT, because the lines below dereference request.station_point, which
    // must not happen when it is empty.
    ASSERT_EQ(request.station_point.has_value(), c.station_point.has_value());
    if (c.station_point) {
      EXPECT_DOUBLE_EQ(request.station_point->latitude_deg, c.station_point->latitude_deg);
      EXPECT_DOUBLE_EQ(request.station_point->longitude_deg, c.station_point->longitude_deg);
    }
    EXPECT_FALSE(request.empty());
  }
}

TEST(OverlayList, RefusesWhatItCannotDrawNamingTheItem) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "the list is empty"},
      {"coastlines,", "has an empty item"},
      {"rivers", "'rivers' is not an overlay"},
      {"coastlines,coastlines", "'coastlines' is named twice"},
      {"borders=1", "'borders' takes no value"},
      {"graticule=0", "graticule=0 is not a spacing"},
      {"graticule=91", "graticule=91 is not a spacing"},
      {"graticule=x", "graticule=x is not a spacing"},
      {"station=52.1", "station=52.1 is not a place LAT,LON"},
      {"station=95,5", "station=95,5 is not a place"},
      {"station=52,181", "station=52,181 is not a place"},
  };
  for (const auto& [list, message] : cases) {
    SCOPED_TRACE(list);
    const std::string_view text = list;  // a lambda cannot capture a binding
    test::ExpectThrowMessage<std::invalid_argument>([text] { (void)ParseOverlayList(text); },
                                                    HasSubstr(message));
  }
}

TEST(OverlayColourText, ReadsNamesHexAndTriples) {
  const std::pair<const char*, OverlayColour> cases[] = {
      {"yellow", {255, 255, 0}}, {"white", {255, 255, 255}},   {"grey", {128, 128, 128}},
      {"#1a2B3c", {26, 43, 60}}, {"0,128,255", {0, 128, 255}}, {" 1, 2 ,3 ", {1, 2, 3}},
  };
  for (const auto& [text, colour] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseOverlayColour(text), colour);
  }
  // Unknown name, five digits, a non-hex digit, too few and too many numbers, 256 past a byte, a
  // fraction: one message serves them all, so it has to list the accepted forms.
  for (const char* bad : {"purple", "#12345", "#12345g", "1,2", "1,2,3,4", "1,2,256", "1.5,2,3"}) {
    SCOPED_TRACE(bad);
    test::ExpectThrowMessage<std::invalid_argument>([&] { (void)ParseOverlayColour(bad); },
                                                    HasSubstr("#RRGGBB or R,G,B"));
  }
}

// Both limits are themselves accepted, and 0.4 and 16.5 fall just outside them.
TEST(OverlayWidthText, AcceptsHalfToSixteenPixels) {
  EXPECT_EQ(ParseOverlayWidth("0.5"), 0.5);
  EXPECT_EQ(ParseOverlayWidth("16"), 16);
  for (const char* bad : {"0.4", "16.5", "wide", "-1"}) {
    SCOPED_TRACE(bad);
    test::ExpectThrowMessage<std::invalid_argument>([&] { (void)ParseOverlayWidth(bad); },
                                                    HasSubstr("from 0.5 to 16"));
  }
}

}  // namespace
}  // namespace swathmend
