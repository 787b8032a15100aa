// What decoding a PNG holds beside its image: the ancillary data libspng
// may keep, and the estimate that counts it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expect_throw.h"
#include "swathmend/png_codec.h"

namespace swathmend {
namespace {

void AppendChunk(std::vector<std::byte>& file, const std::string& type,
                 const std::vector<unsigned char>& data) {
  const auto put32 = [&file](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      file.push_back(static_cast<std::byte>((value >> shift) & 0xFFU));
    }
  };
  put32(static_cast<std::uint32_t>(data.size()));
  std::vector<unsigned char> body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  for (const unsigned char c : body) file.push_back(static_cast<std::byte>(c));
  put32(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

std::vector<unsigned char> Compressed(const std::vector<unsigned char>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<unsigned char> out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  out.resize(size);
  return out;
}

// A 4 x 2 grey image with a colour profile of `profile_bytes` zeros.
std::vector<std::byte> PngWithProfile(std::size_t profile_bytes) {
  std::vector<std::byte> file;
  for (const int c : {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}) {
    file.push_back(static_cast<std::byte>(c));
  }
  AppendChunk(file, "IHDR", {0, 0, 0, 4, 0, 0, 0, 2, 8, 0, 0, 0, 0});
  std::vector<unsigned char> iccp = {'p', 0, 0};
  const std::vector<unsigned char> profile = Compressed(std::vector<unsigned char>(profile_bytes));
  iccp.insert(iccp.end(), profile.begin(), profile.end());
  AppendChunk(file, "iCCP", iccp);
  AppendChunk(file, "IDAT", Compressed(std::vector<unsigned char>(10)));
  AppendChunk(file, "IEND", {});
  return file;
}

// A small file cannot unpack more ancillary data than its allowance, which
// the memory estimate counts; a profile within it is kept whole.
TEST(PngLimits, AncillaryDataBeyondTheAllowanceIsRefusedAsTooLarge) {
  const std::vector<std::byte> kept = PngWithProfile(std::size_t{3} << 20);
  ASSERT_LT(kept.size(), std::size_t{64} << 10);
  const Bitmap bitmap = DecodePng(kept);
  ASSERT_TRUE(bitmap.metadata().icc_profile);
  EXPECT_EQ(bitmap.metadata().icc_profile->data.size(), std::size_t{3} << 20);

  const std::vector<std::byte> bomb = PngWithProfile(std::size_t{60} << 20);
  ASSERT_LT(bomb.size(), std::size_t{128} << 10);
  test::ExpectRefusal<ImageError>([&] { static_cast<void>(DecodePng(bomb)); },
                                  ImageErrorKind::kTooLarge, ::testing::HasSubstr("too large"));
}

TEST(PngLimits, TheDecodersBytesCoverItsRowsAndTheAllowanceTwice) {
  EXPECT_EQ(PngAncillaryAllowance(0), std::uint64_t{4} << 20);
  EXPECT_EQ(PngAncillaryAllowance(std::uint64_t{1} << 20), std::uint64_t{5} << 20);
  EXPECT_EQ(PngAncillaryAllowance(std::uint64_t{1} << 40), std::uint64_t{16} << 20);
  const PixelFormat grey{SampleKind::kGrey, 8};
  // Rows of 100 MB: the scanline buffers, not the allowance, dominate.
  const std::uint64_t decoder = PngDecoderBytes(100'000'000, grey, 1000);
  EXPECT_GE(decoder, 3 * std::uint64_t{100'000'001} + 2 * PngAncillaryAllowance(1000));
}

}  // namespace
}  // namespace swathmend
