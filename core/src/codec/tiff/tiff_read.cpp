// Reading TIFF files: the directories surveyed and checked, the first
// page's tags, and the samples of every page decoded block by block, whole
// or a band of rows at a time.
#include "swathmend/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/ordered_work.h"
#include "codec/tiff/tiff_geo_tags.h"
#include "codec/tiff/tiff_session.h"
#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"

namespace swathmend {

using tiff::Fail;
using tiff::FailInvalid;
using tiff::FailTruncated;
using tiff::FailUnsupported;
using tiff::kReadMode;
using tiff::Session;
using tiff::TiffFault;

namespace {

// Pages beyond this many are a damaged or hostile file; a multi-channel
// product has a few dozen at most.
constexpr int kMaxPages = 4096;
// Strips or tiles the survey checks in all pages at most: every entry of
// every page's table is read once, so pages that share one huge table (a
// million entries on each of hundreds of pages) would take minutes. A
// 60 000-row pass stored a row a strip on 60 pages stays well within.
constexpr std::uint64_t kMaxSurveyedBlocks = std::uint64_t{1} << 22;

std::uint16_t Read16(std::span<const std::byte> file, std::size_t at, bool big_endian) {
  const auto a = std::to_integer<std::uint16_t>(file[at]);
  const auto b = std::to_integer<std::uint16_t>(file[at + 1]);
  return big_endian ? static_cast<std::uint16_t>(a << 8 | b)
                    : static_cast<std::uint16_t>(b << 8 | a);
}

// One page's layout and how its samples are stored.
struct PageLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format;
  std::uint16_t samples = 1;  // per pixel, in the file
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t compression = COMPRESSION_NONE;
  TiffAlpha alpha = TiffAlpha::kUnassociated;

  [[nodiscard]] bool SameImage(const PageLayout& other) const {
    return width == other.width && height == other.height && format == other.format &&
           photometric == other.photometric;
  }
};

template <typename T>
T Field(TIFF* tiff, ttag_t tag, T fallback) {
  T value = fallback;
  if (TIFFGetFieldDefaulted(tiff, tag, &value) != 1) {
    return fallback;
  }
  return value;
}

std::string PageName(int page) { return "page " + std::to_string(page + 1); }

PageLayout ReadPageLayout(TIFF* tiff, int page) {
  PageLayout layout;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) != 1) {
    FailInvalid(PageName(page) + " has no image width or length");
  }
  if (layout.width > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()) ||
      layout.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    Fail(TiffFault::kTooLarge, "too large: TIFF " + PageName(page) + " says " +
                                   std::to_string(layout.width) + " x " +
                                   std::to_string(layout.height) + " pixels");
  }
  const auto bits = Field<std::uint16_t>(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  const auto sample_format = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  layout.samples = Field<std::uint16_t>(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  layout.planar = Field<std::uint16_t>(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  layout.compression = Field<std::uint16_t>(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
    // Readers take a missing tag as grey, or palette when there is a map.
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    layout.photometric = TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1
                             ? PHOTOMETRIC_PALETTE
                             : PHOTOMETRIC_MINISBLACK;
  }
  if (TIFFIsCODECConfigured(layout.compression) == 0) {
    FailUnsupported("compression " + std::to_string(layout.compression) + " in " + PageName(page));
  }
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (extra_count > 0 && extra != nullptr && extra[0] <= EXTRASAMPLE_UNASSALPHA) {
    layout.alpha = static_cast<TiffAlpha>(extra[0]);
  }

  const std::string where = " in " + PageName(page);
  if (sample_format == SAMPLEFORMAT_IEEEFP) {
    if (bits != 32) {
      FailUnsupported(std::to_string(bits) + "-bit floating-point samples" + where);
    }
  } else if (sample_format != SAMPLEFORMAT_UINT) {
    FailUnsupported(sample_format == SAMPLEFORMAT_INT ? "signed integer samples" + where
                                                      : "complex or untyped samples" + where);
  } else if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    FailUnsupported(std::to_string(bits) + "-bit samples" + where);
  }
  const SampleType type =
      sample_format == SAMPLEFORMAT_IEEEFP ? SampleType::kFloat : SampleType::kUnsigned;
  const auto depth = static_cast<std::uint8_t>(bits);
  SampleKind kind = SampleKind::kGrey;
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (layout.samples > 2) {
        FailUnsupported(std::to_string(layout.samples) + " grey samples per pixel" + where);
      }
      if (type == SampleType::kFloat && layout.photometric == PHOTOMETRIC_MINISWHITE) {
        FailUnsupported("min-is-white floating-point samples" + where);
      }
      kind = layout.samples == 2 ? SampleKind::kGreyAlpha : SampleKind::kGrey;
      break;
    case PHOTOMETRIC_RGB:
      if (layout.samples != 3 && layout.samples != 4) {
        FailUnsupported(std::to_string(layout.samples) + " RGB samples per pixel" + where);
      }
      kind = layout.samples == 4 ? SampleKind::kRgba : SampleKind::kRgb;
      break;
    case PHOTOMETRIC_PALETTE:
      if (layout.samples != 1) {
        FailUnsupported(std::to_string(layout.samples) + " palette samples per pixel" + where);
      }
      kind = SampleKind::kIndex;
      break;
    case PHOTOMETRIC_YCBCR:
      // JPEG-in-TIFF stores colour as YCbCr; libtiff's JPEG codec gives RGB.
      if (layout.compression != COMPRESSION_JPEG || layout.samples != 3 || bits != 8) {
        FailUnsupported("YCbCr samples other than JPEG-compressed ones" + where);
      }
      kind = SampleKind::kRgb;
      break;
    default:
      FailUnsupported("photometric interpretation " + std::to_string(layout.photometric) + where);
  }
  layout.format = PixelFormat{kind, depth, type};
  if (kind != SampleKind::kGreyAlpha && kind != SampleKind::kRgba) {
    // Extra samples past the ones read say nothing about this layout.
    layout.alpha = TiffAlpha::kUnassociated;
  }
  if (!IsValidFormat(layout.format)) {
    FailUnsupported(DescribeFormat(layout.format, {}) + where);
  }
  if (layout.planar != PLANARCONFIG_CONTIG && layout.planar != PLANARCONFIG_SEPARATE) {
    FailInvalid("planar configuration " + std::to_string(layout.planar) + where);
  }
  return layout;
}

// A page the encoder never wants to correct: an overview or a mask.
bool IsDerivedPage(TIFF* tiff) {
  const auto type = Field<std::uint32_t>(tiff, TIFFTAG_SUBFILETYPE, 0);
  return (type & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0;
}

// The first page's tags that are the image's own metadata; its resolution
// is DescribePage's.
ImageMetadata ReadMetadata(TIFF* tiff) {
  ImageMetadata metadata;
  metadata.description = tiff::StringField(tiff, TIFFTAG_IMAGEDESCRIPTION);
  metadata.software = tiff::StringField(tiff, TIFFTAG_SOFTWARE);
  if (std::vector<std::byte> profile = tiff::BytesField(tiff, TIFFTAG_ICCPROFILE);
      !profile.empty()) {
    metadata.icc_profile = IccProfile{{}, std::move(profile)};
  }
  metadata.no_data = tiff::StringField(tiff, tiff::kGdalNoDataTag);
  tiff::ReadGeoTags(tiff, metadata.ground_control);
  return metadata;
}

// The first page's tags only TIFF has.
TiffInfo ReadInfo(TIFF* tiff, const PageLayout& layout, bool big_tiff) {
  TiffInfo info;
  info.big_tiff = big_tiff;
  info.alpha = layout.alpha;
  info.polarity = layout.photometric == PHOTOMETRIC_MINISWHITE ? GreyPolarity::kMinIsWhite
                                                               : GreyPolarity::kMinIsBlack;
  info.date_time = tiff::StringField(tiff, TIFFTAG_DATETIME);
  info.artist = tiff::StringField(tiff, TIFFTAG_ARTIST);
  float x = 0;
  float y = 0;
  // A resolution that is not a number says nothing and is dropped.
  if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
      TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && std::isfinite(x) && std::isfinite(y)) {
    info.resolution =
        TiffResolution{x, y, Field<std::uint16_t>(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH)};
  }
  info.xmp = tiff::BytesField(tiff, TIFFTAG_XMLPACKET);
  info.gdal_metadata = tiff::StringField(tiff, tiff::kGdalMetadataTag);
  return info;
}

void ReadPalette(TIFF* tiff, const PageLayout& layout, Bitmap& bitmap, TiffInfo& info) {
  std::uint16_t* red = nullptr;
  std::uint16_t* green = nullptr;
  std::uint16_t* blue = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr) {
    FailInvalid("a palette image without a colour map");
  }
  const std::size_t entries = std::size_t{1} << layout.format.bits;
  std::vector<PaletteEntry> palette(entries);
  info.colour_map.resize(entries * 3);
  for (std::size_t i = 0; i < entries; ++i) {
    palette[i] = {static_cast<std::uint8_t>(blue[i] >> 8), static_cast<std::uint8_t>(green[i] >> 8),
                  static_cast<std::uint8_t>(red[i] >> 8), 0};
    info.colour_map[i] = red[i];
    info.colour_map[entries + i] = green[i];
    info.colour_map[2 * entries + i] = blue[i];
  }
  bitmap.SetPalette(std::move(palette));
}

bool IsBigTiff(std::span<const std::byte> file) {
  return file.size() >= 4 && Read16(file, 2, file[0] == std::byte{'M'}) == 43;
}

// Every strip or tile must lie inside the file; libtiff would otherwise
// read a short one as a decoding error deep inside a codec.
void CheckBlocks(TIFF* tiff, std::uint64_t file_size, int page) {
  const std::uint32_t blocks =
      TIFFIsTiled(tiff) != 0 ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
    const std::uint64_t bytes = TIFFGetStrileByteCountWithErr(tiff, i, &failed);
    if (failed != 0) {
      FailInvalid("the strip or tile table of " + PageName(page) + " is damaged");
    }
    if (offset > file_size || bytes > file_size - offset) {
      FailTruncated("the TIFF file ends before the image data of " + PageName(page) + " does (" +
                    std::to_string(file_size) + " bytes, data up to byte " +
                    std::to_string(offset + bytes) + ")");
    }
  }
}

struct Page {
  PageLayout layout;
  int directory = 0;
};

std::uint64_t ImageBytes(const PageLayout& layout) {
  return PaddedRowBytes(layout.format, layout.width) * layout.height;
}

// The pages DecodeTiffPages keeps, checked, and the first page's tags.
struct Survey {
  std::vector<Page> pages;
  std::uint32_t first_block_rows = 0;  // of the first page's strips or tiles
  TiffInfo info;
  ImageMetadata metadata;
};

// Bytes at the start of a file SurveyPages looks at: the header of either
// kind.
constexpr std::size_t kTiffHeaderBytes = 16;

// `start` holds the file's first kTiffHeaderBytes bytes (all of a shorter
// file) and `file_size` is its size; the directories are read through
// `session`.
Survey SurveyPages(Session& session, std::span<const std::byte> start, std::uint64_t file_size,
                   std::uint64_t max_image_bytes) {
  if (!HasTiffSignature(start)) {
    if (file_size < 8 && !start.empty() &&
        (start[0] == std::byte{'I'} || start[0] == std::byte{'M'})) {
      FailTruncated("the TIFF file ends inside its header");
    }
    Fail(TiffFault::kNotTiff, "not a TIFF file: wrong signature");
  }
  session.Open(kReadMode);
  TIFF* tiff = session.get();
  if (tiff == nullptr) {
    const std::string reason = session.Reason();
    // libtiff words a directory past the end as a failed read or seek.
    if (reason.find("annot read") != std::string::npos ||
        reason.find("an not read") != std::string::npos ||
        reason.find("Seek error") != std::string::npos) {
      FailTruncated("the TIFF file ends before its first directory does (" + reason + ")");
    }
    FailInvalid(reason);
  }
  Survey survey;
  std::uint64_t total = 0;
  std::uint64_t blocks = 0;
  int page = 0;
  do {
    if (page >= kMaxPages) {
      FailUnsupported("more than " + std::to_string(kMaxPages) + " pages");
    }
    if (page > 0 && IsDerivedPage(tiff)) {
      session.ForgetMessages();  // what it lost is not the image's
      ++page;
      continue;
    }
    if (!session.LostData().empty()) {
      FailInvalid(PageName(page) + " has a tag libtiff could not read (" + session.LostData() +
                  ")");
    }
    const PageLayout layout = ReadPageLayout(tiff, page);
    if (page == 0) {
      std::uint32_t block_rows = layout.height;
      if (TIFFIsTiled(tiff) != 0) {
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &block_rows);
      } else {
        block_rows = Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, layout.height);
      }
      survey.first_block_rows = std::min(block_rows, layout.height);
      survey.info = ReadInfo(tiff, layout, IsBigTiff(start));
      survey.metadata = ReadMetadata(tiff);
    } else if (!layout.SameImage(survey.pages.front().layout)) {
      const PageLayout& first = survey.pages.front().layout;
      FailUnsupported(PageName(page) + " is " + std::to_string(layout.width) + " x " +
                      std::to_string(layout.height) + " " + DescribeFormat(layout.format, {}) +
                      ", not " + std::to_string(first.width) + " x " +
                      std::to_string(first.height) + " " + DescribeFormat(first.format, {}) +
                      " as the first page");
    }
    total += ImageBytes(layout);
    if (total > max_image_bytes) {
      Fail(TiffFault::kTooLarge,
           "too large: TIFF says " + std::to_string(layout.width) + " x " +
               std::to_string(layout.height) + " pixels" +
               (page > 0 ? " on " + std::to_string(survey.pages.size() + 1) + " pages" : "") +
               "; at most " + std::to_string(max_image_bytes) + " bytes are decoded");
    }
    // Counted from the page's size before its table is read.
    blocks += TIFFIsTiled(tiff) != 0 ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (blocks > kMaxSurveyedBlocks) {
      FailUnsupported("more than " + std::to_string(kMaxSurveyedBlocks) +
                      " strips or tiles in its first " + std::to_string(page + 1) + " pages");
    }
    CheckBlocks(tiff, file_size, page);
    survey.pages.push_back({layout, page});
    ++page;
  } while (TIFFReadDirectory(tiff) == 1);
  return survey;
}

std::span<const std::byte> FileStart(std::span<const std::byte> file) {
  return file.first(std::min(file.size(), kTiffHeaderBytes));
}

std::vector<std::byte> ReadFileStart(FileReader& file) {
  std::vector<std::byte> start(kTiffHeaderBytes);
  start.resize(file.ReadAt(0, start));
  return start;
}

TiffLayout LayoutOf(const Survey& survey) {
  const PageLayout& first = survey.pages.front().layout;
  return {static_cast<std::int32_t>(first.width), static_cast<std::int32_t>(first.height),
          first.format, static_cast<std::int32_t>(survey.pages.size()),
          static_cast<std::int32_t>(survey.first_block_rows)};
}

std::uint64_t PixelBits(PixelFormat format) {
  return static_cast<std::uint64_t>(BitsPerPixel(format));
}

// Copies `count` samples of `bytes_per_sample` from a plane's row into
// every `stride`-th place of an interleaved row.
void Interleave(const std::byte* from, std::byte* to, std::size_t count,
                std::size_t bytes_per_sample, std::size_t stride) {
  for (std::size_t i = 0; i < count; ++i) {
    std::memcpy(to + i * stride, from + i * bytes_per_sample, bytes_per_sample);
  }
}

// Bits of a row past its last pixel are zero in a Bitmap.
void ClearTrailingBits(Bitmap& bitmap) {
  const std::uint64_t used_bits =
      PixelBits(bitmap.pixel_format()) * static_cast<std::uint64_t>(bitmap.width());
  const std::size_t full = used_bits / 8;
  const auto rest = static_cast<unsigned>(used_bits % 8);
  for (std::int32_t y = 0; y < bitmap.height(); ++y) {
    auto row = bitmap.row(y);
    if (rest != 0) {
      row[full] &= std::byte(static_cast<std::uint8_t>(0xFF00U >> rest));
    }
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(full + (rest != 0 ? 1 : 0)), row.end(),
              std::byte{0});
  }
}

void Invert(Bitmap& bitmap) {
  for (std::byte& value : bitmap.pixels()) {
    value = ~value;
  }
  ClearTrailingBits(bitmap);
}

// Strips or tiles of at least this many bytes in all are decoded on
// several cores; below, starting threads costs more than it saves.
constexpr std::uint64_t kParallelDecodeBytes = std::uint64_t{1} << 20;

// Opens the page `directory` of `file` in `session` as the first handle
// did, for a thread decoding some of its blocks.
void OpenPage(Session& session, int directory, const PageLayout& layout) {
  session.Open(kReadMode);
  TIFF* tiff = session.get();
  if (tiff == nullptr || TIFFSetDirectory(tiff, static_cast<tdir_t>(directory)) != 1) {
    FailInvalid("cannot go back to " + PageName(directory) + " (" + session.Reason() + ")");
  }
  if (layout.compression == COMPRESSION_JPEG && layout.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
}

// How a page's samples are cut into blocks (strips or tiles), checked
// before any is read.
struct Blocks {
  bool tiled = false;
  bool separate = false;  // one plane a sample
  std::uint16_t planes = 1;
  std::size_t sample_bytes = 1;
  std::size_t pixel_bytes = 1;
  std::uint64_t row_bits = 0;  // of an image row
  std::uint32_t width = 0;     // of a block
  std::uint32_t height = 0;
  std::uint64_t row_bytes = 0;  // of one row of a block as libtiff decodes it
  tmsize_t library_bytes = 0;   // of a block as libtiff decodes it
  std::uint64_t across = 0;     // blocks in a row of blocks
  std::uint64_t down = 0;       // rows of blocks
  [[nodiscard]] std::uint64_t count() const { return across * down * planes; }
};

Blocks BlocksOf(TIFF* tiff, const PageLayout& layout, int page) {
  Blocks blocks;
  blocks.separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samples > 1;
  blocks.planes = blocks.separate ? layout.samples : 1;
  blocks.sample_bytes = std::max<std::size_t>(1, layout.format.bits / 8U);
  blocks.pixel_bytes = blocks.sample_bytes * static_cast<std::size_t>(Channels(layout.format));
  blocks.row_bits = PixelBits(layout.format) * layout.width;
  blocks.tiled = TIFFIsTiled(tiff) != 0;
  blocks.width = layout.width;
  if (blocks.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blocks.width);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blocks.height);
  } else {
    blocks.height =
        std::min(Field<std::uint32_t>(tiff, TIFFTAG_ROWSPERSTRIP, layout.height), layout.height);
  }
  if (blocks.width == 0 || blocks.height == 0) {
    FailInvalid("tiles or strips of no size in " + PageName(page));
  }
  blocks.row_bytes =
      (static_cast<std::uint64_t>(blocks.width) * PixelBits(layout.format) / blocks.planes + 7) / 8;
  const std::uint64_t block_bytes = blocks.row_bytes * blocks.height;
  blocks.library_bytes = blocks.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
  if (blocks.library_bytes <= 0 || static_cast<std::uint64_t>(blocks.library_bytes) < block_bytes ||
      block_bytes > static_cast<std::uint64_t>(tiff::kMaxSingleAllocation)) {
    FailInvalid("strip or tile sizes of " + PageName(page) + " do not fit the image");
  }
  blocks.across = (layout.width + blocks.width - 1) / blocks.width;
  blocks.down = (layout.height + blocks.height - 1) / blocks.height;
  return blocks;
}

// Decodes block `index` (in order row, plane, column: so that of several
// damaged blocks the first a reader of rows in order meets is the first in
// this order too, and both readers name the same one) of the page current
// in `reader` into `block` (library_bytes long), and its samples into the
// image rows row_at(y) gives. Blocks write disjoint bytes of those rows:
// their own rows of a strip, their own columns (whole bytes) of a tile,
// their own samples of a plane.
template <typename RowAt>
void DecodeBlock(Session& reader, const PageLayout& layout, const Blocks& blocks,
                 std::uint64_t index, std::vector<std::byte>& block, int page, RowAt row_at) {
  TIFF* handle = reader.get();
  const auto plane = static_cast<std::uint16_t>(index / blocks.across % blocks.planes);
  const auto y0 =
      static_cast<std::uint32_t>(index / (blocks.across * blocks.planes) * blocks.height);
  const auto x0 = static_cast<std::uint32_t>(index % blocks.across * blocks.width);
  // A block's failure is told in the words of its own read, whatever the
  // blocks read before by this handle.
  reader.ForgetMessages();
  const tmsize_t got = blocks.tiled
                           ? TIFFReadEncodedTile(handle, TIFFComputeTile(handle, x0, y0, 0, plane),
                                                 block.data(), blocks.library_bytes)
                           : TIFFReadEncodedStrip(handle, TIFFComputeStrip(handle, y0, plane),
                                                  block.data(), blocks.library_bytes);
  if (got < 0) {
    FailInvalid("the image data of " + PageName(page) + " cannot be decoded (" + reader.Reason() +
                ")");
  }
  // Damaged JPEG data decode with a warning only; their rows would be
  // partly made up.
  if (!reader.LostData().empty()) {
    FailInvalid("the image data of " + PageName(page) + " cannot be decoded (" + reader.LostData() +
                ")");
  }
  const std::uint32_t rows = std::min(blocks.height, layout.height - y0);
  const std::uint32_t columns = std::min(blocks.width, layout.width - x0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::byte* from = block.data() + r * blocks.row_bytes;
    std::byte* to = row_at(y0 + r);
    if (blocks.separate) {
      Interleave(from, to + x0 * blocks.pixel_bytes + plane * blocks.sample_bytes, columns,
                 blocks.sample_bytes, blocks.pixel_bytes);
    } else {
      // Below 8 bits a tile starts on a byte (tile widths are multiples
      // of 16); trailing bits are cleared afterwards.
      const std::uint64_t start = static_cast<std::uint64_t>(x0) * PixelBits(layout.format) / 8;
      const std::uint64_t bytes = std::min<std::uint64_t>(
          (static_cast<std::uint64_t>(columns) * PixelBits(layout.format) + 7) / 8,
          (blocks.row_bits + 7) / 8 - start);
      std::memcpy(to + start, from, static_cast<std::size_t>(bytes));
    }
  }
}

// Reads the samples of page `directory` (current in `session`) into
// `bitmap`, block by block (strips or tiles), row by row of blocks. Blocks are
// independent, so a large image's are shared among threads, each reading
// `file` through a libtiff handle of its own.
void ReadPixels(Session& session, std::span<const std::byte> file, const PageLayout& layout,
                Bitmap& bitmap, int page) {
  const Blocks blocks = BlocksOf(session.get(), layout, page);
  const std::uint64_t count = blocks.count();

  // Decodes blocks [first, last).
  const auto read = [&](Session& reader, std::uint64_t first, std::uint64_t last) {
    std::vector<std::byte> block(static_cast<std::size_t>(blocks.library_bytes));
    for (std::uint64_t index = first; index < last; ++index) {
      DecodeBlock(reader, layout, blocks, index, block, page,
                  [&](std::uint32_t y) { return bitmap.row(static_cast<std::int32_t>(y)).data(); });
    }
  };

  const unsigned threads =
      count * blocks.row_bytes * blocks.height >= kParallelDecodeBytes ? WorkerThreads(count) : 1U;
  const auto range = [&](std::size_t part) { return count * part / threads; };
  ProduceInOrder(
      threads, threads, threads,
      [&](std::size_t part) {
        if (part == 0) {
          read(session, range(0), range(1));
        } else {
          Session reader(file, nullptr);
          OpenPage(reader, page, layout);
          read(reader, range(part), range(part + 1));
        }
        return true;
      },
      [](std::size_t, bool) {});
  if (layout.format.bits < 8) {
    ClearTrailingBits(bitmap);
  }
}

// Selects the directory of `page` in `session` for reading its samples.
void SelectPage(Session& session, const Page& page) {
  TIFF* tiff = session.get();
  if (TIFFSetDirectory(tiff, static_cast<tdir_t>(page.directory)) != 1) {
    FailInvalid("cannot go back to " + PageName(page.directory) + " (" + session.Reason() + ")");
  }
  if (page.layout.compression == COMPRESSION_JPEG && page.layout.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  }
}

// A page's image, `height` rows high (0 for a description), with its
// palette, resolution and tags; the rows are left for ReadPixels.
Bitmap DescribePage(TIFF* tiff, const PageLayout& layout, const Survey& survey,
                    std::int32_t height) {
  TiffInfo info = survey.info;
  ImageMetadata metadata = survey.metadata;
  Bitmap bitmap(layout.format, static_cast<std::int32_t>(layout.width), height);
  if (layout.format.kind == SampleKind::kIndex) {
    ReadPalette(tiff, layout, bitmap, info);
  }
  if (info.resolution && info.resolution->unit != RESUNIT_NONE) {
    const double per_metre = info.resolution->unit == RESUNIT_CENTIMETER ? 100.0 : 100.0 / 2.54;
    const auto metres = [&](float value) {
      const double scaled = std::round(static_cast<double>(value) * per_metre);
      return scaled >= 0 && scaled <= std::numeric_limits<std::int32_t>::max()
                 ? static_cast<std::int32_t>(scaled)
                 : 0;
    };
    metadata.resolution = {metres(info.resolution->x), metres(info.resolution->y)};
  }
  SetTiffInfo(metadata, std::move(info));
  bitmap.SetMetadata(std::move(metadata));
  return bitmap;
}

std::vector<Bitmap> Decode(std::span<const std::byte> file, std::uint64_t max_image_bytes,
                           std::size_t page_limit) {
  Session session(file, nullptr);
  Survey survey = SurveyPages(session, FileStart(file), file.size(), max_image_bytes);
  TIFF* tiff = session.get();
  std::vector<Bitmap> bitmaps;
  for (const Page& page : survey.pages) {
    if (bitmaps.size() == page_limit) {
      break;
    }
    SelectPage(session, page);
    const PageLayout& layout = page.layout;
    Bitmap bitmap = DescribePage(tiff, layout, survey, static_cast<std::int32_t>(layout.height));
    ReadPixels(session, file, layout, bitmap, page.directory);
    if (layout.photometric == PHOTOMETRIC_MINISWHITE) {
      Invert(bitmap);
    }
    bitmaps.push_back(std::move(bitmap));
  }
  return bitmaps;
}

// Reads the first page's rows a band at a time, through libtiff reading
// the file where it asks. The rows of blocks (strips, or rows of tiles, of
// every plane) that hold a band's rows are decoded together, on several
// threads when they are large, as the whole decoder shares its blocks; the
// rows are copied from them. At most the rows of blocks of one band are
// held, however tall the image.
class TiffRowReader final : public ImageRowReader {
 public:
  TiffRowReader(FileReader& file, const DecodeOptions& options)
      : file_(file), session_(file), stop_(options.stop) {
    const std::vector<std::byte> start = ReadFileStart(file);
    session_.Checked([&] {
      const Survey survey = SurveyPages(session_, start, file.size(), kMaxTiffImageBytes);
      const Page& page = survey.pages.front();
      layout_ = page.layout;
      page_ = page.directory;
      SelectPage(session_, page);
      description_ = DescribePage(session_.get(), layout_, survey, 0);
      blocks_ = BlocksOf(session_.get(), layout_, page_);
      return 0;
    });
  }

  [[nodiscard]] const Bitmap& description() const noexcept override { return description_; }
  [[nodiscard]] std::int32_t height() const noexcept override {
    return static_cast<std::int32_t>(layout_.height);
  }

  void ReadRows(Bitmap& band) override {
    if (band.pixel_format() != layout_.format ||
        band.width() != static_cast<std::int32_t>(layout_.width)) {
      throw std::logic_error("TIFF rows read into a band of another layout");
    }
    if (band.height() > height() - next_row_) {
      throw std::logic_error("TIFF rows read past the last row");
    }
    stop_.ThrowIfRequested();
    const auto band_end = static_cast<std::uint32_t>(next_row_ + band.height());
    for (std::int32_t y = 0; y < band.height(); ++y) {
      const auto row = static_cast<std::uint32_t>(next_row_);
      if (row < chunk_y0_ || row - chunk_y0_ >= static_cast<std::uint32_t>(chunk_.height())) {
        LoadBlockRows(row / blocks_.height, (band_end - 1) / blocks_.height + 1);
      }
      const auto from = chunk_.row(static_cast<std::int32_t>(row - chunk_y0_));
      const auto to = band.row(y);
      std::copy(from.begin(), from.end(), to.begin());
      ++next_row_;
    }
    // As the whole decoder leaves its rows: bits past the last pixel
    // cleared, min-is-white turned to min-is-black.
    if (layout_.photometric == PHOTOMETRIC_MINISWHITE) {
      Invert(band);
    } else if (layout_.format.bits < 8) {
      ClearTrailingBits(band);
    }
  }

  void Finish() override {
    if (next_row_ != height()) {
      throw std::logic_error("TIFF rows not all read");
    }
  }

 private:
  // A libtiff handle of a worker thread, on the same page.
  struct Helper {
    explicit Helper(FileReader& file) : session(file) {}
    Session session;
    std::vector<std::byte> block;
  };

  // Decodes the rows of blocks [first, last), every plane, into chunk_.
  void LoadBlockRows(std::uint64_t first, std::uint64_t last) {
    chunk_ = Bitmap();  // the rows of the band before go first
    chunk_y0_ = static_cast<std::uint32_t>(first * blocks_.height);
    const std::uint64_t rows_of_blocks = last - first;
    chunk_ = Bitmap(layout_.format, static_cast<std::int32_t>(layout_.width),
                    static_cast<std::int32_t>(std::min<std::uint64_t>(
                        rows_of_blocks * blocks_.height, layout_.height - chunk_y0_)));
    const std::uint64_t count = rows_of_blocks * blocks_.across * blocks_.planes;
    // Block k of this range as an index of the page's blocks (in order
    // row, plane, column, a range of rows of blocks is a range of indices).
    const auto index_of = [&](std::uint64_t k) {
      return first * blocks_.planes * blocks_.across + k;
    };
    const auto decode = [&](Session& reader, std::vector<std::byte>& block, std::uint64_t begin,
                            std::uint64_t end) {
      reader.Checked([&] {
        block.resize(static_cast<std::size_t>(blocks_.library_bytes));
        for (std::uint64_t k = begin; k < end; ++k) {
          DecodeBlock(reader, layout_, blocks_, index_of(k), block, page_, [&](std::uint32_t y) {
            return chunk_.row(static_cast<std::int32_t>(y - chunk_y0_)).data();
          });
        }
        return 0;
      });
    };
    const unsigned threads = count * blocks_.row_bytes * blocks_.height >= kParallelDecodeBytes
                                 ? WorkerThreads(count)
                                 : 1U;
    while (helpers_.size() + 1 < threads) {
      Helper& helper = *helpers_.emplace_back(std::make_unique<Helper>(file_));
      helper.session.Checked([&] {
        OpenPage(helper.session, page_, layout_);
        return 0;
      });
    }
    const auto range = [&](std::size_t part) { return count * part / threads; };
    ProduceInOrder(
        threads, threads, threads,
        [&](std::size_t part) {
          if (part == 0) {
            decode(session_, block_, range(0), range(1));
          } else {
            Helper& helper = *helpers_[part - 1];
            decode(helper.session, helper.block, range(part), range(part + 1));
          }
          return true;
        },
        [](std::size_t, bool) {});
  }

  FileReader& file_;
  Session session_;
  StopToken stop_;
  PageLayout layout_;
  int page_ = 0;
  Blocks blocks_;
  Bitmap description_;
  std::vector<std::byte> block_;  // one block as libtiff decodes it
  Bitmap chunk_;                  // the rows of the rows of blocks of a band
  std::uint32_t chunk_y0_ = 0;    // the image row chunk_ starts at
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::int32_t next_row_ = 0;
};

}  // namespace

const TiffInfo& TiffInfoOf(const ImageMetadata& metadata) noexcept {
  return metadata.extras.GetOrDefault<TiffInfo>();
}

void SetTiffInfo(ImageMetadata& metadata, TiffInfo info) {
  metadata.extras = CodecExtras::Of(std::move(info));
}

bool HasTiffSignature(std::span<const std::byte> file) noexcept {
  if (file.size() < 8) {
    return false;
  }
  const bool little = file[0] == std::byte{'I'} && file[1] == std::byte{'I'};
  const bool big = file[0] == std::byte{'M'} && file[1] == std::byte{'M'};
  if (!little && !big) {
    return false;
  }
  const std::uint16_t version = Read16(file, 2, big);
  return version == 42 || version == 43;
}

TiffLayout ReadTiffLayout(std::span<const std::byte> file, std::uint64_t max_image_bytes) {
  Session session(file, nullptr);
  return LayoutOf(SurveyPages(session, FileStart(file), file.size(), max_image_bytes));
}

TiffLayout ReadTiffLayout(FileReader& file, std::uint64_t max_image_bytes) {
  Session session(file);
  const std::vector<std::byte> start = ReadFileStart(file);
  return LayoutOf(
      session.Checked([&] { return SurveyPages(session, start, file.size(), max_image_bytes); }));
}

std::vector<Bitmap> DecodeTiffPages(std::span<const std::byte> file,
                                    std::uint64_t max_image_bytes) {
  return Decode(file, max_image_bytes, std::numeric_limits<std::size_t>::max());
}

Bitmap DecodeTiff(std::span<const std::byte> file, std::uint64_t max_image_bytes) {
  return std::move(Decode(file, max_image_bytes, 1).front());
}

bool TiffRowsInOrder(FileReader& file, const ImageLayout& layout) {
  if (layout.pages != 1) {
    return false;  // every page is corrected: the whole decoder reads them all
  }
  // Strips and tiles alike are read a row of blocks at a time; a file
  // libtiff cannot open is left for the whole decoder to judge.
  Session session(file);
  const std::vector<std::byte> start = ReadFileStart(file);
  if (!HasTiffSignature(start)) {
    return false;
  }
  session.Open(kReadMode);
  session.RethrowFileFailure();
  return session.get() != nullptr;
}

std::unique_ptr<ImageRowReader> ReadTiffRows(FileReader& file, const ImageLayout& /*layout*/,
                                             const DecodeOptions& options) {
  return std::make_unique<TiffRowReader>(file, options);
}

}  // namespace swathmend
