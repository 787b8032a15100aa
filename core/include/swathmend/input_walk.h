// The inputs of a batch from what the user names: files as they are, and
// folders walked for the images in them (a station's pass folders and
// archives).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace swathmend {

// How an input came into a batch. A walked file is one of many in a
// folder, so a file that is surely not a pass is left alone with a note
// where a named file would be converted anyway.
enum class InputOrigin : std::uint8_t { kNamed, kWalked };

// How deep a named folder is walked.
enum class FolderDepth : std::uint8_t {
  // Its files and those of its subfolders: a receiving suite's pass folder
  // holds its images one level down (PASS/AVHRR/).
  kPassFolder,
  kWhole,  // every level (an archive of pass folders)
};

struct GatheredInputs {
  std::vector<std::filesystem::path> files;
  std::vector<InputOrigin> origins;  // one per file
};

// Every named path in order; a folder stands for the image files under it
// to `depth`, in name order: regular files (or links to them) whose
// extension a codec reads, not hidden, neither this program's outputs nor
// the files it writes beside them. Links to folders are not followed, so
// that a walk never leaves the folder or runs in a circle; folders that
// cannot be read are passed over.
[[nodiscard]] GatheredInputs GatherInputs(std::span<const std::filesystem::path> named,
                                          FolderDepth depth);

// Whether a walk takes a file of this name: an image by its extension, not
// hidden, neither an output nor a side file of this program.
[[nodiscard]] bool IsWalkedImageName(const std::filesystem::path& path);

// Whether the name's extension is one a codec reads, in any case.
[[nodiscard]] bool HasImageExtension(const std::filesystem::path& path);

// Whether the name is one this program gives a file beside an output:
// NAME-corrected.EXT.aux.xml, NAME-corrected.geoloc.tif, NAME-corrected.vrt
// or NAME-corrected.map.csv, in any case.
[[nodiscard]] bool IsSideFileName(const std::filesystem::path& path);

// Why a walked image of `width` pixels at `path` is surely not a pass's
// scan lines: the products the receiving suites write beside them (names
// with _projected, _map or _corrected; spectrograms and waterfalls;
// thumbnails in a thumb folder) and images narrower than any scanner's
// lines. Empty for an image that may be a pass.
[[nodiscard]] std::optional<std::string> NotASwath(const std::filesystem::path& path,
                                                   std::int32_t width);

}  // namespace swathmend
