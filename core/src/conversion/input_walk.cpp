/*
 * Turns the paths a caller names into a list of files to convert, and judges from names which
 * files are worth taking. GatherInputs keeps a named file as it stands and hands a folder to Walk,
 * which goes down the tree and collects what IsWalkedImage accepts. That test looks at the name
 * first and asks the file system second. NotASwath stands apart from the walk: it takes a path and
 * an image width and answers with a reason in words.
 */
#include "swathmend/input_walk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <system_error>

#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_request.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for the
// negative values a plain char can hold for bytes above 127.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsHidden(const fs::path& path) {
  const std::string name = PathText(path.filename());
  return name.size() > 1 && name.front() == '.' && name != "..";
}

// A walked file worth planning: an image by its extension, not hidden, not
// written by this program.
bool IsWalkedImage(const fs::directory_entry& entry) {
  if (!IsWalkedImageName(entry.path())) return false;
  std::error_code error;
  return entry.is_regular_file(error);  // follows a link to a file
}

// Appends to `found` in whatever order the file system gives. A folder that cannot be opened adds
// nothing, and an error on the way ends the walk with what was found so far; neither is reported.
void Walk(const fs::path& folder, FolderDepth depth, std::vector<fs::path>& found) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied,
                                        error);
  if (error) return;
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *walk;
    std::error_code ignored;
    if (entry.is_directory(ignored)) {
      // Not into hidden folders, links to folders (recursive_directory_iterator
      // does not follow them either) or below a pass folder's level.
      if (IsHidden(entry.path()) || (depth == FolderDepth::kPassFolder && walk.depth() >= 1)) {
        // Entries directly in `folder` have depth 0. For a pass folder, "a" is entered and
        // "a/x.png" found, but "a/b" has depth 1 and is not entered.
        walk.disable_recursion_pending();
      }
      continue;
    }
    if (IsWalkedImage(entry)) found.push_back(entry.path());
  }
}

}  // namespace

// Leaving out outputs and their side files keeps a second run over a folder from converting the
// first run's results.
bool IsWalkedImageName(const fs::path& path) {
  return !IsHidden(path) && HasImageExtension(path) && !IsNamedLikeAnOutput(path) &&
         !IsSideFileName(path);
}

bool HasImageExtension(const fs::path& path) {
  const std::string extension = Lower(PathText(path.extension()));
  // The extension comes with its dot: "name." gives just "." and "name" gives nothing, so neither
  // has anything to look up.
  if (extension.size() < 2) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  for (const Codec& codec : Codecs()) {
    if (std::find(codec.extensions.begin(), codec.extensions.end(), bare) !=
        codec.extensions.end()) {
      return true;
    }
  }
  return false;
}

bool IsSideFileName(const fs::path& path) {
  const std::string name = Lower(PathText(path.filename()));
  constexpr std::array<std::string_view, 3> kEnds = {".geoloc.tif", ".vrt", ".map.csv"};
  for (const std::string_view end : kEnds) {
    // IsNamedLikeAnOutput drops the last extension, so a dummy one is added for it to drop.
    // "a.b-corrected.vrt" is tested as "a.b-corrected.x"; without the ".x" the stem would be cut
    // to "a".
    if (name.ends_with(end) &&
        IsNamedLikeAnOutput(name.substr(0, name.size() - end.size()) + ".x")) {
      return true;
    }
  }
  // The sidecar's name follows the image's whole name: "pass-corrected.tif.aux.xml" leaves
  // "pass-corrected.tif", which needs no dummy extension.
  constexpr std::string_view kSidecar = ".aux.xml";
  return name.ends_with(kSidecar) &&
         IsNamedLikeAnOutput(name.substr(0, name.size() - kSidecar.size()));
}

std::optional<std::string> NotASwath(const fs::path& path, std::int32_t width) {
  const std::string name = Lower(PathText(path.filename()));
  struct NamePart {
    std::string_view part;
    std::string_view what;
  };
  constexpr std::array<NamePart, 5> kProducts = {{
      {"_projected", "a projected image"},
      {"_map", "a map"},
      {"_corrected", "an image corrected already"},
      {"spectrogram", "a spectrogram"},
      {"waterfall", "a spectrogram"},
  }};
  // A part counts anywhere in the name, so "_map" matches "pass_mapped.png" too. The first match
  // gives the reason.
  for (const NamePart& product : kProducts) {
    if (name.find(product.part) != std::string::npos) {
      return std::string(product.what) + ", not a pass's scan lines";
    }
  }
  // Folder names must match whole, and the file's own name is not among them.
  for (const fs::path& part : path.parent_path()) {
    const std::string folder = Lower(PathText(part));
    if (folder == "thumb" || folder == "thumbs" || folder == "thumbnails") {
      return std::string("a thumbnail, not a pass's scan lines");
    }
  }
  if (width < kSmallestSwathWidth) {
    return std::to_string(width) + " pixels wide: a thumbnail or a test card, not a pass";
  }
  return std::nullopt;
}

GatheredInputs GatherInputs(std::span<const fs::path> named, FolderDepth depth) {
  GatheredInputs inputs;
  for (const fs::path& path : named) {
    std::error_code error;
    // A path that does not exist is no directory either, so it stays in the list as a named file
    // instead of vanishing here.
    if (!fs::is_directory(path, error)) {
      inputs.files.push_back(path);
      inputs.origins.push_back(InputOrigin::kNamed);
      continue;
    }
    std::vector<fs::path> found;
    Walk(path, depth, found);
    // Sorted within each folder, while the folders keep the order they were named in. Files found
    // twice are kept twice.
    std::sort(found.begin(), found.end());
    for (fs::path& file : found) {
      // `files` and `origins` run in parallel: entry i of one belongs to entry i of the other, so
      // both must grow together.
      inputs.files.push_back(std::move(file));
      inputs.origins.push_back(InputOrigin::kWalked);
    }
  }
  return inputs;
}

}  // namespace swathmend
