#include "codec/tiff/tiff_session.h"

#include <xtiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "swathmend/image_error.h"

namespace swathmend::tiff {
namespace {

// Registers the GeoTIFF tags (through libgeotiff) and GDAL's two tags with
// libtiff, once for the process: the tag extender is libtiff's only way to
// know a tag before a directory is read.
TIFFExtendProc previous_extender = nullptr;

void ExtendTags(TIFF* tiff) {
  static const std::array<TIFFFieldInfo, 2> kGdalFields = {{
      {kGdalMetadataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
      {kGdalNoDataTag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0,
       const_cast<char*>("GDALNoDataValue")},
  }};
  TIFFMergeFieldInfo(tiff, kGdalFields.data(), kGdalFields.size());
  if (previous_extender != nullptr) {
    previous_extender(tiff);
  }
}

void RegisterTags() {
  static std::once_flag once;
  std::call_once(once, [] {
    XTIFFInitialize();
    previous_extender = TIFFSetTagExtender(ExtendTags);
  });
}

ClientFile& FileOf(thandle_t handle) { return *static_cast<ClientFile*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count) {
  ClientFile& file = FileOf(handle);
  if (count < 0 || file.sink != nullptr) {
    return 0;
  }
  if (file.source != nullptr) {
    try {
      const std::size_t taken = file.source->ReadAt(
          file.position,
          std::span(static_cast<std::byte*>(buffer), static_cast<std::size_t>(count)));
      file.position += taken;
      return static_cast<tmsize_t>(taken);
    } catch (...) {
      file.failure.KeepCurrent();
      return -1;
    }
  }
  // A writer reads too: libtiff links each new page from the one before.
  const std::span<const std::byte> bytes =
      file.output != nullptr ? std::span<const std::byte>(*file.output) : file.input;
  if (file.position >= bytes.size()) {
    return 0;
  }
  const std::uint64_t room = bytes.size() - file.position;
  const auto taken =
      static_cast<std::size_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(count)));
  std::memcpy(buffer, bytes.data() + file.position, taken);
  file.position += taken;
  return static_cast<tmsize_t>(taken);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t count) {
  ClientFile& file = FileOf(handle);
  if (count < 0 || (file.output == nullptr && file.sink == nullptr)) {
    return -1;
  }
  const auto bytes = static_cast<std::size_t>(count);
  const std::uint64_t end = file.position + bytes;
  if (file.sink != nullptr) {
    try {
      file.sink->WriteAt(file.position, std::span(static_cast<const std::byte*>(buffer), bytes));
    } catch (...) {
      file.failure.KeepCurrent();
      return -1;
    }
    file.sink_size = std::max(file.sink_size, end);
    file.position = end;
    return count;
  }
  try {
    if (end > file.output->size()) {
      file.output->resize(static_cast<std::size_t>(end));
    }
  } catch (const std::exception&) {
    return -1;
  }
  std::memcpy(file.output->data() + file.position, buffer, bytes);
  file.position = end;
  return count;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  ClientFile& file = FileOf(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) {
    base = file.position;
  } else if (whence == SEEK_END) {
    base = file.size();
  }
  // Reads past the end find nothing; writes past it grow the file.
  file.position = base + offset;
  return file.position;
}

int CloseProc(thandle_t /*handle*/) { return 0; }

toff_t SizeProc(thandle_t handle) { return FileOf(handle).size(); }

int MapProc(thandle_t handle, void** base, toff_t* size) {
  ClientFile& file = FileOf(handle);
  if (file.output != nullptr || file.source != nullptr || file.sink != nullptr) {
    return 0;
  }
  *base = const_cast<std::byte*>(file.input.data());
  *size = file.input.size();
  return 1;
}

void UnmapProc(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}

}  // namespace

namespace {

// "module: text", libtiff's message as it would have printed it.
std::string MessageText(const char* module, const char* format, va_list arguments) {
  std::array<char, 512> text{};
  // libtiff's own format string.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
  std::vsnprintf(text.data(), text.size(), format, arguments);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return std::string(module != nullptr ? module : "libtiff") + ": " + text.data();
}

// Whether a warning means that data were lost. libtiff passes libjpeg's
// warnings on under the module "JPEGLib": they are corrupt data (an entropy
// segment damaged or cut short), as the JPEG codec counts them, but for
// the one about a JFIF version, which loses nothing. A tag "ignored" or
// "not read" is gone from the image (tie points beyond what libtiff reads,
// a damaged value).
bool MeansLostData(std::string_view module, std::string_view text) {
  if (module == "JPEGLib") {
    return text.find("JFIF revision") == std::string_view::npos;
  }
  return text.find("tag ignored") != std::string_view::npos ||
         text.find("tag not read") != std::string_view::npos ||
         text.find("tag is not read") != std::string_view::npos;
}

}  // namespace

int KeepFirstError(TIFF* /*tiff*/, void* user_data, const char* module, const char* format,
                   va_list arguments) {
  auto* messages = static_cast<Messages*>(user_data);
  if (messages != nullptr && messages->first_error.empty()) {
    messages->first_error = MessageText(module, format, arguments);
  }
  return 1;  // handled: nothing reaches stderr
}

int KeepLostDataWarning(TIFF* /*tiff*/, void* user_data, const char* module, const char* format,
                        va_list arguments) {
  auto* messages = static_cast<Messages*>(user_data);
  if (messages != nullptr && messages->lost_data.empty()) {
    std::string text = MessageText(module, format, arguments);
    if (MeansLostData(module != nullptr ? module : "", text)) {
      messages->lost_data = std::move(text);
    }
  }
  return 1;
}

[[noreturn]] void Fail(TiffFault fault, const std::string& message) {
  constexpr ImageErrorKind kKinds[] = {ImageErrorKind::kNotThisFormat, ImageErrorKind::kTruncated,
                                       ImageErrorKind::kInvalid, ImageErrorKind::kUnsupported,
                                       ImageErrorKind::kTooLarge};
  throw ImageError(kKinds[static_cast<std::size_t>(fault)], "TIFF", message);
}

[[noreturn]] void FailInvalid(const std::string& reason) {
  Fail(TiffFault::kInvalid, "invalid TIFF: " + reason);
}

[[noreturn]] void FailUnsupported(const std::string& reason) {
  Fail(TiffFault::kUnsupported, "unsupported TIFF: " + reason);
}

[[noreturn]] void FailTruncated(const std::string& reason) {
  Fail(TiffFault::kTruncated, "truncated: " + reason);
}

void Session::Open(const char* mode) {
  tiff_.reset(TIFFClientOpenExt("TIFF", mode, &file_, ReadProc, WriteProc, SeekProc, CloseProc,
                                SizeProc, MapProc, UnmapProc, options_.get()));
}

void Session::Prepare() {
  RegisterTags();
  options_.reset(TIFFOpenOptionsAlloc());
  if (!options_) {
    throw std::bad_alloc();
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options_.get(), KeepFirstError, &messages_);
  TIFFOpenOptionsSetWarningHandlerExtR(options_.get(), KeepLostDataWarning, &messages_);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options_.get(), kMaxSingleAllocation);
}

}  // namespace swathmend::tiff
