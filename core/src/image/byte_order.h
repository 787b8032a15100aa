// Little-endian fields and sub-byte samples, in one place: BMP headers and
// packed pixels are little-endian, and rows of 1-, 2- and 4-bit samples
// hold the leftmost sample in the high bits of a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace swathmend::byte_order {

// The `count` bytes at `at` as a little-endian number (count up to 4).
[[nodiscard]] inline std::uint32_t LoadLe(std::span<const std::byte> data, std::size_t at,
                                          std::size_t count) noexcept {
  std::uint32_t value = 0;
  for (std::size_t i = count; i > 0; --i) {
    value = (value << 8U) | std::to_integer<std::uint32_t>(data[at + i - 1]);
  }
  return value;
}

[[nodiscard]] inline std::uint16_t LoadLe16(std::span<const std::byte> data,
                                            std::size_t at) noexcept {
  return static_cast<std::uint16_t>(LoadLe(data, at, 2));
}

[[nodiscard]] inline std::uint32_t LoadLe32(std::span<const std::byte> data,
                                            std::size_t at) noexcept {
  return LoadLe(data, at, 4);
}

// Appends the low `count` bytes of `value`, lowest first.
inline void AppendLe(std::vector<std::byte>& out, std::uint32_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(std::byte{static_cast<unsigned char>((value >> (8U * i)) & 0xFFU)});
  }
}

// Sample `x` of a row of `bits`-bit samples (1, 2 or 4; 8 reads whole
// bytes), the leftmost in the high bits.
[[nodiscard]] inline unsigned GetPacked(std::span<const std::byte> row, std::size_t x,
                                        std::size_t bits) noexcept {
  const std::size_t bit = x * bits;
  return (std::to_integer<unsigned>(row[bit / 8]) >> (8 - bits - bit % 8)) & ((1U << bits) - 1);
}

// ORs `value` into sample `x` of a zeroed row of `bits`-bit samples.
inline void SetPacked(std::span<std::byte> row, std::size_t x, std::size_t bits,
                      unsigned value) noexcept {
  const std::size_t bit = x * bits;
  row[bit / 8] |= std::byte{static_cast<unsigned char>(value << (8 - bits - bit % 8))};
}

}  // namespace swathmend::byte_order
