// JPEG files for the codec's tests, made at test time by real writers
// (cjpeg, ImageMagick, Pillow) from one scene, and the byte surgery the
// tests of damaged files do on them. The tools' paths come from the build
// (empty when absent); a test whose tool is missing says so and is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file_contents.h"
#include "run_program.h"
#include "swathmend/file_io.h"
#include "temp_folder.h"

namespace swathmend::test {

// The tools, as found when the build was configured (empty when absent).
inline const std::string kCjpeg = SWATHMEND_CJPEG;
inline const std::string kDjpeg = SWATHMEND_DJPEG;
inline const std::string kMagick = SWATHMEND_MAGICK;
inline const std::string kPython = SWATHMEND_PYTHON_PIL;

#define SKIP_WITHOUT(tool, package)                                                     \
  do {                                                                                  \
    if ((tool).empty()) {                                                               \
      GTEST_SKIP() << "skipped: " #tool " was not found (install " << (package) << ")"; \
    }                                                                                   \
  } while (false)

inline void RunTool(const std::string& command) {
  ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

// A scene with smooth gradients, sharp edges and fine texture, so every
// quantisation table and both chroma planes matter. Odd-sized, so partial
// blocks and MCUs at the right and bottom edges are decoded too.
inline constexpr int kWidth = 61;
inline constexpr int kHeight = 37;

inline void WriteScene(const std::filesystem::path& path) {
  std::string pnm = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int edge = (x / 9 + y / 7) % 2 == 0 ? 60 : 0;
      pnm += static_cast<char>((x * 4 + edge) % 256);
      pnm += static_cast<char>((y * 6 + (x * y) % 23) % 256);
      pnm += static_cast<char>((255 - x * 3 - edge + ((x ^ y) & 15)) % 256);
    }
  }
  std::ofstream(path, std::ios::binary) << pnm;
}

inline std::vector<std::byte> Patched(std::vector<std::byte> bytes, std::size_t at,
                                      std::uint8_t value) {
  bytes.at(at) = std::byte{value};
  return bytes;
}

inline std::vector<std::byte> Cut(const std::vector<std::byte>& bytes, std::size_t length) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)};
}

// Where the frame header (SOF0 to SOF2) starts.
inline std::size_t FrameAt(const std::vector<std::byte>& bytes) {
  for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
    const auto marker = std::to_integer<std::uint8_t>(bytes[i + 1]);
    if (std::to_integer<std::uint8_t>(bytes[i]) == 0xFF && marker >= 0xC0 && marker <= 0xC2) {
      return i;
    }
  }
  return 0;
}

// A segment `code` holding `payload`, its length field included.
inline std::vector<std::byte> Segment(std::uint8_t code, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  std::vector<std::byte> segment = {std::byte{0xFF}, std::byte{code},
                                    std::byte{static_cast<unsigned char>(length >> 8)},
                                    std::byte{static_cast<unsigned char>(length & 0xFF)}};
  for (const char c : payload) {
    segment.push_back(static_cast<std::byte>(c));
  }
  return segment;
}

// Makes its files from the scene in a folder of its own.
class JpegWriters : public ::testing::Test {
 protected:
  void SetUp() override { WriteScene(scene_); }

  std::filesystem::path Cjpeg(const std::string& name, const std::string& options) {
    const std::filesystem::path out = folder_ / name;
    RunTool(kCjpeg + " " + options + " -outfile " + Quoted(out.string()) + " " +
            Quoted(scene_.string()));
    return out;
  }
  std::filesystem::path Magick(const std::string& name, const std::string& options) {
    const std::filesystem::path out = folder_ / name;
    RunTool(kMagick + " " + Quoted(scene_.string()) + " " + options + " " + Quoted(out.string()));
    return out;
  }
  std::filesystem::path Pillow(const std::string& name, const std::string& arguments) {
    const std::filesystem::path out = folder_ / name;
    RunTool(kPython +
            " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2], " +
            arguments + ")\" " + Quoted(scene_.string()) + " " + Quoted(out.string()));
    return out;
  }
  TempFolder folder_;
  std::filesystem::path scene_ = folder_ / "scene.ppm";
};

}  // namespace swathmend::test
