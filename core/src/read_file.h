// Whole-file reads into zeroed memory, for the conversion pipeline.
#pragma once

#include <filesystem>

#include "swathmend/zeroed_allocator.h"

namespace swathmend::detail {

// ReadFile into a ByteBuffer: a large file lands in huge pages, with no zero
// fill before the read. Throws FileError.
[[nodiscard]] ByteBuffer ReadFileToBuffer(const std::filesystem::path& path);

}  // namespace swathmend::detail
