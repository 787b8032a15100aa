#include "swathmend/georeference.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/xml_text.h"
#include "swathmend/bitmap.h"
#include "swathmend/file_io.h"
#include "swathmend/image_metadata.h"
#include "swathmend/number_text.h"
#include "swathmend/tiff_float_bands.h"
#include "swathmend/vector3.h"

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

// A path relative to the VRT beside it: the file name alone.
std::string SiblingName(const std::filesystem::path& path) {
  return XmlEscaped(PathText(path.filename()));
}

// "12.345N" / "3.210W".
std::string Coordinate(double value, char positive, char negative) {
  return FixedText(std::abs(value), 3) + (value < 0 ? negative : positive);
}

// `value` with ten decimals, as std::to_chars writes it in fixed notation,
// at a fraction of its time: through the whole number of 1e-10 units,
// which is exact unless the value lies within a rounding error of a tie
// or rounds to zero (then to_chars decides). For degrees, |value| <= 360.
char* TenDecimals(char* first, char* end, double value) {
  const double units = std::abs(value) * 1e10;
  const double rounded = std::nearbyint(units);
  if (!(std::abs(value) <= 360) || rounded == 0 ||
      std::abs(std::abs(units - rounded) - 0.5) < 1e-3) {
    return std::to_chars(first, end, value, std::chars_format::fixed, 10).ptr;
  }
  auto whole = static_cast<std::uint64_t>(rounded);
  std::array<char, 24> digits{};
  std::size_t count = 0;
  for (; count < 11 || whole > 0; ++count) {
    digits[count] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  }
  char* at = first;
  if (std::signbit(value)) *at++ = '-';
  for (std::size_t i = count; i > 0; --i) {
    if (i == 10) *at++ = '.';
    *at++ = digits[i - 1];
  }
  return at;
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
// first and last pixel: their number and the exact step between them. A
// step at or beyond the image's extent leaves the first and last pixel
// only. In 64 bits: count - 1 + step - 1 passes 2^31 for large steps.
std::pair<std::int32_t, double> EvenSteps(std::int32_t count, std::int32_t step) {
  if (count <= 1) return {1, 1.0};
  const std::int64_t extent = std::int64_t{count} - 1;
  const std::int64_t intervals = (extent + step - 1) / step;  // 1 to extent
  return {static_cast<std::int32_t>(intervals + 1),
          static_cast<double>(extent) / static_cast<double>(intervals)};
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

void ApplySatelliteFacts(const SatelliteFacts& facts, GeoreferenceOptions& options) {
  PassOrbit& orbit = options.orbit;
  if (facts.sample_duration_s > 0) orbit.sample_duration_s = facts.sample_duration_s;
  if (facts.lines_per_scan > 1) orbit.lines_per_scan = facts.lines_per_scan;
  orbit.frame = facts.frame;
  if (!options.attitude_given) orbit.attitude.roll_rad = RadiansFromDegrees(facts.roll_deg);
}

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
  settings.lines_per_scan = orbit.lines_per_scan;
  settings.frame = orbit.frame;
  if (const ScanAggregation* aggregation = geometry.aggregation;
      aggregation != nullptr && raw_width == aggregation->columns) {
    // The zones' angles, scaled as the map scales them.
    const double reach = aggregation->UnaggregatedPosition(aggregation->columns - 1.5) -
                         0.5 * (aggregation->unaggregated - 1);
    settings.instrument = {aggregation->unaggregated, geometry.max_scan_angle_rad / reach,
                           orbit.sample_duration_s, aggregation};
    return ScanModel(orbit.element_set, settings);
  }
  // An odd width is corrected with the map of the next even one, whose
  // nadir lies half a sample past the odd row's middle: the angles follow
  // that map, so a point is located where the correction puts its sample.
  settings.instrument = {static_cast<std::int32_t>(2 * half),
                         geometry.max_scan_angle_rad / static_cast<double>(half - 1),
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
  // An orbit propagated far from its set's epoch may have decayed: its
  // lines of sight then start inside the air or the Earth.
  constexpr double kLowestOrbitKm = 100;
  for (const std::int32_t line : {0, std::max(line_count - 1, 0)}) {
    const UtcTime time = model.SampleTime(line, 0);
    const double height_km =
        Norm(model.SatelliteAt(time).position_km) - static_cast<double>(kEarthRadiusKm);
    if (!(height_km >= kLowestOrbitKm)) {
      const double days = (time - orbit.element_set.epoch) / 86400.0;
      throw std::domain_error(
          "the orbit of " + DescribeElementSet(orbit.element_set) + " at line " +
          std::to_string(line) + " (" + time.ToIso8601() + ") is " +
          (std::isfinite(height_km) ? FixedText(height_km, 0) + " km up" : "no orbit") +
          ": the satellite has come down by then, as its element set of " +
          orbit.element_set.epoch.ToIso8601() + " (" + FixedText(std::abs(days), 1) + " days " +
          (days >= 0 ? "before" : "after") +
          " the pass) has it; give a set from near the pass's time");
    }
  }
  PassSummary pass;
  pass.satellite = DescribeElementSet(orbit.element_set);
  pass.start = orbit.start;
  pass.end = model.SampleTime(std::max(line_count - 1, 0), 0);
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

namespace {

// The sidecar's text, handed to `flush` whenever it reaches `chunk` bytes
// and at its end. Each point's numbers are written straight into the text:
// thousands of points make this a noticeable part of a conversion
// otherwise.
template <typename Flush>
void BuildSidecar(std::span<const GroundControlPoint> points, std::string& text, std::size_t chunk,
                  Flush flush) {
  CheckGroundControlPoints(points);
  text += "<PAMDataset>\n  <GCPList Projection=\"";
  text += XmlEscaped(kWgs84Wkt);
  text += "\" dataAxisToSRSAxisMapping=\"2,1\">\n";
  std::array<char, 400> buffer{};
  const auto append = [&text, &buffer](std::string_view before, std::to_chars_result written) {
    text += before;
    text.append(buffer.data(), written.ec == std::errc() ? written.ptr : buffer.data());
  };
  char* const first = buffer.data();
  char* const end = buffer.data() + buffer.size();
  int id = 1;
  for (const GroundControlPoint& point : points) {
    // Ten decimals of a degree are a hundredth of a millimetre.
    append("    <GCP Id=\"", std::to_chars(first, end, id++));
    append("\" Pixel=\"", std::to_chars(first, end, point.pixel));
    append("\" Line=\"", std::to_chars(first, end, point.line));
    append("\" X=\"", {TenDecimals(first, end, point.longitude_deg), std::errc()});
    append("\" Y=\"", {TenDecimals(first, end, point.latitude_deg), std::errc()});
    text += "\" Z=\"0\" />\n";
    if (text.size() >= chunk) flush(text);
  }
  text += "  </GCPList>\n</PAMDataset>\n";
  flush(text);
}

// About what one point takes in the text.
constexpr std::size_t kSidecarBytesPerPoint = 110;

}  // namespace

std::string GcpSidecarText(std::span<const GroundControlPoint> points) {
  std::string text;
  text.reserve(kWgs84Wkt.size() + 200 + points.size() * kSidecarBytesPerPoint);
  BuildSidecar(points, text, std::string::npos, [](const std::string&) {});
  return text;
}

void WriteGcpSidecar(std::span<const GroundControlPoint> points, AtomicFileWriter& out) {
  // Pieces of a size that stays in the same memory all along.
  constexpr std::size_t kChunk = 60'000;
  std::string text;
  text.reserve(kChunk + kWgs84Wkt.size() + 400);
  BuildSidecar(points, text, kChunk, [&out](std::string& piece) {
    out.Write(std::as_bytes(std::span(piece)));
    piece.clear();
  });
}

void PutControlPoints(std::span<const GroundControlPoint> points, ImageMetadata& metadata) {
  if (points.size() > kMaxGeoTiffControlPoints) {
    throw std::invalid_argument("a TIFF holds at most " + std::to_string(kMaxGeoTiffControlPoints) +
                                " ground control points, and this grid has " +
                                std::to_string(points.size()) + "; give a larger --gcp-step");
  }
  CheckGroundControlPoints(points);
  GroundControl& control = metadata.ground_control;
  control.points.clear();
  control.points.reserve(points.size());
  for (const GroundControlPoint& point : points) {
    control.points.push_back({point.pixel, point.line, point.longitude_deg, point.latitude_deg, 0});
  }
  // Version 1.1.0, four keys: each key, where its value is (0: in the
  // entry), one value, the value.
  constexpr std::uint16_t kModelType = 1024;
  constexpr std::uint16_t kRasterType = 1025;
  constexpr std::uint16_t kGeographicType = 2048;
  constexpr std::uint16_t kAngularUnits = 2054;
  constexpr std::uint16_t kGeographic = 2;
  constexpr std::uint16_t kPixelIsArea = 1;
  constexpr std::uint16_t kWgs84 = 4326;
  constexpr std::uint16_t kDegree = 9102;
  // clang-format off
  control.key_directory = {1, 1, 0, 4,
                           kModelType, 0, 1, kGeographic,
                           kRasterType, 0, 1, kPixelIsArea,
                           kGeographicType, 0, 1, kWgs84,
                           kAngularUnits, 0, 1, kDegree};
  // clang-format on
  control.double_params.clear();
  control.ascii_params.clear();
}

GeolocationGrid GeolocationGridOf(std::int32_t width, std::int32_t height, std::int32_t step) {
  if (width < 1 || height < 1) {
    throw std::invalid_argument("an image without pixels has no geolocation");
  }
  if (step < 1) {
    throw std::invalid_argument("a geolocation step must be at least 1 pixel (got " +
                                std::to_string(step) + ")");
  }
  GeolocationGrid grid;
  std::tie(grid.columns, grid.pixel_step) = EvenSteps(width, step);
  std::tie(grid.rows, grid.line_step) = EvenSteps(height, step);
  return grid;
}

GeolocationFiles GeolocationFileNames(const std::filesystem::path& image) {
  GeolocationFiles files;
  files.arrays = image;
  files.arrays.replace_extension(".geoloc.tif");
  files.image = image;
  files.image.replace_extension(".vrt");
  return files;
}

void WriteGeolocationTiff(const ScanModel& model, std::span<const float> source_positions,
                          std::int32_t height, const GeolocationGrid& grid,
                          ImageOrientation orientation, AtomicFileWriter& out) {
  // A classic TIFF's offsets end at 4 GiB; the directory and tags take a
  // few hundred bytes besides the points (and a few bytes a strip).
  constexpr std::uint64_t kTiffBytes = 0xFFFFFFFFU;
  constexpr std::uint64_t kRoomForTags = 65536;
  const std::uint64_t points_bytes = std::uint64_t{8} * static_cast<std::uint64_t>(grid.columns) *
                                     static_cast<std::uint64_t>(grid.rows);
  if (points_bytes + kRoomForTags > kTiffBytes) {
    throw std::invalid_argument("geolocation arrays of " + std::to_string(points_bytes / 8) +
                                " points do not fit in a TIFF's 4 GiB; give a larger "
                                "--geolocation-step");
  }
  const auto width = static_cast<std::int32_t>(source_positions.size());
  const bool turned = orientation == ImageOrientation::kTurnedHalfway;
  // The scan angles are the same on every row.
  std::vector<double> angles(static_cast<std::size_t>(grid.columns));
  for (std::int32_t i = 0; i < grid.columns; ++i) {
    double column = std::min(i * grid.pixel_step, width - 1.0);
    if (turned) column = (width - 1) - column;
    angles[static_cast<std::size_t>(i)] =
        model.ScanAngleOfSample(SourceAt(source_positions, column));
  }
  // Strips of rows of about 64 KiB, located and written one at a time in
  // the same memory all along.
  const std::size_t band_rows =
      std::max<std::size_t>(1, 65536 / (8 * static_cast<std::size_t>(grid.columns)));
  // Band 1 longitude, band 2 latitude, described as GDAL names them.
  const std::string descriptions[] = {"longitude", "latitude"};
  TiffFloatBandsWriter writer(out, grid.columns, grid.rows, descriptions,
                              static_cast<std::int32_t>(band_rows));
  std::vector<double> raw_lines;
  std::vector<float> pairs;
  pairs.reserve(2 * band_rows * angles.size());
  for (std::size_t first = 0; first < static_cast<std::size_t>(grid.rows); first += band_rows) {
    raw_lines.clear();
    const std::size_t last = std::min(static_cast<std::size_t>(grid.rows), first + band_rows);
    for (std::size_t j = first; j < last; ++j) {
      const double row = std::min(static_cast<double>(j) * grid.line_step, height - 1.0);
      raw_lines.push_back(turned ? (height - 1) - row : row);
    }
    pairs.clear();
    model.LocateGrid(raw_lines, angles, [&pairs](std::span<const GroundPoint> row) {
      for (const GroundPoint& place : row) {
        if (!(std::abs(place.longitude_deg) <= 180 && std::abs(place.latitude_deg) <= 90)) {
          throw std::domain_error("a geolocation point lies at longitude " +
                                  GeneralText(place.longitude_deg, 10) + ", latitude " +
                                  GeneralText(place.latitude_deg, 10) +
                                  " degrees, no place on the Earth");
        }
        pairs.push_back(static_cast<float>(place.longitude_deg));
        pairs.push_back(static_cast<float>(place.latitude_deg));
      }
    });
    writer.WriteStrip(pairs);
  }
  writer.Finish();
}

std::string GeolocatedImageVrt(const Bitmap& bitmap, std::int32_t rows, ImageFormat format,
                               const std::filesystem::path& image_name, const GeolocationGrid& grid,
                               const std::filesystem::path& arrays_name) {
  static_cast<void>(format);  // BMP and PNG show the same bands for a layout
  const std::string width = std::to_string(bitmap.width());
  const std::string height = std::to_string(rows);
  std::string text = "<VRTDataset rasterXSize=\"" + width + "\" rasterYSize=\"" + height +
                     "\">\n"
                     "  <Metadata domain=\"GEOLOCATION\">\n"
                     "    <MDI key=\"SRS\">" +
                     XmlEscaped(kWgs84Wkt) + "</MDI>\n";
  // The arrays lie beside the VRT and are named relative to it, so that
  // the folder can be moved or copied whole: GDAL opens X_DATASET from its
  // working folder unless told it is relative to the dataset.
  const std::string arrays = SiblingName(arrays_name);
  const auto item = [&text](std::string_view key, const std::string& value) {
    text += "    <MDI key=\"" + std::string(key) + "\">" + value + "</MDI>\n";
  };
  item("X_DATASET", arrays);
  item("X_DATASET_RELATIVE_TO_SOURCE", "YES");
  item("X_BAND", "1");
  item("Y_DATASET", arrays);
  item("Y_DATASET_RELATIVE_TO_SOURCE", "YES");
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

namespace {

// The first and the last `count` bytes of a file (the whole of a shorter
// one in both), as text; nothing when it cannot be read.
std::optional<std::pair<std::string, std::string>> StartAndEnd(const std::filesystem::path& file,
                                                               std::size_t count) {
  try {
    FileReader reader(file);
    std::string start(static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.size())),
                      '\0');
    start.resize(reader.ReadAt(0, std::as_writable_bytes(std::span(start))));
    const std::uint64_t end_offset = reader.size() > count ? reader.size() - count : 0;
    std::string end(static_cast<std::size_t>(reader.size() - end_offset), '\0');
    end.resize(reader.ReadAt(end_offset, std::as_writable_bytes(std::span(end))));
    return std::pair{std::move(start), std::move(end)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string SidecarStart() {
  return "<PAMDataset>\n  <GCPList Projection=\"" + XmlEscaped(kWgs84Wkt) +
         "\" dataAxisToSRSAxisMapping=\"2,1\">\n";
}
constexpr std::string_view kSidecarEnd = "  </GCPList>\n</PAMDataset>\n";

}  // namespace

bool IsOwnGcpSidecar(const std::filesystem::path& sidecar) noexcept {
  const std::string start = SidecarStart();
  const auto text = StartAndEnd(sidecar, start.size() + 200);
  if (!text) return false;
  const auto& [head, tail] = *text;
  // What follows the start is a point or, with none, the end.
  const std::string_view rest = std::string_view(head).substr(std::min(start.size(), head.size()));
  return head.starts_with(start) &&
         (rest.starts_with("    <GCP Id=\"1\" ") || rest.starts_with(kSidecarEnd)) &&
         tail.ends_with(kSidecarEnd);
}

bool IsOwnGeolocationArrays(const std::filesystem::path& arrays) noexcept {
  // The directory and its tags follow the points, at the file's end.
  const auto text = StartAndEnd(arrays, 65536);
  if (!text) return false;
  const auto& [head, tail] = *text;
  const std::string descriptions[] = {"longitude", "latitude"};
  const std::string metadata = GdalBandDescriptions(descriptions);
  const bool tiff = head.starts_with(std::string_view("II*\0", 4)) ||
                    head.starts_with(std::string_view("MM\0*", 4));
  return tiff &&
         (tail.find(metadata) != std::string::npos || head.find(metadata) != std::string::npos);
}

bool IsOwnGeolocatedVrt(const std::filesystem::path& vrt,
                        const std::filesystem::path& image) noexcept {
  try {
    const auto text = StartAndEnd(vrt, 65536);
    if (!text) return false;
    const auto& [head, tail] = *text;
    return head.starts_with("<VRTDataset rasterXSize=\"") &&
           head.find("\n  <Metadata domain=\"GEOLOCATION\">\n") != std::string::npos &&
           tail.find("<SourceFilename relativeToVRT=\"1\">" + SiblingName(image) +
                     "</SourceFilename>") != std::string::npos &&
           tail.ends_with("</VRTDataset>\n");
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace swathmend
