// The file formats behind one interface, dispatched through the codec
// table: which one a file is, decoding it, the layout changes a save in
// another format needs, and the save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "swathmend/bitmap.h"
#include "swathmend/codec_table.h"
#include "swathmend/image_error.h"
#include "swathmend/image_format.h"

namespace swathmend {

class AtomicFileWriter;  // swathmend/file_io.h

// The format's display name: "BMP", "PNG".
[[nodiscard]] std::string_view FormatName(ImageFormat format) noexcept;

// The format the content says, whatever the file's name: the first codec
// row whose signature it starts with, BMP when none (the BMP decoder then
// says what is wrong with a file that is no format the program reads).
[[nodiscard]] ImageFormat SniffFormat(std::span<const std::byte> file) noexcept;

// Reads the headers at the start of a file (kImageHeadersBytes bytes, or the
// whole file when shorter) as the decoders check them first, so a file
// refused here is refused by DecodeImage with the same message. A file no
// row reads is named where its content tells what it is ("empty file",
// "a JPEG file; Swathmend reads BMP and PNG"). Throws ImageError.
[[nodiscard]] ImageLayout ReadImageLayout(std::span<const std::byte> file_start);

// Decodes any format, as SniffFormat tells, refusing what ReadImageLayout
// refuses with its words. Throws ImageError.
[[nodiscard]] Bitmap DecodeImage(std::span<const std::byte> file,
                                 const DecodeOptions& options = {});

// The same image in a layout `target` can store, exact wherever the target
// can hold the values.
// To PNG: palette images keep their indices and palette; 24-bit BMP becomes
// RGB; packed 16/32-bit pixels become RGB, or RGBA with an alpha mask, each
// channel scaled to 8 bits as round(v * 255 / top), top the channel's
// largest value (exact copies for 8-bit channels); a BMP's resolution
// becomes pHYs.
// To BMP: grey of 8 bits becomes 8-bit indices with a grey palette, of 1, 2
// and 4 bits 1-, 4- and 4-bit indices with a grey palette of 2, 4 and 16
// entries; 2-bit palette indices become 4-bit ones; RGB becomes 24-bit;
// RGBA and grey+alpha become 32-bit pixels with an alpha mask; pHYs in
// metres becomes the resolution; other PNG chunks are dropped.
// An image already in a layout of `target` is returned unchanged. Throws
// ImageError (kUnsupported, fitting format PNG) for 16-bit samples to BMP,
// which holds at most 8 bits per channel.
[[nodiscard]] Bitmap ConvertForFormat(Bitmap bitmap, ImageFormat target);

// Saves a bitmap already in a layout of `format` (the row's save).
void SaveImage(const Bitmap& bitmap, ImageFormat format, const std::filesystem::path& path);

// Writes what SaveImage saves into `writer`, uncommitted (WriteBmp or
// WritePng).
void WriteImage(const Bitmap& bitmap, ImageFormat format, AtomicFileWriter& writer);

}  // namespace swathmend
