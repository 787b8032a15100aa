// Small pictures of an input and its corrected output for the window's
// preview: every layout made 8-bit grey or RGB as a JPEG would hold it,
// then reduced by whole steps of pixels to fit a box.
#pragma once

#include <QImage>
#include <QSize>
#include <filesystem>

#include "swathmend/bitmap.h"

namespace swathmend {

// `bitmap` reduced to fit within `box`, taking every k-th pixel of every
// k-th row (k the smallest whole step that fits). A null image for a layout
// without 8-bit display (32-bit float samples). Throws std::bad_alloc.
[[nodiscard]] QImage PreviewOf(Bitmap bitmap, QSize box);

// The first page of the image file at `path`, as PreviewOf shows it.
// Throws as the codecs do (FileError, ImageError).
[[nodiscard]] QImage PreviewOfFile(const std::filesystem::path& path, QSize box);

}  // namespace swathmend
