#include "codec/content_sniffing.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "swathmend/codec_table.h"
#include "swathmend/image_error.h"

namespace swathmend {
namespace {

// True when `file` holds `bytes` at `offset`.
bool HasAt(std::span<const std::byte> file, std::size_t offset, std::string_view bytes) noexcept {
  if (file.size() < offset + bytes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (std::to_integer<char>(file[offset + i]) != bytes[i]) {
      return false;
    }
  }
  return true;
}

// Netpbm: "P1" to "P7" and the white space that ends the magic number.
bool IsPnm(std::span<const std::byte> file) noexcept {
  if (file.size() < 3 || file[0] != std::byte{'P'}) {
    return false;
  }
  const auto kind = std::to_integer<char>(file[1]);
  const auto space = std::to_integer<char>(file[2]);
  return kind >= '1' && kind <= '7' &&
         (space == ' ' || space == '\t' || space == '\n' || space == '\r');
}

// A format the program does not read, by its signature: the bytes at the
// start and, where the start is a container's, more bytes further on.
struct ForeignSignature {
  std::string_view format;
  std::string_view start;
  std::size_t second_at = 0;
  std::string_view second;
};

using namespace std::string_view_literals;

constexpr std::array kForeignSignatures = {
    ForeignSignature{"GIF", "GIF87a"sv, 0, {}},
    ForeignSignature{"GIF", "GIF89a"sv, 0, {}},
    ForeignSignature{"WebP", "RIFF"sv, 8, "WEBP"sv},
    ForeignSignature{"JPEG 2000", "\xFF\x4F\xFF\x51"sv, 0, {}},
    ForeignSignature{"JPEG 2000", "\0\0\0\x0CjP  \r\n\x87\n"sv, 0, {}},
    ForeignSignature{"QOI", "qoif"sv, 0, {}},
};

// PNG's signature, 89 "PNG" CR LF 1A LF, holds a byte with the top bit set
// and both line ends so that a text-mode copy shows: the top bit stripped,
// or line ends changed to those of another system.
bool IsTextModeCopyOfPng(std::span<const std::byte> file) noexcept {
  constexpr std::array<std::string_view, 5> kEndings = {
      "\r\n\x1A\n"sv,      // as written (only the top bit stripped)
      "\n\x1A\n"sv,        // CR LF to LF
      "\r\r\n\x1A\r\n"sv,  // LF to CR LF
      "\r\r\x1A\r"sv,      // LF to CR
      "\n\n\x1A\n"sv,      // CR to LF
  };
  if (file.empty() || !HasAt(file, 1, "PNG")) {
    return false;
  }
  const auto first = std::to_integer<std::uint8_t>(file[0]);
  if (first != 0x89 && first != 0x09) {
    return false;
  }
  for (std::size_t i = 0; i < kEndings.size(); ++i) {
    if (HasAt(file, 4, kEndings[i]) && (i > 0 || first == 0x09)) {
      return true;
    }
  }
  return false;
}

// The fewest bytes any image read here takes: a BMP's file header and its
// smallest info header, before any pixel.
constexpr std::size_t kSmallestImageBytes = 14 + 12;

// Bytes of the start looked at to tell text.
constexpr std::size_t kTextSampleBytes = 512;

// Whether the start of the file reads as text: printable ASCII, the usual
// white space and well-formed UTF-8, with no NUL or other control byte. A
// character cut by the end of the sample counts as text.
bool LooksLikeText(std::span<const std::byte> file) noexcept {
  const std::span<const std::byte> sample = file.first(std::min(file.size(), kTextSampleBytes));
  for (std::size_t i = 0; i < sample.size();) {
    const auto byte = std::to_integer<std::uint8_t>(sample[i]);
    if (byte < 0x80) {
      const bool space = byte == '\t' || byte == '\n' || byte == '\r' || byte == '\f';
      if ((byte < 0x20 && !space) || byte == 0x7F) {
        return false;
      }
      ++i;
      continue;
    }
    std::size_t length = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
    } else {
      return false;
    }
    for (std::size_t k = 1; k < length && i + k < sample.size(); ++k) {
      if ((std::to_integer<std::uint8_t>(sample[i + k]) & 0xC0U) != 0x80U) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

}  // namespace

void RefuseUnreadableContent(std::span<const std::byte> file_start) {
  if (file_start.empty()) {
    throw ImageError(ImageErrorKind::kTruncated, "", "empty file");
  }
  std::string_view format;
  for (const ForeignSignature& signature : kForeignSignatures) {
    if (HasAt(file_start, 0, signature.start) &&
        HasAt(file_start, signature.second_at, signature.second)) {
      format = signature.format;
      break;
    }
  }
  if (format.empty() && IsPnm(file_start)) {
    format = "PNM";
  }
  if (!format.empty()) {
    throw ImageError(
        ImageErrorKind::kNotThisFormat, format,
        "a " + std::string(format) + " file; Swathmend reads " + ReadableFormatsText());
  }
  if (IsTextModeCopyOfPng(file_start)) {
    throw ImageError(ImageErrorKind::kInvalid, "PNG",
                     "a PNG file damaged by a text-mode transfer (its signature's line ends or "
                     "top bit were changed); copy it again in binary mode");
  }
  if (LooksLikeText(file_start)) {
    throw ImageError(ImageErrorKind::kNotThisFormat, "",
                     "a text file, not an image; Swathmend reads " + ReadableFormatsText());
  }
  if (file_start.size() < kSmallestImageBytes) {
    throw ImageError(ImageErrorKind::kTruncated, "",
                     "too short to be an image (" + std::to_string(file_start.size()) +
                         (file_start.size() == 1 ? " byte" : " bytes") + "); Swathmend reads " +
                         ReadableFormatsText());
  }
}

}  // namespace swathmend
