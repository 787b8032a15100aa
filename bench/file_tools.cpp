// Helpers for the whole-file benchmark scripts.
//
//   bench_file_tools make WIDTH HEIGHT BITS OUT.bmp
//     writes a BMP of pseudo-random pixels (8-bit with a grey palette, or 24-bit)
//   bench_file_tools copy IN SIZE OUT
//     the baseline a conversion is measured against: reads IN with plain
//     reads and writes SIZE bytes (IN's bytes, repeated as needed) to OUT
//     the way the program saves, through AtomicFileWriter: a temporary file
//     beside OUT, flushed to disk, renamed over OUT, and its folder flushed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

namespace swathmend {
namespace {

using test::NoiseImage;

int Make(std::int32_t width, std::int32_t height, int bits, const std::filesystem::path& out) {
  const PixelFormat format = bits == 8 ? PixelFormat::k8Bit : PixelFormat::k24Bit;
  SaveBmp(NoiseImage(format, width, height), out);
  return 0;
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
    if (args.size() == 4 && args[0] == "copy") {
      return swathmend::Copy(args[1], std::stoull(args[2]), args[3]);
    }
    std::cerr << "usage: bench_file_tools make WIDTH HEIGHT BITS OUT | copy IN SIZE OUT\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "bench_file_tools: " << error.what() << '\n';
    return 1;
  }
}
