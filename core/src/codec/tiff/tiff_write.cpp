// Writing TIFF files: pages Deflate-compressed in strips on several
// threads, whole or a band of rows at a time, with the image's metadata as
// tags.
#include "swathmend/tiff_codec.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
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
#include "swathmend/file_io.h"

namespace swathmend {

using tiff::FailUnsupported;
using tiff::Session;

namespace {

// Bytes of one strip the encoder aims at.
constexpr std::uint64_t kStripBytes = std::uint64_t{1} << 16;

// The Deflate level of written strips.
constexpr int kDeflateLevel = 6;

// The TIFF layout a bitmap is written in.
struct Target {
  std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  std::uint16_t samples = 1;
  std::uint16_t bits = 8;
  std::uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::uint16_t predictor = PREDICTOR_NONE;
  bool alpha = false;
  bool swap_bgr = false;  // BMP's 24-bit rows are blue, green, red
};

Target TargetOf(const Bitmap& bitmap) {
  const PixelFormat format = bitmap.pixel_format();
  Target target;
  target.bits = format.bits;
  target.samples = static_cast<std::uint16_t>(Channels(format));
  switch (format.kind) {
    case SampleKind::kIndex:
      target.photometric = PHOTOMETRIC_PALETTE;
      break;
    case SampleKind::kGrey:
    case SampleKind::kGreyAlpha:
      target.photometric = TiffInfoOf(bitmap.metadata()).polarity == GreyPolarity::kMinIsWhite &&
                                   format.type == SampleType::kUnsigned
                               ? PHOTOMETRIC_MINISWHITE
                               : PHOTOMETRIC_MINISBLACK;
      target.alpha = format.kind == SampleKind::kGreyAlpha;
      break;
    case SampleKind::kRgb:
    case SampleKind::kRgba:
      target.photometric = PHOTOMETRIC_RGB;
      target.alpha = format.kind == SampleKind::kRgba;
      break;
    case SampleKind::kBgr:
      target.photometric = PHOTOMETRIC_RGB;
      target.swap_bgr = true;
      break;
    case SampleKind::kPacked:
      FailUnsupported("BMP's " + DescribeFormat(format, bitmap.masks()) +
                      " layout is not written as TIFF: convert it to RGB first");
  }
  if (format.type == SampleType::kFloat) {
    target.sample_format = SAMPLEFORMAT_IEEEFP;
    target.predictor = PREDICTOR_FLOATINGPOINT;
  } else if (format.bits >= 8 && format.kind != SampleKind::kIndex) {
    // Differences of neighbouring samples: palette indices have no order.
    target.predictor = PREDICTOR_HORIZONTAL;
  }
  return target;
}

// The 16-bit colour map: the file's own when its high bytes still are the
// palette, else each 8-bit value times 257.
std::vector<std::uint16_t> ColourMap(const Bitmap& bitmap) {
  const std::size_t entries = std::size_t{1} << bitmap.pixel_format().bits;
  const std::vector<PaletteEntry>& palette = bitmap.palette();
  const std::vector<std::uint16_t>& kept = TiffInfoOf(bitmap.metadata()).colour_map;
  if (kept.size() == entries * 3 && palette.size() == entries) {
    bool same = true;
    for (std::size_t i = 0; i < entries && same; ++i) {
      same = kept[i] >> 8 == palette[i].red && kept[entries + i] >> 8 == palette[i].green &&
             kept[2 * entries + i] >> 8 == palette[i].blue;
    }
    if (same) {
      return kept;
    }
  }
  std::vector<std::uint16_t> map(entries * 3, 0);
  for (std::size_t i = 0; i < std::min(entries, palette.size()); ++i) {
    map[i] = static_cast<std::uint16_t>(palette[i].red * 257);
    map[entries + i] = static_cast<std::uint16_t>(palette[i].green * 257);
    map[2 * entries + i] = static_cast<std::uint16_t>(palette[i].blue * 257);
  }
  return map;
}

void Set(bool ok, const char* what) {
  if (!ok) {
    FailUnsupported(std::string("cannot write the ") + what + " tag");
  }
}

void WriteTags(TIFF* tiff, const Bitmap& bitmap, const Target& target) {
  const ImageMetadata& metadata = bitmap.metadata();
  const TiffInfo& info = TiffInfoOf(metadata);
  const auto text = [&](ttag_t tag, const std::optional<std::string>& value, const char* what) {
    if (value) {
      Set(TIFFSetField(tiff, tag, value->c_str()) == 1, what);
    }
  };
  text(TIFFTAG_IMAGEDESCRIPTION, metadata.description, "description");
  text(TIFFTAG_SOFTWARE, metadata.software, "software");
  text(TIFFTAG_DATETIME, info.date_time, "date");
  text(TIFFTAG_ARTIST, info.artist, "artist");
  text(tiff::kGdalMetadataTag, info.gdal_metadata, "GDAL metadata");
  text(tiff::kGdalNoDataTag, metadata.no_data, "no-data");
  if (info.resolution) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(info.resolution->x));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(info.resolution->y));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, info.resolution->unit);
  } else if (bitmap.resolution().x_pixels_per_meter > 0 &&
             bitmap.resolution().y_pixels_per_meter > 0) {
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, bitmap.resolution().x_pixels_per_meter / 100.0);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, bitmap.resolution().y_pixels_per_meter / 100.0);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
  }
  if (metadata.icc_profile && !metadata.icc_profile->data.empty()) {
    const std::vector<std::byte>& icc = metadata.icc_profile->data;
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  }
  if (!info.xmp.empty()) {
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(info.xmp.size()),
                 info.xmp.data());
  }
  tiff::WriteGeoTags(tiff, metadata.ground_control);
  if (target.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> map = ColourMap(bitmap);
    const std::size_t entries = map.size() / 3;
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries,
                 map.data() + 2 * entries);
  }
}

// The rows of one strip as the file stores them: RGB order, white as zero
// where the file says so, then the predictor's differences, row by row, as
// libtiff forms them (native byte order, as the file is written).
void FillStrip(const Bitmap& bitmap, const Target& target, std::uint32_t y0, std::uint32_t rows,
               std::byte* strip) {
  const std::size_t row_bytes = bitmap.row_bytes();
  const std::size_t stride = target.samples;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const auto row = bitmap.row(static_cast<std::int32_t>(y0 + r)).first(row_bytes);
    std::byte* to = strip + r * row_bytes;
    std::memcpy(to, row.data(), row_bytes);
    if (target.swap_bgr) {
      for (std::size_t i = 0; i + 2 < row_bytes; i += 3) std::swap(to[i], to[i + 2]);
    }
    if (target.photometric == PHOTOMETRIC_MINISWHITE) {
      for (std::size_t i = 0; i < row_bytes; ++i) to[i] = ~to[i];
    }
    if (target.predictor == PREDICTOR_HORIZONTAL && target.bits == 8) {
      auto* bytes = reinterpret_cast<std::uint8_t*>(to);
      for (std::size_t i = row_bytes; i-- > stride;) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - bytes[i - stride]);
      }
    } else if (target.predictor == PREDICTOR_HORIZONTAL && target.bits == 16) {
      const std::size_t count = row_bytes / 2;
      const auto sample = [to](std::size_t i) {
        std::uint16_t value = 0;
        std::memcpy(&value, to + 2 * i, 2);
        return value;
      };
      for (std::size_t i = count; i-- > stride;) {
        const auto value = static_cast<std::uint16_t>(sample(i) - sample(i - stride));
        std::memcpy(to + 2 * i, &value, 2);
      }
    } else if (target.predictor == PREDICTOR_FLOATINGPOINT) {
      // The bytes of every sample spread over planes, most significant
      // first, then differences of neighbouring bytes.
      const std::size_t sample_bytes = target.bits / 8U;
      const std::size_t count = row_bytes / sample_bytes;
      const auto* from = reinterpret_cast<const std::uint8_t*>(row.data());
      auto* bytes = reinterpret_cast<std::uint8_t*>(to);
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t b = 0; b < sample_bytes; ++b) {
          const std::size_t plane =
              std::endian::native == std::endian::little ? sample_bytes - 1 - b : b;
          bytes[plane * count + i] = from[i * sample_bytes + b];
        }
      }
      for (std::size_t i = row_bytes; i-- > stride;) {
        bytes[i] = static_cast<std::uint8_t>(bytes[i] - bytes[i - stride]);
      }
    }
  }
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const noexcept {
    libdeflate_free_compressor(compressor);
  }
};

// One strip, compressed as the Deflate codec of TIFF stores it (a zlib
// stream), ready to be written as it is.
std::vector<std::byte> EncodeStrip(const Bitmap& bitmap, const Target& target, std::uint32_t y0,
                                   std::uint32_t rows) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  thread_local std::vector<std::byte> strip;
  if (!compressor) {
    compressor.reset(libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) throw std::bad_alloc();
  }
  const std::size_t bytes = bitmap.row_bytes() * rows;
  strip.resize(bytes);
  FillStrip(bitmap, target, y0, rows, strip.data());
  std::vector<std::byte> packed(libdeflate_zlib_compress_bound(compressor.get(), bytes));
  const std::size_t size =
      libdeflate_zlib_compress(compressor.get(), strip.data(), bytes, packed.data(), packed.size());
  if (size == 0) {
    FailUnsupported("a strip cannot be compressed");
  }
  packed.resize(size);
  return packed;
}

// Sets the tags of a page like `bitmap` (its rows are not looked at),
// `height` rows high; returns the rows of a strip.
std::uint32_t StartPage(Session& session, const Bitmap& bitmap, std::uint32_t height,
                        const Target& target) {
  TIFF* tiff = session.get();
  const auto width = static_cast<std::uint32_t>(bitmap.width());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, target.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, target.samples);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, target.sample_format);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, target.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, kDeflateLevel);
  if (target.predictor != PREDICTOR_NONE) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, target.predictor);
  }
  if (target.alpha) {
    auto extra = static_cast<std::uint16_t>(TiffInfoOf(bitmap.metadata()).alpha);
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const std::uint64_t row_bytes = bitmap.row_bytes();
  const std::uint64_t rows_per_strip = std::clamp<std::uint64_t>(
      kStripBytes / std::max<std::uint64_t>(row_bytes, 1), 1, std::max(height, 1U));
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows_per_strip));
  WriteTags(tiff, bitmap, target);
  return static_cast<std::uint32_t>(rows_per_strip);
}

std::size_t StripCount(std::uint32_t height, std::uint32_t rows_per_strip) {
  return (std::size_t{height} + rows_per_strip - 1) / rows_per_strip;
}

void WriteStrip(Session& session, std::size_t index, const std::vector<std::byte>& strip) {
  // TIFFWriteRawStrip only reads the bytes it is given.
  if (TIFFWriteRawStrip(session.get(), static_cast<std::uint32_t>(index),
                        const_cast<std::byte*>(strip.data()),
                        static_cast<tmsize_t>(strip.size())) < 0) {
    session.RethrowFileFailure();
    FailUnsupported("the image cannot be written (" + session.Reason() + ")");
  }
}

void EndPage(Session& session) {
  if (TIFFWriteDirectory(session.get()) != 1) {
    session.RethrowFileFailure();
    FailUnsupported("the TIFF directory cannot be written (" + session.Reason() + ")");
  }
}

void WritePage(Session& session, const Bitmap& bitmap, const Target& target) {
  const auto height = static_cast<std::uint32_t>(bitmap.height());
  const std::uint32_t rows_per_strip = StartPage(session, bitmap, height, target);

  // Strips are independent: each is filled, predicted and compressed on a
  // core of its own, then stored in order as it is.
  const std::size_t strips = StripCount(height, rows_per_strip);
  const unsigned threads = WorkerThreads(strips);
  ProduceInOrder(
      strips, threads, 4 * std::size_t{threads},
      [&](std::size_t index) {
        const auto y0 = static_cast<std::uint32_t>(index * rows_per_strip);
        const std::uint32_t rows = std::min(rows_per_strip, height - y0);
        return EncodeStrip(bitmap, target, y0, rows);
      },
      [&](std::size_t index, std::vector<std::byte> strip) { WriteStrip(session, index, strip); });
  EndPage(session);
}

// Whether pages like `first` of `total_bytes` pixel bytes in all are
// written as BigTIFF: beyond about 4 GiB the offsets need it (the
// compressed size is not known before the strips are; the pixel bytes
// bound it, Deflate adding little); below, the input's kind is kept.
bool WritesBigTiff(const Bitmap& first, std::uint64_t total_bytes) {
  return TiffInfoOf(first.metadata()).big_tiff ||
         total_bytes >= (std::uint64_t{1} << 32) - (std::uint64_t{1} << 28);
}

// Opens `session` for writing pages like `first`, checked as EncodeTiff
// checks them.
void StartFile(Session& session, const Bitmap& first, std::uint64_t total_bytes) {
  session.Open(WritesBigTiff(first, total_bytes) ? "w8" : "w");
  if (session.get() == nullptr) {
    session.RethrowFileFailure();
    FailUnsupported("cannot start a TIFF file (" + session.Reason() + ")");
  }
}

// Writes EncodeTiff's file a band of rows at a time: the rows gathered into
// strips, each strip compressed on a worker thread, and the strips stored
// in order by libtiff through positioned writes (header first, strips
// appended, the directory last with the header pointing to it), as
// EncodeTiff has libtiff store them in memory.
class TiffRowWriter final : public ImageRowWriter {
 public:
  TiffRowWriter(const Bitmap& description, std::int32_t height, AtomicFileWriter& writer)
      : session_(writer),
        target_(TargetOf(description)),
        height_(static_cast<std::uint32_t>(std::max(height, 0))),
        // The whole image's pixel bytes (padded rows), as EncodeTiff counts
        // them.
        pixel_bytes_(PaddedRowBytes(description.pixel_format(), description.width()) * height_) {
    StartFile(session_, description, pixel_bytes_);
    rows_per_strip_ = StartPage(session_, description, height_, target_);
    format_ = description.pixel_format();
    width_ = description.width();
    const std::size_t strips = StripCount(height_, rows_per_strip_);
    const unsigned threads = WorkerThreads(strips);
    queue_.emplace(threads, 4 * std::size_t{threads}, [this](std::vector<std::byte>&& strip) {
      WriteStrip(session_, written_strips_++, strip);
    });
  }

  TiffRowWriter(const TiffRowWriter&) = delete;
  TiffRowWriter& operator=(const TiffRowWriter&) = delete;
  ~TiffRowWriter() override {
    queue_.reset();  // the workers stop before the session goes
    session_.DetachSink();
  }

  void WriteRows(const Bitmap& band) override {
    if (band.pixel_format() != format_ || band.width() != width_) {
      throw std::logic_error("TIFF rows written from a band of another layout");
    }
    if (static_cast<std::uint64_t>(band.height()) > height_ - given_rows_) {
      throw std::logic_error("TIFF rows written past the last row");
    }
    for (std::int32_t y = 0; y < band.height(); ++y) {
      if (!strip_) {
        const std::uint32_t rows = std::min(rows_per_strip_, height_ - given_rows_);
        strip_ = std::make_shared<Bitmap>(format_, width_, static_cast<std::int32_t>(rows));
        strip_row_ = 0;
      }
      const auto from = band.row(y);
      const auto to = strip_->row(strip_row_);
      std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(to.size()), to.begin());
      ++strip_row_;
      ++given_rows_;
      if (strip_row_ == strip_->height()) {
        queue_->Submit([strip = std::move(strip_), target = target_] {
          return EncodeStrip(*strip, target, 0, static_cast<std::uint32_t>(strip->height()));
        });
        strip_.reset();
      }
    }
  }

  void Finish() override {
    if (given_rows_ != height_) {
      throw std::logic_error("TIFF rows not all written");
    }
    queue_->Finish();
    EndPage(session_);
    session_.Close();
    session_.RethrowFileFailure();
  }

 private:
  Session session_;
  Target target_;
  std::uint32_t height_ = 0;
  std::uint64_t pixel_bytes_ = 0;
  std::uint32_t rows_per_strip_ = 1;
  PixelFormat format_;
  std::int32_t width_ = 0;
  std::uint32_t given_rows_ = 0;
  std::size_t written_strips_ = 0;
  // The strip being gathered, shared with the task that compresses it.
  std::shared_ptr<Bitmap> strip_;
  std::int32_t strip_row_ = 0;
  // Stopped before the session closes: its consumer writes through it.
  std::optional<InOrderWorkQueue<std::vector<std::byte>>> queue_;
};

}  // namespace

std::uint64_t TiffRowWriterBytes(std::uint64_t row_bytes) noexcept {
  // A strip holds kStripBytes of rows, or one row where a row is longer.
  const std::uint64_t strip = std::max(kStripBytes, row_bytes);
  const std::uint64_t threads = WorkerThreads(std::numeric_limits<std::size_t>::max());
  return strip + 4 * threads * 3 * strip;
}

std::unique_ptr<ImageRowWriter> WriteTiffRows(const Bitmap& description, std::int32_t height,
                                              AtomicFileWriter& writer) {
  return std::make_unique<TiffRowWriter>(description, height, writer);
}

std::vector<std::byte> EncodeTiff(std::span<const Bitmap> pages) {
  if (pages.empty()) {
    FailUnsupported("no page to write");
  }
  const Bitmap& first = pages.front();
  const Target target = TargetOf(first);
  std::uint64_t total = 0;
  for (const Bitmap& page : pages) {
    if (page.width() != first.width() || page.height() != first.height() ||
        page.pixel_format() != first.pixel_format()) {
      FailUnsupported("pages of different sizes or layouts");
    }
    total += page.pixels().size();
  }
  std::vector<std::byte> output;
  Session session({}, &output);
  StartFile(session, first, total);
  for (const Bitmap& page : pages) {
    WritePage(session, page, target);
  }
  session.Close();
  return output;
}

std::vector<std::byte> EncodeTiff(const Bitmap& bitmap) {
  return EncodeTiff(std::span<const Bitmap>(&bitmap, 1));
}

void SaveTiff(std::span<const Bitmap> pages, const std::filesystem::path& path) {
  // libtiff goes back to patch offsets while it writes, so the file is built
  // in memory (compressed) and written in one piece.
  const std::vector<std::byte> file = EncodeTiff(pages);
  AtomicFileWriter writer(path);
  writer.Write(file);
  writer.Commit();
}

void SaveTiff(const Bitmap& bitmap, const std::filesystem::path& path) {
  SaveTiff(std::span<const Bitmap>(&bitmap, 1), path);
}

}  // namespace swathmend
