// Helpers for the whole-file benchmark scripts.
//
//   bench_file_tools make WIDTH HEIGHT BITS OUT.bmp
//     writes a BMP of pseudo-random pixels (8-bit with a grey palette, or 24-bit)
//   bench_file_tools make-png16 WIDTH HEIGHT OUT.png
//     writes a 16-bit greyscale PNG of a smooth 10-bit scene (values 0..1023:
//     broad gradients and cloud-like swells with one count of sensor noise)
//   bench_file_tools make-jpeg WIDTH HEIGHT QUALITY OUT.jpg
//     writes an RGB JPEG (4:2:0, sequential) of a smooth colour scene with a
//     little noise, as a station's software publishes a pass
//   bench_file_tools encode-png IN.png OUT.png LEVEL FILTERS STRATEGY
//     decodes IN and saves it again with the given zlib level, libspng
//     filter choice bits and zlib strategy; prints the output's size
//   bench_file_tools same-png A.png B.png
//     decodes both and prints "same" when their pixels, palettes and chunks
//     are equal, "differ" (and exits with status 1) otherwise
//   bench_file_tools copy IN SIZE OUT
//     the baseline a conversion is measured against: reads IN with plain
//     reads and writes SIZE bytes (IN's bytes, repeated as needed) to OUT
//     the way the program saves, through AtomicFileWriter: a temporary file
//     beside OUT, flushed to disk, renamed over OUT, and its folder flushed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "noise_image.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

using test::NoiseImage;

int Make(std::int32_t width, std::int32_t height, int bits, const std::filesystem::path& out) {
  const PixelFormat format = bits == 8 ? PixelFormat::k8Bit : PixelFormat::k24Bit;
  SaveBmp(NoiseImage(format, width, height), out);
  return 0;
}

int MakePng16(std::int32_t width, std::int32_t height, const std::filesystem::path& out) {
  Bitmap bitmap(PixelFormat{SampleKind::kGrey, 16}, width, height);
  std::uint32_t state = 12345;
  for (std::int32_t y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(bitmap.row(y).data());
    for (std::int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      const double scene = 0.45 + 0.25 * std::sin(6.0 * u + 2.0 * v) +
                           0.15 * std::sin(23.0 * v + 3.0 * std::sin(9.0 * u)) +
                           0.1 * std::cos(41.0 * u * v + 17.0 * u);
      state = state * 1664525U + 1013904223U;
      const double noise = static_cast<double>(state >> 31);  // 0 or 1 count
      const double value = std::clamp(scene * 1000.0 + noise, 0.0, 1023.0);
      row[x] = static_cast<std::uint16_t>(value);
    }
  }
  SavePng(bitmap, out);
  return 0;
}

int MakeJpeg(std::int32_t width, std::int32_t height, int quality,
             const std::filesystem::path& out) {
  Bitmap bitmap(PixelFormat{SampleKind::kRgb, 8}, width, height);
  std::uint32_t state = 54321;
  for (std::int32_t y = 0; y < height; ++y) {
    std::byte* row = bitmap.row(y).data();
    for (std::int32_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      const double land = 0.45 + 0.25 * std::sin(6.0 * u + 2.0 * v);
      const double cloud = 0.5 + 0.5 * std::sin(23.0 * v + 3.0 * std::sin(9.0 * u)) *
                                     std::cos(41.0 * u * v + 17.0 * u);
      state = state * 1664525U + 1013904223U;
      const double noise = static_cast<double>(state >> 29);  // 0 to 7 counts
      const double channels[3] = {land * 160 + cloud * 90, land * 190 + cloud * 60,
                                  land * 110 + cloud * 120};
      for (std::size_t c = 0; c < 3; ++c) {
        row[static_cast<std::size_t>(x) * 3 + c] =
            static_cast<std::byte>(std::clamp(channels[c] + noise, 0.0, 255.0));
      }
    }
  }
  SaveJpeg(bitmap, out, {.quality = quality});
  return 0;
}

int EncodePngWith(const std::filesystem::path& in, const std::filesystem::path& out,
                  const PngCompression& compression) {
  const Bitmap bitmap = DecodePng(ReadFile(in));
  SavePng(bitmap, out, compression);
  std::cout << std::filesystem::file_size(out) << '\n';
  return 0;
}

int SamePng(const std::filesystem::path& a, const std::filesystem::path& b) {
  const bool same = DecodePng(ReadFile(a)) == DecodePng(ReadFile(b));
  std::cout << (same ? "same" : "differ") << '\n';
  return same ? 0 : 1;
}

int Copy(const std::filesystem::path& in, std::uint64_t size, const std::filesystem::path& out) {
  // 128 KiB at a time, as cp does.
  std::vector<std::byte> buffer(std::size_t{128} << 10);
  const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    throw FileError(FileAccess::kRead, in, std::error_code(errno, std::generic_category()));
  }
  AtomicFileWriter writer(out);
  std::uint64_t written = 0;
  bool at_end = false;
  while (written < size) {
    ssize_t got = 0;
    if (!at_end) {
      got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0) {
        const int error = errno;
        ::close(fd);
        throw FileError(FileAccess::kRead, in, std::error_code(error, std::generic_category()));
      }
      at_end = got == 0;
    }
    // Past the input's end the buffer is written again to reach `size`.
    const std::uint64_t chunk = at_end ? buffer.size() : static_cast<std::uint64_t>(got);
    const std::uint64_t take = chunk < size - written ? chunk : size - written;
    writer.Write(std::span<const std::byte>(buffer).first(static_cast<std::size_t>(take)));
    written += take;
  }
  ::close(fd);
  writer.Commit();
  return 0;
}

}  // namespace
}  // namespace swathmend

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "make") {
      return swathmend::Make(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]), args[4]);
    }
    if (args.size() == 4 && args[0] == "make-png16") {
      return swathmend::MakePng16(std::stoi(args[1]), std::stoi(args[2]), args[3]);
    }
    if (args.size() == 5 && args[0] == "make-jpeg") {
      return swathmend::MakeJpeg(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]),
                                 args[4]);
    }
    if (args.size() == 6 && args[0] == "encode-png") {
      return swathmend::EncodePngWith(args[1], args[2],
                                      {std::stoi(args[3]), std::stoi(args[4]), std::stoi(args[5])});
    }
    if (args.size() == 3 && args[0] == "same-png") {
      return swathmend::SamePng(args[1], args[2]);
    }
    if (args.size() == 4 && args[0] == "copy") {
      return swathmend::Copy(args[1], std::stoull(args[2]), args[3]);
    }
    std::cerr << "usage: bench_file_tools make WIDTH HEIGHT BITS OUT | make-png16 WIDTH HEIGHT OUT"
                 " | make-jpeg WIDTH HEIGHT QUALITY OUT | encode-png IN OUT LEVEL FILTERS STRATEGY "
                 "| same-png A B | copy IN SIZE OUT\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "bench_file_tools: " << error.what() << '\n';
    return 1;
  }
}
