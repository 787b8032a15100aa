// What a TIFF input says beyond its pixels and the image's own metadata,
// kept among the image's codec extras so that the encoder writes the image
// back the way the file had it: the grey polarity, the kind of alpha, the
// exact 16-bit colour map, the resolution as stored and the tags only TIFF
// has. Description, software, ICC profile, no-data value and ground control
// points are the image's metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "swathmend/image_metadata.h"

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

struct TiffInfo {
  GreyPolarity polarity = GreyPolarity::kMinIsBlack;
  TiffAlpha alpha = TiffAlpha::kUnassociated;
  // Red, then green, then blue values of every entry, 16 bits each, as the
  // file stored them; empty when the file had no colour map.
  std::vector<std::uint16_t> colour_map;
  bool big_tiff = false;  // written back as BigTIFF

  std::optional<std::string> date_time;  // DateTime
  std::optional<std::string> artist;     // Artist
  std::optional<TiffResolution> resolution;
  std::vector<std::byte> xmp;                // XMLPacket
  std::optional<std::string> gdal_metadata;  // GDAL_METADATA (42112)

  friend bool operator==(const TiffInfo&, const TiffInfo&) = default;
};

// The TIFF info among `metadata`'s extras; all defaults when it holds none
// (an image read from another format).
[[nodiscard]] const TiffInfo& TiffInfoOf(const ImageMetadata& metadata) noexcept;
// Makes `info` the extras of `metadata`, in place of any codec's.
void SetTiffInfo(ImageMetadata& metadata, TiffInfo info);

}  // namespace swathmend
