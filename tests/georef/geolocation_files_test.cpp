// The files beside a georeferenced output that gdalwarp -geoloc reads: the
// geolocation arrays' TIFF (read back here with libtiff) and the VRT that
// points at it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "made_up_orbits.h"
#include "swathmend/bitmap.h"
#include "swathmend/file_io.h"
#include "swathmend/georeference.h"
#include "swathmend/tiff_float_bands.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

using testing::HasSubstr;

constexpr const char* kNoaa19 = test::kNoaa19ElementSet;

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// A float TIFF as libtiff reads it back: its layout, the GDAL metadata
// text and every sample, rows first.
struct FloatTiff {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t sample_format = 0;
  std::uint32_t strips = 0;
  std::string gdal_metadata;
  std::vector<float> values;
};

FloatTiff ReadFloatTiff(const std::filesystem::path& path) {
  FloatTiff file;
  const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "r"));
  if (!tiff) {
    ADD_FAILURE() << "libtiff cannot open " << path;
    return file;
  }
  std::uint16_t bits = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &file.width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &file.height);
  TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &file.samples_per_pixel);
  TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, &file.sample_format);
  EXPECT_EQ(bits, 32);
  // GDAL's metadata tag: read with its count where libtiff does not know it,
  // without where the TIFF codec has taught it the tag.
  const TIFFField* field = TIFFFieldWithTag(tiff.get(), 42112);
  std::uint32_t count = 0;
  const char* metadata = nullptr;
  const int found = field != nullptr && TIFFFieldPassCount(field) == 0
                        ? TIFFGetField(tiff.get(), 42112, &metadata)
                        : TIFFGetField(tiff.get(), 42112, &count, &metadata);
  if (found == 1 && metadata != nullptr) {
    file.gdal_metadata.assign(metadata, std::strlen(metadata));
  }
  file.strips = TIFFNumberOfStrips(tiff.get());
  std::vector<float> row(static_cast<std::size_t>(file.width) * file.samples_per_pixel);
  for (std::uint32_t y = 0; y < file.height; ++y) {
    EXPECT_EQ(TIFFReadScanline(tiff.get(), row.data(), y), 1) << "row " << y;
    file.values.insert(file.values.end(), row.begin(), row.end());
  }
  return file;
}

TEST(GeolocationTiff, HoldsEachPointsLongitudeAndLatitude) {
  test::TempFolder folder;
  ScanSettings settings;
  settings.start = UtcTime::Parse("2026-12-15T10:41:18.250Z");
  const ScanModel model(ParseElementSets(kNoaa19)[0], settings);
  // A map over the whole raw line, 3000 columns: about 8 grid rows a strip,
  // so the 40 rows take several strips.
  std::vector<float> map(3000);
  for (std::size_t c = 0; c < map.size(); ++c) map[c] = static_cast<float>(c) * 2047.0F / 2999.0F;
  constexpr std::int32_t kHeight = 118;
  const GeolocationGrid grid = GeolocationGridOf(3000, kHeight, 3);
  ASSERT_EQ(grid.rows, 40);
  for (const ImageOrientation orientation :
       {ImageOrientation::kAsScanned, ImageOrientation::kTurnedHalfway}) {
    const bool turned = orientation == ImageOrientation::kTurnedHalfway;
    SCOPED_TRACE(turned ? "turned" : "as scanned");
    const std::filesystem::path path = folder / (turned ? "turned.tif" : "scanned.tif");
    {
      AtomicFileWriter out(path);
      WriteGeolocationTiff(model, map, kHeight, grid, orientation, out);
      out.Commit();
    }
    const FloatTiff file = ReadFloatTiff(path);
    EXPECT_EQ(file.width, static_cast<std::uint32_t>(grid.columns));
    EXPECT_EQ(file.height, static_cast<std::uint32_t>(grid.rows));
    EXPECT_EQ(file.samples_per_pixel, 2);
    EXPECT_EQ(file.sample_format, SAMPLEFORMAT_IEEEFP);
    EXPECT_GT(file.strips, 1U);
    EXPECT_THAT(file.gdal_metadata,
                HasSubstr("<Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">"
                          "longitude</Item>"));
    EXPECT_THAT(file.gdal_metadata,
                HasSubstr("<Item name=\"DESCRIPTION\" sample=\"1\" role=\"description\">"
                          "latitude</Item>"));
    ASSERT_EQ(file.values.size(), 2 * static_cast<std::size_t>(grid.columns * grid.rows));
    // Grid points checked one by one where the model locates them: the
    // corners and a point inside.
    for (const auto& [i, j] :
         {std::pair{0, 0}, std::pair{grid.columns - 1, 0}, std::pair{0, grid.rows - 1},
          std::pair{grid.columns - 1, grid.rows - 1}, std::pair{517, 23}}) {
      SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
      double column = std::min(i * grid.pixel_step, 2999.0);
      double line = std::min(j * grid.line_step, kHeight - 1.0);
      if (turned) {
        column = 2999 - column;
        line = kHeight - 1 - line;
      }
      const auto below = static_cast<std::size_t>(column);
      const double fraction = column - std::floor(column);
      const double source =
          below + 1 < map.size()
              ? map[below] + fraction * (static_cast<double>(map[below + 1]) - map[below])
              : map[below];
      const GroundPoint place = model.Locate(line, model.ScanAngleOfSample(source));
      const auto at = 2 * static_cast<std::size_t>(j * grid.columns + i);
      EXPECT_NEAR(file.values[at], place.longitude_deg, 1e-4);
      EXPECT_NEAR(file.values[at + 1], place.latitude_deg, 1e-4);
    }
  }
}

// Steps up to the largest int: at or beyond the image's extent, the grid
// keeps its first and last pixel only.
TEST(GeolocationGrid, TakesAnyStepUpToTheLargestInt) {
  const struct {
    std::int32_t count, step, points;
    double spacing;
  } cases[] = {
      {2048, 64, 33, 2047.0 / 32},
      {2048, 2047, 2, 2047},
      {2048, 2048, 2, 2047},
      {2048, 2147481000, 2, 2047},
      {2048, 2147483647, 2, 2047},
      {1, 2147483647, 1, 1},
      {2147483647, 2147483647, 2, 2147483646.0},
      {2147483647, 1073741824, 3, 2147483646.0 / 2},
  };
  for (const auto& [count, step, points, spacing] : cases) {
    const GeolocationGrid grid = GeolocationGridOf(count, 3, step);
    EXPECT_EQ(grid.columns, points) << count << " " << step;
    EXPECT_EQ(grid.pixel_step, spacing) << count << " " << step;
    EXPECT_EQ(grid.rows, step >= 2 ? 2 : 3) << count << " " << step;
    EXPECT_EQ(grid.line_step, step >= 2 ? 2.0 : 1.0) << count << " " << step;
  }
}

TEST(GeolocationTiff, RefusesAGridBeyondFourGibibytesBeforeWriting) {
  test::TempFolder folder;
  ScanSettings settings;
  const ScanModel model(ParseElementSets(kNoaa19)[0], settings);
  const std::vector<float> map{0.0F, 2047.0F};
  const GeolocationGrid grid{.columns = 30000, .rows = 20000, .pixel_step = 1, .line_step = 1};
  AtomicFileWriter out(folder / "arrays.tif");
  test::ExpectThrowMessage<std::invalid_argument>(
      [&] { WriteGeolocationTiff(model, map, 20000, grid, ImageOrientation::kAsScanned, out); },
      "geolocation arrays of 600000000 points do not fit in a TIFF's 4 GiB; give a larger "
      "--geolocation-step");
  out.Commit();
  EXPECT_EQ(std::filesystem::file_size(folder / "arrays.tif"), 0U);
}

TEST(TiffFloatBands, RefusesStripsOfTheWrongSizeOrNumber) {
  test::TempFolder folder;
  AtomicFileWriter out(folder / "bands.tif");
  const std::string bands[] = {"a", "b", "c"};
  TiffFloatBandsWriter writer(out, 2, 3, bands, 2);  // strips of 2 rows and 1 row
  test::ExpectThrowMessage<std::invalid_argument>(
      [&] { writer.WriteStrip(std::vector<float>(6)); },
      "strip 0 of a float TIFF needs 12 samples, not 6");
  writer.WriteStrip(std::vector<float>(12, 1.5F));
  test::ExpectThrowMessage<std::logic_error>([&] { writer.Finish(); },
                                             "a float TIFF finished after 1 of its 2 strips");
  writer.WriteStrip(std::vector<float>(6, -2.0F));
  test::ExpectThrowMessage<std::invalid_argument>(
      [&] { writer.WriteStrip(std::vector<float>(6)); },
      "a float TIFF has 2 strips; no more can be written");
  writer.Finish();
  out.Commit();
  const FloatTiff file = ReadFloatTiff(folder / "bands.tif");
  EXPECT_EQ(file.samples_per_pixel, 3);
  std::vector<float> expected(12, 1.5F);
  expected.insert(expected.end(), 6, -2.0F);
  EXPECT_EQ(file.values, expected);
}

// The arrays are named beside the VRT, so that the files move together.
TEST(GeolocatedImageVrt, PointsAtTheArraysAndShowsTheImagesBands) {
  Bitmap palette(PixelFormat::k8Bit, 5, 4);
  // Entries in BMP order: blue, green, red.
  palette.SetPalette({{3, 2, 1}, {6, 5, 4}});
  const GeolocationGrid grid = GeolocationGridOf(5, 4, 2);
  const std::string vrt = GeolocatedImageVrt(palette, 4, ImageFormat::kPng, "pass-corrected.png",
                                             grid, "/data/pass-corrected.geoloc.tif");
  for (const char* part :
       {"<VRTDataset rasterXSize=\"5\" rasterYSize=\"4\">", "<Metadata domain=\"GEOLOCATION\">",
        "<MDI key=\"X_DATASET\">pass-corrected.geoloc.tif</MDI>",
        "<MDI key=\"X_DATASET_RELATIVE_TO_SOURCE\">YES</MDI>",
        "<MDI key=\"Y_DATASET\">pass-corrected.geoloc.tif</MDI>",
        "<MDI key=\"Y_DATASET_RELATIVE_TO_SOURCE\">YES</MDI>", "<MDI key=\"X_BAND\">1</MDI>",
        "<MDI key=\"Y_BAND\">2</MDI>", "<MDI key=\"PIXEL_OFFSET\">0.5</MDI>",
        "<MDI key=\"PIXEL_STEP\">2</MDI>", "<MDI key=\"LINE_STEP\">1.5</MDI>",
        "<ColorInterp>Palette</ColorInterp>", "<Entry c1=\"4\" c2=\"5\" c3=\"6\" c4=\"255\" />",
        "<SourceFilename relativeToVRT=\"1\">pass-corrected.png</SourceFilename>"}) {
    EXPECT_THAT(vrt, HasSubstr(part));
  }
  EXPECT_THAT(vrt, testing::Not(HasSubstr("band=\"2\"")));
}

}  // namespace
}  // namespace swathmend
