#include "codec/png_image_data.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/png_filter.h"
#include "io/ordered_work.h"
#include "swathmend/image_error.h"

namespace swathmend::png {
namespace {

// Deflate's window: what a band's segment may refer back to.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// Compressed bytes per IDAT chunk.
constexpr std::size_t kIdatChunkBytes = std::size_t{256} << 10;
// zlib takes its input in pieces counted by an unsigned int.
constexpr std::size_t kMaxZlibPiece = std::size_t{1} << 30;

[[noreturn]] void FailZlib(int error) {
  if (error == Z_MEM_ERROR) {
    throw std::bad_alloc();
  }
  throw ImageError(ImageErrorKind::kInvalid, "PNG",
                   "cannot encode the image as PNG: zlib error " + std::to_string(error));
}

void PutU32(std::uint32_t value, std::uint8_t* to) {
  to[0] = static_cast<std::uint8_t>(value >> 24);
  to[1] = static_cast<std::uint8_t>(value >> 16);
  to[2] = static_cast<std::uint8_t>(value >> 8);
  to[3] = static_cast<std::uint8_t>(value);
}

void WriteChunk(const ByteSink& sink, const char (&type)[5], std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 8> head{};
  PutU32(static_cast<std::uint32_t>(data.size()), head.data());
  std::memcpy(head.data() + 4, type, 4);
  uLong crc = crc32(0, head.data() + 4, 4);
  if (!data.empty()) {  // a null buffer would restart the checksum
    crc = crc32_z(crc, data.data(), data.size());
  }
  std::array<std::uint8_t, 4> tail{};
  PutU32(static_cast<std::uint32_t>(crc), tail.data());
  sink(std::as_bytes(std::span(head)));
  sink(std::as_bytes(data));
  sink(std::as_bytes(std::span(tail)));
}

// The zlib stream cut into IDAT chunks as it grows.
class IdatWriter {
 public:
  explicit IdatWriter(const ByteSink& sink) : sink_(sink) { pending_.reserve(kIdatChunkBytes); }

  void Append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), kIdatChunkBytes - pending_.size());
      pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<long>(take));
      bytes = bytes.subspan(take);
      if (pending_.size() == kIdatChunkBytes) {
        Emit();
      }
    }
  }

  void Finish() {
    if (!pending_.empty()) {
      Emit();
    }
  }

 private:
  void Emit() {
    WriteChunk(sink_, "IDAT", pending_);
    pending_.clear();
  }

  const ByteSink& sink_;
  std::vector<std::uint8_t> pending_;
};

// Where the encoder's rows come from and how they are filtered.
struct RowSource {
  const Bitmap* bitmap = nullptr;
  std::size_t row_bytes = 0;
  std::size_t pixel_bytes = 1;
  bool swap_bytes = false;  // 16-bit samples held little-endian
  FilterSet filters = FilterBit(RowFilter::kNone);
  int level = 0;
  int strategy = Z_DEFAULT_STRATEGY;
  std::int32_t band_rows = 1;
  std::int32_t window_rows = 1;
};

class RowReader {
 public:
  explicit RowReader(const RowSource& source) : source_(source) {
    if (source.swap_bytes) {
      for (std::vector<std::uint8_t>& buffer : swapped_) {
        buffer.resize(source.row_bytes);
      }
    }
  }

  // Row `y` in the file's byte order, valid until Row is called twice more
  // (so that a row and the one above it can be held at once).
  std::span<const std::uint8_t> Row(std::int32_t y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(source_.bitmap->row(y).data());
    if (!source_.swap_bytes) {
      return {row, source_.row_bytes};
    }
    std::vector<std::uint8_t>& swapped = swapped_[next_];
    next_ ^= 1U;
    for (std::size_t i = 0; i + 1 < source_.row_bytes; i += 2) {
      swapped[i] = row[i + 1];
      swapped[i + 1] = row[i];
    }
    return swapped;
  }

 private:
  const RowSource& source_;
  std::array<std::vector<std::uint8_t>, 2> swapped_;
  unsigned next_ = 0;
};

// Rows [first, end) filtered, each one's filter byte first.
std::vector<std::uint8_t> FilterRows(const RowSource& source, std::int32_t first,
                                     std::int32_t end) {
  const std::size_t line = source.row_bytes + 1;
  std::vector<std::uint8_t> filtered(line * static_cast<std::size_t>(end - first));
  RowReader reader(source);
  const std::vector<std::uint8_t> zeros(first > 0 ? 0 : source.row_bytes, 0);
  std::span<const std::uint8_t> previous = first > 0 ? reader.Row(first - 1) : zeros;
  RowFilterChooser chooser;
  for (std::int32_t y = first; y < end; ++y) {
    const std::span<const std::uint8_t> row = reader.Row(y);
    chooser.FilterRow(source.filters, previous, row, source.pixel_bytes,
                      filtered.data() + line * static_cast<std::size_t>(y - first));
    previous = row;
  }
  return filtered;
}

struct DeflateStream {
  z_stream stream{};
  DeflateStream(int level, int strategy) {
    // Raw deflate: the zlib header and checksum are written around the
    // segments of all bands.
    const int error = deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    if (error != Z_OK) {
      FailZlib(error);
    }
  }
  ~DeflateStream() { deflateEnd(&stream); }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
};

struct Band {
  std::vector<std::uint8_t> compressed;
  uLong adler = 1;
  std::size_t length = 0;
};

// Band `index` as one deflate segment, primed with the window of filtered
// bytes before it, ended by a sync flush (the last band by the end of the
// stream) so that the segments join into one stream.
Band CompressBand(const RowSource& source, std::int32_t index, std::int32_t bands) {
  const std::int32_t height = source.bitmap->height();
  const std::int32_t first = index * source.band_rows;
  const std::int32_t end = std::min(height, first + source.band_rows);
  const std::int32_t from = std::max(0, first - source.window_rows);
  const std::vector<std::uint8_t> filtered = FilterRows(source, from, end);
  const std::size_t start = (source.row_bytes + 1) * static_cast<std::size_t>(first - from);
  const std::span<const std::uint8_t> data = std::span(filtered).subspan(start);

  Band band;
  band.length = data.size();
  band.adler = adler32_z(adler32(0, nullptr, 0), data.data(), data.size());
  DeflateStream deflater(source.level, source.strategy);
  z_stream& z = deflater.stream;
  if (start > 0) {
    const std::size_t dictionary = std::min(start, kWindowBytes);
    const int error = deflateSetDictionary(&z, filtered.data() + start - dictionary,
                                           static_cast<uInt>(dictionary));
    if (error != Z_OK) {
      FailZlib(error);
    }
  }
  band.compressed.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  const int flush = index + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    const std::size_t piece = std::min(data.size() - consumed, kMaxZlibPiece);
    const bool last_piece = consumed + piece == data.size();
    z.next_in = const_cast<Bytef*>(data.data() + consumed);
    z.avail_in = static_cast<uInt>(piece);
    if (band.compressed.size() - produced < 64) {
      band.compressed.resize(band.compressed.size() * 2);
    }
    const std::size_t room = std::min(band.compressed.size() - produced, kMaxZlibPiece);
    z.next_out = band.compressed.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    const int error = deflate(&z, last_piece ? flush : Z_NO_FLUSH);
    if (error != Z_OK && error != Z_STREAM_END && error != Z_BUF_ERROR) {
      FailZlib(error);
    }
    consumed += piece - z.avail_in;
    produced += room - z.avail_out;
    const bool done = flush == Z_FINISH ? error == Z_STREAM_END
                                        : last_piece && z.avail_in == 0 && z.avail_out != 0;
    if (done) {
      break;
    }
  }
  band.compressed.resize(produced);
  return band;
}

// Bands compressed both ways to choose the strategy, and the fewest bands
// an image needs for the choice: below that the probes would cost too large
// a share of the work.
constexpr std::int32_t kProbeBands = 3;
constexpr std::int32_t kMinBandsToProbe = 24;

// Chooses, on a few bands spread over the image, the settings that
// compress them into the fewest bytes: zlib's default strategy or Z_RLE,
// each with every row's filter chosen among `source.filters` or with Up
// alone (the least-sum choice misleads on some content: on JPEG-decoded
// colour Up alone is about a tenth smaller, on sharp edges over flat sea
// Up with run lengths).
// The winner's bands are kept in `ready`; `source` takes its settings.
void ChooseSettings(RowSource& source, std::int32_t bands,
                    std::vector<std::optional<Band>>& ready) {
  if (bands < kMinBandsToProbe) {
    source.strategy = Z_DEFAULT_STRATEGY;
    return;
  }
  std::vector<RowSource> candidates;
  for (const int strategy : {Z_RLE, Z_DEFAULT_STRATEGY}) {  // run lengths, faster, win ties
    candidates.push_back(source);
    candidates.back().strategy = strategy;
  }
  const FilterSet up = FilterBit(RowFilter::kUp);
  if ((source.filters & up) != 0 && source.filters != up) {
    for (const int strategy : {Z_RLE, Z_DEFAULT_STRATEGY}) {
      candidates.push_back(source);
      candidates.back().strategy = strategy;
      candidates.back().filters = up;
    }
  }
  std::vector<std::pair<std::int32_t, Band>> best;
  std::size_t best_bytes = 0;
  for (const RowSource& candidate : candidates) {
    std::vector<std::pair<std::int32_t, Band>> probes;
    std::size_t bytes = 0;
    for (std::int32_t probe = 1; probe <= kProbeBands; ++probe) {
      const std::int32_t index = bands * probe / (kProbeBands + 1);
      probes.emplace_back(index, CompressBand(candidate, index, bands));
      bytes += probes.back().second.compressed.size();
    }
    if (best.empty() || bytes < best_bytes) {
      best = std::move(probes);
      best_bytes = bytes;
      source.strategy = candidate.strategy;
      source.filters = candidate.filters;
    }
  }
  for (auto& [index, band] : best) {
    ready[static_cast<std::size_t>(index)] = std::move(band);
  }
}

FilterSet FiltersFor(const Bitmap& bitmap, const PngCompression& compression) {
  const PixelFormat format = bitmap.pixel_format();
  // Palette indices and samples below 8 bits gain nothing from filtering,
  // nor does data stored uncompressed.
  if (format.kind == SampleKind::kIndex || format.bits < 8 || compression.level == 0) {
    return FilterBit(RowFilter::kNone);
  }
  // libspng's SPNG_FILTER_CHOICE_* bits: None is 8, then one bit a type.
  const auto set = static_cast<FilterSet>(compression.filters >> 3) & kAllFilters;
  return set == 0 ? FilterBit(RowFilter::kNone) : set;
}

// The two bytes that open a zlib stream with a 32 KiB window, the level
// flags as zlib itself sets them.
std::array<std::uint8_t, 2> ZlibHeader(int level, int strategy) {
  const int effective = level == Z_DEFAULT_COMPRESSION ? 6 : level;
  unsigned flags = 3;
  if (strategy >= Z_HUFFMAN_ONLY || effective < 2) {
    flags = 0;
  } else if (effective < 6) {
    flags = 1;
  } else if (effective == 6) {
    flags = 2;
  }
  unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8;
  header |= flags << 6;
  header += 31 - header % 31;
  return {static_cast<std::uint8_t>(header >> 8), static_cast<std::uint8_t>(header)};
}

}  // namespace

void WriteImageData(const Bitmap& bitmap, const PngCompression& compression, const ByteSink& sink) {
  const PixelFormat format = bitmap.pixel_format();
  RowSource source;
  source.bitmap = &bitmap;
  source.row_bytes = bitmap.row_bytes();
  source.pixel_bytes = static_cast<std::size_t>(std::max(1, BitsPerPixel(format) / 8));
  source.swap_bytes = format.bits == 16 && std::endian::native == std::endian::little;
  source.filters = FiltersFor(bitmap, compression);
  source.level = compression.level;
  source.strategy = compression.strategy;
  const std::size_t line = source.row_bytes + 1;
  source.band_rows = static_cast<std::int32_t>(
      std::clamp<std::size_t>(kBandBytes / line, 1, static_cast<std::size_t>(bitmap.height())));
  source.window_rows = static_cast<std::int32_t>(std::min<std::size_t>(
      (kWindowBytes + line - 1) / line, static_cast<std::size_t>(bitmap.height())));
  const std::int32_t bands = (bitmap.height() + source.band_rows - 1) / source.band_rows;

  std::vector<std::optional<Band>> ready(static_cast<std::size_t>(bands));
  if (compression.strategy == kPngStrategyFromContent) {
    ChooseSettings(source, bands, ready);
  }

  IdatWriter idat(sink);
  idat.Append(ZlibHeader(compression.level, source.strategy));
  uLong adler = adler32(0, nullptr, 0);
  const auto consume = [&](const Band& band) {
    idat.Append(band.compressed);
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
  };
  // Bands are compressed on every core and appended in order; at most two
  // a thread wait, so memory stays a few bands whatever the image.
  const unsigned threads = WorkerThreads(static_cast<std::size_t>(bands));
  ProduceInOrder(
      static_cast<std::size_t>(bands), threads, 2 * std::size_t{threads},
      [&](std::size_t index) {
        std::optional<Band>& probed = ready[index];  // compressed while choosing the strategy
        return probed ? std::move(*probed)
                      : CompressBand(source, static_cast<std::int32_t>(index), bands);
      },
      [&](std::size_t, const Band& band) { consume(band); });
  std::array<std::uint8_t, 4> checksum{};
  PutU32(static_cast<std::uint32_t>(adler), checksum.data());
  idat.Append(checksum);
  idat.Finish();
  WriteChunk(sink, "IEND", {});
}

}  // namespace swathmend::png
