// The satellite a file's name, its folder's or its text names, as receiving
// stations write them ("2026-12-15_10-41_NOAA-19_AVHRR_221.png",
// "METEOR-M2-3_msu_mr_rgb_221.png", "FY3D_MERSI_...").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "swathmend/bitmap.h"
#include "swathmend/geometry_table.h"

namespace swathmend {

// The geometry of the one satellite `text` names, or none when it names
// none or two different ones. Names are found whole between separators
// (anything but letters and digits) in any case, their parts joined by
// '-', '_', spaces or nothing: "NOAA 19", "noaa_19", "Metop-B", "M2-4",
// "Meteor-M N2-3", "FY-3D", "FengYun3D". "metop" or "fy3" alone name no
// one satellite.
[[nodiscard]] std::optional<SwathMode> SatelliteFromText(std::string_view text);

// The satellite `path` names: its file name first, then its folders from
// the nearest out.
[[nodiscard]] std::optional<SwathMode> SatelliteFromPath(const std::filesystem::path& path);

// The satellite a PNG text entry names: one whose keyword is Satellite,
// Description, Comment, Title or Source.
[[nodiscard]] std::optional<SwathMode> SatelliteFromPngText(std::span<const TextEntry> text);

// The geometry of `satellite` made for images `width` pixels wide: its own
// row or a row of the same satellite (by catalogue number) whose sample
// counts include the width (FY-3D: fy3d for 2048, fy3d-250m for 8192);
// none when no row of it fits.
[[nodiscard]] std::optional<SwathMode> SatelliteGeometryForWidth(SwathMode satellite,
                                                                 std::int32_t width) noexcept;

}  // namespace swathmend
