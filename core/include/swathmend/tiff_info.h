// What a TIFF input says beyond its pixels, kept so that the encoder writes
// the image back the way the file had it: the grey polarity, the kind of
// alpha, the exact 16-bit colour map, the descriptive tags and the GeoTIFF
// ground control points with their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace swathmend {

// Which grey sample is black. A min-is-white file is inverted on reading,
// so that grey samples mean the same in every format the program writes,
// and inverted again when written back as TIFF.
enum class GreyPolarity : std::uint8_t { kMinIsBlack, kMinIsWhite };

// What a TIFF extra sample holds (its ExtraSamples value).
enum class TiffAlpha : std::uint8_t { kUnspecified = 0, kAssociated = 1, kUnassociated = 2 };

// TIFF's resolution tags as stored (ResolutionUnit 1: none, 2: inch, 3: cm).
struct TiffResolution {
  float x = 0;
  float y = 0;
  std::uint16_t unit = 2;
  friend bool operator==(const TiffResolution&, const TiffResolution&) = default;
};

// One GeoTIFF tie point of a raw swath: a raster position (column, line)
// and the ground position (x, y, z) in the file's coordinate system.
struct TiffTiePoint {
  double column = 0;
  double line = 0;
  double x = 0;
  double y = 0;
  double z = 0;
  friend bool operator==(const TiffTiePoint&, const TiffTiePoint&) = default;
};

struct TiffInfo {
  GreyPolarity polarity = GreyPolarity::kMinIsBlack;
  TiffAlpha alpha = TiffAlpha::kUnassociated;
  // Red, then green, then blue values of every entry, 16 bits each, as the
  // file stored them; empty when the file had no colour map.
  std::vector<std::uint16_t> colour_map;
  bool big_tiff = false;  // written back as BigTIFF

  std::optional<std::string> description;  // ImageDescription
  std::optional<std::string> software;     // Software
  std::optional<std::string> date_time;    // DateTime
  std::optional<std::string> artist;       // Artist
  std::optional<TiffResolution> resolution;
  std::vector<std::byte> icc_profile;        // InterColorProfile
  std::vector<std::byte> xmp;                // XMLPacket
  std::optional<std::string> gdal_metadata;  // GDAL_METADATA (42112)
  std::optional<std::string> gdal_no_data;   // GDAL_NODATA (42113)

  // GeoTIFF: the ground control points of a raw swath and the keys that say
  // what their coordinates are, written back unchanged.
  std::vector<TiffTiePoint> tie_points;
  std::vector<std::uint16_t> geo_key_directory;
  std::vector<double> geo_double_params;
  std::string geo_ascii_params;

  friend bool operator==(const TiffInfo&, const TiffInfo&) = default;
};

}  // namespace swathmend
