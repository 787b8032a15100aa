#include "swathmend/product_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "expect_throw.h"

namespace swathmend {
namespace {

using Json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* kLine1 =
    "1 33591U 09005A   26349.41666667  .00000045  00000-0  48000-4 0  9996";
constexpr const char* kLine2 =
    "2 33591  99.0500  30.1234 0013500 110.0000 250.1000 14.13000000912346";

// 2026-12-15T10:41:18.250Z in Unix seconds.
constexpr double kPassStart = 1797331278.25;

// A product of an AVHRR pass as a receiving suite writes it, `lines` line
// times a sixth of a second apart.
Json Product(int lines) {
  std::vector<double> stamps;
  for (int i = 0; i < lines; ++i) stamps.push_back(kPassStart + i / 6.0);
  return {{"instrument", "avhrr_3"},
          {"type", "image"},
          {"tle", {{"name", "NOAA 19"}, {"line1", kLine1}, {"line2", kLine2}}},
          {"has_timestamps", true},
          {"timestamps_type", 0},
          {"bit_depth", 10},
          {"needs_correlation", false},
          {"images", Json::array({{{"file", "AVHRR-1.png"}, {"name", "1"}}})},
          {"timestamps", stamps}};
}

std::vector<std::byte> Cbor(const Json& product) {
  std::vector<std::byte> bytes;
  for (const std::uint8_t byte : Json::to_cbor(product)) bytes.push_back(std::byte{byte});
  return bytes;
}

ReceivedPass Read(const Json& product, std::string_view image = "AVHRR-1.png") {
  return ReadProductFile(Cbor(product), image);
}

TEST(ProductFile, TakesTheElementSetAndEachLinesTime) {
  const ReceivedPass pass = Read(Product(4));
  ASSERT_TRUE(pass.element_set);
  EXPECT_EQ(pass.element_set->name, "NOAA 19");
  EXPECT_EQ(pass.element_set->catalogue_number, 33591);
  EXPECT_EQ(pass.start.ToIso8601(), "2026-12-15T10:41:18.250Z");
  ASSERT_EQ(pass.line_times_s.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(pass.line_times_s[static_cast<std::size_t>(i)], i / 6.0, 1e-6) << i;
  }

  Json without_set = Product(3);
  without_set.erase("tle");
  EXPECT_FALSE(Read(without_set).element_set);
}

TEST(ProductFile, TimesLostLinesFromTheirNeighbours) {
  // Lines 0, 3 and 6 lost (-1, NaN, null), the others unevenly apart:
  // lost lines lie evenly between the lines with times, and the first and
  // last at the pass's mean spacing.
  Json product = Product(7);
  product["timestamps"] = {
      -1.0,           kPassStart + 1, kPassStart + 2, std::numeric_limits<double>::quiet_NaN(),
      kPassStart + 5, kPassStart + 6, nullptr};
  const ReceivedPass pass = Read(product);
  ASSERT_EQ(pass.line_times_s.size(), 7u);
  // Mean spacing from line 1 to line 5: 5 s over 4 lines.
  const double s = 1.25;
  const double expected[] = {0, s, 1 + s, 2.5 + s, 4 + s, 5 + s, 5 + 2 * s};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(pass.line_times_s[i], expected[i], 1e-6) << i;
  EXPECT_EQ(pass.start.ToIso8601(), "2026-12-15T10:41:18.000Z");  // 1.25 s before line 1
}

TEST(ProductFile, TakesAChannelsOwnTimesByItsFileName) {
  Json product = Product(3);
  product.erase("timestamps");
  product["images"] =
      Json::array({{{"file", "AVHRR-1.png"}, {"timestamps", {kPassStart, kPassStart + 0.5}}},
                   {{"file", "AVHRR-2.png"}, {"timestamps", {kPassStart + 10, kPassStart + 11}}}});
  EXPECT_THAT(Read(product, "AVHRR-2.png").line_times_s, ElementsAre(0.0, 1.0));
  EXPECT_EQ(Read(product, "AVHRR-2.png").start.ToIso8601(), "2026-12-15T10:41:28.250Z");
  test::ExpectThrowMessage<ProductFileError>(
      [&] { (void)Read(product, "rgb_221.png"); },
      "holds no line times (\"timestamps\") for all its images or for rgb_221.png");
}

TEST(ProductFile, RefusesWhatItCannotTimeLinesWith) {
  const auto with = [](const char* key, const Json& value) {
    Json product = Product(3);
    product[key] = value;
    return product;
  };
  const struct {
    Json product;
    std::string message;
  } cases[] = {
      {Json::array({1, 2}), "is not a product file: CBOR, but not a map of the product's fields"},
      {with("type", "radiation"), "describes a radiation product, not images of scan lines"},
      {with("has_timestamps", false), "says its images have no line times"},
      {with("timestamps_type", 1),
       "gives its times other than one a scan line (\"timestamps_type\" 1"},
      {with("timestamps", "soon"), "its line times (\"timestamps\") are not a list of numbers"},
      {with("timestamps", {kPassStart, "x"}),
       "the time of line 1 (\"timestamps\") is not a number"},
      {with("timestamps", {kPassStart, -1.0, -1.0}),
       "has the times of 1 of its 3 lines; at least two are needed to time the others"},
      {with("timestamps", {kPassStart, kPassStart + 1, kPassStart + 0.5}),
       "the time of line 2 is not after that of line 1: the line times are out of order"},
      {with("timestamps", {kPassStart, 8e9}),
       "the time of line 1 (8000000000 Unix seconds) is after 2200"},
      {with("timestamps", {kPassStart, 1e300}),
       "the time of line 1 (1e+300 Unix seconds) is after 2200: not a time this program reads"},
      // Values the file holds are shown escaped and cut short.
      {with("type", "\x1b]0;title\x07" + std::string(5'000'000, 'x')),
       "describes a \\x1b]0;title\\x07" + std::string(70, 'x') +
           "... (5000010 bytes) product, not images of scan lines"},
      {with("timestamps_type", Json::array({1, 2})),
       "gives its times other than one a scan line (\"timestamps_type\" a list, where"},
      {with("tle", "NOAA 19"), "its element set (\"tle\") is not a map with the set's \"line1\""},
      {with("tle", {{"name", "NOAA 19"}, {"line1", kLine2}, {"line2", kLine1}}),
       "its element set (\"tle\"): "},
  };
  for (const auto& [product, message] : cases) {
    test::ExpectThrowMessage<ProductFileError>([product = product] { (void)Read(product); },
                                               HasSubstr(message));
  }
  // Cut short, or not CBOR at all.
  std::vector<std::byte> bytes = Cbor(Product(3));
  bytes.resize(bytes.size() / 2);
  test::ExpectThrowMessage<ProductFileError>([&] { (void)ReadProductFile(bytes, ""); },
                                             HasSubstr("is not a CBOR product file (parse error"));
  test::ExpectThrowMessage<ProductFileError>([&] { (void)ReadProductFile({}, ""); },
                                             HasSubstr("is not a CBOR product file"));
}

// A recursive parser's stack holds the nesting of 150 000 lists (150 KB)
// only with a limit; maps count alike, and a real product's nesting is
// well inside it.
TEST(ProductFile, RefusesNestingDeeperThanItsLimitBeforeTheStackRunsOut) {
  const auto nested = [](std::size_t depth, std::string_view level) {
    std::vector<std::byte> bytes;
    for (std::size_t i = 0; i < depth; ++i) {
      for (const char c : level) bytes.push_back(static_cast<std::byte>(c));
    }
    bytes.push_back(std::byte{0xF6});  // null
    return bytes;
  };
  for (const std::string_view level : {std::string_view("\x81"), std::string_view("\xA1\x61k")}) {
    for (const std::size_t depth : {kMaxProductNesting + 1, std::size_t{150'000}}) {
      test::ExpectThrowMessage<ProductFileError>(
          [&] { (void)ReadProductFile(nested(depth, level), ""); },
          "nests maps and lists more than 64 deep: not a product file of a pass");
    }
    // At the limit, the nesting is read, and refused for what it holds.
    test::ExpectThrowMessage<ProductFileError>(
        [&] { (void)ReadProductFile(nested(kMaxProductNesting, level), ""); },
        testing::Not(HasSubstr("deep")));
  }
}

TEST(ProductFile, RefusesMoreBytesThanAPassHoldsUnread) {
  const std::vector<std::byte> bytes(kMaxProductFileBytes + 1);
  test::ExpectThrowMessage<ProductFileError>(
      [&] { (void)ReadProductFile(bytes, ""); },
      "is 64.000001 MiB, more than a product file of a pass holds (at most 64 MiB)");
}

// With several images converted at once no image's name is known.
TEST(ProductFile, SaysAChannelsOwnTimesNeedOneImageAtATime) {
  Json product = Product(3);
  product["images"][0]["timestamps"] = product["timestamps"];
  product.erase("timestamps");
  EXPECT_EQ(Read(product).line_times_s.size(), 3U);
  test::ExpectThrowMessage<ProductFileError>(
      [&] { (void)Read(product, ""); },
      "holds no line times (\"timestamps\") for all its images, only each image's own, found by "
      "the image's name: give one FILE at a time with it");
  test::ExpectThrowMessage<ProductFileError>(
      [&] { (void)Read(product, "AVHRR-\x1b[2.png"); },
      "holds no line times (\"timestamps\") for all its images or for AVHRR-\\x1b[2.png");
}

}  // namespace
}  // namespace swathmend
