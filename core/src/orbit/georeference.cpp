#include "swathmend/georeference.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <utility>

#include "swathmend/bitmap.h"
#include "swathmend/file_io.h"
#include "swathmend/number_text.h"

namespace swathmend {
namespace {

// EPSG:4326 as GDAL writes it, latitude first as the EPSG defines the axes;
// the points and arrays give longitude as X, which dataAxisToSRSAxisMapping
// (and GDAL's traditional order for geolocation arrays) says.
constexpr std::string_view kWgs84Wkt =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,)"
    R"(AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,)"
    R"(AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],)"
    R"(AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]])";

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// A path relative to the VRT beside it: the file name alone.
std::string SiblingName(const std::filesystem::path& path) {
  return XmlEscaped(PathText(path.filename()));
}

// "12.345N" / "3.210W".
std::string Coordinate(double value, char positive, char negative) {
  return FixedText(std::abs(value), 3) + (value < 0 ? negative : positive);
}

// The source position at a fractional output column, between the map's
// neighbouring entries.
double SourceAt(std::span<const float> map, double column) {
  const auto last = static_cast<double>(map.size() - 1);
  column = std::clamp(column, 0.0, last);
  const auto below = static_cast<std::size_t>(std::floor(column));
  const std::size_t above = std::min(below + 1, map.size() - 1);
  const double fraction = column - static_cast<double>(below);
  return map[below] + fraction * (static_cast<double>(map[above]) - map[below]);
}

// Points every about `step` pixels over `count`, the first and last on the
// first and last pixel: their number and the exact step between them.
std::pair<std::int32_t, double> EvenSteps(std::int32_t count, std::int32_t step) {
  if (count <= 1) return {1, 1.0};
  const std::int32_t intervals = (count - 1 + step - 1) / step;
  return {intervals + 1, static_cast<double>(count - 1) / intervals};
}

struct BandLayout {
  int count = 1;
  std::string_view type = "Byte";
  bool palette = false;
};

// The bands GDAL's BMP and PNG drivers show for a saved layout.
BandLayout BandsOf(PixelFormat format) {
  const std::string_view type = format.bits == 16 ? "UInt16" : "Byte";
  switch (format.kind) {
    case SampleKind::kIndex:
      return {1, "Byte", true};
    case SampleKind::kGrey:
      return {1, format.bits == 16 ? "UInt16" : "Byte", false};
    case SampleKind::kGreyAlpha:
      return {2, type, false};
    case SampleKind::kRgb:
      return {3, type, false};
    case SampleKind::kRgba:
      return {4, type, false};
    case SampleKind::kBgr:
    case SampleKind::kPacked:
      return {3, "Byte", false};
  }
  return {};
}

std::string_view ColourOfBand(PixelFormat format, int band) {
  if (format.kind == SampleKind::kIndex) return "Palette";
  if (format.kind == SampleKind::kGrey || format.kind == SampleKind::kGreyAlpha) {
    return band == 1 ? "Gray" : "Alpha";
  }
  constexpr std::string_view kColours[] = {"Red", "Green", "Blue", "Alpha"};
  return kColours[band - 1];
}

}  // namespace

ScanModel PassScanModel(const PassOrbit& orbit, const SwathGeometry& geometry,
                        std::int32_t raw_width) {
  // The position map puts the maximum scan angle (half - 1) samples from
  // the row's centre, half being the width's half rounded up.
  const std::int64_t half = (std::int64_t{raw_width} + (raw_width & 1)) / 2;
  if (half < 2) {
    throw std::invalid_argument("an image " + std::to_string(raw_width) +
                                " pixels wide has no scan angles to locate");
  }
  ScanSettings settings;
  settings.start = orbit.start;
  settings.line_rate_hz = orbit.line_rate_hz;
  settings.line_times_s = orbit.line_times_s;
  settings.attitude = orbit.attitude;
  settings.instrument = {raw_width, geometry.max_scan_angle_rad / static_cast<double>(half - 1),
                         orbit.sample_duration_s};
  return ScanModel(orbit.element_set, settings);
}

PassSummary SummarisePass(const ScanModel& model, const PassOrbit& orbit, std::int32_t line_count) {
  // Times of another pass, or of a cropped image, would place every line
  // wrongly.
  if (!orbit.line_times_s.empty() &&
      orbit.line_times_s.size() != static_cast<std::size_t>(std::max(line_count, 0))) {
    throw std::invalid_argument("the pass's line times are for " +
                                std::to_string(orbit.line_times_s.size()) +
                                " lines, but the image has " + std::to_string(line_count) +
                                "; use the product file of this very image");
  }
  PassSummary pass;
  pass.satellite = DescribeElementSet(orbit.element_set);
  pass.start = orbit.start;
  pass.direction = DirectionOfPass(model, line_count);
  pass.track_start = model.Locate(0, 0);
  pass.track_end = model.Locate(std::max(line_count - 1, 0), 0);
  return pass;
}

std::string DescribePass(const PassSummary& pass) {
  const auto place = [](const GroundPoint& point) {
    return Coordinate(point.latitude_deg, 'N', 'S') + " " +
           Coordinate(point.longitude_deg, 'E', 'W');
  };
  return pass.satellite + " " + pass.start.ToIso8601() + " " +
         (pass.direction == PassDirection::kNorthbound ? "northbound" : "southbound") + ", track " +
         place(pass.track_start) + " to " + place(pass.track_end);
}

std::filesystem::path SidecarFileName(const std::filesystem::path& image) {
  std::filesystem::path sidecar = image;
  sidecar += ".aux.xml";
  return sidecar;
}

std::string GcpSidecarText(std::span<const GroundControlPoint> points) {
  std::string text = "<PAMDataset>\n  <GCPList Projection=\"" + XmlEscaped(kWgs84Wkt) +
                     "\" dataAxisToSRSAxisMapping=\"2,1\">\n";
  int id = 1;
  for (const GroundControlPoint& point : points) {
    // Ten decimals of a degree are a hundredth of a millimetre.
    text += "    <GCP Id=\"" + std::to_string(id++) + "\" Pixel=\"" + ShortestText(point.pixel) +
            "\" Line=\"" + ShortestText(point.line) + "\" X=\"" +
            FixedText(point.longitude_deg, 10) + "\" Y=\"" + FixedText(point.latitude_deg, 10) +
            "\" Z=\"0\" />\n";
  }
  return text + "  </GCPList>\n</PAMDataset>\n";
}

GeolocationGrid ComputeGeolocation(const ScanModel& model, std::span<const float> source_positions,
                                   std::int32_t height, std::int32_t step,
                                   ImageOrientation orientation) {
  if (source_positions.empty() || height < 1) {
    throw std::invalid_argument("an image without pixels has no geolocation");
  }
  if (step < 1) {
    throw std::invalid_argument("a geolocation step must be at least 1 pixel (got " +
                                std::to_string(step) + ")");
  }
  const auto width = static_cast<std::int32_t>(source_positions.size());
  const bool turned = orientation == ImageOrientation::kTurnedHalfway;
  GeolocationGrid grid;
  std::tie(grid.columns, grid.pixel_step) = EvenSteps(width, step);
  std::tie(grid.rows, grid.line_step) = EvenSteps(height, step);
  // The scan angles are the same on every row.
  std::vector<double> angles(static_cast<std::size_t>(grid.columns));
  for (std::int32_t i = 0; i < grid.columns; ++i) {
    double column = std::min(i * grid.pixel_step, width - 1.0);
    if (turned) column = (width - 1) - column;
    angles[static_cast<std::size_t>(i)] =
        model.ScanAngleOfSample(SourceAt(source_positions, column));
  }
  std::vector<double> raw_lines(static_cast<std::size_t>(grid.rows));
  for (std::int32_t j = 0; j < grid.rows; ++j) {
    const double row = std::min(j * grid.line_step, height - 1.0);
    raw_lines[static_cast<std::size_t>(j)] = turned ? (height - 1) - row : row;
  }
  const std::vector<GroundPoint> places = model.LocateGrid(raw_lines, angles);
  grid.longitudes.reserve(places.size());
  grid.latitudes.reserve(places.size());
  for (const GroundPoint& place : places) {
    grid.longitudes.push_back(static_cast<float>(place.longitude_deg));
    grid.latitudes.push_back(static_cast<float>(place.latitude_deg));
  }
  return grid;
}

GeolocationFiles GeolocationFileNames(const std::filesystem::path& image) {
  GeolocationFiles files;
  files.raw = image;
  files.raw.replace_extension(".geoloc.f32");
  files.arrays = image;
  files.arrays.replace_extension(".geoloc.vrt");
  files.image = image;
  files.image.replace_extension(".vrt");
  return files;
}

std::vector<std::byte> GeolocationRawBytes(const GeolocationGrid& grid) {
  std::vector<std::byte> bytes(4 * (grid.longitudes.size() + grid.latitudes.size()));
  std::size_t at = 0;
  for (const std::vector<float>* band : {&grid.longitudes, &grid.latitudes}) {
    for (const float value : *band) {
      const auto word = std::bit_cast<std::uint32_t>(value);
      bytes[at++] = static_cast<std::byte>(word & 0xFF);
      bytes[at++] = static_cast<std::byte>((word >> 8) & 0xFF);
      bytes[at++] = static_cast<std::byte>((word >> 16) & 0xFF);
      bytes[at++] = static_cast<std::byte>(word >> 24);
    }
  }
  return bytes;
}

std::string GeolocationArraysVrt(const GeolocationGrid& grid,
                                 const std::filesystem::path& raw_name) {
  const std::uint64_t band_bytes = std::uint64_t{4} * static_cast<std::uint64_t>(grid.columns) *
                                   static_cast<std::uint64_t>(grid.rows);
  std::string text = "<VRTDataset rasterXSize=\"" + std::to_string(grid.columns) +
                     "\" rasterYSize=\"" + std::to_string(grid.rows) + "\">\n";
  for (int band = 1; band <= 2; ++band) {
    text += "  <VRTRasterBand dataType=\"Float32\" band=\"" + std::to_string(band) +
            "\" subClass=\"VRTRawRasterBand\">\n"
            "    <Description>" +
            (band == 1 ? "longitude" : "latitude") +
            "</Description>\n"
            "    <SourceFilename relativeToVRT=\"1\">" +
            SiblingName(raw_name) +
            "</SourceFilename>\n"
            "    <ImageOffset>" +
            std::to_string(band == 1 ? 0 : band_bytes) +
            "</ImageOffset>\n"
            "    <PixelOffset>4</PixelOffset>\n"
            "    <LineOffset>" +
            std::to_string(4 * grid.columns) +
            "</LineOffset>\n"
            "    <ByteOrder>LSB</ByteOrder>\n"
            "  </VRTRasterBand>\n";
  }
  return text + "</VRTDataset>\n";
}

std::string GeolocatedImageVrt(const Bitmap& bitmap, ImageFormat format,
                               const std::filesystem::path& image_name, const GeolocationGrid& grid,
                               const std::filesystem::path& arrays_name) {
  static_cast<void>(format);  // BMP and PNG show the same bands for a layout
  const std::string width = std::to_string(bitmap.width());
  const std::string height = std::to_string(bitmap.height());
  std::string text = "<VRTDataset rasterXSize=\"" + width + "\" rasterYSize=\"" + height +
                     "\">\n"
                     "  <Metadata domain=\"GEOLOCATION\">\n"
                     "    <MDI key=\"SRS\">" +
                     XmlEscaped(kWgs84Wkt) + "</MDI>\n";
  // GDAL opens X_DATASET as given, from its own working folder, not the
  // VRT's: the arrays are named by their whole path.
  const std::string arrays = XmlEscaped(PathText(std::filesystem::absolute(arrays_name)));
  const auto item = [&text](std::string_view key, const std::string& value) {
    text += "    <MDI key=\"" + std::string(key) + "\">" + value + "</MDI>\n";
  };
  item("X_DATASET", arrays);
  item("X_BAND", "1");
  item("Y_DATASET", arrays);
  item("Y_BAND", "2");
  // The grid's points are pixel centres: column 0 is at pixel 0.5.
  item("PIXEL_OFFSET", "0.5");
  item("LINE_OFFSET", "0.5");
  item("PIXEL_STEP", ShortestText(grid.pixel_step));
  item("LINE_STEP", ShortestText(grid.line_step));
  text += "  </Metadata>\n";
  const BandLayout bands = BandsOf(bitmap.pixel_format());
  for (int band = 1; band <= bands.count; ++band) {
    text += "  <VRTRasterBand dataType=\"" + std::string(bands.type) + "\" band=\"" +
            std::to_string(band) + "\">\n    <ColorInterp>" +
            std::string(ColourOfBand(bitmap.pixel_format(), band)) + "</ColorInterp>\n";
    if (bands.palette) {
      text += "    <ColorTable>\n";
      for (const PaletteEntry& entry : bitmap.palette()) {
        text += "      <Entry c1=\"" + std::to_string(entry.red) + "\" c2=\"" +
                std::to_string(entry.green) + "\" c3=\"" + std::to_string(entry.blue) +
                "\" c4=\"255\" />\n";
      }
      text += "    </ColorTable>\n";
    }
    text += "    <SimpleSource>\n      <SourceFilename relativeToVRT=\"1\">" +
            SiblingName(image_name) + "</SourceFilename>\n      <SourceBand>" +
            std::to_string(band) + "</SourceBand>\n      <SrcRect xOff=\"0\" yOff=\"0\" xSize=\"" +
            width + "\" ySize=\"" + height +
            "\" />\n      <DstRect xOff=\"0\" yOff=\"0\" xSize=\"" + width + "\" ySize=\"" +
            height + "\" />\n    </SimpleSource>\n  </VRTRasterBand>\n";
  }
  return text + "</VRTDataset>\n";
}

}  // namespace swathmend
