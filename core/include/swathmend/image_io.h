// The file formats behind one interface, dispatched through the codec
// table: which one a file is, decoding it, the layout changes a save in
// another format needs, and the save.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// whole file when shorter; the whole file for a row whose layout_source says
// so) as the decoders check them first, so a file
// refused here is refused by DecodeImage with the same message. A file no
// row reads is named where its content tells what it is ("empty file",
// "a GIF file; Swathmend reads BMP, PNG, JPEG and TIFF"). Throws ImageError.
[[nodiscard]] ImageLayout ReadImageLayout(std::span<const std::byte> file_start);

// Decodes any format, as SniffFormat tells, refusing what ReadImageLayout
// refuses with its words. Throws ImageError.
[[nodiscard]] Bitmap DecodeImage(std::span<const std::byte> file,
                                 const DecodeOptions& options = {});

// Every page DecodeImage's format keeps (one but in TIFF). Throws
// ImageError.
[[nodiscard]] std::vector<Bitmap> DecodeImagePages(std::span<const std::byte> file,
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
// To JPEG: 8-bit grey and RGB stay; grey of other depths, grey+alpha and
// grey palettes become 8-bit grey, every other layout 8-bit RGB: palettes
// expanded, alpha dropped, 16-bit samples reduced as round(v * 255 / 65535),
// packed channels scaled as for PNG; palette, resolution and PNG chunks
// are dropped (a resolution or pHYs in metres of an image not from a JPEG
// becomes the JFIF density).
// A JPEG's writer choices and markers are kept for JPEG and dropped for
// PNG, BMP and TIFF; to JPEG, the rest of the metadata is dropped.
// To TIFF: packed 16/32-bit pixels become RGB or RGBA of 8 bits as for PNG;
// every other layout is kept (24-bit BMP is written as RGB); a BMP's
// resolution or pHYs in metres becomes TIFF's resolution.
// To PNG or BMP, a TIFF's tags are dropped (its description, software,
// profile, no-data value and ground control points too); BMP keeps only
// the resolution.
// An image already in a layout of `target` is returned unchanged. Throws
// ImageError (kUnsupported, fitting format PNG) for 16-bit samples to BMP,
// which holds at most 8 bits per channel, and (fitting format TIFF) for
// 32-bit float samples to PNG, BMP or JPEG, which hold integers.
[[nodiscard]] Bitmap ConvertForFormat(Bitmap bitmap, ImageFormat target);

// Saves a bitmap already in a layout of `format` (the row's save).
void SaveImage(const Bitmap& bitmap, ImageFormat format, const std::filesystem::path& path,
               const EncodeOptions& options = {});

// Writes what SaveImage saves into `writer`, uncommitted (WriteBmp or
// WritePng).
void WriteImage(const Bitmap& bitmap, ImageFormat format, AtomicFileWriter& writer,
                const EncodeOptions& options = {});

// Saves pages of one size and layout, stored in `format`, as one file.
// Throws ImageError (kUnsupported) for several pages in a format of one
// image, with PagesRefusal's words.
void SaveImagePages(std::span<const Bitmap> pages, ImageFormat format,
                    const std::filesystem::path& path, const EncodeOptions& options = {});

// Writes what SaveImagePages saves into `writer`, uncommitted.
void WriteImagePages(std::span<const Bitmap> pages, ImageFormat format, AtomicFileWriter& writer,
                     const EncodeOptions& options = {});

// "3 pages; PNG holds one image: write TIFF".
[[nodiscard]] std::string PagesRefusal(std::size_t pages, ImageFormat format);

}  // namespace swathmend
