/*
 * Carries file names between QString and std::filesystem::path, as wide strings on Windows and in
 * QFile's file name encoding elsewhere; both directions must use the same encoding for a name to
 * survive the round trip.
 */
#include "FilePaths.h"

#include <QFile>
#include <string>

namespace swathmend {

std::filesystem::path ToPath(const QString& file_name) {
#ifdef _WIN32
  return std::filesystem::path(file_name.toStdWString());
#else
  const QByteArray bytes = QFile::encodeName(file_name);
  return std::filesystem::path(
      std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
#endif
}

QString ToQString(const std::filesystem::path& path) {
#ifdef _WIN32
  return QString::fromStdWString(path.native());
#else
  const std::string& bytes = path.native();
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
#endif
}

}  // namespace swathmend
