// Helpers for building BMP files byte by byte in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace swathmend::test {

// Appends little-endian fields, so a fixture reads as a list of header
// fields with one comment each.
class Bytes {
 public:
  Bytes& Text(std::string_view text) {
    for (const char c : text) {
      data_.push_back(static_cast<std::byte>(c));
    }
    return *this;
  }
  Bytes& U8(std::initializer_list<unsigned> values) {
    for (const unsigned v : values) {
      data_.push_back(static_cast<std::byte>(v & 0xFFU));
    }
    return *this;
  }
  Bytes& U16(std::uint32_t value) { return U8({value, value >> 8U}); }
  Bytes& U32(std::uint32_t value) { return U16(value & 0xFFFFU).U16(value >> 16U); }
  Bytes& I32(std::int32_t value) { return U32(static_cast<std::uint32_t>(value)); }
  Bytes& Zeros(std::size_t count) {
    data_.resize(data_.size() + count);
    return *this;
  }
  [[nodiscard]] std::vector<std::byte> Take() { return std::move(data_); }

 private:
  std::vector<std::byte> data_;
};

inline void PutU32(std::vector<std::byte>& file, std::size_t offset, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) {
    file.at(offset + i) = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
  }
}

inline void PutU16(std::vector<std::byte>& file, std::size_t offset, std::uint32_t value) {
  file.at(offset) = static_cast<std::byte>(value & 0xFFU);
  file.at(offset + 1) = static_cast<std::byte>((value >> 8U) & 0xFFU);
}

inline std::uint32_t GetU32(const std::vector<std::byte>& file, std::size_t offset) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < 4; ++i) {
    value |= std::to_integer<std::uint32_t>(file.at(offset + i)) << (8 * i);
  }
  return value;
}

inline std::uint32_t GetU16(const std::vector<std::byte>& file, std::size_t offset) {
  return std::to_integer<std::uint32_t>(file.at(offset)) |
         (std::to_integer<std::uint32_t>(file.at(offset + 1)) << 8U);
}

}  // namespace swathmend::test
