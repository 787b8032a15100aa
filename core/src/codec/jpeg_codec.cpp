/*
 * Reads and writes 8-bit grey and colour JPEG files through libjpeg. Decoding first walks the
 * segments itself up to the frame header and checks format, size and memory need, and only then
 * lets libjpeg read the file into a Bitmap sized from that header. The settings found in the file
 * travel with the Bitmap as a JpegInfo, which encoding uses to write a similar file. The libjpeg
 * calls that may report errors run inside Guarded(), where callbacks leave by longjmp and the
 * error kept in ErrorState becomes an exception. Encoded bytes pass through one buffer to a vector
 * or an AtomicFileWriter.
 */
#include "swathmend/jpeg_codec.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <array>
#include <climits>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "swathmend/file_io.h"

namespace swathmend {
namespace {

// The faults a JPEG can have, each with its own opening words.
enum class JpegFault : std::uint8_t { kNotJpeg, kTruncated, kInvalid, kUnsupported, kTooLarge };

[[noreturn]] void Fail(JpegFault fault, const std::string& message) {
  // Indexed by the enumerator's value, so the entries must stay in the order of JpegFault:
  // kTruncated is 1 and picks the second entry.
  constexpr ImageErrorKind kKinds[] = {ImageErrorKind::kNotThisFormat, ImageErrorKind::kTruncated,
                                       ImageErrorKind::kInvalid, ImageErrorKind::kUnsupported,
                                       ImageErrorKind::kTooLarge};
  throw ImageError(kKinds[static_cast<std::size_t>(fault)], "JPEG", message);
}

[[noreturn]] void FailInvalid(const std::string& reason) {
  Fail(JpegFault::kInvalid, "invalid JPEG: " + reason);
}

[[noreturn]] void FailUnsupported(const std::string& reason) {
  Fail(JpegFault::kUnsupported, "unsupported JPEG: " + reason);
}

[[noreturn]] void FailTruncated() {
  Fail(JpegFault::kTruncated, "truncated: the JPEG file ends before its image data does");
}

// A progressive file is decoded scan by scan over the whole image: a few
// dozen scans are usual, thousands only make a small file slow to refuse.
constexpr int kMaxScans = 500;

// Encoded bytes collected before one write to the output.
constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 16;

// A marker is this byte followed by a code byte, such as one of those below.
constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kComment = 0xFE;
// APPn has the code kApp0 + n, for n from 0 to 15, so 0xE0 to 0xEF.
constexpr std::uint8_t kApp0 = 0xE0;

std::uint8_t ByteAt(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<std::uint8_t>(bytes[at]);
}

// Two bytes with the high one first, as JPEG stores its numbers: 0x01 0x2C gives 300. Nothing is
// checked here, so the caller must know that at + 1 lies within the bytes.
unsigned Word(std::span<const std::byte> bytes, std::size_t at) {
  return (unsigned{ByteAt(bytes, at)} << 8) | ByteAt(bytes, at + 1);
}

// The frame header (SOFn) with what the decoder needs to know before
// anything is allocated.
struct Frame {
  std::uint8_t marker = 0;
  unsigned precision = 0;
  unsigned width = 0;
  // 0 is a legal value in the header and is kept here; FormatOf() refuses it.
  unsigned height = 0;
  // One entry per component, in header order, so its size is also the component count.
  std::vector<JpegSampling> sampling;
};

// Expects a marker that IsFrameMarker() has accepted. The Fail functions do not return, so no case
// falls through into the next.
void CheckFrameType(std::uint8_t marker) {
  switch (marker) {
    case 0xC0:  // baseline
    case 0xC1:  // extended sequential
    case 0xC2:  // progressive
      return;
    case 0xC3:
      FailUnsupported("lossless coding");
    case 0xC5:
    case 0xC6:
    case 0xC7:
      FailUnsupported("hierarchical coding");
    default:  // 0xC9 to 0xCF but 0xCC
      FailUnsupported("arithmetic coding (only Huffman-coded files are read)");
  }
}

// 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic conditioning) lie in the same range
// but are not frame headers. ReadFrame() steps over them like other segments.
bool IsFrameMarker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments from the start-of-image marker to the frame header,
// checking every length against the bytes given.
Frame ReadFrame(std::span<const std::byte> file) {
  if (!HasJpegSignature(file)) {
    Fail(JpegFault::kNotJpeg, "not a JPEG file: wrong signature");
  }
  // The signature check has seen three bytes, but the third is the 0xFF of the next marker, so the
  // walk starts on it.
  std::size_t at = 2;
  while (true) {
    if (at + 2 > file.size()) {
      FailTruncated();
    }
    if (ByteAt(file, at) != kMarkerStart) {
      FailInvalid("data between segments at byte " + std::to_string(at));
    }
    const std::uint8_t marker = ByteAt(file, at + 1);
    // A marker may be preceded by several 0xFF bytes. Moving on by one byte, not two, lets the
    // second 0xFF be the start of the real marker, as in FF FF C0.
    if (marker == kMarkerStart) {
      ++at;  // a fill byte
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage || marker == kStartOfImage) {
      FailInvalid("no frame header before the image data");
    }
    // 0x01 and the restart markers 0xD0 to 0xD7 have no length field; reading one would take the
    // next marker for a length and lose the place.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // markers without a segment
      continue;
    }
    if (at + 4 > file.size()) {
      FailTruncated();
    }
    // The length counts its own two bytes but not the marker's, so the segment ends at at + 2 +
    // length, and a value below 2 is impossible.
    const unsigned length = Word(file, at + 2);
    if (length < 2) {
      FailInvalid("a segment shorter than its length field");
    }
    const std::size_t payload = at + 4;
    if (at + 2 + length > file.size()) {
      FailTruncated();
    }
    if (IsFrameMarker(marker)) {
      CheckFrameType(marker);
      // Eight bytes are the length field and the six fixed bytes read below, so after this check
      // payload + 5 is still inside the segment.
      if (length < 8) {
        FailInvalid("frame header of " + std::to_string(length) + " bytes");
      }
      Frame frame;
      frame.marker = marker;
      frame.precision = ByteAt(file, payload);
      frame.height = Word(file, payload + 1);
      frame.width = Word(file, payload + 3);
      const unsigned components = ByteAt(file, payload + 5);
      // Each component takes three bytes, so three components need a length of 17. Equality also
      // keeps the loop below within the segment, whose end was checked against the file.
      if (length != 8 + 3 * components) {
        FailInvalid("frame header of " + std::to_string(length) + " bytes for " +
                    std::to_string(components) + " components");
      }
      for (unsigned i = 0; i < components; ++i) {
        // The middle byte of a component's three holds both factors, horizontal in the high half:
        // 0x21 means 2 across and 1 down.
        const std::uint8_t factors = ByteAt(file, payload + 7 + 3 * i);
        frame.sampling.push_back(
            {static_cast<std::uint8_t>(factors >> 4), static_cast<std::uint8_t>(factors & 0x0F)});
      }
      return frame;
    }
    at += 2 + length;
  }
}

// Accepts one or three components of 8 bits and throws for the rest. It also rules out a zero
// height, by which CheckedLayout() divides, and zero sampling factors, by which CoefficientBytes()
// divides.
PixelFormat FormatOf(const Frame& frame) {
  if (frame.precision == 12 || frame.precision == 16) {
    FailUnsupported(std::to_string(frame.precision) + "-bit samples (only 8-bit samples are read)");
  }
  if (frame.precision != 8) {
    FailInvalid(std::to_string(frame.precision) + "-bit samples");
  }
  if (frame.sampling.size() == 4) {
    FailUnsupported("4 components (CMYK or YCCK); only greyscale and colour files are read");
  }
  if (frame.sampling.size() != 1 && frame.sampling.size() != 3) {
    FailUnsupported(std::to_string(frame.sampling.size()) +
                    " components; only greyscale and colour files are read");
  }
  if (frame.height == 0) {
    FailUnsupported("the height is given after the image data (DNL marker)");
  }
  if (frame.width == 0) {
    FailInvalid("an image 0 pixels wide");
  }
  for (const JpegSampling& factors : frame.sampling) {
    if (factors.horizontal < 1 || factors.horizontal > 4 || factors.vertical < 1 ||
        factors.vertical > 4) {
      FailInvalid("sampling factors " + std::to_string(factors.horizontal) + "x" +
                  std::to_string(factors.vertical));
    }
  }
  return {frame.sampling.size() == 1 ? SampleKind::kGrey : SampleKind::kRgb, 8};
}

// Bytes of the whole-image coefficient buffer a progressive file needs: 64
// two-byte coefficients a block, each component padded to whole MCUs.
std::uint64_t CoefficientBytes(const Frame& frame) {
  // 0xC2 is the progressive frame marker; for the other types this estimate is 0.
  if (frame.marker != 0xC2) {
    return 0;
  }
  unsigned max_h = 1;
  unsigned max_v = 1;
  for (const JpegSampling& factors : frame.sampling) {
    max_h = std::max<unsigned>(max_h, factors.horizontal);
    max_v = std::max<unsigned>(max_v, factors.vertical);
  }
  // Blocks of one component along one axis: first the 8-sample blocks its own size needs, then
  // rounded up to a multiple of its factor. With 100 pixels and a largest factor of 2, a component
  // of factor 2 needs 215 / 16 = 13 blocks, padded to 14, and one of factor 1 needs 115 / 16 = 7.
  // Both then span 7 MCUs.
  const auto blocks = [](std::uint64_t size, unsigned factor, unsigned max_factor) {
    const std::uint64_t count = (size * factor + 8 * max_factor - 1) / (8 * max_factor);
    return (count + factor - 1) / factor * factor;
  };
  // For 100 x 100 pixels with factors 2x2, 1x1 and 1x1 this adds 14 * 14 + 7 * 7 + 7 * 7 = 294
  // blocks of 128 bytes, 37632 in all.
  std::uint64_t total = 0;
  for (const JpegSampling& factors : frame.sampling) {
    total += blocks(frame.width, factors.horizontal, max_h) *
             blocks(frame.height, factors.vertical, max_v) * 64 * sizeof(JCOEF);
  }
  return total;
}

// FormatOf() must come first, as the arithmetic below relies on a height and factors that are not
// zero.
JpegLayout CheckedLayout(const Frame& frame, std::uint64_t max_image_bytes) {
  const PixelFormat format = FormatOf(frame);
  const std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);
  if (frame.width > JPEG_MAX_DIMENSION || frame.height > JPEG_MAX_DIMENSION) {
    Fail(JpegFault::kTooLarge, "too large: JPEG header says " + size + " pixels; at most " +
                                   std::to_string(JPEG_MAX_DIMENSION) +
                                   " pixels each way are read");
  }
  JpegLayout layout{static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                    format, CoefficientBytes(frame)};
  // Dividing the limit avoids a product that might overflow, and gives the same answer as
  // comparing stride * height. With a limit of 2999 and 10 rows, 2999 / 10 is 299, so a stride of
  // 300 is refused, just as 3000 exceeds 2999. The decoder's own buffer is held to the same limit
  // separately, not added to the image.
  const std::uint64_t stride = PaddedRowBytes(format, layout.width);
  if (stride > max_image_bytes / frame.height || layout.decoder_bytes > max_image_bytes) {
    Fail(JpegFault::kTooLarge, "too large: JPEG header says " + size + " pixels at " +
                                   std::to_string(BitsPerPixel(format)) + " bits, more than the " +
                                   std::to_string(max_image_bytes >> 20) +
                                   " MiB this program decodes");
  }
  return layout;
}

// libjpeg reports errors through callbacks that must not return. They jump
// back to Guarded(), which turns the error into an exception once no C frame
// is left in between: exceptions must not cross libjpeg's code.
struct ErrorState {
  jpeg_error_mgr manager{};  // first, so libjpeg's pointer to it is a pointer to this
  std::jmp_buf jump{};
  // A libjpeg message code or kScanLimitCode; FailFromState() chooses the kind of exception by it.
  int code = 0;
  std::array<char, JMSG_LENGTH_MAX> message{};
  std::exception_ptr failure;  // an exception caught in one of our callbacks
};

// Valid only for an info whose err points to the manager of an ErrorState, as the constructors of
// Decompressor and Compressor set it.
ErrorState& StateOf(j_common_ptr info) { return *reinterpret_cast<ErrorState*>(info->err); }

// The text is formatted before the jump, while the message parameters are still in libjpeg's error
// manager. The jump runs no destructors, so nothing here or in the frames it skips may own
// anything.
[[noreturn]] void ExitWithError(j_common_ptr info) {
  ErrorState& state = StateOf(info);
  state.code = info->err->msg_code;
  (*info->err->format_message)(info, state.message.data());
  std::longjmp(state.jump, 1);
}

// Warnings are corrupt data (a damaged entropy-coded segment, bytes between
// markers, a file ending early): the image would be partly made up, so they
// count as errors. Trace messages are ignored.
void EmitMessage(j_common_ptr info, int level) {
  // libjpeg gives warnings the level -1 and trace messages 0 or more. The one warning let through
  // is an unknown major version in the JFIF segment, which says nothing about damage to the image
  // data.
  if (level < 0 && info->err->msg_code != JWRN_JFIF_MAJOR) {
    ExitWithError(info);
  }
}

// Takes the place of the standard handler, which prints to stderr.
void OutputNothing(j_common_ptr /*info*/) {}

void InstallErrorState(ErrorState& state) {
  // Must come first: it fills in the whole manager and would overwrite the three callbacks set
  // after it.
  jpeg_std_error(&state.manager);
  state.manager.error_exit = ExitWithError;
  state.manager.emit_message = EmitMessage;
  state.manager.output_message = OutputNothing;
}

// Negative so that it cannot equal a libjpeg message code, which count up from 0.
constexpr int kScanLimitCode = -1;

enum class Direction : std::uint8_t { kDecoding, kEncoding };

// The error libjpeg or a callback reported, as an exception.
[[noreturn]] void FailFromState(const ErrorState& state, Direction direction) {
  // An exception caught in HandOn() goes on unchanged, so the caller sees the original type, such
  // as a failed write. It comes first because that path sets neither a code nor a message.
  if (state.failure) {
    std::rethrow_exception(state.failure);
  }
  // Copied into a string only now, after the jump has landed, when destructors run normally again.
  const std::string reason = state.message.data();
  if (direction == Direction::kEncoding) {
    FailUnsupported("cannot encode the image (" + reason + ")");
  }
  switch (state.code) {
    // LimitScans() leaves the message empty, so the text is built from the limit instead.
    case kScanLimitCode:
      FailInvalid("more than " + std::to_string(kMaxScans) + " progressive scans");
    // libjpeg reports a file that ends early as either an error or a warning, depending on where
    // it stops; both are given the same words here.
    case JERR_INPUT_EOF:
    case JERR_INPUT_EMPTY:
    case JWRN_JPEG_EOF:
      FailTruncated();
    case JERR_BAD_PRECISION:
      FailUnsupported("sample precision (" + reason + ")");
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
      Fail(JpegFault::kTooLarge, "too large: the JPEG decoder needs more memory (" + reason + ")");
    default:
      FailInvalid(reason);
  }
}

// Runs `step`, whose libjpeg calls may jump back here on an error. `step`
// must hold no object with a destructor across those calls.
template <typename Step>
void Guarded(ErrorState& state, Direction direction, Step&& step) {
  // setjmp returns 0 when called directly and 1 when a callback jumps back, so the step runs once
  // and a jump lands below. The jump buffer is good only until this function returns: a callback
  // that jumps must therefore be running inside a step, and with the same ErrorState.
  if (setjmp(state.jump) == 0) {
    step();
    return;
  }
  FailFromState(state, direction);
}

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorState errors;
  jpeg_progress_mgr progress{};

  // The error manager has to be in place before jpeg_create_decompress(), which reports its own
  // failures through it and keeps the pointer while it clears the rest of info.
  Decompressor() {
    InstallErrorState(errors);
    info.err = &errors.manager;
    Guarded(errors, Direction::kDecoding, [this] { jpeg_create_decompress(&info); });
  }
  // info holds a pointer to errors in this same object, so a copy would report its errors into the
  // original.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // Frees everything libjpeg allocated, including saved markers and quantisation tables, so
  // nothing may point into them afterwards. errors is still alive here, since members go after
  // this body.
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// libjpeg calls this through the progress manager while it works, which also stops a file whose
// scans are all taken in within one call. Scan 500 is still accepted and scan 501 ends the
// decoding.
void LimitScans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->is_decompressor && decompress->input_scan_number > kMaxScans) {
    ErrorState& state = StateOf(info);
    state.code = kScanLimitCode;
    std::longjmp(state.jump, 1);
  }
}

// Listed row by row, the order in which libjpeg keeps quantval, so that TableDistance() can
// compare entries by index.
constexpr std::array<std::uint16_t, 64> kLumaTable = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

constexpr std::array<std::uint16_t, 64> kChromaTable = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The distance between a table in a file and a standard table scaled to
// `quality` as the IJG encoder scales it, with and without its cap at 255.
std::uint64_t TableDistance(std::span<const std::uint16_t, 64> table,
                            const std::array<std::uint16_t, 64>& standard, int quality) {
  // Quality 50 gives a scale of 100 percent, 75 gives 50 and 10 gives 500; quality must not be 0.
  const long scale = quality < 50 ? 5000L / quality : 200L - 2L * quality;
  std::uint64_t capped = 0;
  std::uint64_t uncapped = 0;
  for (std::size_t i = 0; i < 64; ++i) {
    // Rounds to the nearest step and never below 1. At quality 75 the entry 16 becomes (16 * 50 +
    // 50) / 100 = 8. At quality 10 the entry 61 becomes 305, which a capped table holds as 255,
    // and this is why both sums are kept.
    const long value = std::clamp((standard[i] * scale + 50L) / 100L, 1L, 32767L);
    capped += static_cast<std::uint64_t>(std::labs(table[i] - std::min(value, 255L)));
    uncapped += static_cast<std::uint64_t>(std::labs(table[i] - value));
  }
  return std::min(capped, uncapped);
}

std::array<std::uint16_t, 64> TableOf(const JQUANT_TBL& table) {
  std::array<std::uint16_t, 64> values{};
  std::copy_n(table.quantval, 64, values.begin());
  return values;
}

// The quantisation table of component `index`, as the frame header names
// it: the header is read before the tables are checked.
const JQUANT_TBL& QuantTableOf(const jpeg_decompress_struct& info, int index) {
  const int slot = info.comp_info[index].quant_tbl_no;
  if (slot < 0 || slot >= NUM_QUANT_TBLS || info.quant_tbl_ptrs[slot] == nullptr) {
    FailInvalid("component " + std::to_string(index + 1) + " names quantisation table " +
                std::to_string(slot) + ", which the file does not define");
  }
  return *info.quant_tbl_ptrs[slot];
}

// What the file's writer chose, from the headers libjpeg has read.
JpegInfo InfoOf(const jpeg_decompress_struct& info) {
  JpegInfo result;
  const JQUANT_TBL* luma = &QuantTableOf(info, 0);
  const JQUANT_TBL* chroma = nullptr;
  for (int i = 1; i < info.num_components; ++i) {
    const JQUANT_TBL* table = &QuantTableOf(info, i);
    // Compares slots, not contents: a second component that shares the first one's table leaves
    // chroma null, and the quality is then judged from luma alone. Later components are only
    // checked for a defined table.
    if (i == 1 && table != luma) {
      chroma = table;
    }
  }
  const std::array<std::uint16_t, 64> luma_values = TableOf(*luma);
  std::array<std::uint16_t, 64> chroma_values{};
  if (chroma != nullptr) {
    chroma_values = TableOf(*chroma);
    result.quality =
        EstimateJpegQuality(luma_values, std::span<const std::uint16_t, 64>(chroma_values));
  } else {
    result.quality = EstimateJpegQuality(luma_values, std::nullopt);
  }
  // A lone component's factors change nothing (each of its blocks is one
  // unit), and the encoder writes 1x1 for it.
  if (info.num_components == 1) {
    result.sampling[0] = {1, 1};
  } else {
    for (int i = 0; i < info.num_components && i < 3; ++i) {
      result.sampling[static_cast<std::size_t>(i)] = {
          static_cast<std::uint8_t>(info.comp_info[i].h_samp_factor),
          static_cast<std::uint8_t>(info.comp_info[i].v_samp_factor)};
    }
  }
  result.coding = info.progressive_mode ? JpegCoding::kProgressive : JpegCoding::kSequential;
  result.colour = info.jpeg_color_space == JCS_RGB ? JpegColour::kRgb : JpegColour::kYCbCr;
  // Without a JFIF segment the density stays empty, and Encode() takes that as a sign to write no
  // such segment either.
  if (info.saw_JFIF_marker) {
    result.density = JpegDensity{info.density_unit, info.X_density, info.Y_density};
  }
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    const auto* data = reinterpret_cast<const std::byte*>(marker->data);
    const std::span<const std::byte> payload(data, marker->data_length);
    // The JFIF tag has its length given because it ends in a zero byte, at which a plain C string
    // would stop. An APP0 segment with another tag is therefore kept.
    const auto starts_with = [&payload](std::string_view tag) {
      return payload.size() >= tag.size() &&
             std::memcmp(payload.data(), tag.data(), tag.size()) == 0;
    };
    // The encoder writes its own JFIF and Adobe segments.
    if ((marker->marker == kApp0 && starts_with(std::string_view("JFIF\0", 5))) ||
        (marker->marker == kApp0 + 14 && starts_with("Adobe"))) {
      continue;
    }
    // Copies the bytes, since libjpeg's marker list does not outlast the decoding.
    result.markers.push_back({marker->marker, {payload.begin(), payload.end()}});
  }
  return result;
}

}  // namespace

bool HasJpegSignature(std::span<const std::byte> file) noexcept {
  return file.size() >= 3 && std::to_integer<std::uint8_t>(file[0]) == kMarkerStart &&
         std::to_integer<std::uint8_t>(file[1]) == kStartOfImage &&
         std::to_integer<std::uint8_t>(file[2]) == kMarkerStart;
}

// Needs only the beginning of a file, as far as the end of the frame header. If the bytes given
// stop before that, the result is the same truncation error as for a damaged file.
JpegLayout ReadJpegLayout(std::span<const std::byte> file_start, std::uint64_t max_image_bytes) {
  return CheckedLayout(ReadFrame(file_start), max_image_bytes);
}

// Tries each quality from 100 to 1 and keeps the one whose scaled standard tables lie nearest. A
// table that matches exactly has distance 0; one that is not based on the standard tables still
// gets the nearest quality, so the result is always 1 to 100.
int EstimateJpegQuality(std::span<const std::uint16_t, 64> luma,
                        std::optional<std::span<const std::uint16_t, 64>> chroma) {
  int best = 100;
  std::uint64_t best_distance = std::numeric_limits<std::uint64_t>::max();
  // From the top, so that of equally near qualities the higher one is kept.
  for (int quality = 100; quality >= 1; --quality) {
    std::uint64_t distance = TableDistance(luma, kLumaTable, quality);
    if (chroma) {
      distance += TableDistance(*chroma, kChromaTable, quality);
    }
    if (distance < best_distance) {
      best = quality;
      best_distance = distance;
    }
  }
  return best;
}

Bitmap DecodeJpeg(std::span<const std::byte> file, std::uint64_t max_image_bytes) {
  // Done before libjpeg is started, so a file with an unusable or oversized header is refused
  // before any decoder memory is allocated.
  const JpegLayout layout = CheckedLayout(ReadFrame(file), max_image_bytes);
  if (file.size() > std::numeric_limits<unsigned long>::max()) {
    Fail(JpegFault::kTooLarge, "too large: the JPEG file is larger than the decoder reads");
  }
  // Held by this function, outside the guarded steps, so that its destructor runs when
  // FailFromState() throws.
  Decompressor decoder;
  jpeg_decompress_struct* const info = &decoder.info;
  // The limit covers the coefficient buffer of progressive and multi-scan
  // files; libjpeg refuses to allocate beyond it.
  info->mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(
      max_image_bytes + (std::uint64_t{16} << 20), std::numeric_limits<long>::max()));
  decoder.progress.progress_monitor = LimitScans;
  info->progress = &decoder.progress;
  // The markers to keep must be named before the header is read, or libjpeg drops them. A limit of
  // 0xFFFF keeps whole segments, whose payload is at most 65533 bytes. libjpeg reads straight from
  // the caller's bytes, so they must stay in place until decoding ends.
  Guarded(decoder.errors, Direction::kDecoding, [info, file] {
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(file.data()),
                 static_cast<unsigned long>(file.size()));
    for (int n = 0; n < 16; ++n) {
      jpeg_save_markers(info, JPEG_APP0 + n, 0xFFFF);
    }
    jpeg_save_markers(info, JPEG_COM, 0xFFFF);
    jpeg_read_header(info, TRUE);
  });
  if (info->arith_code) {
    FailUnsupported("arithmetic coding (only Huffman-coded files are read)");
  }
  // The bitmap is sized from ReadFrame()'s result, but libjpeg writes rows by its own. If the two
  // differed in width, height or bytes per pixel, rows would be written past the end of the
  // bitmap.
  if (info->image_width != static_cast<JDIMENSION>(layout.width) ||
      info->image_height != static_cast<JDIMENSION>(layout.height) ||
      (info->num_components == 1) != (layout.format.kind == SampleKind::kGrey)) {
    FailInvalid("the frame header was read differently");
  }
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
    FailUnsupported("CMYK or YCCK colour");
  }
  // Taken before decoding because jpeg_finish_decompress() releases the saved markers, and outside
  // Guarded() because it builds vectors and may throw.
  JpegInfo jpeg = InfoOf(*info);
  // The accurate integer transform and the library's default upsampling and
  // smoothing, named rather than left to the build's defaults.
  info->dct_method = JDCT_ISLOW;
  info->do_fancy_upsampling = TRUE;
  info->do_block_smoothing = TRUE;
  // Set after jpeg_read_header(), which fills in defaults, and before jpeg_start_decompress(),
  // which acts on it.
  info->out_color_space = info->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;

  // Created outside the guarded step, which gets only a raw pointer and the stride: a jump out of
  // the step then skips no destructor.
  Bitmap bitmap(layout.format, layout.width, layout.height);
  std::byte* const pixels = bitmap.pixels().data();
  const std::size_t stride = bitmap.stride();
  Guarded(decoder.errors, Direction::kDecoding, [info, pixels, stride] {
    jpeg_start_decompress(info);
    constexpr JDIMENSION kBatch = 16;
    std::array<JSAMPROW, kBatch> rows{};
    while (info->output_scanline < info->output_height) {
      // At row 96 of 100 this is 4, so no row pointer goes past the bitmap. libjpeg may deliver
      // fewer rows than asked; the loop then goes on from output_scanline, which counts the rows
      // really written.
      const JDIMENSION count = std::min(kBatch, info->output_height - info->output_scanline);
      for (JDIMENSION i = 0; i < count; ++i) {
        rows[i] = reinterpret_cast<JSAMPROW>(pixels + stride * (info->output_scanline + i));
      }
      jpeg_read_scanlines(info, rows.data(), count);
    }
    // Also reads on to the end-of-image marker, so a file that breaks off after its last row is
    // still reported as truncated.
    jpeg_finish_decompress(info);
  });
  bitmap.SetJpegInfo(std::move(jpeg));
  return bitmap;
}

namespace {

// Where the encoder's output goes: a buffer handed on when full, to the file
// when there is one, else to `bytes`.
struct Output {
  jpeg_destination_mgr manager{};  // first, so libjpeg's pointer to it is a pointer to this
  // Not owned; null means that the output is collected in bytes.
  AtomicFileWriter* file = nullptr;
  // Set by Encode() to the ErrorState of its own Compressor, so it is valid only while Encode()
  // runs.
  ErrorState* errors = nullptr;
  std::vector<std::byte> bytes;
  std::vector<JOCTET> buffer = std::vector<JOCTET>(kOutputBufferBytes);

  // Hands on the first `count` buffered bytes; false with the failure kept
  // when that throws.
  bool HandOn(std::size_t count) noexcept {
    // An exception must not pass through libjpeg's C frames. It is stored here, and the caller
    // jumps only after this function has returned and its locals are gone.
    try {
      const std::span<const std::byte> full(reinterpret_cast<const std::byte*>(buffer.data()),
                                            count);
      if (file != nullptr) {
        file->Write(full);
      } else {
        bytes.insert(bytes.end(), full.begin(), full.end());
      }
      return true;
    } catch (...) {
      errors->failure = std::current_exception();
      return false;
    }
  }
};

Output& OutputOf(j_compress_ptr info) { return *reinterpret_cast<Output*>(info->dest); }

// Marks the whole buffer as free. libjpeg calls it once at the start, and EmptyOutput() again
// after each full buffer.
void StartOutput(j_compress_ptr info) {
  Output& output = OutputOf(info);
  output.manager.next_output_byte = output.buffer.data();
  output.manager.free_in_buffer = output.buffer.size();
}

boolean EmptyOutput(j_compress_ptr info) {
  Output& output = OutputOf(info);
  // libjpeg calls this when the buffer is full and expects all of it to be taken, whatever
  // free_in_buffer says at that moment.
  if (!output.HandOn(output.buffer.size())) {
    std::longjmp(output.errors->jump, 1);
  }
  StartOutput(info);
  return TRUE;
}

void TerminateOutput(j_compress_ptr info) {
  Output& output = OutputOf(info);
  // Hands on only the part in use: with 60000 of the 65536 bytes still free, that is 5536.
  // jpeg_finish_compress() calls this, so the last bytes are not delivered before then.
  if (!output.HandOn(output.buffer.size() - output.manager.free_in_buffer)) {
    std::longjmp(output.errors->jump, 1);
  }
}

// Built like Decompressor: the error manager is set before creation, copying is ruled out by the
// pointer into the object itself, and the destructor frees libjpeg's memory.
struct Compressor {
  jpeg_compress_struct info{};
  ErrorState errors;

  Compressor() {
    InstallErrorState(errors);
    info.err = &errors.manager;
    Guarded(errors, Direction::kEncoding, [this] { jpeg_create_compress(&info); });
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() { jpeg_destroy_compress(&info); }
};

std::string Hex(std::uint8_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

J_COLOR_SPACE InputColourOf(const Bitmap& bitmap) {
  const PixelFormat format = bitmap.pixel_format();
  if (format == PixelFormat{SampleKind::kGrey, 8}) {
    return JCS_GRAYSCALE;
  }
  if (format == PixelFormat{SampleKind::kRgb, 8}) {
    return JCS_RGB;
  }
  // Pixels stored blue first are passed on as they are; libjpeg-turbo's extended colour space
  // takes them in that order, so no row has to be converted.
  if (format == PixelFormat::k24Bit) {
    return JCS_EXT_BGR;
  }
  FailUnsupported("no JPEG pixel format holds " + DescribeFormat(format, bitmap.masks()) +
                  " images (8-bit grey or RGB are written)");
}

// An explicit setting wins, then the quality estimated when the image was decoded, then the
// default. A stored quality of 0 means none is known, but an explicit 0 is refused, not replaced.
int QualityFor(const Bitmap& bitmap, const JpegSettings& settings) {
  const int quality = settings.quality.value_or(
      bitmap.jpeg_info().quality > 0 ? bitmap.jpeg_info().quality : kDefaultJpegQuality);
  if (quality < 1 || quality > 100) {
    FailUnsupported("quality " + std::to_string(quality) + "; choose 1 to 100");
  }
  return quality;
}

void Encode(const Bitmap& bitmap, const JpegSettings& settings, Output& output) {
  const J_COLOR_SPACE input_colour = InputColourOf(bitmap);
  const int quality = QualityFor(bitmap, settings);
  if (bitmap.width() <= 0 || bitmap.height() <= 0 || bitmap.width() > JPEG_MAX_DIMENSION ||
      bitmap.height() > JPEG_MAX_DIMENSION) {
    FailUnsupported("an image of " + std::to_string(bitmap.width()) + " x " +
                    std::to_string(bitmap.height()) + " pixels; JPEG holds 1 to " +
                    std::to_string(JPEG_MAX_DIMENSION) + " pixels each way");
  }
  const JpegInfo& jpeg = bitmap.jpeg_info();
  // Checked before the compressor exists, so nothing has been written when a marker is refused.
  // The limit is 65535, the largest value of the length field, less the two bytes of that field.
  for (const JpegMarker& marker : jpeg.markers) {
    const bool application = marker.code >= kApp0 && marker.code <= kApp0 + 15;
    if ((!application && marker.code != kComment) || marker.data.size() > 65533) {
      FailUnsupported("a marker 0x" + Hex(marker.code) + " of " +
                      std::to_string(marker.data.size()) + " bytes (APPn or COM of at most 65533)");
    }
  }
  Compressor encoder;
  jpeg_compress_struct* const info = &encoder.info;
  output.errors = &encoder.errors;
  output.manager.init_destination = StartOutput;
  output.manager.empty_output_buffer = EmptyOutput;
  output.manager.term_destination = TerminateOutput;
  info->dest = &output.manager;
  info->image_width = static_cast<JDIMENSION>(bitmap.width());
  info->image_height = static_cast<JDIMENSION>(bitmap.height());
  // The number of components and the colour space must agree and be set before
  // jpeg_set_defaults(), which derives the file's colour space from them.
  info->input_components = input_colour == JCS_GRAYSCALE ? 1 : 3;
  info->in_color_space = input_colour;
  const std::byte* const pixels = bitmap.pixels().data();
  const std::size_t stride = bitmap.stride();
  Guarded(encoder.errors, Direction::kEncoding, [info, &jpeg, quality, pixels, stride] {
    // The order matters: the defaults reset all that follows, and jpeg_set_colorspace() resets the
    // sampling factors. Both must therefore come before the factors, and the progressive scan
    // script, which depends on the components, comes after them.
    jpeg_set_defaults(info);
    if (info->num_components == 3 && jpeg.colour == JpegColour::kRgb) {
      jpeg_set_colorspace(info, JCS_RGB);
    }
    // TRUE caps the table entries at 255, as baseline files require; TableDistance() allows for
    // the same cap.
    jpeg_set_quality(info, quality, TRUE);
    // A factor of 0 means that no sampling is known, and libjpeg's default stays.
    if (info->num_components == 3 && jpeg.sampling[0].horizontal != 0) {
      for (std::size_t i = 0; i < 3; ++i) {
        info->comp_info[i].h_samp_factor = jpeg.sampling[i].horizontal;
        info->comp_info[i].v_samp_factor = jpeg.sampling[i].vertical;
      }
    }
    if (jpeg.coding == JpegCoding::kProgressive) {
      jpeg_simple_progression(info);
    }
    // A stored quality above 0 shows that the settings came from a decoded JPEG. Without a density
    // that file had no JFIF segment, whereas an image from elsewhere keeps libjpeg's default
    // header.
    if (jpeg.density) {
      info->density_unit = jpeg.density->unit;
      info->X_density = jpeg.density->x;
      info->Y_density = jpeg.density->y;
    } else if (jpeg.quality > 0) {
      info->write_JFIF_header = FALSE;  // as the input, which had none
    }
    // Fits the Huffman tables to this image, at the cost of an extra pass over its coefficients.
    info->optimize_coding = TRUE;
    info->dct_method = JDCT_ISLOW;
    jpeg_start_compress(info, TRUE);
    // Markers are allowed only between jpeg_start_compress() and the first row. The JFIF segment
    // is already out by then, so it stays ahead of them.
    for (const JpegMarker& marker : jpeg.markers) {
      jpeg_write_marker(info, marker.code, reinterpret_cast<const JOCTET*>(marker.data.data()),
                        static_cast<unsigned>(marker.data.size()));
    }
    // jpeg_write_scanlines() advances next_scanline, which both ends the loop and picks the next
    // row.
    while (info->next_scanline < info->image_height) {
      // libjpeg only reads the rows it is given.
      auto* row =
          reinterpret_cast<JSAMPLE*>(const_cast<std::byte*>(pixels + stride * info->next_scanline));
      jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
  });
}

}  // namespace

std::vector<std::byte> EncodeJpeg(const Bitmap& bitmap, const JpegSettings& settings) {
  Output output;
  Encode(bitmap, settings, output);
  // A member is not moved implicitly on return, so without std::move the encoded bytes would be
  // copied.
  return std::move(output.bytes);
}

void SaveJpeg(const Bitmap& bitmap, const std::filesystem::path& path,
              const JpegSettings& settings) {
  // Declared before output, which points to it, and therefore destroyed after it.
  AtomicFileWriter writer(path);
  Output output;
  output.file = &writer;
  Encode(bitmap, settings, output);
  // Reached only when Encode() has returned, with the last buffer handed on; an exception skips
  // it.
  writer.Commit();
}

}  // namespace swathmend
