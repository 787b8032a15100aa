// What the fuzz targets share: the size of image they decode, how a fault
// ends a run, a short position map for the correction, and the check that
// a file's rows read band by band are its whole decode.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/image_io.h"
#include "swathmend/row_stream.h"

namespace fuzz {

// Decoded images beyond this stay refused, which keeps every run fast;
// larger sizes take the same paths.
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 24;

// Says what `target` found and stops the run, so that libFuzzer keeps the
// input.
[[noreturn]] inline void Die(const char* target, const char* what) {
  std::fprintf(stderr, "%s: %s\n", target, what);
  std::abort();
}

// A short map that reaches past both edges, so the clamps and the nearest
// choice at the borders run, without the thousands of columns of a built-in
// geometry.
inline std::vector<float> SmallMap(std::int32_t width) {
  const std::int32_t columns = std::clamp(width * 2, 1, 96);
  std::vector<float> map;
  for (std::int32_t j = 0; j < columns; ++j) {
    map.push_back(-1.25F + static_cast<float>(j) * (static_cast<float>(width) + 2.5F) /
                               static_cast<float>(columns));
  }
  return map;
}

// A file of this process's own for the input, removed at exit: the row
// readers read files, not memory.
class InputFile {
 public:
  explicit InputFile(const char* target)
      : path_(std::filesystem::temp_directory_path() /
              (std::string(target) + "-" + std::to_string(::getpid()) + ".input")) {}
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::filesystem::path& Write(std::span<const std::byte> data) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return path_;
  }

 private:
  std::filesystem::path path_;
};

// Where a conversion would read `file`'s rows band by band: they must be
// the whole decoder's image (as the conversion decodes it), or be refused
// with the whole decoder's words.
inline void ExpectRowsAsWhole(const char* target, std::span<const std::byte> file) {
  static const InputFile input(target);
  std::optional<swathmend::ImageInput> opened;
  try {
    opened.emplace(input.Write(file));
  } catch (const std::exception&) {
    return;  // refused from its headers, as the conversion refuses it
  }
  const swathmend::ImageLayout& layout = opened->layout();
  if (!layout.streams || swathmend::PaddedRowBytes(layout.pixel_format, layout.width) *
                                 static_cast<std::uint64_t>(layout.height) >
                             kMaxImageBytes) {
    return;
  }
  std::optional<swathmend::Bitmap> whole;
  std::string refusal;
  try {
    whole = swathmend::DecodeImage(file, {.ignore_image_size_field = true});
  } catch (const swathmend::ImageError& error) {
    refusal = error.what();
  }
  try {
    const std::unique_ptr<swathmend::ImageRowReader> rows = opened->ReadRows();
    swathmend::Bitmap image = rows->description();
    image.SetSize(image.width(), rows->height());
    constexpr std::int32_t kBandRows = 7;
    for (std::int32_t top = 0; top < rows->height(); top += kBandRows) {
      swathmend::Bitmap band(image.pixel_format(), image.width(),
                             std::min(kBandRows, rows->height() - top));
      rows->ReadRows(band);
      for (std::int32_t y = 0; y < band.height(); ++y) {
        std::copy(band.row(y).begin(), band.row(y).end(), image.row(top + y).begin());
      }
    }
    rows->Finish();
    if (!whole) Die(target, "rows read band by band from a file the whole decoder refuses");
    if (!(image == *whole)) Die(target, "rows read band by band differ from the whole decode");
  } catch (const swathmend::ImageError& error) {
    if (whole) Die(target, "the row reader refuses a file the whole decoder reads");
    if (refusal != error.what()) Die(target, "the row reader refuses in other words");
  }
}

}  // namespace fuzz
