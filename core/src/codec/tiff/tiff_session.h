// An open libtiff handle on a file held in memory, read from disk or
// written to disk through libtiff's client calls, with libtiff's messages
// kept for the exception rather than printed; the TIFF codec's faults and
// the readers of tag values its parts share.
#pragma once

#include <tiffio.h>

#include <cstdarg>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/deferred_failure.h"
#include "swathmend/file_io.h"

namespace swathmend::tiff {

// The faults a TIFF can have, each with its own opening words.
enum class TiffFault : std::uint8_t { kNotTiff, kTruncated, kInvalid, kUnsupported, kTooLarge };

[[noreturn]] void Fail(TiffFault fault, const std::string& message);
// "invalid TIFF: reason"
[[noreturn]] void FailInvalid(const std::string& reason);
// "unsupported TIFF: reason"
[[noreturn]] void FailUnsupported(const std::string& reason);
// "truncated: reason"
[[noreturn]] void FailTruncated(const std::string& reason);

// Tags libtiff does not know by itself: GDAL's metadata and no-data value.
inline constexpr ttag_t kGdalMetadataTag = 42112;
inline constexpr ttag_t kGdalNoDataTag = 42113;

// A library decoder may allocate this much at once (a strip, a tile, a tag)
// beyond the image itself.
inline constexpr tmsize_t kMaxSingleAllocation = tmsize_t{1} << 30;

// libtiff's messages, kept for the exception rather than printed.
struct Messages {
  std::string first_error;
  // The first warning that means data were lost: a tag libtiff ignored, or
  // damaged JPEG data inside the TIFF, which libjpeg reports as a warning
  // and libtiff passes on as one.
  std::string lost_data;
};

// libtiff's error and warning handlers (TIFFOpenOptionsSetErrorHandlerExtR and
// ...WarningHandlerExtR): the first error, and the first warning that means
// lost data, are kept in the Messages given as user data; other warnings
// (an unknown tag, a missing tag libtiff fills in) are dropped. Nothing
// reaches stderr.
int KeepFirstError(TIFF* tiff, void* messages, const char* module, const char* format,
                   va_list arguments);
int KeepLostDataWarning(TIFF* tiff, void* messages, const char* module, const char* format,
                        va_list arguments);

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
  void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffDeleter>;

// The file libtiff reads or writes through its client calls: held in
// memory (input or output), or a file on disk read with positioned reads
// (`source`) or written with positioned writes (`sink`), so that neither
// needs the whole file in memory.
struct ClientFile {
  std::span<const std::byte> input;
  std::vector<std::byte>* output = nullptr;
  FileReader* source = nullptr;
  AtomicFileWriter* sink = nullptr;
  std::uint64_t sink_size = 0;
  std::uint64_t position = 0;
  // A FileError met inside a client call, which cannot throw through
  // libtiff: rethrown in place of the error libtiff then reports.
  DeferredFailure failure;

  [[nodiscard]] std::uint64_t size() const {
    if (source != nullptr) {
      return source->size();
    }
    if (sink != nullptr) {
      return sink_size;
    }
    return output != nullptr ? output->size() : input.size();
  }
};

// Files are read without libtiff mapping them, even when held in memory:
// libtiff words some faults differently for a mapped file, and the row
// reader, which reads the file where libtiff asks, must refuse a file with
// DecodeTiff's very messages.
inline constexpr const char* kReadMode = "rm";

// An open TIFF with the state its client calls and messages need.
class Session {
 public:
  Session(std::span<const std::byte> input, std::vector<std::byte>* output) {
    file_.input = input;
    file_.output = output;
    Prepare();
  }
  explicit Session(FileReader& source) {
    file_.source = &source;
    Prepare();
  }
  explicit Session(AtomicFileWriter& sink) {
    file_.sink = &sink;
    Prepare();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the file for reading ("r...") or writing ("w..."); get() is null
  // when libtiff refuses it, Reason() then saying why.
  void Open(const char* mode);

  [[nodiscard]] TIFF* get() const noexcept { return tiff_.get(); }
  [[nodiscard]] std::string Reason() const {
    return messages_.first_error.empty() ? std::string("libtiff refused it")
                                         : messages_.first_error;
  }
  void Close() { tiff_.reset(); }

  // What libtiff said so far is forgotten, so that the next failure is
  // told in the words of its own call.
  void ForgetMessages() {
    messages_.first_error.clear();
    messages_.lost_data.clear();
  }
  // The warning that means data were lost since the messages were last
  // forgotten; empty when none.
  [[nodiscard]] const std::string& LostData() const noexcept { return messages_.lost_data; }

  // Writes nothing more to the sink: libtiff's own flush when the handle
  // closes then fails quietly rather than complete an abandoned file.
  void DetachSink() noexcept { file_.sink = nullptr; }

  // Rethrows the failure of a file read or write, if a client call met one.
  void RethrowFileFailure() { file_.failure.RethrowIfAny(); }
  // Runs `step`, a failure to read or write the file taking the place of
  // the error libtiff reported for it.
  template <typename Step>
  auto Checked(Step step) {
    return file_.failure.Around(std::move(step));
  }

 private:
  void Prepare();

  ClientFile file_;
  Messages messages_;
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options_;
  TiffHandle tiff_;  // closed first: it uses the members above
};

// A tag's text, bytes or array of values; none or empty when the
// directory lacks it.
inline std::optional<std::string> StringField(TIFF* tiff, ttag_t tag) {
  const char* text = nullptr;
  if (TIFFGetField(tiff, tag, &text) != 1 || text == nullptr) {
    return std::nullopt;
  }
  return std::string(text);
}

inline std::vector<std::byte> BytesField(TIFF* tiff, ttag_t tag) {
  std::uint32_t count = 0;
  const void* data = nullptr;
  if (TIFFGetField(tiff, tag, &count, &data) != 1 || data == nullptr) {
    return {};
  }
  const auto* bytes = static_cast<const std::byte*>(data);
  return {bytes, bytes + count};
}

template <typename T>
std::vector<T> ArrayField(TIFF* tiff, ttag_t tag) {
  std::uint16_t count = 0;
  const T* data = nullptr;
  if (TIFFGetField(tiff, tag, &count, &data) != 1 || data == nullptr) {
    return {};
  }
  return {data, data + count};
}

}  // namespace swathmend::tiff
