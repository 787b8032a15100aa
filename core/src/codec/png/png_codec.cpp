/*
 * Decodes PNG bytes into a Bitmap and encodes a Bitmap as PNG, either as a whole image or band by
 * band through a row reader and a row writer. On the way in libspng parses the chunks and inflates
 * the rows; on the way out it writes the signature and leading chunks, and the image data comes
 * from png::WriteImageData or png::ImageDataWriter. Palette, transparency, colour, scale and text
 * travel in the bitmap's palette, significant bits and metadata, filled by ReadChunks and handed
 * back by SetChunks. Reading by rows needs PngRowsInOrder to have accepted the file, then all rows
 * from the top, then Finish.
 */
#include "swathmend/png_codec.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/ordered_work.h"
#include "codec/deferred_failure.h"
#include "codec/png/png_image_data.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Ancillary data libspng may hold for a file: a fixed room beside the
// file's own size, and never more than the cap.
constexpr std::uint64_t kAncillaryRoomBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kMaxAncillaryBytes = std::uint64_t{16} << 20;

// Encoded bytes collected before one write to the file.
constexpr std::size_t kWriteBatchBytes = std::size_t{1} << 20;

// Frees the context on every way out of a function, including the exceptions thrown by Check and
// CheckEncoding.
struct ContextDeleter {
  void operator()(spng_ctx* context) const noexcept { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Being [[noreturn]], it lets the switches below do without breaks and lets functions with a
// result end in a call to it.
[[noreturn]] void Fail(ImageErrorKind kind, const std::string& message) {
  throw ImageError(kind, "PNG", message);
}

// A libspng error code as the fault a user can act on.
[[noreturn]] void FailDecoding(int error) {
  const std::string reason = spng_strerror(error);
  switch (error) {
    case SPNG_ESIGNATURE:
      Fail(ImageErrorKind::kNotThisFormat, "not a PNG file: wrong signature");
    case SPNG_IO_EOF:
    // SPNG_IO_EOF is also what the row reader's callback returns when the file has no more bytes,
    // so a file cut short gives the same message by either way of reading.
    case SPNG_EOF:
    case SPNG_EIO:
      Fail(ImageErrorKind::kTruncated, "truncated: PNG file ends before its image data does");
    case SPNG_EMEM:
      // A valid file that needs more memory than there is: said as for any
      // other allocation that fails.
      throw std::bad_alloc();
    // Here the chunks may be intact while the compressed stream inside them ends before the last
    // row; it counts as truncated all the same.
    case SPNG_EIDAT_TOO_SHORT:
      Fail(ImageErrorKind::kTruncated, "PNG image data is shorter than the image (" + reason + ")");
    // Raised by the limits set with spng_set_chunk_limits, whose size comes from
    // PngAncillaryAllowance.
    case SPNG_ECHUNK_LIMITS:
      Fail(ImageErrorKind::kTooLarge,
           "PNG is beyond what the program can hold (its colour profile or text chunks are too "
           "large)");
    case SPNG_EOVERFLOW:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
      Fail(ImageErrorKind::kTooLarge, "PNG is beyond what the program can hold (" + reason + ")");
    case SPNG_ECHUNK_CRC:
      Fail(ImageErrorKind::kInvalid, "invalid PNG: a chunk's checksum does not match its data");
    default:
      Fail(ImageErrorKind::kInvalid, "invalid PNG: " + reason);
  }
}

// For calls where 0 is the one good result. SPNG_EOI is not 0 either, so the row loops test their
// status themselves instead of passing it here.
void Check(int error) {
  if (error != 0) {
    FailDecoding(error);
  }
}

// Keeps the file's own bit depth, so 1, 2 and 4-bit samples stay packed: nothing is widened on
// decoding.
PixelFormat FormatOf(const spng_ihdr& header) {
  const auto bits = header.bit_depth;
  switch (header.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return {SampleKind::kGrey, bits};
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return {SampleKind::kRgb, bits};
    case SPNG_COLOR_TYPE_INDEXED:
      return {SampleKind::kIndex, bits};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return {SampleKind::kGreyAlpha, bits};
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      return {SampleKind::kRgba, bits};
    default:
      Fail(ImageErrorKind::kInvalid,
           "invalid PNG: colour type " + std::to_string(header.color_type));
  }
}

// The reverse of FormatOf. Blue-first and packed pixels have no PNG colour type and give nullopt,
// which WriteLeadingChunks turns into an error. With no default label, a compiler can warn when a
// new SampleKind is not handled here.
std::optional<std::uint8_t> ColourTypeOf(PixelFormat format) {
  switch (format.kind) {
    case SampleKind::kGrey:
      return SPNG_COLOR_TYPE_GRAYSCALE;
    case SampleKind::kRgb:
      return SPNG_COLOR_TYPE_TRUECOLOR;
    case SampleKind::kIndex:
      return SPNG_COLOR_TYPE_INDEXED;
    case SampleKind::kGreyAlpha:
      return SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    case SampleKind::kRgba:
      return SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    case SampleKind::kBgr:
    case SampleKind::kPacked:
      break;
  }
  return std::nullopt;
}

// Takes the length from the caller rather than from a terminator; a null pointer, as for a field
// the chunk lacks, becomes an empty string.
std::string Text(const char* text, std::size_t length) {
  return text == nullptr ? std::string() : std::string(text, length);
}

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The ancillary chunks the program carries from input to output, into the
// image's palette, significant bits and metadata. A chunk the file does not
// have reports SPNG_ECHUNKAVAIL; any other error is a fault in the file.
void ReadChunks(spng_ctx* context, Bitmap& bitmap) {
  const PixelFormat format = bitmap.pixel_format();
  std::vector<PaletteEntry> palette;
  ImageMetadata metadata;
  PngChunks chunks;
  // Tells a missing chunk (false) from a damaged one (throws), so each block below runs with a
  // filled struct.
  const auto available = [](int error) {
    if (error == SPNG_ECHUNKAVAIL) {
      return false;
    }
    Check(error);
    return true;
  };

  spng_plte plte{};
  // An RGB file may carry a palette too, as a suggestion for displays with few colours. It is
  // still fetched, so that a fault in it is reported, but its entries are kept for index images
  // alone. PaletteEntry has blue first, the reverse of PNG's order.
  if (available(spng_get_plte(context, &plte)) && format.kind == SampleKind::kIndex) {
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      const spng_plte_entry& entry = plte.entries[i];
      palette.push_back({entry.blue, entry.green, entry.red, 0});
    }
  }
  spng_trns trns{};
  // Transparency is carried as data and not applied: decoding uses SPNG_FMT_PNG without a
  // transparency flag, so the pixels keep the file's samples. What the chunk means depends on the
  // colour type.
  if (available(spng_get_trns(context, &trns))) {
    if (format.kind == SampleKind::kIndex) {
      // One alpha per palette entry from the first on. The list may be shorter than the palette;
      // PNG takes the entries beyond it as opaque.
      chunks.palette_alpha.assign(trns.type3_alpha, trns.type3_alpha + trns.n_type3_entries);
    } else if (format.kind == SampleKind::kGrey) {
      // A grey sample uses the first of the three slots, where SetChunks looks for it.
      chunks.transparent_sample = std::array<std::uint16_t, 3>{trns.gray, 0, 0};
    } else {
      chunks.transparent_sample = std::array<std::uint16_t, 3>{trns.red, trns.green, trns.blue};
    }
  }
  std::uint32_t gamma = 0;
  // The integer form keeps the stored number exactly, where a floating-point value could be
  // rounded on the way back. PNG stores gamma times 100000, so 1/2.2 is 45455.
  if (available(spng_get_gama_int(context, &gamma))) {
    chunks.gamma = gamma;
  }
  spng_chrm_int chrm{};
  if (available(spng_get_chrm_int(context, &chrm))) {
    // White, red, green, blue, x before y: SetChunks fills its struct by position from this array,
    // so both orders must change together.
    chunks.chromaticities = std::array<std::uint32_t, 8>{
        chrm.white_point_x, chrm.white_point_y, chrm.red_x,  chrm.red_y,
        chrm.green_x,       chrm.green_y,       chrm.blue_x, chrm.blue_y};
  }
  std::uint8_t intent = 0;
  if (available(spng_get_srgb(context, &intent))) {
    chunks.srgb_intent = intent;
  }
  spng_iccp iccp{};
  if (available(spng_get_iccp(context, &iccp))) {
    IccProfile profile;
    profile.name = Text(iccp.profile_name);
    const auto* data = reinterpret_cast<const std::byte*>(iccp.profile);
    // Copied, because the profile's memory belongs to the context and goes with it.
    profile.data.assign(data, data + iccp.profile_len);
    metadata.icc_profile = std::move(profile);
  }
  spng_sbit sbit{};
  if (available(spng_get_sbit(context, &sbit))) {
    // Grey, red, green, blue, alpha, again read back by position in SetChunks.
    bitmap.SetSignificantBits(SignificantBits{sbit.grayscale_bits, sbit.red_bits, sbit.green_bits,
                                              sbit.blue_bits, sbit.alpha_bits});
  }
  spng_phys phys{};
  if (available(spng_get_phys(context, &phys))) {
    chunks.physical_scale = PhysicalScale{phys.ppu_x, phys.ppu_y, phys.unit_specifier};
  }
  std::uint32_t text_count = 0;
  // Asked twice: with a null array for the number of entries, then with an array of that size to
  // be filled.
  if (available(spng_get_text(context, nullptr, &text_count)) && text_count > 0) {
    std::vector<spng_text> texts(text_count);
    Check(spng_get_text(context, texts.data(), &text_count));
    for (const spng_text& text : texts) {
      TextEntry entry;
      entry.kind = text.type == SPNG_ZTXT   ? TextKind::kCompressed
                   : text.type == SPNG_ITXT ? TextKind::kInternational
                                            : TextKind::kPlain;
      entry.keyword = Text(text.keyword);
      entry.text = Text(text.text, text.length);
      // Only iTXt has a language, a translated keyword and a choice of compression. For zTXt the
      // kind itself says that the text is compressed.
      if (entry.kind == TextKind::kInternational) {
        entry.language = Text(text.language_tag);
        entry.translated_keyword = Text(text.translated_keyword);
        entry.compressed = text.compression_flag != 0;
      }
      metadata.text.push_back(std::move(entry));
    }
  }
  // The index samples would have no colours to refer to. An empty PLTE and a missing one end up
  // here alike.
  if (format.kind == SampleKind::kIndex && palette.empty()) {
    Fail(ImageErrorKind::kInvalid, "invalid PNG: a palette image without a palette");
  }
  bitmap.SetPalette(std::move(palette));
  // The chunks go into the metadata before the metadata is moved into the bitmap; the other way
  // round they would be lost.
  SetPngChunks(metadata, std::move(chunks));
  bitmap.SetMetadata(std::move(metadata));
}

}  // namespace

// Input shorter than the eight bytes is no PNG, and bytes after them are ignored, so the row
// reader can pass just the start of its file.
bool HasPngSignature(std::span<const std::byte> file) noexcept {
  if (file.size() < kSignature.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kSignature.size(); ++i) {
    if (std::to_integer<std::uint8_t>(file[i]) != kSignature[i]) {
      return false;
    }
  }
  return true;
}

namespace {

// A context reading `file`, checksums of every chunk verified: damaged
// ancillary chunks are refused as well, rather than dropped silently from
// the output.
Context DecodingContext(std::span<const std::byte> file) {
  if (!HasPngSignature(file)) {
    Fail(ImageErrorKind::kNotThisFormat, "not a PNG file: wrong signature");
  }
  Context context(spng_ctx_new(0));
  if (!context) {
    throw std::bad_alloc();
  }
  // The two arguments are for critical and for ancillary chunks.
  Check(spng_set_crc_action(context.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR));
  const auto ancillary = static_cast<std::size_t>(PngAncillaryAllowance(file.size()));
  // The same figure limits one chunk and all the stored chunks together.
  Check(spng_set_chunk_limits(context.get(), ancillary, ancillary));
  // libspng reads from the caller's memory without copying it, so `file` must outlive the returned
  // context.
  Check(spng_set_png_buffer(context.get(), file.data(), file.size()));
  return context;
}

// The header's size and format, refused beyond `max_image_bytes` of rows.
PngLayout ReadLayout(spng_ctx* png, std::uint64_t max_image_bytes) {
  spng_ihdr header{};
  Check(spng_get_ihdr(png, &header));
  const PixelFormat format = FormatOf(header);
  // PNG sizes stay below 2^31, so they fit a bitmap's int32 sizes.
  const auto width = static_cast<std::int32_t>(header.width);
  const auto height = static_cast<std::int32_t>(header.height);
  const std::uint64_t stride = PaddedRowBytes(format, width);
  // Dividing the limit avoids the product of stride and height, and rounding down loses nothing as
  // the stride is a whole number. With a limit of 256 MiB and 65536 rows, a stride of 4096 bytes
  // passes and a longer one is refused. The height is not 0 here: libspng has already rejected
  // such a header.
  if (stride > max_image_bytes / header.height) {
    Fail(ImageErrorKind::kTooLarge,
         "PNG header says " + std::to_string(header.width) + " x " + std::to_string(header.height) +
             " pixels at " + std::to_string(BitsPerPixel(format)) + " bits, more than the " +
             std::to_string(max_image_bytes >> 20) + " MiB this program decodes");
  }
  return {width, height, format};
}

}  // namespace

// A file of 1 MiB is allowed 4 + 1 = 5 MiB; from 12 MiB on the result stays at 16 MiB. The inner
// minimum keeps the sum from wrapping round for a huge `file_size`.
std::uint64_t PngAncillaryAllowance(std::uint64_t file_size) noexcept {
  return std::min(kMaxAncillaryBytes,
                  kAncillaryRoomBytes + std::min(file_size, kMaxAncillaryBytes));
}

std::uint64_t PngDecoderBytes(std::int32_t width, PixelFormat format,
                              std::uint64_t file_size) noexcept {
  // Measured with libspng 0.7: a non-interlaced decode holds the scanline
  // and the previous one (filter byte included), an interlaced one a third
  // row as well; three rows cover both.
  const std::uint64_t scanline = PaddedRowBytes(format, width) + 1;
  // For 1024 RGBA pixels of 8 bits a scanline is 4096 + 1 = 4097 bytes, so the rows take 12291
  // bytes; a 1 MiB file adds twice its 5 MiB allowance.
  return 3 * scanline + 2 * PngAncillaryAllowance(file_size);
}

// Needs no more than the signature and IHDR, so the start of a file is enough. The context is
// dropped on return and a later decode begins anew.
PngLayout ReadPngLayout(std::span<const std::byte> file_start, std::uint64_t max_image_bytes) {
  const Context context = DecodingContext(file_start);
  return ReadLayout(context.get(), max_image_bytes);
}

Bitmap DecodePng(std::span<const std::byte> file, std::uint64_t max_image_bytes,
                 const StopToken& stop) {
  const Context context = DecodingContext(file);
  spng_ctx* const png = context.get();
  const auto [width, height, format] = ReadLayout(png, max_image_bytes);
  // Allocated only after ReadLayout has held the size against the limit, so a header with absurd
  // dimensions costs no memory.
  Bitmap bitmap(format, width, height);
  std::size_t row_bytes = 0;
  Check(spng_decoded_image_size(png, SPNG_FMT_PNG, &row_bytes));
  row_bytes /= static_cast<std::size_t>(height);
  // libspng writes rows of its own computed length straight into the bitmap's rows, so both must
  // agree on it before the first row is decoded.
  if (row_bytes != bitmap.row_bytes()) {
    Fail(ImageErrorKind::kInvalid, "invalid PNG: unexpected decoded row length");
  }
  // Row by row straight into the bitmap (an interlaced image fills each row
  // over several passes), with 16-bit samples in the machine's byte order.
  Check(spng_decode_image(png, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE));
  int status = 0;
  // libspng names the row it will produce next, which for an interlaced image returns to the same
  // rows in later passes. Both calls can end the loop, with SPNG_EOI after the last row or with an
  // error. The stop request is looked at once per decoded row.
  do {
    stop.ThrowIfRequested();
    spng_row_info row{};
    status = spng_get_row_info(png, &row);
    if (status == 0) {
      status = spng_decode_row(png, bitmap.row(static_cast<std::int32_t>(row.row_num)).data(),
                               row_bytes);
    }
  } while (status == 0);
  if (status != SPNG_EOI) {
    FailDecoding(status);
  }
  // The chunks after the image data, up to the end marker.
  Check(spng_decode_chunks(png));

  // Only now, as text may stand after the image data and spng_decode_chunks has just read it.
  ReadChunks(png, bitmap);
  return bitmap;
}

const PngChunks& PngChunksOf(const ImageMetadata& metadata) noexcept {
  return metadata.extras.GetOrDefault<PngChunks>();
}

// Replaces whatever the extras held, including another codec's data.
void SetPngChunks(ImageMetadata& metadata, PngChunks chunks) {
  metadata.extras = CodecExtras::Of(std::move(chunks));
}

// The middle field is a set of filters the encoder may choose from: none, sub and up, leaving out
// average and Paeth.
PngCompression DefaultPngCompression() noexcept {
  return {4, SPNG_FILTER_CHOICE_NONE | SPNG_FILTER_CHOICE_SUB | SPNG_FILTER_CHOICE_UP,
          kPngStrategyFromContent};
}

namespace {

// Where the encoder's output goes: a growing buffer, and past a batch size
// the file when there is one. A failure inside the write callback is kept
// and rethrown once libspng has returned, as exceptions must not cross C
// code.
struct Output {
  // Null when encoding to memory; `bytes` then grows to hold the whole PNG.
  AtomicFileWriter* file = nullptr;
  std::vector<std::byte> bytes;
  std::exception_ptr failure;

  void Append(std::span<const std::byte> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    // Tested after the data is added, so the buffer can exceed the batch size by as much as one
    // append brings.
    if (bytes.size() >= kWriteBatchBytes) {
      Flush();
    }
  }

  // Does nothing without a file. The bytes are dropped only once Write has returned, and clear
  // keeps the capacity for the next batch. Whoever ends the encoding must call this, or the last
  // part batch stays unwritten.
  void Flush() {
    if (file != nullptr && !bytes.empty()) {
      file->Write(bytes);
      bytes.clear();
    }
  }
};

// libspng's write callback. The non-zero result makes libspng give up, and CheckEncoding then
// throws the exception kept here.
int WriteEncoded(spng_ctx* /*context*/, void* user, void* data, std::size_t length) {
  auto* output = static_cast<Output*>(user);
  try {
    output->Append({static_cast<const std::byte*>(data), length});
    return 0;
  } catch (...) {
    output->failure = std::current_exception();
    return SPNG_IO_ERROR;
  }
}

void CheckEncoding(int error, const Output& output) {
  // Looked at before the code: after a failed write libspng reports just an I/O error, while the
  // kept exception says what went wrong.
  if (output.failure) {
    std::rethrow_exception(output.failure);
  }
  if (error != 0) {
    Fail(ImageErrorKind::kInvalid,
         std::string("cannot encode the image as PNG: ") + spng_strerror(error));
  }
}

// Hands the image's chunks to libspng, which writes them when spng_encode_chunks is called. The
// profile and the text strings are passed as pointers into `bitmap`, and the text entries as a
// pointer into `texts`, so both must live until then.
void SetChunks(spng_ctx* png, const Bitmap& bitmap, const Output& output,
               std::vector<spng_text>& texts) {
  const PixelFormat format = bitmap.pixel_format();
  const ImageMetadata& metadata = bitmap.metadata();
  const PngChunks& chunks = PngChunksOf(metadata);
  if (format.kind == SampleKind::kIndex) {
    spng_plte plte{};
    // No more entries than the samples can address: a 4-bit image with a palette of 256 writes the
    // first 16.
    const std::size_t entries = std::min(bitmap.palette().size(), std::size_t{1} << format.bits);
    plte.n_entries = static_cast<std::uint32_t>(entries);
    for (std::size_t i = 0; i < entries; ++i) {
      const PaletteEntry& entry = bitmap.palette()[i];
      plte.entries[i] = {entry.red, entry.green, entry.blue, 0};
    }
    CheckEncoding(spng_set_plte(png, &plte), output);
    if (!chunks.palette_alpha.empty()) {
      spng_trns trns{};
      // PNG forbids more alpha values than palette entries, so the list is cut to the palette just
      // written.
      trns.n_type3_entries =
          static_cast<std::uint32_t>(std::min(chunks.palette_alpha.size(), entries));
      std::copy_n(chunks.palette_alpha.begin(), trns.n_type3_entries, trns.type3_alpha);
      CheckEncoding(spng_set_trns(png, &trns), output);
    }
  } else if (chunks.transparent_sample &&
             (format.kind == SampleKind::kGrey || format.kind == SampleKind::kRgb)) {
    // Slot 0 is the grey or the red sample, so it fills both fields; libspng writes those that fit
    // the image's colour type.
    spng_trns trns{};
    const std::array<std::uint16_t, 3>& sample = *chunks.transparent_sample;
    trns.gray = sample[0];
    trns.red = sample[0];
    trns.green = sample[1];
    trns.blue = sample[2];
    CheckEncoding(spng_set_trns(png, &trns), output);
  }
  if (chunks.gamma) {
    CheckEncoding(spng_set_gama_int(png, *chunks.gamma), output);
  }
  if (chunks.chromaticities) {
    const std::array<std::uint32_t, 8>& c = *chunks.chromaticities;
    spng_chrm_int chrm{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
    CheckEncoding(spng_set_chrm_int(png, &chrm), output);
  }
  if (chunks.srgb_intent) {
    CheckEncoding(spng_set_srgb(png, *chunks.srgb_intent), output);
  }
  if (metadata.icc_profile) {
    spng_iccp iccp{};
    const std::string& name = metadata.icc_profile->name;
    // Cut to leave room for the terminating zero, which the zeroed struct supplies. The field
    // holds 80 bytes, so a name of 100 keeps its first 79.
    std::memcpy(iccp.profile_name, name.data(),
                std::min(name.size(), sizeof iccp.profile_name - 1));
    iccp.profile_len = metadata.icc_profile->data.size();
    // libspng only reads the profile through this pointer.
    iccp.profile =
        reinterpret_cast<char*>(const_cast<std::byte*>(metadata.icc_profile->data.data()));
    CheckEncoding(spng_set_iccp(png, &iccp), output);
  }
  if (bitmap.significant_bits()) {
    const SignificantBits& bits = *bitmap.significant_bits();
    spng_sbit sbit{bits[0], bits[1], bits[2], bits[3], bits[4]};
    CheckEncoding(spng_set_sbit(png, &sbit), output);
  }
  if (chunks.physical_scale) {
    spng_phys phys{chunks.physical_scale->x_pixels_per_unit,
                   chunks.physical_scale->y_pixels_per_unit, chunks.physical_scale->unit};
    CheckEncoding(spng_set_phys(png, &phys), output);
  }
  if (!metadata.text.empty()) {
    texts.reserve(metadata.text.size());
    for (const TextEntry& entry : metadata.text) {
      spng_text text{};
      // Shortened like the profile name; the text itself is passed at full length.
      std::memcpy(text.keyword, entry.keyword.data(),
                  std::min(entry.keyword.size(), sizeof text.keyword - 1));
      text.type = entry.kind == TextKind::kCompressed      ? SPNG_ZTXT
                  : entry.kind == TextKind::kInternational ? SPNG_ITXT
                                                           : SPNG_TEXT;
      text.length = entry.text.size();
      // libspng only reads the strings through these pointers.
      text.text = const_cast<char*>(entry.text.c_str());
      text.compression_flag = entry.compressed ? 1 : 0;
      text.language_tag = const_cast<char*>(entry.language.c_str());
      text.translated_keyword = const_cast<char*>(entry.translated_keyword.c_str());
      texts.push_back(text);
    }
    // The array's address is taken after the last push_back, so it no longer moves.
    CheckEncoding(spng_set_text(png, texts.data(), static_cast<std::uint32_t>(texts.size())),
                  output);
  }
}

// The signature, IHDR and the chunks before the image data of an image
// like `description` (its rows are not looked at), `height` rows high.
void WriteLeadingChunks(const Bitmap& description, std::int32_t height, Output& output) {
  // The height is a parameter of its own because a description may have no rows, as the row
  // reader's has. All the refusals come before libspng gets the output, so a refused image writes
  // nothing.
  const PixelFormat format = description.pixel_format();
  const std::optional<std::uint8_t> colour_type = ColourTypeOf(format);
  if (!colour_type) {
    Fail(ImageErrorKind::kUnsupported,
         "PNG has no pixel format for " + DescribeFormat(format, description.masks()) + " images");
  }
  if (description.width() <= 0 || height <= 0) {
    Fail(ImageErrorKind::kInvalid, "cannot write an empty image (" +
                                       std::to_string(description.width()) + " x " +
                                       std::to_string(height) + " pixels) as PNG");
  }
  if (format.kind == SampleKind::kIndex && description.palette().empty()) {
    Fail(ImageErrorKind::kUnsupported, "cannot write a palette image without a palette as PNG");
  }
  // libspng writes the signature, IHDR and the ancillary chunks; the image
  // data is filtered and compressed here (libspng takes only unfiltered
  // rows and compresses on one thread).
  const Context context(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!context) {
    throw std::bad_alloc();
  }
  spng_ctx* const png = context.get();
  // The address of `output` is used until the context is freed at the end of this function.
  CheckEncoding(spng_set_png_stream(png, WriteEncoded, &output), output);
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(description.width());
  header.height = static_cast<std::uint32_t>(height);
  header.bit_depth = format.bits;
  header.color_type = *colour_type;
  // Rows go out from top to bottom, which is what writing them band by band needs.
  header.interlace_method = SPNG_INTERLACE_NONE;
  CheckEncoding(spng_set_ihdr(png, &header), output);
  std::vector<spng_text> texts;  // must outlive the encoding
  SetChunks(png, description, output, texts);
  CheckEncoding(spng_encode_chunks(png), output);
}

// The order is that of the file: the image data follows the leading chunks in the same Output.
void Encode(const Bitmap& bitmap, const PngCompression& compression, Output& output) {
  WriteLeadingChunks(bitmap, bitmap.height(), output);
  // This sink is not called through libspng, so an exception from Append needs no detour through
  // `failure`.
  png::WriteImageData(bitmap, compression,
                      [&output](std::span<const std::byte> bytes) { output.Append(bytes); });
}

// Writes the leading chunks on construction, so an unsuitable format or size is refused before the
// first band. The sink given to `data_` holds `this`, so the object must stay where it was built;
// `writer` must outlive it.
class PngRowWriter final : public ImageRowWriter {
 public:
  PngRowWriter(const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
               const PngCompression& compression)
      : output_{&writer, {}, nullptr} {
    WriteLeadingChunks(description, height, output_);
    data_.emplace(description.pixel_format(), description.width(), height, compression,
                  [this](std::span<const std::byte> bytes) { output_.Append(bytes); });
  }

  void WriteRows(const Bitmap& band) override { data_->WriteRows(band); }

  void Finish() override {
    data_->Finish();
    // Writes the last part batch. Committing the file is left to the owner of the writer.
    output_.Flush();
  }

 private:
  Output output_;
  // Optional because it can be built only after the leading chunks have been written.
  std::optional<png::ImageDataWriter> data_;
};

// Bytes read from the file ahead of libspng, which asks for a few at a time.
constexpr auto kReadAheadBytes = static_cast<std::size_t>(kPngReadAheadBytes);

// Decodes from the top down, pulling the file through a read-ahead buffer as libspng asks for
// bytes. It keeps a reference to the file, which must outlive it, and libspng holds its address,
// so it must not move.
class PngRowReader final : public ImageRowReader {
 public:
  PngRowReader(FileReader& file, const StopToken& stop) : file_(file), stop_(stop) {
    std::array<std::byte, kPngSignatureBytes> signature{};
    // Does not advance `offset_`: libspng starts at byte 0 and reads the signature again.
    if (file.ReadAt(0, signature) < signature.size() || !HasPngSignature(signature)) {
      Fail(ImageErrorKind::kNotThisFormat, "not a PNG file: wrong signature");
    }
    context_.reset(spng_ctx_new(0));
    if (!context_) {
      throw std::bad_alloc();
    }
    spng_ctx* const png = context_.get();
    Check(spng_set_crc_action(png, SPNG_CRC_ERROR, SPNG_CRC_ERROR));
    // The whole file's size sets the allowance, as in DecodingContext, so both ways of reading
    // accept the same chunks.
    const auto ancillary = static_cast<std::size_t>(PngAncillaryAllowance(file.size()));
    Check(spng_set_chunk_limits(png, ancillary, ancillary));
    Check(spng_set_png_stream(png, Read, this));
    const PngLayout layout =
        read_failure_.Around([&] { return ReadLayout(png, kMaxPngImageBytes); });
    const std::int32_t height = layout.height;
    const PixelFormat format = layout.format;
    height_ = height;
    // A bitmap without rows, carrying width, format and later the palette and metadata; the real
    // height is kept apart in `height_`.
    description_ = Bitmap(format, layout.width, 0);
    row_bytes_ = description_.row_bytes();
    read_failure_.Around([&] {
      std::size_t image_bytes = 0;
      Check(spng_decoded_image_size(png, SPNG_FMT_PNG, &image_bytes));
      if (image_bytes / static_cast<std::size_t>(height) != row_bytes_) {
        Fail(ImageErrorKind::kInvalid, "invalid PNG: unexpected decoded row length");
      }
      Check(spng_decode_image(png, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE));
      // The chunks before the image data: all there are, as the file was
      // found to have no text after it (PngRowsInOrder).
      ReadChunks(png, description_);
      return 0;
    });
  }

  [[nodiscard]] const Bitmap& description() const noexcept override { return description_; }
  [[nodiscard]] std::int32_t height() const noexcept override { return height_; }

  void ReadRows(Bitmap& band) override {
    // Asking for too many rows is a mistake of the caller, not a fault in the file, hence
    // logic_error. The subtraction cannot overflow, as `next_row_` stays between 0 and `height_`.
    if (band.height() > height_ - next_row_) {
      throw std::logic_error("PNG rows read past the last row");
    }
    for (std::int32_t y = 0; y < band.height(); ++y) {
      stop_.ThrowIfRequested();
      // Needs no row number: without interlacing the rows come in order, which is why
      // PngRowsInOrder refuses interlaced files.
      const int status = spng_decode_row(context_.get(), band.row(y).data(), row_bytes_);
      // Before the status is judged, so that a failed read shows its own exception rather than
      // libspng's general I/O error.
      read_failure_.RethrowIfAny();
      ++next_row_;
      // The last row ends the image data; any row before it continues it.
      if (status != (next_row_ == height_ ? SPNG_EOI : 0)) {
        // An end that comes too early, or no end at the last row, has no error code of its own; it
        // is reported as a faulty image data stream. In an image of 3 rows, SPNG_EOI is right for
        // the third and an error for the second.
        FailDecoding(status == SPNG_EOI || status == 0 ? SPNG_EIDAT_STREAM : status);
      }
    }
  }

  void Finish() override {
    // Before the last row the remaining input is still image data, so the closing chunks cannot be
    // read yet.
    if (next_row_ != height_) {
      throw std::logic_error("PNG rows not all read");
    }
    // The chunks after the image data, up to the end marker, checked.
    read_failure_.Around([&] {
      Check(spng_decode_chunks(context_.get()));
      return 0;
    });
  }

 private:
  // libspng's read callback: exactly `length` bytes at the next position.
  static int Read(spng_ctx* /*context*/, void* user, void* destination, std::size_t length) {
    auto* self = static_cast<PngRowReader*>(user);
    try {
      auto* to = static_cast<std::byte*>(destination);
      while (length > 0) {
        // Refilled only when used up, so a request can span two buffers: 8 bytes with 3 left
        // copies 3, reads ahead, then copies 5. A short read near the end of the file just sets a
        // smaller `end_`.
        if (self->begin_ == self->end_) {
          self->buffer_.resize(kReadAheadBytes);
          self->begin_ = 0;
          self->end_ = self->file_.ReadAt(self->offset_, self->buffer_);
          self->offset_ += self->end_;
          // No bytes at all means the end of the file in the middle of a request, which
          // FailDecoding reports as truncated.
          if (self->end_ == 0) {
            return SPNG_IO_EOF;
          }
        }
        const std::size_t take = std::min(length, self->end_ - self->begin_);
        std::memcpy(to, self->buffer_.data() + self->begin_, take);
        self->begin_ += take;
        to += take;
        length -= take;
      }
      return 0;
    } catch (...) {
      // Kept for the caller of libspng to rethrow, as the exception must not pass through C code.
      self->read_failure_.KeepCurrent();
      return SPNG_IO_ERROR;
    }
  }

  FileReader& file_;
  StopToken stop_;
  Context context_;
  std::vector<std::byte> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t offset_ = 0;  // of the file, just past the buffered bytes
  DeferredFailure read_failure_;
  Bitmap description_;
  std::int32_t height_ = 0;
  std::int32_t next_row_ = 0;
  std::size_t row_bytes_ = 0;
};

// Uses the first four bytes and ignores the rest, so a chunk's whole 8-byte header can be passed:
// 00 00 01 00 gives 256. Fewer than four are not allowed.
std::uint32_t BigEndian32(std::span<const std::byte> bytes) {
  return std::to_integer<std::uint32_t>(bytes[0]) << 24 |
         std::to_integer<std::uint32_t>(bytes[1]) << 16 |
         std::to_integer<std::uint32_t>(bytes[2]) << 8 | std::to_integer<std::uint32_t>(bytes[3]);
}

// `bytes` must be at least as long as `type`; its length is not checked.
bool IsChunkType(std::span<const std::byte> bytes, std::string_view type) {
  return std::equal(type.begin(), type.end(), bytes.begin(),
                    [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
}

}  // namespace

std::uint64_t PngRowWriterBytes() noexcept {
  // zlib's deflate state at the default window and memory level.
  constexpr std::uint64_t kDeflateState = std::uint64_t{256} << 10;
  constexpr std::uint64_t kPerBand = 3 * png::kBandBytes + kDeflateState;
  const std::uint64_t threads = WorkerThreads(std::numeric_limits<std::size_t>::max());
  // The sum of the probe span, two bands in work per thread and two write batches, as Output's
  // buffer is emptied only once it has reached a full one. With 8 threads `kPerBand` counts 16
  // times.
  return png::kProbeSpanBands * png::kBandBytes + 2 * threads * kPerBand + 2 * kWriteBatchBytes;
}

bool PngRowsInOrder(FileReader& file) {
  // The interlace method is IHDR's last byte.
  constexpr std::uint64_t kInterlaceAt = kPngSignatureBytes + 8 + 12;
  std::array<std::byte, 1> interlace{};
  // That byte is at 28: 8 of signature, 8 of chunk length and type, and the 12 bytes of IHDR
  // before it. Zero means not interlaced.
  if (file.ReadAt(kInterlaceAt, interlace) < 1 || interlace[0] != std::byte{0}) {
    return false;
  }
  // Text after the image data would be known only after the rows; such a
  // file is decoded whole, so that its text still reaches the output and
  // the choice of geometry. A damaged chain of chunks too: the whole
  // decoder says what is wrong with it.
  bool in_image_data = false;
  // Walks from chunk to chunk reading just the 8-byte headers, so even a large file costs few
  // bytes. True needs an IDAT, then IEND with no text in between.
  std::uint64_t offset = kPngSignatureBytes;
  for (;;) {
    std::array<std::byte, 8> chunk{};
    // The file ends without IEND, or a damaged length has led past its end.
    if (file.ReadAt(offset, chunk) < chunk.size()) {
      return false;
    }
    const std::span<const std::byte> type = std::span(chunk).subspan(4);
    if (IsChunkType(type, "IDAT")) {
      in_image_data = true;
    } else if (in_image_data) {
      if (IsChunkType(type, "IEND")) {
        return true;
      }
      if (IsChunkType(type, "tEXt") || IsChunkType(type, "zTXt") || IsChunkType(type, "iTXt")) {
        return false;
      }
    } else if (IsChunkType(type, "IEND")) {
      // The file ends without image data.
      return false;
    }
    // A chunk is 4 bytes of length, 4 of type, its data and 4 of checksum: IHDR at 8 with 13 bytes
    // of data leads to 8 + 12 + 13 = 33. In 64 bits a length near 2^32 does not wrap, and each
    // step moves on by at least 12, so the loop ends.
    offset += 12 + std::uint64_t{BigEndian32(chunk)};
  }
}

// Call only where PngRowsInOrder returned true: this reader takes its metadata before the rows and
// expects them in order.
std::unique_ptr<ImageRowReader> ReadPngRows(FileReader& file, const StopToken& stop) {
  return std::make_unique<PngRowReader>(file, stop);
}

std::unique_ptr<ImageRowWriter> WritePngRows(const Bitmap& description, std::int32_t height,
                                             AtomicFileWriter& writer,
                                             const PngCompression& compression) {
  return std::make_unique<PngRowWriter>(description, height, writer, compression);
}

std::vector<std::byte> EncodePng(const Bitmap& bitmap, const PngCompression& compression) {
  Output output;
  Encode(bitmap, compression, output);
  // With no file set, nothing was flushed, so the buffer holds the complete PNG.
  return std::move(output.bytes);
}

void SavePng(const Bitmap& bitmap, const std::filesystem::path& path,
             const PngCompression& compression) {
  AtomicFileWriter writer(path);
  WritePng(bitmap, writer, compression);
  // Reached only if everything was written; an exception in WritePng skips the commit.
  writer.Commit();
}

// Leaves the commit to the caller, who can still give up the file after this returns.
void WritePng(const Bitmap& bitmap, AtomicFileWriter& writer, const PngCompression& compression) {
  Output output;
  output.file = &writer;
  Encode(bitmap, compression, output);
  output.Flush();
}

}  // namespace swathmend
