// A file's contents as a test compares them: text or bytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace swathmend::test {

// The whole file as text. Throws FileError for a file that cannot be read.
[[nodiscard]] std::string ReadText(const std::filesystem::path& path);

// The whole file's bytes. Throws FileError for a file that cannot be read.
[[nodiscard]] std::vector<std::byte> Bytes(const std::filesystem::path& path);

// The characters of `text` as bytes.
[[nodiscard]] std::vector<std::byte> TextBytes(std::string_view text);

}  // namespace swathmend::test
