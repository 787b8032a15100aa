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
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "swathmend/codec_table.h"
#include "swathmend/file_io.h"
#include "swathmend/stop_token.h"

namespace swathmend {
namespace {

// The faults a JPEG can have, each with its own opening words.
enum class JpegFault : std::uint8_t { kNotJpeg, kTruncated, kInvalid, kUnsupported, kTooLarge };

[[noreturn]] void Fail(JpegFault fault, const std::string& message) {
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
// APPn and COM segments kept at most, in number and in bytes of payload: an
// EXIF block, XMP (extended too), an ICC profile in pieces and comments fit
// well within; thousands of empty ones, or hundreds of full ones, do not.
constexpr std::size_t kMaxMarkers = 1000;
constexpr std::uint64_t kMaxMarkerBytes = std::uint64_t{16} << 20;

// Encoded bytes collected before one write to the output.
constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 16;

constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint8_t kApp0 = 0xE0;

// The bytes of a file held in memory, as ReadFrame walks them.
class MemoryBytes {
 public:
  explicit MemoryBytes(std::span<const std::byte> file) : file_(file) {}
  [[nodiscard]] std::uint64_t size() const noexcept { return file_.size(); }
  [[nodiscard]] bool Signed() const noexcept { return HasJpegSignature(file_); }
  [[nodiscard]] std::uint8_t At(std::uint64_t at) const {
    return std::to_integer<std::uint8_t>(file_[at]);
  }

 private:
  std::span<const std::byte> file_;
};

// The bytes of a file on disk, as ReadFrame walks them: a small window read
// where the walk is, so that large segments before the frame header are
// skipped, not read.
class FileBytes {
 public:
  explicit FileBytes(FileReader& file) : file_(file) {}
  [[nodiscard]] std::uint64_t size() const noexcept { return file_.size(); }
  [[nodiscard]] bool Signed() {
    std::array<std::byte, 3> start{};
    return file_.ReadAt(0, start) == start.size() && HasJpegSignature(start);
  }
  [[nodiscard]] std::uint8_t At(std::uint64_t at) {
    if (at < start_ || at - start_ >= filled_) {
      start_ = at;
      filled_ = file_.ReadAt(at, window_);
      if (filled_ == 0) {
        FailTruncated();  // the file shrank since it was opened
      }
    }
    return std::to_integer<std::uint8_t>(window_[at - start_]);
  }

 private:
  FileReader& file_;
  std::array<std::byte, 512> window_{};
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

template <typename Bytes>
unsigned Word(Bytes& bytes, std::uint64_t at) {
  return (unsigned{bytes.At(at)} << 8) | bytes.At(at + 1);
}

// The frame header (SOFn) with what the decoder needs to know before
// anything is allocated.
struct Frame {
  std::uint8_t marker = 0;
  unsigned precision = 0;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<JpegSampling> sampling;
  std::uint64_t segment_bytes = 0;  // APPn and COM payloads before it
};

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

bool IsFrameMarker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the segments from the start-of-image marker to the frame header,
// checking every length against the bytes given.
template <typename Bytes>
Frame ReadFrame(Bytes& file) {
  if (!file.Signed()) {
    Fail(JpegFault::kNotJpeg, "not a JPEG file: wrong signature");
  }
  std::uint64_t at = 2;
  std::uint64_t segment_bytes = 0;
  while (true) {
    if (at + 2 > file.size()) {
      FailTruncated();
    }
    if (file.At(at) != kMarkerStart) {
      FailInvalid("data between segments at byte " + std::to_string(at));
    }
    const std::uint8_t marker = file.At(at + 1);
    if (marker == kMarkerStart) {
      ++at;  // a fill byte
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage || marker == kStartOfImage) {
      FailInvalid("no frame header before the image data");
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;  // markers without a segment
      continue;
    }
    if (at + 4 > file.size()) {
      FailTruncated();
    }
    const unsigned length = Word(file, at + 2);
    if (length < 2) {
      FailInvalid("a segment shorter than its length field");
    }
    const std::uint64_t payload = at + 4;
    if (at + 2 + length > file.size()) {
      FailTruncated();
    }
    if (IsFrameMarker(marker)) {
      CheckFrameType(marker);
      if (length < 8) {
        FailInvalid("frame header of " + std::to_string(length) + " bytes");
      }
      Frame frame;
      frame.marker = marker;
      frame.precision = file.At(payload);
      frame.height = Word(file, payload + 1);
      frame.width = Word(file, payload + 3);
      const unsigned components = file.At(payload + 5);
      if (length != 8 + 3 * components) {
        FailInvalid("frame header of " + std::to_string(length) + " bytes for " +
                    std::to_string(components) + " components");
      }
      for (unsigned i = 0; i < components; ++i) {
        const std::uint8_t factors = file.At(payload + 7 + 3 * i);
        frame.sampling.push_back(
            {static_cast<std::uint8_t>(factors >> 4), static_cast<std::uint8_t>(factors & 0x0F)});
      }
      frame.segment_bytes = segment_bytes;
      return frame;
    }
    if ((marker >= kApp0 && marker <= kApp0 + 15) || marker == kComment) {
      segment_bytes += length - 2;
    }
    at += 2 + length;
  }
}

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

// Bytes of a whole-image coefficient buffer for components sampled as
// `sampling`: 64 two-byte coefficients a block, each component padded to
// whole MCUs.
std::uint64_t CoefficientBytesOf(std::span<const JpegSampling> sampling, std::uint64_t width,
                                 std::uint64_t height) noexcept {
  unsigned max_h = 1;
  unsigned max_v = 1;
  for (const JpegSampling& factors : sampling) {
    max_h = std::max<unsigned>(max_h, factors.horizontal);
    max_v = std::max<unsigned>(max_v, factors.vertical);
  }
  const auto blocks = [](std::uint64_t size, unsigned factor, unsigned max_factor) {
    const std::uint64_t count = (size * factor + 8 * max_factor - 1) / (8 * max_factor);
    return (count + factor - 1) / factor * factor;
  };
  std::uint64_t total = 0;
  for (const JpegSampling& factors : sampling) {
    total += blocks(width, factors.horizontal, max_h) * blocks(height, factors.vertical, max_v) *
             64 * sizeof(JCOEF);
  }
  return total;
}

// The buffer a progressive file needs.
std::uint64_t CoefficientBytes(const Frame& frame) {
  if (frame.marker != 0xC2) {
    return 0;
  }
  return CoefficientBytesOf(frame.sampling, frame.width, frame.height);
}

JpegLayout CheckedLayout(const Frame& frame, std::uint64_t max_image_bytes) {
  const PixelFormat format = FormatOf(frame);
  const std::string size = std::to_string(frame.width) + " x " + std::to_string(frame.height);
  if (frame.width > JPEG_MAX_DIMENSION || frame.height > JPEG_MAX_DIMENSION) {
    Fail(JpegFault::kTooLarge, "too large: JPEG header says " + size + " pixels; at most " +
                                   std::to_string(JPEG_MAX_DIMENSION) +
                                   " pixels each way are read");
  }
  JpegLayout layout{static_cast<std::int32_t>(frame.width), static_cast<std::int32_t>(frame.height),
                    format, CoefficientBytes(frame), frame.segment_bytes};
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
  int code = 0;
  std::array<char, JMSG_LENGTH_MAX> message{};
  std::exception_ptr failure;  // an exception caught in one of our callbacks
};

ErrorState& StateOf(j_common_ptr info) { return *reinterpret_cast<ErrorState*>(info->err); }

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
  if (level < 0 && info->err->msg_code != JWRN_JFIF_MAJOR) {
    ExitWithError(info);
  }
}

void OutputNothing(j_common_ptr /*info*/) {}

void InstallErrorState(ErrorState& state) {
  jpeg_std_error(&state.manager);
  state.manager.error_exit = ExitWithError;
  state.manager.emit_message = EmitMessage;
  state.manager.output_message = OutputNothing;
}

constexpr int kScanLimitCode = -1;
constexpr int kMarkerCountCode = -2;
constexpr int kMarkerBytesCode = -3;

enum class Direction : std::uint8_t { kDecoding, kEncoding };

// The error libjpeg or a callback reported, as an exception.
[[noreturn]] void FailFromState(const ErrorState& state, Direction direction) {
  if (state.failure) {
    std::rethrow_exception(state.failure);
  }
  const std::string reason = state.message.data();
  if (direction == Direction::kEncoding) {
    FailUnsupported("cannot encode the image (" + reason + ")");
  }
  switch (state.code) {
    case kScanLimitCode:
      FailInvalid("more than " + std::to_string(kMaxScans) + " progressive scans");
    case kMarkerCountCode:
      Fail(JpegFault::kTooLarge, "too large: more than " + std::to_string(kMaxMarkers) +
                                     " APPn and COM segments (EXIF, ICC, comments)");
    case kMarkerBytesCode:
      Fail(JpegFault::kTooLarge, "too large: more than " + std::to_string(kMaxMarkerBytes >> 20) +
                                     " MiB of APPn and COM segments (EXIF, ICC, comments)");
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
  if (setjmp(state.jump) == 0) {
    step();
    return;
  }
  FailFromState(state, direction);
}

void LimitScans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->is_decompressor && decompress->input_scan_number > kMaxScans) {
    ErrorState& state = StateOf(info);
    state.code = kScanLimitCode;
    std::longjmp(state.jump, 1);
  }
}

// The APPn and COM segments a decoder keeps, read by KeepSegment rather
// than by libjpeg's jpeg_save_markers, which appends each to a list by
// walking it (time growing with the square of their number) and has no
// bound on their count or bytes.
struct KeptSegments {
  std::vector<JpegMarker> markers;
  std::uint64_t bytes = 0;
  StopToken stop;
};

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorState errors;
  jpeg_progress_mgr progress{};
  KeptSegments kept;

  explicit Decompressor(std::uint64_t max_image_bytes) {
    InstallErrorState(errors);
    info.err = &errors.manager;
    Guarded(errors, Direction::kDecoding, [this] { jpeg_create_decompress(&info); });
    // The limit covers the coefficient buffer of progressive and multi-scan
    // files; libjpeg refuses to allocate beyond it.
    info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(
        max_image_bytes + (std::uint64_t{16} << 20), std::numeric_limits<long>::max()));
    progress.progress_monitor = LimitScans;
    info.progress = &progress;
    info.client_data = &kept;
  }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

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
  const long scale = quality < 50 ? 5000L / quality : 200L - 2L * quality;
  std::uint64_t capped = 0;
  std::uint64_t uncapped = 0;
  for (std::size_t i = 0; i < 64; ++i) {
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

// What the file's writer chose, from the headers libjpeg has read and the
// segments kept.
JpegInfo InfoOf(const jpeg_decompress_struct& info, std::vector<JpegMarker> kept) {
  JpegInfo result;
  const JQUANT_TBL* luma = &QuantTableOf(info, 0);
  const JQUANT_TBL* chroma = nullptr;
  for (int i = 1; i < info.num_components; ++i) {
    const JQUANT_TBL* table = &QuantTableOf(info, i);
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
  if (info.saw_JFIF_marker) {
    result.density = JpegDensity{info.density_unit, info.X_density, info.Y_density};
  }
  for (JpegMarker& marker : kept) {
    const std::span<const std::byte> payload(marker.data);
    const auto starts_with = [&payload](std::string_view tag) {
      return payload.size() >= tag.size() &&
             std::memcmp(payload.data(), tag.data(), tag.size()) == 0;
    };
    // The encoder writes its own JFIF and Adobe segments.
    if ((marker.code == kApp0 && starts_with(std::string_view("JFIF\0", 5))) ||
        (marker.code == kApp0 + 14 && starts_with("Adobe"))) {
      continue;
    }
    result.markers.push_back(std::move(marker));
  }
  return result;
}

// The next byte of the segment being read, through the source's buffer.
// Inside a libjpeg callback: an error jumps.
JOCTET NextByte(j_decompress_ptr info) {
  jpeg_source_mgr* const source = info->src;
  if (source->bytes_in_buffer == 0 && source->fill_input_buffer(info) == FALSE) {
    ERREXIT(info, JERR_CANT_SUSPEND);  // the sources here never suspend
  }
  --source->bytes_in_buffer;
  return *source->next_input_byte++;
}

// What libjpeg itself takes from a JFIF or Adobe segment, which decides
// the colour space it decodes: the same fields, set as it sets them.
void ExamineSegment(jpeg_decompress_struct& info, const JpegMarker& marker) {
  const auto byte = [&marker](std::size_t i) { return std::to_integer<UINT8>(marker.data[i]); };
  const auto starts_with = [&marker](std::string_view tag) {
    return marker.data.size() >= tag.size() &&
           std::memcmp(marker.data.data(), tag.data(), tag.size()) == 0;
  };
  if (marker.code == kApp0 && marker.data.size() >= 14 &&
      starts_with(std::string_view("JFIF\0", 5))) {
    info.saw_JFIF_marker = TRUE;
    info.JFIF_major_version = byte(5);
    info.JFIF_minor_version = byte(6);
    info.density_unit = byte(7);
    info.X_density = static_cast<UINT16>((byte(8) << 8U) | byte(9));
    info.Y_density = static_cast<UINT16>((byte(10) << 8U) | byte(11));
  } else if (marker.code == kApp0 + 14 && marker.data.size() >= 12 && starts_with("Adobe")) {
    info.saw_Adobe_marker = TRUE;
    info.Adobe_transform = byte(11);
  }
}

// libjpeg's processor of an APPn or COM segment: reads it whole into the
// decoder's KeptSegments, in time linear in its length, refusing past the
// count and byte limits and stopping when asked. No object with a
// destructor lives across the jumps out of it.
boolean KeepSegment(j_decompress_ptr info) {
  KeptSegments& kept = *static_cast<KeptSegments*>(info->client_data);
  ErrorState& state = StateOf(reinterpret_cast<j_common_ptr>(info));
  const unsigned high = NextByte(info);
  const unsigned length = (high << 8U) | NextByte(info);
  if (length < 2) {
    ERREXIT(info, JERR_BAD_LENGTH);
  }
  const std::size_t payload = length - 2;
  if (kept.markers.size() >= kMaxMarkers) {
    state.code = kMarkerCountCode;
    std::longjmp(state.jump, 1);
  }
  kept.bytes += payload;
  if (kept.bytes > kMaxMarkerBytes) {
    state.code = kMarkerBytesCode;
    std::longjmp(state.jump, 1);
  }
  bool failed = false;
  try {
    kept.stop.ThrowIfRequested();
    JpegMarker& marker = kept.markers.emplace_back();
    marker.code = static_cast<std::uint8_t>(info->unread_marker);
    marker.data.resize(payload);
  } catch (...) {
    state.failure = std::current_exception();
    failed = true;
  }
  if (failed) {
    std::longjmp(state.jump, 1);
  }
  JpegMarker& marker = kept.markers.back();
  std::size_t done = 0;
  while (done < payload) {
    jpeg_source_mgr* const source = info->src;
    if (source->bytes_in_buffer == 0 && source->fill_input_buffer(info) == FALSE) {
      ERREXIT(info, JERR_CANT_SUSPEND);
    }
    const std::size_t take = std::min(payload - done, source->bytes_in_buffer);
    std::memcpy(marker.data.data() + done, source->next_input_byte, take);
    source->next_input_byte += take;
    source->bytes_in_buffer -= take;
    done += take;
  }
  ExamineSegment(*info, marker);
  return TRUE;
}

// Reads the headers up to the first scan into `decoder`, whose source is
// set, checks them against the frame header's `layout` and chooses the
// output. Returns what the file's writer chose.
JpegInfo ReadHeaders(Decompressor& decoder, const JpegLayout& layout) {
  jpeg_decompress_struct* const info = &decoder.info;
  Guarded(decoder.errors, Direction::kDecoding, [info] {
    for (int n = 0; n < 16; ++n) {
      jpeg_set_marker_processor(info, JPEG_APP0 + n, KeepSegment);
    }
    jpeg_set_marker_processor(info, JPEG_COM, KeepSegment);
    jpeg_read_header(info, TRUE);
  });
  if (info->arith_code) {
    FailUnsupported("arithmetic coding (only Huffman-coded files are read)");
  }
  if (info->image_width != static_cast<JDIMENSION>(layout.width) ||
      info->image_height != static_cast<JDIMENSION>(layout.height) ||
      (info->num_components == 1) != (layout.format.kind == SampleKind::kGrey)) {
    FailInvalid("the frame header was read differently");
  }
  if (info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK) {
    FailUnsupported("CMYK or YCCK colour");
  }
  JpegInfo jpeg = InfoOf(*info, std::move(decoder.kept.markers));
  // The accurate integer transform and the library's default upsampling and
  // smoothing, named rather than left to the build's defaults.
  info->dct_method = JDCT_ISLOW;
  info->do_fancy_upsampling = TRUE;
  info->do_block_smoothing = TRUE;
  info->out_color_space = info->num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  return jpeg;
}

// Decodes the next `count` rows into rows `stride` bytes apart from
// `pixels`. Inside Guarded().
void ReadScanlines(jpeg_decompress_struct* info, std::byte* pixels, std::size_t stride,
                   JDIMENSION count) {
  constexpr JDIMENSION kBatch = 16;
  std::array<JSAMPROW, kBatch> rows{};
  const JDIMENSION first = info->output_scanline;
  const JDIMENSION end = first + count;
  while (info->output_scanline < end) {
    const JDIMENSION done = info->output_scanline - first;
    const JDIMENSION batch = std::min(kBatch, count - done);
    for (JDIMENSION i = 0; i < batch; ++i) {
      rows[i] = reinterpret_cast<JSAMPROW>(pixels + stride * (done + i));
    }
    jpeg_read_scanlines(info, rows.data(), batch);
  }
}

// Bytes of the file read at a time by the row reader's source.
constexpr auto kInputBufferBytes = static_cast<std::size_t>(kJpegReadAheadBytes);

// libjpeg's source for a file on disk: read a piece at a time, as the
// decoder asks for it, the file's end handled as libjpeg's memory source
// handles it, so that a file decodes (or is refused) as DecodeJpeg does
// with the whole file in memory.
class FileSource {
 public:
  FileSource(FileReader& file, Decompressor& decoder) : file_(file), errors_(decoder.errors) {
    manager_.init_source = [](j_decompress_ptr /*info*/) {};
    manager_.fill_input_buffer = Fill;
    manager_.skip_input_data = Skip;
    manager_.resync_to_restart = jpeg_resync_to_restart;
    manager_.term_source = [](j_decompress_ptr /*info*/) {};
    decoder.info.src = &manager_;
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

 private:
  static FileSource& Of(j_decompress_ptr info) { return *reinterpret_cast<FileSource*>(info->src); }

  // The next piece of the file into the buffer: its length, 0 at the end.
  // False with the failure kept when reading throws.
  bool ReadPiece(std::size_t& length) noexcept {
    try {
      const std::uint64_t size = file_.size();
      const std::uint64_t left = offset_ < size ? size - offset_ : 0;
      const std::span<std::byte> room(
          buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size())));
      length = room.empty() ? 0 : file_.ReadAt(offset_, room);
      offset_ += length;
      return true;
    } catch (...) {
      errors_.failure = std::current_exception();
      return false;
    }
  }

  static boolean Fill(j_decompress_ptr info) {
    FileSource& source = Of(info);
    std::size_t length = 0;
    if (!source.ReadPiece(length)) {
      std::longjmp(source.errors_.jump, 1);
    }
    if (length == 0) {
      // A warning (an error here, as every warning), then an end marker
      // for a caller that lets the decoder go on.
      static constexpr std::array<JOCTET, 2> kEnd = {kMarkerStart, kEndOfImage};
      WARNMS(info, JWRN_JPEG_EOF);
      source.manager_.next_input_byte = kEnd.data();
      source.manager_.bytes_in_buffer = kEnd.size();
      return TRUE;
    }
    source.manager_.next_input_byte = reinterpret_cast<const JOCTET*>(source.buffer_.data());
    source.manager_.bytes_in_buffer = length;
    return TRUE;
  }

  // A segment not kept: what is buffered of it is dropped, the rest of it
  // not read.
  static void Skip(j_decompress_ptr info, long count) {
    FileSource& source = Of(info);
    if (count <= 0) {
      return;
    }
    const auto skipped = static_cast<std::size_t>(count);
    if (skipped <= source.manager_.bytes_in_buffer) {
      source.manager_.next_input_byte += skipped;
      source.manager_.bytes_in_buffer -= skipped;
      return;
    }
    source.offset_ += skipped - source.manager_.bytes_in_buffer;
    source.manager_.bytes_in_buffer = 0;
  }

  jpeg_source_mgr manager_{};  // first, so libjpeg's pointer to it is a pointer to this
  FileReader& file_;
  ErrorState& errors_;
  std::uint64_t offset_ = 0;  // of the file, just past the buffered bytes
  std::vector<std::byte> buffer_ = std::vector<std::byte>(kInputBufferBytes);
};

class JpegRowReader final : public ImageRowReader {
 public:
  JpegRowReader(FileReader& file, const StopToken& stop) : stop_(stop) {
    FileBytes bytes(file);
    const JpegLayout layout = CheckedLayout(ReadFrame(bytes), kMaxJpegImageBytes);
    decoder_.emplace(kMaxJpegImageBytes);
    decoder_->kept.stop = stop;
    source_.emplace(file, *decoder_);
    JpegInfo jpeg = ReadHeaders(*decoder_, layout);
    jpeg_decompress_struct* const info = &decoder_->info;
    Guarded(decoder_->errors, Direction::kDecoding, [info] { jpeg_start_decompress(info); });
    description_ = Bitmap(layout.format, layout.width, 0);
    SetJpegInfo(description_.metadata(), std::move(jpeg));
    height_ = layout.height;
  }

  [[nodiscard]] const Bitmap& description() const noexcept override { return description_; }
  [[nodiscard]] std::int32_t height() const noexcept override { return height_; }

  void ReadRows(Bitmap& band) override {
    if (band.pixel_format() != description_.pixel_format() ||
        band.width() != description_.width() || band.height() > height_ - next_row_) {
      throw std::logic_error("JPEG rows read past the last row or into a band of another layout");
    }
    stop_.ThrowIfRequested();
    jpeg_decompress_struct* const info = &decoder_->info;
    std::byte* const pixels = band.pixels().data();
    const std::size_t stride = band.stride();
    const auto count = static_cast<JDIMENSION>(band.height());
    Guarded(decoder_->errors, Direction::kDecoding,
            [info, pixels, stride, count] { ReadScanlines(info, pixels, stride, count); });
    next_row_ += band.height();
  }

  void Finish() override {
    if (next_row_ != height_) {
      throw std::logic_error("JPEG rows not all read");
    }
    jpeg_decompress_struct* const info = &decoder_->info;
    Guarded(decoder_->errors, Direction::kDecoding, [info] { jpeg_finish_decompress(info); });
  }

 private:
  StopToken stop_;
  // Made once the frame header has been checked, as DecodeJpeg makes them.
  std::optional<Decompressor> decoder_;
  std::optional<FileSource> source_;
  Bitmap description_;
  std::int32_t height_ = 0;
  std::int32_t next_row_ = 0;
};

}  // namespace

const JpegInfo& JpegInfoOf(const ImageMetadata& metadata) noexcept {
  return metadata.extras.GetOrDefault<JpegInfo>();
}

void SetJpegInfo(ImageMetadata& metadata, JpegInfo info) {
  metadata.extras = CodecExtras::Of(std::move(info));
}

bool HasJpegSignature(std::span<const std::byte> file) noexcept {
  return file.size() >= 3 && std::to_integer<std::uint8_t>(file[0]) == kMarkerStart &&
         std::to_integer<std::uint8_t>(file[1]) == kStartOfImage &&
         std::to_integer<std::uint8_t>(file[2]) == kMarkerStart;
}

JpegLayout ReadJpegLayout(std::span<const std::byte> file_start, std::uint64_t max_image_bytes) {
  MemoryBytes bytes(file_start);
  return CheckedLayout(ReadFrame(bytes), max_image_bytes);
}

JpegLayout ReadJpegLayout(FileReader& file, std::uint64_t max_image_bytes) {
  FileBytes bytes(file);
  return CheckedLayout(ReadFrame(bytes), max_image_bytes);
}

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

Bitmap DecodeJpeg(std::span<const std::byte> file, std::uint64_t max_image_bytes,
                  const StopToken& stop) {
  MemoryBytes bytes(file);
  const JpegLayout layout = CheckedLayout(ReadFrame(bytes), max_image_bytes);
  if (file.size() > std::numeric_limits<unsigned long>::max()) {
    Fail(JpegFault::kTooLarge, "too large: the JPEG file is larger than the decoder reads");
  }
  Decompressor decoder(max_image_bytes);
  decoder.kept.stop = stop;
  jpeg_decompress_struct* const info = &decoder.info;
  Guarded(decoder.errors, Direction::kDecoding, [info, file] {
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(file.data()),
                 static_cast<unsigned long>(file.size()));
  });
  JpegInfo jpeg = ReadHeaders(decoder, layout);

  Bitmap bitmap(layout.format, layout.width, layout.height);
  std::byte* const pixels = bitmap.pixels().data();
  const std::size_t stride = bitmap.stride();
  Guarded(decoder.errors, Direction::kDecoding, [info, pixels, stride] {
    jpeg_start_decompress(info);
    ReadScanlines(info, pixels, stride, info->output_height);
    jpeg_finish_decompress(info);
  });
  SetJpegInfo(bitmap.metadata(), std::move(jpeg));
  return bitmap;
}

bool JpegRowsInOrder(FileReader& file, const ImageLayout& layout) {
  if (layout.decoder_bytes > 0) {
    return false;  // progressive: libjpeg holds every coefficient
  }
  try {
    FileBytes bytes(file);
    const JpegLayout jpeg = CheckedLayout(ReadFrame(bytes), kMaxJpegImageBytes);
    Decompressor decoder(kMaxJpegImageBytes);
    FileSource source(file, decoder);
    static_cast<void>(ReadHeaders(decoder, jpeg));
    // A file whose first scan lacks a component has more scans: libjpeg
    // then holds the whole image's coefficients, as for a progressive one.
    return decoder.info.progressive_mode == FALSE &&
           decoder.info.comps_in_scan == decoder.info.num_components;
  } catch (const ImageError&) {
    return false;  // the whole decoder says what is wrong with it
  }
}

std::unique_ptr<ImageRowReader> ReadJpegRows(FileReader& file, const ImageLayout& /*layout*/,
                                             const DecodeOptions& options) {
  return std::make_unique<JpegRowReader>(file, options.stop);
}

namespace {

// Where the encoder's output goes: a buffer handed on when full, to the file
// when there is one, else to `bytes`.
struct Output {
  jpeg_destination_mgr manager{};  // first, so libjpeg's pointer to it is a pointer to this
  AtomicFileWriter* file = nullptr;
  ErrorState* errors = nullptr;
  std::vector<std::byte> bytes;
  std::vector<JOCTET> buffer = std::vector<JOCTET>(kOutputBufferBytes);

  // Hands on the first `count` buffered bytes; false with the failure kept
  // when that throws.
  bool HandOn(std::size_t count) noexcept {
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

void StartOutput(j_compress_ptr info) {
  Output& output = OutputOf(info);
  output.manager.next_output_byte = output.buffer.data();
  output.manager.free_in_buffer = output.buffer.size();
}

boolean EmptyOutput(j_compress_ptr info) {
  Output& output = OutputOf(info);
  if (!output.HandOn(output.buffer.size())) {
    std::longjmp(output.errors->jump, 1);
  }
  StartOutput(info);
  return TRUE;
}

void TerminateOutput(j_compress_ptr info) {
  Output& output = OutputOf(info);
  if (!output.HandOn(output.buffer.size() - output.manager.free_in_buffer)) {
    std::longjmp(output.errors->jump, 1);
  }
}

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
  if (format == PixelFormat::k24Bit) {
    return JCS_EXT_BGR;
  }
  FailUnsupported("no JPEG pixel format holds " + DescribeFormat(format, bitmap.masks()) +
                  " images (8-bit grey or RGB are written)");
}

int QualityFor(const Bitmap& bitmap, const JpegSettings& settings) {
  const int quality = settings.quality.value_or(JpegInfoOf(bitmap.metadata()).quality > 0
                                                    ? JpegInfoOf(bitmap.metadata()).quality
                                                    : kDefaultJpegQuality);
  if (quality < 1 || quality > 100) {
    FailUnsupported("quality " + std::to_string(quality) + "; choose 1 to 100");
  }
  return quality;
}

// Checks an image like `description`, `height` rows high, for the encoder
// and starts its encoding into `output`: the headers and markers as
// JPEG info says, before any row.
void StartEncoding(Compressor& encoder, Output& output, const Bitmap& description,
                   std::int32_t height, const JpegSettings& settings) {
  const J_COLOR_SPACE input_colour = InputColourOf(description);
  const int quality = QualityFor(description, settings);
  if (description.width() <= 0 || height <= 0 || description.width() > JPEG_MAX_DIMENSION ||
      height > JPEG_MAX_DIMENSION) {
    FailUnsupported("an image of " + std::to_string(description.width()) + " x " +
                    std::to_string(height) + " pixels; JPEG holds 1 to " +
                    std::to_string(JPEG_MAX_DIMENSION) + " pixels each way");
  }
  const JpegInfo& jpeg = JpegInfoOf(description.metadata());
  for (const JpegMarker& marker : jpeg.markers) {
    const bool application = marker.code >= kApp0 && marker.code <= kApp0 + 15;
    if ((!application && marker.code != kComment) || marker.data.size() > 65533) {
      FailUnsupported("a marker 0x" + Hex(marker.code) + " of " +
                      std::to_string(marker.data.size()) + " bytes (APPn or COM of at most 65533)");
    }
  }
  jpeg_compress_struct* const info = &encoder.info;
  output.errors = &encoder.errors;
  output.manager.init_destination = StartOutput;
  output.manager.empty_output_buffer = EmptyOutput;
  output.manager.term_destination = TerminateOutput;
  info->dest = &output.manager;
  info->image_width = static_cast<JDIMENSION>(description.width());
  info->image_height = static_cast<JDIMENSION>(height);
  info->input_components = input_colour == JCS_GRAYSCALE ? 1 : 3;
  info->in_color_space = input_colour;
  Guarded(encoder.errors, Direction::kEncoding, [info, &jpeg, quality] {
    jpeg_set_defaults(info);
    if (info->num_components == 3 && jpeg.colour == JpegColour::kRgb) {
      jpeg_set_colorspace(info, JCS_RGB);
    }
    jpeg_set_quality(info, quality, TRUE);
    if (info->num_components == 3 && jpeg.sampling[0].horizontal != 0) {
      for (std::size_t i = 0; i < 3; ++i) {
        info->comp_info[i].h_samp_factor = jpeg.sampling[i].horizontal;
        info->comp_info[i].v_samp_factor = jpeg.sampling[i].vertical;
      }
    }
    if (jpeg.coding == JpegCoding::kProgressive) {
      jpeg_simple_progression(info);
    }
    if (jpeg.density) {
      info->density_unit = jpeg.density->unit;
      info->X_density = jpeg.density->x;
      info->Y_density = jpeg.density->y;
    } else if (jpeg.quality > 0) {
      info->write_JFIF_header = FALSE;  // as the input, which had none
    }
    info->optimize_coding = TRUE;
    info->dct_method = JDCT_ISLOW;
    jpeg_start_compress(info, TRUE);
    for (const JpegMarker& marker : jpeg.markers) {
      jpeg_write_marker(info, marker.code, reinterpret_cast<const JOCTET*>(marker.data.data()),
                        static_cast<unsigned>(marker.data.size()));
    }
  });
}

// Encodes the next `count` rows, `stride` bytes apart from `pixels`.
// Inside Guarded().
void WriteScanlines(jpeg_compress_struct* info, const std::byte* pixels, std::size_t stride,
                    JDIMENSION count) {
  constexpr JDIMENSION kBatch = 16;
  std::array<JSAMPROW, kBatch> rows{};
  const JDIMENSION first = info->next_scanline;
  while (info->next_scanline - first < count) {
    const JDIMENSION done = info->next_scanline - first;
    const JDIMENSION batch = std::min(kBatch, count - done);
    for (JDIMENSION i = 0; i < batch; ++i) {
      // libjpeg only reads the rows it is given.
      rows[i] = reinterpret_cast<JSAMPROW>(const_cast<std::byte*>(pixels + stride * (done + i)));
    }
    jpeg_write_scanlines(info, rows.data(), batch);
  }
}

void Encode(const Bitmap& bitmap, const JpegSettings& settings, Output& output) {
  Compressor encoder;
  StartEncoding(encoder, output, bitmap, bitmap.height(), settings);
  jpeg_compress_struct* const info = &encoder.info;
  const std::byte* const pixels = bitmap.pixels().data();
  const std::size_t stride = bitmap.stride();
  Guarded(encoder.errors, Direction::kEncoding, [info, pixels, stride] {
    WriteScanlines(info, pixels, stride, info->image_height);
    jpeg_finish_compress(info);
  });
}

class JpegRowWriter final : public ImageRowWriter {
 public:
  JpegRowWriter(const Bitmap& description, std::int32_t height, AtomicFileWriter& writer,
                const JpegSettings& settings)
      : format_(description.pixel_format()), width_(description.width()), height_(height) {
    output_.file = &writer;
    StartEncoding(encoder_, output_, description, height, settings);
  }

  void WriteRows(const Bitmap& band) override {
    if (band.pixel_format() != format_ || band.width() != width_ ||
        band.height() > height_ - next_row_) {
      throw std::logic_error(
          "JPEG rows written past the last row or from a band of another layout");
    }
    jpeg_compress_struct* const info = &encoder_.info;
    const std::byte* const pixels = band.pixels().data();
    const std::size_t stride = band.stride();
    const auto count = static_cast<JDIMENSION>(band.height());
    Guarded(encoder_.errors, Direction::kEncoding,
            [info, pixels, stride, count] { WriteScanlines(info, pixels, stride, count); });
    next_row_ += band.height();
  }

  void Finish() override {
    if (next_row_ != height_) {
      throw std::logic_error("JPEG rows not all written");
    }
    jpeg_compress_struct* const info = &encoder_.info;
    Guarded(encoder_.errors, Direction::kEncoding, [info] { jpeg_finish_compress(info); });
  }

 private:
  PixelFormat format_;
  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  std::int32_t next_row_ = 0;
  Output output_;
  Compressor encoder_;
};

}  // namespace

std::vector<std::byte> EncodeJpeg(const Bitmap& bitmap, const JpegSettings& settings) {
  Output output;
  Encode(bitmap, settings, output);
  return std::move(output.bytes);
}

void SaveJpeg(const Bitmap& bitmap, const std::filesystem::path& path,
              const JpegSettings& settings) {
  AtomicFileWriter writer(path);
  WriteJpeg(bitmap, writer, settings);
  writer.Commit();
}

void WriteJpeg(const Bitmap& bitmap, AtomicFileWriter& writer, const JpegSettings& settings) {
  Output output;
  output.file = &writer;
  Encode(bitmap, settings, output);
}

std::uint64_t JpegRowWriterBytes(const Bitmap& description, std::int32_t height) noexcept {
  const JpegInfo& jpeg = JpegInfoOf(description.metadata());
  // The components as the encoder samples them: one for grey; else the
  // description's factors, or libjpeg's defaults (4:2:0 for YCbCr, none
  // for RGB components).
  std::array<JpegSampling, 3> sampling = {{{2, 2}, {1, 1}, {1, 1}}};
  if (jpeg.sampling[0].horizontal != 0) {
    sampling = jpeg.sampling;
  } else if (jpeg.colour == JpegColour::kRgb) {
    sampling = {{{1, 1}, {1, 1}, {1, 1}}};
  }
  const bool grey = description.pixel_format().kind == SampleKind::kGrey;
  const std::array<JpegSampling, 1> one = {{{1, 1}}};
  const std::span<const JpegSampling> components =
      grey ? std::span<const JpegSampling>(one) : std::span<const JpegSampling>(sampling);
  const auto width = static_cast<std::uint64_t>(std::max(description.width(), 0));
  return CoefficientBytesOf(components, width, static_cast<std::uint64_t>(std::max(height, 0))) +
         kOutputBufferBytes;
}

std::unique_ptr<ImageRowWriter> WriteJpegRows(const Bitmap& description, std::int32_t height,
                                              AtomicFileWriter& writer,
                                              const JpegSettings& settings) {
  return std::make_unique<JpegRowWriter>(description, height, writer, settings);
}

}  // namespace swathmend
