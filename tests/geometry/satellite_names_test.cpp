// Satellites named the way receiving stations name their files and folders.
#include "swathmend/satellite_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace swathmend {
namespace {

TEST(SatelliteFromText, FindsNamesAsStationsWriteThem) {
  struct Case {
    const char* text;
    std::optional<SwathMode> mode;
  };
  const Case cases[] = {
      {"2026-12-15_10-41_NOAA-19_AVHRR_221.png", SwathMode::kNoaa19},
      {"noaa19_2026-03-01.bmp", SwathMode::kNoaa19},
      {"NOAA_18 pass.png", SwathMode::kNoaa18},
      {"NOAA 15", SwathMode::kNoaa15},
      {"METOP-B_AVHRR_rgb.png", SwathMode::kMetopB},
      {"Metop-C 2026-01-02", SwathMode::kMetopC},
      {"METEOR-M2-3_msu_mr_rgb_221.png", SwathMode::kMeteorM23},
      {"2026-02-03_08-10_Meteor-M N2-4_MSU-MR.png", SwathMode::kMeteorM24},
      {"m2-4_msumr_123.bmp", SwathMode::kMeteorM24},
      {"M2_3.png", SwathMode::kMeteorM23},
      {"FY3D_MERSI_20260101_0312.png", SwathMode::kFy3D},
      {"FY-3C_VIRR.bmp", SwathMode::kFy3C},
      {"FengYun-3E", SwathMode::kFy3E},
      {"FY-3F_MERSI3.png", SwathMode::kFy3F},
      {"NOAA-20_VIIRS_M.png", SwathMode::kViirsM},
      {"Metop-SG-A1 METimage", SwathMode::kMetimage},
      {"noaa19-corrected.png", SwathMode::kNoaa19},  // still its name
      // Not one satellite: a family, part of a longer word, two satellites.
      {"metop.png", std::nullopt},
      {"fy3.png", std::nullopt},
      {"noaa190.png", std::nullopt},
      {"xnoaa19.png", std::nullopt},
      {"metopa.png", std::nullopt},
      {"noaa18_vs_noaa19.png", std::nullopt},
      {"pass_221.bmp", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SatelliteFromText(c.text), c.mode) << c.text;
  }
}

TEST(SatelliteFromPath, TriesTheFileNameThenTheFoldersOutwards) {
  EXPECT_EQ(SatelliteFromPath("NOAA 19/avhrr_3_rgb_221.png"), SwathMode::kNoaa19);
  EXPECT_EQ(SatelliteFromPath("/data/NOAA 19/2026-01-01/Metop-B.png"), SwathMode::kMetopB);
  EXPECT_EQ(SatelliteFromPath("/data/METEOR-M2-3/2026-01-01/msu_mr.png"), SwathMode::kMeteorM23);
  EXPECT_EQ(SatelliteFromPath("/data/passes/rgb.png"), std::nullopt);
  EXPECT_EQ(SatelliteFromPath(""), std::nullopt);
}

TEST(SatelliteFromPngText, ReadsTheEntriesThatDescribeTheImage) {
  const std::vector<TextEntry> text = {
      {TextKind::kPlain, "Software", "NOAA 18 decoder", "", "", false},  // not about the image
      {TextKind::kPlain, "Comment", "NOAA 19, AVHRR channel 4", "", "", false},
  };
  EXPECT_EQ(SatelliteFromPngText(text), SwathMode::kNoaa19);
  EXPECT_EQ(SatelliteFromPngText(std::span(text).first(1)), std::nullopt);
}

TEST(SatelliteGeometryForWidth, TakesTheSatellitesRowMadeForTheWidth) {
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kNoaa19, 2048), SwathMode::kNoaa19);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kNoaa19, 909), std::nullopt);   // APT
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kNoaa19, 2722), std::nullopt);  // corrected
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kMeteorM23, 1572), SwathMode::kMeteorM23);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kMeteorM23, 1568), SwathMode::kMeteorM23Lrpt);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kMeteorM23, 2048), std::nullopt);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kFy3D, 8192), SwathMode::kFy3D250M);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kFy3F, 8192), SwathMode::kFy3F250M);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kFy3E, 1536), SwathMode::kFy3E);
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kFy3E, 6144), SwathMode::kFy3E250M);
  // MERSI-LL's lines are not MERSI-2's 2048 samples.
  EXPECT_EQ(SatelliteGeometryForWidth(SwathMode::kFy3E, 2048), std::nullopt);
}

}  // namespace
}  // namespace swathmend
