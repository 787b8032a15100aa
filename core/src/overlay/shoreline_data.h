// The GSHHG shorelines and WDBII borders as Debian's gmt-gshhg-* packages
// install them: netCDF files of the globe cut into square bins, each bin's
// lines stored as 16-bit steps from its south-west corner.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "swathmend/overlay.h"

namespace swathmend {

// A line through ground points (longitude, latitude in degrees).
struct GeoLine {
  std::vector<std::array<double, 2>> points;
};

// Which set of lines a file holds.
enum class LineSet : std::uint8_t { kShorelines, kBorders };

// The five resolutions of the data, coarsest first, by their file letter.
enum class ShorelineResolution : std::uint8_t { kCrude, kLow, kIntermediate, kHigh, kFull };

// The letter of the file names ('c', 'l', 'i', 'h', 'f').
[[nodiscard]] char ResolutionLetter(ShorelineResolution resolution) noexcept;

// The detail each resolution keeps, in km (about 25, 5, 1, 0.2, 0.04).
[[nodiscard]] double ResolutionDetailKm(ShorelineResolution resolution) noexcept;

// The Debian package that installs a resolution's files.
[[nodiscard]] std::string ResolutionPackage(ShorelineResolution resolution);

// binned_GSHHS_X.nc or binned_border_X.nc in `folder`.
[[nodiscard]] std::filesystem::path LineSetFile(const std::filesystem::path& folder, LineSet set,
                                                ShorelineResolution resolution);

// The resolution that suits an image of `km_per_pixel`: the coarsest
// whose detail is no coarser than a pixel, else the finest there is. Among
// the installed files: that one, else the nearest finer one, else the
// nearest coarser one; none when no file of the set is in `folder`.
[[nodiscard]] std::optional<ShorelineResolution> ChooseResolution(
    const std::filesystem::path& folder, LineSet set, double km_per_pixel);

// The resolution ChooseResolution prefers, installed or not.
[[nodiscard]] ShorelineResolution PreferredResolution(double km_per_pixel) noexcept;

// The lines of the bins that touch `region`: shorelines of land, lakes,
// islands in lakes and ponds (the Antarctic ice front, not its grounding
// line), or national borders. A line crossing a bin's edge comes as one
// piece per bin. Throws std::runtime_error naming the file when it cannot
// be opened or does not hold what such a file holds.
[[nodiscard]] std::vector<GeoLine> ReadLineSet(const std::filesystem::path& file, LineSet set,
                                               const GeoRegion& region);

}  // namespace swathmend
