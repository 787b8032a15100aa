// What a file is when no codec row reads it, told from its first bytes.
#pragma once

#include <cstddef>
#include <span>

namespace swathmend {

// Bytes the signatures below need at most.
inline constexpr std::size_t kSniffedBytes = 12;

// Throws ImageError naming what the file is when it can be told: an empty
// file, a format the program does not read (GIF, WebP,
// JPEG 2000, QOI, PNM), a PNG file whose signature a text-mode transfer
// changed, a text file, or one too short to be any image (`file_start` is
// then the whole file). Returns for anything else, whose decoder then says what is
// wrong. Only for content no codec row recognises.
void RefuseUnreadableContent(std::span<const std::byte> file_start);

}  // namespace swathmend
