#include "file_contents.h"

#include <span>

#include "swathmend/file_io.h"

namespace swathmend::test {

std::string ReadText(const std::filesystem::path& path) {
  const ByteBuffer bytes = ReadFile(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::byte> Bytes(const std::filesystem::path& path) {
  const ByteBuffer data = ReadFile(path);
  return {data.begin(), data.end()};
}

std::vector<std::byte> TextBytes(std::string_view text) {
  const auto bytes = std::as_bytes(std::span(text));
  return {bytes.begin(), bytes.end()};
}

}  // namespace swathmend::test
