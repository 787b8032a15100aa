// JPEG decoding and encoding (through libjpeg). Baseline, extended and
// progressive files of 8-bit samples, greyscale or three components, are
// read into 8-bit grey or RGB; how the file was written (quality,
// subsampling, progressive mode, markers) is kept in jpeg_info() so that the
// encoder writes the image back the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "swathmend/bitmap.h"
#include "swathmend/image_error.h"

namespace swathmend {

// Largest decoded image, in bytes of padded rows, DecodeJpeg allocates by
// default: 4 GiB, as for PNG. A progressive file's coefficients, which the
// decoder holds for the whole image, are held to the same limit.
inline constexpr std::uint64_t kMaxJpegImageBytes = std::uint64_t{1} << 32;

// True when `file` starts with a JPEG start-of-image marker and another
// marker after it.
[[nodiscard]] bool HasJpegSignature(std::span<const std::byte> file) noexcept;

// Size and pixel format of a JPEG image from the start of its file, read up
// to the frame header (which may follow large EXIF or ICC segments: give at
// least that much, or the whole file). Checked as DecodeJpeg checks them,
// the size limit included. `decoder_bytes` is the memory the decoder needs
// besides the decoded image: the whole-image coefficients of a progressive
// file, 0 otherwise. Throws ImageError.
struct JpegLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  PixelFormat format;
  std::uint64_t decoder_bytes = 0;
};
[[nodiscard]] JpegLayout ReadJpegLayout(std::span<const std::byte> file_start,
                                        std::uint64_t max_image_bytes = kMaxJpegImageBytes);

// Decodes a complete JPEG file held in memory into 8-bit grey or 8-bit RGB
// with the accurate integer DCT, so the samples are the same on every
// machine. Corrupt data is an error, not a warning. CMYK, 12-bit, lossless,
// hierarchical and arithmetic-coded files are refused. Throws ImageError.
[[nodiscard]] Bitmap DecodeJpeg(std::span<const std::byte> file,
                                std::uint64_t max_image_bytes = kMaxJpegImageBytes);

// `quality` (1 to 100) replaces the one in the bitmap's jpeg_info().
struct JpegSettings {
  std::optional<int> quality;
};

// Quality written for an image that did not come from a JPEG file.
inline constexpr int kDefaultJpegQuality = 90;

// Encodes 8-bit grey, RGB or BMP's 24-bit layout as JPEG, as jpeg_info()
// says (quality, subsampling, progressive mode, colour coding, density,
// markers in their order), with optimised Huffman tables. Throws ImageError.
[[nodiscard]] std::vector<std::byte> EncodeJpeg(const Bitmap& bitmap,
                                                const JpegSettings& settings = {});

// Saves as EncodeJpeg would encode it through an AtomicFileWriter. Throws
// FileError or ImageError; a failed save leaves no partial file.
void SaveJpeg(const Bitmap& bitmap, const std::filesystem::path& path,
              const JpegSettings& settings = {});

// The quality on the IJG scale (1 to 100) whose scaled standard tables are
// nearest to `luma` and, when given, `chroma` (64 values each, in natural
// order, not zigzag).
[[nodiscard]] int EstimateJpegQuality(std::span<const std::uint16_t, 64> luma,
                                      std::optional<std::span<const std::uint16_t, 64>> chroma);

}  // namespace swathmend
