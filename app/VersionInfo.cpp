/*
 * Finds the running program's version and builds the text that shows it. On Windows the
 * executable's path leads to its version resource, where the string entry is tried before the
 * fixed numbers; without a path or resource the result is empty. Elsewhere the version is compiled
 * in.
 */
#include "VersionInfo.h"

#include "swathmend/version.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#endif

namespace swathmend {

#ifdef _WIN32

namespace {

// Full path of the running executable; empty if it cannot be had.
std::wstring ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A completely filled buffer means a truncated path, so it is doubled and read again: 260, 520
    // and so on up to 33280.
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    if (buffer.size() >= 32768) return {};  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

QString VersionInfo::FileVersion() const {
  const std::wstring path = ExecutablePath();
  if (path.empty()) return {};
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};

  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\StringFileInfo\\080904E4\\FileVersion", &value, &length) &&
      value != nullptr && length > 0) {
    // Copies the text up to its terminating null, as value points into data, which is freed on
    // return.
    const QString text = QString::fromWCharArray(static_cast<const wchar_t*>(value));
    if (!text.isEmpty()) return text;
  }
  if (VerQueryValueW(data.data(), L"\\", &value, &length) && value != nullptr &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(HIWORD(fixed->dwFileVersionMS))
        .arg(LOWORD(fixed->dwFileVersionMS))
        .arg(HIWORD(fixed->dwFileVersionLS))
        .arg(LOWORD(fixed->dwFileVersionLS));
  }
  return {};
}

#else

QString VersionInfo::FileVersion() const { return QStringLiteral(SWATHMEND_FILE_VERSION); }

#endif

QString VersionInfo::VersionText() const {
  // If FileVersion() is empty, the first line is just the name and a space.
  return QStringLiteral("swathmend ") + FileVersion() +
         QStringLiteral("\n" SWATHMEND_COPYRIGHT "\n" SWATHMEND_LICENCE_NOTICE "\n");
}

}  // namespace swathmend
