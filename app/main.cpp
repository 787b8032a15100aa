// swathmend: the window. Answers --help and --version without a display
// (and says to use swathmend-cli when there is none); otherwise opens the
// window, which converts BMP, PNG, JPEG and TIFF files chosen with Open or dropped on it.
// Started with a file name, the window converts that file by itself and
// closes once its message has been dismissed; the program then exits with
// status 1 when no file was saved, having said why on stderr.
#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "SwathmendForm.h"
#include "VersionInfo.h"
#include "swathmend/memory_limit.h"

namespace {

constexpr const char* kUsage =
    "Usage: swathmend [Qt options] [FILE]\n"
    "Opens the Swathmend window. With FILE, converts that BMP, PNG, JPEG or TIFF\n"
    "file into NAME-corrected.bmp, .png, .jpg or .tif beside it, in its own format\n"
    "(replacing an existing one), shows the result and closes; when no file was\n"
    "saved it prints why on stderr and the exit status is 1. Without a display,\n"
    "use swathmend-cli.\n"
    "\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n";

// Prints `text` to stdout; returns the exit status, 1 after a failed write.
int Print(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "swathmend: write error: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

// Whether Qt would find a display to show the window on. Without one, Qt's
// xcb and wayland platforms abort the program; the check is made first so
// that it ends with a line that says what to use instead. Platforms that need
// no display server (offscreen, minimal, linuxfb, eglfs, vnc...) count as
// usable, as does any platform on Windows and macOS.
bool HasUsableDisplay(int argc, char* argv[]) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const auto is_set = [](const char* name) {
    const char* const value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  std::string_view platforms;
  if (const char* const value = std::getenv("QT_QPA_PLATFORM")) platforms = value;
  // Qt's own option wins over the environment.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if ((argument == "-platform" || argument == "--platform") && i + 1 < argc) {
      platforms = argv[i + 1];
    }
  }
  // A ";"-separated list of platforms tried in turn, each with its own
  // options after a ":"; none given means xcb or wayland.
  if (platforms.empty()) return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
  while (!platforms.empty()) {
    const std::size_t end = platforms.find(';');
    std::string_view platform = platforms.substr(0, end);
    platform = platform.substr(0, platform.find(':'));
    if (platform.starts_with("xcb")) {
      if (is_set("DISPLAY")) return true;
    } else if (platform.starts_with("wayland")) {
      if (is_set("WAYLAND_DISPLAY")) return true;
    } else if (!platform.empty()) {
      return true;
    }
    platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
  }
  return false;
#else
  (void)argc;
  (void)argv;
  return true;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  swathmend::ReuseFreedMemory();
  // Answered before Qt starts, so that they work without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return Print(kUsage);
    if (argument == "--version") {
      return Print(swathmend::VersionInfo().VersionText().toUtf8().constData());
    }
  }
  if (!HasUsableDisplay(argc, argv)) {
    std::fputs("swathmend: no display; use swathmend-cli to convert without one\n", stderr);
    return 1;
  }
  // QApplication takes its own options (-style, -platform, ...) out of the
  // argument list; the first remaining argument is the file to convert.
  const QApplication application(argc, argv);
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/swathmend-32.png"));
  icon.addFile(QStringLiteral(":/icons/swathmend.png"));
  QApplication::setWindowIcon(icon);
  // Lets the desktop match the window with its desktop entry (and its icon).
  QGuiApplication::setDesktopFileName(QStringLiteral(SWATHMEND_DESKTOP_ID));

  const QStringList arguments = QCoreApplication::arguments();
  swathmend::TFormMain FormMain(arguments);
  FormMain.show();
  const int status = QApplication::exec();
  // A failed unattended conversion was reported on stderr; the exit status
  // tells a script.
  if (status == 0 && arguments.size() > 1 && !FormMain.SavedAFile()) return 1;
  return status;
}
