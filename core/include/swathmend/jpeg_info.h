// What a JPEG file's writer chose, kept from decoding to encoding among the
// image's codec extras so that a corrected JPEG is written the way its input
// was: the quality, the chroma subsampling, progressive or sequential
// coding, and the markers other programs put in (EXIF, XMP, ICC profiles,
// comments).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "swathmend/image_metadata.h"

namespace swathmend {

// Blocks of one component in a minimum coded unit, 1 to 4 each way.
struct JpegSampling {
  std::uint8_t horizontal = 0;
  std::uint8_t vertical = 0;
  friend bool operator==(const JpegSampling&, const JpegSampling&) = default;
};

enum class JpegCoding : std::uint8_t { kSequential, kProgressive };

// How three components are coded: as luma and chroma (the usual case) or as
// red, green and blue samples without a colour transform.
enum class JpegColour : std::uint8_t { kYCbCr, kRgb };

// The JFIF header's pixel density: unit 0 (aspect ratio only), 1 (dots per
// inch) or 2 (dots per centimetre).
struct JpegDensity {
  std::uint8_t unit = 0;
  std::uint16_t x = 1;
  std::uint16_t y = 1;
  friend bool operator==(const JpegDensity&, const JpegDensity&) = default;
};

// One APPn (0xE0 to 0xEF) or COM (0xFE) segment's payload, without its
// length field.
struct JpegMarker {
  std::uint8_t code = 0;
  std::vector<std::byte> data;
  friend bool operator==(const JpegMarker&, const JpegMarker&) = default;
};

inline constexpr std::uint8_t kJpegCommentMarker = 0xFE;  // COM

// Whether `marker` is a comment whose text begins with `prefix`.
[[nodiscard]] inline bool IsCommentStartingWith(const JpegMarker& marker,
                                                std::string_view prefix) noexcept {
  return marker.code == kJpegCommentMarker && marker.data.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), marker.data.begin(),
                    [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
}

// All defaults (quality 0, no sampling) describe an image that did not come
// from a JPEG file: it is written at quality 90, 4:2:0, sequential.
struct JpegInfo {
  int quality = 0;                         // 1 to 100 on the IJG scale; 0: not known
  std::array<JpegSampling, 3> sampling{};  // luma (or the only component) first
  JpegCoding coding = JpegCoding::kSequential;
  JpegColour colour = JpegColour::kYCbCr;
  // The JFIF header's; none for a JPEG without that header, which is then
  // written without it too.
  std::optional<JpegDensity> density;
  std::vector<JpegMarker> markers;  // in file order
  friend bool operator==(const JpegInfo&, const JpegInfo&) = default;
};

// The JPEG info among `metadata`'s extras; all defaults when it holds none
// (an image read from another format).
[[nodiscard]] const JpegInfo& JpegInfoOf(const ImageMetadata& metadata) noexcept;
// Makes `info` the extras of `metadata`, in place of any codec's.
void SetJpegInfo(ImageMetadata& metadata, JpegInfo info);

}  // namespace swathmend
