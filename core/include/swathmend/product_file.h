// The product file a receiving suite writes beside the images of a pass
// (product.cbor, a CBOR map): the element set of the satellite it tracked
// and the time it received each scan line. Such a file holds "type":
// "image", "tle": {"name", "line1", "line2"}, "has_timestamps",
// "timestamps_type" (0: one time a line) and "timestamps", Unix seconds a
// line with -1 where a line's time was lost; a channel's own "timestamps"
// may sit in its entry of "images" instead.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "swathmend/element_set.h"
#include "swathmend/utc_time.h"

namespace swathmend {

// A product file this program cannot take a pass from, saying why.
class ProductFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ReceivedPass {
  std::optional<ElementSet> element_set;  // none where the file holds none
  UtcTime start;                          // the first line's time
  // Every line's time after `start`, increasing; the lines without a time
  // placed between their neighbours, or beyond the first and last line
  // with a time at the pass's mean line spacing.
  std::vector<double> line_times_s;
};

// The most bytes a product file may have: a pass's line times for every
// channel take a few MiB at most.
inline constexpr std::size_t kMaxProductFileBytes = std::size_t{64} << 20U;
// The most levels of maps and lists in a product file (its own take three).
inline constexpr std::size_t kMaxProductNesting = 64;

// The pass in a product file's bytes. `image_name` (the file name of the
// image, no folder) picks the channel whose own times to use when the file
// has no times for all channels. Throws ProductFileError for more than
// kMaxProductFileBytes bytes, bytes that are not a product map, maps and
// lists nested more than kMaxProductNesting deep, a product other than an
// image, times other than one a line, fewer than two lines with a time,
// times out of order or outside the years 1970 to 2200, and an element set
// that does not parse.
[[nodiscard]] ReceivedPass ReadProductFile(std::span<const std::byte> bytes,
                                           std::string_view image_name);

}  // namespace swathmend
