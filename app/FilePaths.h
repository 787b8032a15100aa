// Conversions between Qt's file names and the core's paths.
#pragma once

#include <QString>
#include <filesystem>

namespace swathmend {

// The path a Qt file name stands for (the local 8-bit encoding on POSIX,
// UTF-16 on Windows), so that names outside ASCII reach the same file.
[[nodiscard]] std::filesystem::path ToPath(const QString& file_name);

// The reverse of ToPath.
[[nodiscard]] QString ToQString(const std::filesystem::path& path);

}  // namespace swathmend
