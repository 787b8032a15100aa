#include "codec/png/png_image_data.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/ordered_work.h"
#include "codec/png/png_filter.h"
#include "swathmend/image_error.h"
#include "swathmend/zeroed_allocator.h"

namespace swathmend::png {
namespace {

// Deflate's window: what a band's segment may refer back to.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// Compressed bytes per IDAT chunk.
constexpr std::size_t kIdatChunkBytes = std::size_t{256} << 10;
// zlib takes its input in pieces counted by an unsigned int.
constexpr std::size_t kMaxZlibPiece = std::size_t{1} << 30;

// Buffers whose growth writes nothing (see ZeroedAllocator): each byte is
// written by the filter or zlib before it is read, and one of 4 MiB or more
// lies in huge pages.
using Bytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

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

// How the rows are filtered and compressed, and cut into bands.
struct Settings {
  std::size_t row_bytes = 0;
  std::size_t pixel_bytes = 1;
  FilterSet filters = FilterBit(RowFilter::kNone);
  int level = 0;
  int strategy = Z_DEFAULT_STRATEGY;
  std::int32_t band_rows = 1;
  std::int32_t window_rows = 1;
};

// Rows in the file's byte order, one after the other, starting at row
// `first` of the image.
struct HeldRows {
  const std::uint8_t* bytes = nullptr;
  std::int32_t first = 0;
  [[nodiscard]] std::span<const std::uint8_t> Row(const Settings& settings, std::int32_t y) const {
    return {bytes + settings.row_bytes * static_cast<std::size_t>(y - first), settings.row_bytes};
  }
};

// Rows [first, end) filtered into `filtered`, each one's filter byte first.
void FilterRows(const Settings& settings, const HeldRows& rows, std::int32_t first,
                std::int32_t end, Bytes& filtered) {
  const std::size_t line = settings.row_bytes + 1;
  filtered.resize(line * static_cast<std::size_t>(end - first));
  const std::vector<std::uint8_t> zeros(first > 0 ? 0 : settings.row_bytes, 0);
  std::span<const std::uint8_t> previous = first > 0 ? rows.Row(settings, first - 1) : zeros;
  RowFilterChooser chooser;
  for (std::int32_t y = first; y < end; ++y) {
    const std::span<const std::uint8_t> row = rows.Row(settings, y);
    chooser.FilterRow(settings.filters, previous, row, settings.pixel_bytes,
                      filtered.data() + line * static_cast<std::size_t>(y - first));
    previous = row;
  }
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

// The memory a band takes on its way: handed back to the writer once the
// band is written, for a later band (fresh memory costs a page fault every
// 4 KiB, more than filtering the rows in it).
struct BandBuffers {
  Bytes rows;  // the band's and those its window looks back at
  Bytes filtered;
  Bytes compressed;
};

struct Band {
  BandBuffers buffers;  // the compressed bytes in buffers.compressed
  uLong adler = 1;
  std::size_t length = 0;
};

// Band `index` as one deflate segment, primed with the window of filtered
// bytes before it, ended by a sync flush (the last band by the end of the
// stream) so that the segments join into one stream.
// `rows` holds the band's rows and the window's before it, the row above
// the window too where there is one.
Band CompressBand(const Settings& source, const HeldRows& rows, std::int32_t height,
                  std::int32_t index, std::int32_t bands, BandBuffers buffers = {}) {
  const std::int32_t first = index * source.band_rows;
  const std::int32_t end = std::min(height, first + source.band_rows);
  const std::int32_t from = std::max(0, first - source.window_rows);
  Band band;
  band.buffers = std::move(buffers);
  Bytes& filtered = band.buffers.filtered;
  FilterRows(source, rows, from, end, filtered);
  const std::size_t start = (source.row_bytes + 1) * static_cast<std::size_t>(first - from);
  const std::span<const std::uint8_t> data = std::span(filtered).subspan(start);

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
  band.buffers.compressed.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
  const int flush = index + 1 == bands ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  for (;;) {
    const std::size_t piece = std::min(data.size() - consumed, kMaxZlibPiece);
    const bool last_piece = consumed + piece == data.size();
    z.next_in = const_cast<Bytef*>(data.data() + consumed);
    z.avail_in = static_cast<uInt>(piece);
    if (band.buffers.compressed.size() - produced < 64) {
      band.buffers.compressed.resize(band.buffers.compressed.size() * 2);
    }
    const std::size_t room = std::min(band.buffers.compressed.size() - produced, kMaxZlibPiece);
    z.next_out = band.buffers.compressed.data() + produced;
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
  band.buffers.compressed.resize(produced);
  return band;
}

// Bands compressed every way to choose the settings, the fewest bands an
// image needs for the choice (below that the probes would cost too large a
// share of the work), and the bands at the start of the image the probes
// are spread over: held in memory until the choice is made, so that the
// rows can be compressed as they come.
constexpr std::int32_t kProbeBands = 3;
constexpr std::int32_t kMinBandsToProbe = 24;

// Chooses, on a few bands spread over the first `span` bands, the settings
// that compress them into the fewest bytes: zlib's default strategy or
// Z_RLE, each with every row's filter chosen among `source.filters` or with
// Up alone (the least-sum choice misleads on some content: on JPEG-decoded
// colour Up alone is about a tenth smaller, on sharp edges over flat sea
// Up with run lengths). `rows` holds the span from the image's first row.
// Returns the winner's bands by index; `source` takes its settings.
std::vector<std::pair<std::int32_t, Band>> ChooseSettings(Settings& source, const HeldRows& rows,
                                                          std::int32_t height, std::int32_t span,
                                                          std::int32_t bands) {
  std::vector<Settings> candidates;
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
  for (const Settings& candidate : candidates) {
    std::vector<std::pair<std::int32_t, Band>> probes;
    std::size_t bytes = 0;
    for (std::int32_t probe = 1; probe <= kProbeBands; ++probe) {
      const std::int32_t index = span * probe / (kProbeBands + 1);
      probes.emplace_back(index, CompressBand(candidate, rows, height, index, bands));
      bytes += probes.back().second.buffers.compressed.size();
    }
    if (best.empty() || bytes < best_bytes) {
      best = std::move(probes);
      best_bytes = bytes;
      source.strategy = candidate.strategy;
      source.filters = candidate.filters;
    }
  }
  return best;
}

FilterSet FiltersFor(PixelFormat format, const PngCompression& compression) {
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

// The writer's rows and bands: rows are held in the file's byte order until
// their band is complete, then the band (with the rows its window looks back
// at) goes to a worker; the compressed bands come back in order.
struct ImageDataWriter::State {
  State(PixelFormat format, std::int32_t width, std::int32_t height,
        const PngCompression& compression, ByteSink sink);
  void WriteRows(const Bitmap& rows);
  void SubmitHeldBands();
  void SubmitBand(std::int32_t index);
  void Append(Band&& band);
  // Buffers of a band written before, or new ones.
  BandBuffers TakeBuffers();
  void Finish();

  ByteSink sink_;
  std::int32_t height_ = 0;
  int level_ = 0;
  Settings settings_;
  bool swap_bytes_ = false;  // 16-bit samples held little-endian
  std::int32_t bands_ = 0;
  std::int32_t probe_span_ = 0;  // bands to hold for the choice; 0 once chosen
  Bytes held_;
  std::int32_t held_first_ = 0;
  std::int32_t held_rows_ = 0;
  std::int32_t next_band_ = 0;  // the next band to go to a worker
  std::unique_ptr<IdatWriter> idat_;
  uLong adler_ = 1;
  bool header_written_ = false;
  std::vector<BandBuffers> spare_;  // of bands written, for the next ones
  // Last: its workers stop before the members they use go.
  std::unique_ptr<InOrderWorkQueue<Band>> queue_;
};

ImageDataWriter::State::State(PixelFormat format, std::int32_t width, std::int32_t height,
                              const PngCompression& compression, ByteSink sink)
    : sink_(std::move(sink)), height_(height), level_(compression.level) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument("PNG image data of an empty image");
  }
  Settings& settings = settings_;
  settings.row_bytes =
      (static_cast<std::size_t>(width) * static_cast<std::size_t>(BitsPerPixel(format)) + 7) / 8;
  settings.pixel_bytes = static_cast<std::size_t>(std::max(1, BitsPerPixel(format) / 8));
  swap_bytes_ = format.bits == 16 && std::endian::native == std::endian::little;
  settings.filters = FiltersFor(format, compression);
  settings.level = compression.level;
  settings.strategy = compression.strategy;
  const std::size_t line = settings.row_bytes + 1;
  const auto rows = static_cast<std::size_t>(height);
  settings.band_rows =
      static_cast<std::int32_t>(std::clamp<std::size_t>(kBandBytes / line, 1, rows));
  settings.window_rows =
      static_cast<std::int32_t>(std::min<std::size_t>((kWindowBytes + line - 1) / line, rows));
  bands_ = (height + settings.band_rows - 1) / settings.band_rows;
  if (compression.strategy == kPngStrategyFromContent) {
    settings.strategy = Z_DEFAULT_STRATEGY;
    if (bands_ >= kMinBandsToProbe) probe_span_ = std::min(bands_, kProbeSpanBands);
  }
  // The rows held at most, in one allocation: those of the bands the
  // settings are chosen on, or one band with the rows its window looks at.
  const std::int32_t held_bands = std::max(probe_span_, 1);
  held_.reserve(settings.row_bytes *
                static_cast<std::size_t>(
                    std::min(height, held_bands * settings.band_rows + settings.window_rows + 1)));
  idat_ = std::make_unique<IdatWriter>(sink_);
  adler_ = adler32(0, nullptr, 0);
  // Bands are compressed on every core and appended in order; at most two
  // a thread wait, so memory stays a few bands whatever the image.
  const unsigned threads = WorkerThreads(static_cast<std::size_t>(bands_));
  queue_ = std::make_unique<InOrderWorkQueue<Band>>(
      threads, 2 * std::size_t{threads}, [this](Band&& band) { Append(std::move(band)); });
}

void ImageDataWriter::State::WriteRows(const Bitmap& rows) {
  const Settings& settings = settings_;
  for (std::int32_t y = 0; y < rows.height(); ++y) {
    if (held_first_ + held_rows_ >= height_) {
      throw std::logic_error("PNG image data: more rows than the image has");
    }
    const auto* row = reinterpret_cast<const std::uint8_t*>(rows.row(y).data());
    const std::size_t at = held_.size();
    held_.resize(at + settings.row_bytes);
    if (swap_bytes_) {
      for (std::size_t i = 0; i + 1 < settings.row_bytes; i += 2) {
        held_[at + i] = row[i + 1];
        held_[at + i + 1] = row[i];
      }
    } else {
      std::memcpy(held_.data() + at, row, settings.row_bytes);
    }
    ++held_rows_;
    SubmitHeldBands();
  }
}

void ImageDataWriter::State::SubmitHeldBands() {
  Settings& settings = settings_;
  const std::int32_t held_end = held_first_ + held_rows_;
  const auto band_end = [&](std::int32_t index) {
    return std::min(height_, (index + 1) * settings.band_rows);
  };
  if (probe_span_ > 0) {
    // The settings are chosen once the bands the probes are spread over
    // are all here; those bands go to the workers then.
    if (held_end < band_end(probe_span_ - 1)) return;
    const HeldRows rows{held_.data(), held_first_};
    std::vector<std::pair<std::int32_t, Band>> probed =
        ChooseSettings(settings, rows, height_, probe_span_, bands_);
    const std::int32_t span = probe_span_;
    probe_span_ = 0;
    for (std::int32_t index = 0; index < span; ++index) {
      const auto found = std::find_if(probed.begin(), probed.end(),
                                      [index](const auto& entry) { return entry.first == index; });
      if (found != probed.end()) {
        queue_->Submit([band = std::move(found->second)]() mutable { return std::move(band); });
        ++next_band_;
      } else {
        SubmitBand(index);
      }
    }
  }
  while (next_band_ < bands_ && held_end >= band_end(next_band_)) {
    SubmitBand(next_band_);
  }
  // Rows the next band's window and filter still look back at stay.
  const std::int32_t keep_from =
      std::min(held_end, std::max(0, next_band_ * settings.band_rows - settings.window_rows - 1));
  if (keep_from > held_first_) {
    const std::size_t drop = settings.row_bytes * static_cast<std::size_t>(keep_from - held_first_);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(drop));
    held_rows_ -= keep_from - held_first_;
    held_first_ = keep_from;
  }
}

void ImageDataWriter::State::SubmitBand(std::int32_t index) {
  const Settings& settings = settings_;
  // The band's rows with its window and the row above that, copied: the
  // held rows move on while the band waits for a worker.
  const std::int32_t first = index * settings.band_rows;
  const std::int32_t from = std::max(0, first - settings.window_rows - 1);
  const std::int32_t end = std::min(height_, first + settings.band_rows);
  const std::size_t offset = settings.row_bytes * static_cast<std::size_t>(from - held_first_);
  BandBuffers buffers = TakeBuffers();
  buffers.rows.assign(
      held_.begin() + static_cast<std::ptrdiff_t>(offset),
      held_.begin() + static_cast<std::ptrdiff_t>(
                          offset + settings.row_bytes * static_cast<std::size_t>(end - from)));
  queue_->Submit([settings, buffers = std::move(buffers), from, height = height_, index,
                  bands = bands_]() mutable {
    const HeldRows rows{buffers.rows.data(), from};
    return CompressBand(settings, rows, height, index, bands, std::move(buffers));
  });
  ++next_band_;
}

void ImageDataWriter::State::Append(Band&& band) {
  if (!header_written_) {
    // Known once the settings are chosen, which is before any band is done.
    idat_->Append(ZlibHeader(level_, settings_.strategy));
    header_written_ = true;
  }
  idat_->Append(band.buffers.compressed);
  adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.length));
  spare_.push_back(std::move(band.buffers));
}

BandBuffers ImageDataWriter::State::TakeBuffers() {
  if (spare_.empty()) return {};
  BandBuffers buffers = std::move(spare_.back());
  spare_.pop_back();
  return buffers;
}

void ImageDataWriter::State::Finish() {
  if (held_first_ + held_rows_ != height_ || next_band_ != bands_) {
    throw std::logic_error("PNG image data: fewer rows than the image has");
  }
  queue_->Finish();
  std::array<std::uint8_t, 4> checksum{};
  PutU32(static_cast<std::uint32_t>(adler_), checksum.data());
  idat_->Append(checksum);
  idat_->Finish();
  WriteChunk(sink_, "IEND", {});
}

ImageDataWriter::ImageDataWriter(PixelFormat format, std::int32_t width, std::int32_t height,
                                 const PngCompression& compression, ByteSink sink)
    : state_(std::make_unique<State>(format, width, height, compression, std::move(sink))) {}

ImageDataWriter::~ImageDataWriter() = default;

void ImageDataWriter::WriteRows(const Bitmap& rows) { state_->WriteRows(rows); }

void ImageDataWriter::Finish() { state_->Finish(); }

void WriteImageData(const Bitmap& bitmap, const PngCompression& compression, const ByteSink& sink) {
  ImageDataWriter writer(bitmap.pixel_format(), bitmap.width(), bitmap.height(), compression, sink);
  writer.WriteRows(bitmap);
  writer.Finish();
}

}  // namespace swathmend::png
