#include "swathmend/satellite_names.h"

#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace swathmend {
namespace {

// The runs of letters and digits of `text`, in lower case.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      word += static_cast<char>(std::tolower(byte));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

std::optional<SwathMode> SatelliteFromText(std::string_view text) {
  // A name has at most four parts ("meteor" "m" "n2" "3").
  constexpr std::size_t kMostParts = 4;
  const std::vector<std::string> words = Words(text);
  std::optional<SwathMode> found;
  for (std::size_t first = 0; first < words.size(); ++first) {
    std::string joined;
    for (std::size_t last = first; last < words.size() && last < first + kMostParts; ++last) {
      joined += words[last];
      // Each name as its parts join: "noaa" "19" and "noaa19" both give
      // "noaa19". Metop-A, FY-3A and the like have no row and are not
      // found.
      for (const NamedGeometry& row : kNamedGeometries) {
        for (const std::string_view name : row.satellite.names) {
          if (name.empty() || joined != name) continue;
          if (found && *found != row.mode) return std::nullopt;  // two satellites
          found = row.mode;
        }
      }
    }
  }
  return found;
}

std::optional<SwathMode> SatelliteFromPath(const std::filesystem::path& path) {
  for (std::filesystem::path part = path; !part.empty() && part.has_filename();
       part = part.parent_path()) {
    if (const auto mode = SatelliteFromText(part.filename().string())) return mode;
  }
  return std::nullopt;
}

std::optional<SwathMode> SatelliteFromPngText(std::span<const TextEntry> text) {
  constexpr std::array<std::string_view, 5> kKeywords = {"Satellite", "Description", "Comment",
                                                         "Title", "Source"};
  for (const std::string_view keyword : kKeywords) {
    for (const TextEntry& entry : text) {
      if (entry.keyword != keyword) continue;
      if (const auto mode = SatelliteFromText(entry.text)) return mode;
    }
  }
  return std::nullopt;
}

std::optional<SwathMode> SatelliteGeometryForWidth(SwathMode satellite,
                                                   std::int32_t width) noexcept {
  const auto fits = [width](const NamedGeometry& row) {
    return width > 0 && (row.sample_counts[0] == width || row.sample_counts[1] == width);
  };
  const NamedGeometry& own = kNamedGeometries[static_cast<std::size_t>(satellite)];
  if (fits(own)) return satellite;
  if (own.satellite.norad_number == 0) return std::nullopt;
  for (const NamedGeometry& row : kNamedGeometries) {
    if (row.satellite.norad_number == own.satellite.norad_number && fits(row)) return row.mode;
  }
  return std::nullopt;
}

}  // namespace swathmend
