// swathmend: the window. Answers --help and --version without a display
// (and says to use swathmend-cli when there is none); otherwise opens the
// window, which converts BMP, PNG, JPEG and TIFF files chosen with Open or dropped on it.
// Started with file names, the window converts them in turn by itself and
// closes once the last message has been dismissed; the program then exits
// with status 1 when a file was not saved, having said why on stderr.
// Started with --open and file names (as a file manager does), it queues
// them at the window as if chosen with Open.
#include <QApplication>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "StartArguments.h"
#include "SwathmendForm.h"
#include "VersionInfo.h"
#include "swathmend/memory_limit.h"

namespace {

constexpr const char* kUsage =
    "Usage: swathmend [Qt options] [FILE...]\n"
    "       swathmend [Qt options] --open [FILE...]\n"
    "Opens the Swathmend window. With FILEs, converts each BMP, PNG, JPEG or TIFF\n"
    "file in turn into NAME-corrected.bmp, .png, .jpg or .tif beside it, in its own\n"
    "format (replacing an existing one), shows the result and closes; when a file\n"
    "was not saved it prints why on stderr and the exit status is 1. With --open,\n"
    "the FILEs are queued at the window instead, as if chosen with Open: it asks\n"
    "before replacing an output and stays open. Without a display, use\n"
    "swathmend-cli.\n"
    "\n"
    "  --open       queue the FILEs at the window (what a file manager runs)\n"
    "  --           the arguments after it are FILEs, even those beginning with -\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n";

constexpr const char* kNoDisplay =
    "swathmend: no display; use swathmend-cli to convert without one\n";

// Whether QApplication is being created: a fatal message then means the
// platform could not start (a display named but not reachable), which ends
// the program with the one line that says what to use instead of Qt's abort.
bool starting_platform = false;
QtMessageHandler qt_handler = nullptr;

void HandleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (starting_platform && type == QtFatalMsg) {
    std::fputs(kNoDisplay, stderr);
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Qt's own lines before that fatal one name the display it tried.
  if (qt_handler != nullptr) qt_handler(type, context, message);
}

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
    std::fputs(kNoDisplay, stderr);
    return 1;
  }
  // QApplication takes its own options (-style, -platform, ...) out of the
  // argument list; the remaining arguments name the files to convert.
  qt_handler = qInstallMessageHandler(HandleQtMessage);
  starting_platform = true;
  const QApplication application(argc, argv);
  starting_platform = false;
  const QStringList arguments = QCoreApplication::arguments();
  swathmend::StartArguments start;
  try {
    start = swathmend::ParseStartArguments(arguments);
  } catch (const swathmend::StartArgumentsError& error) {
    std::fprintf(stderr, "swathmend: %s\nRun with --help for more information.\n", error.what());
    return 2;
  }
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/swathmend-32.png"));
  icon.addFile(QStringLiteral(":/icons/swathmend.png"));
  QApplication::setWindowIcon(icon);
  // Lets the desktop match the window with its desktop entry (and its icon).
  QGuiApplication::setDesktopFileName(QStringLiteral(SWATHMEND_DESKTOP_ID));

  swathmend::TFormMain FormMain(arguments);
  // No one sees a box on these platforms; the unattended run must not wait
  // for one.
  const QString platform = QGuiApplication::platformName();
  FormMain.SetUnattendedMessagesOnConsole(platform == QStringLiteral("offscreen") ||
                                          platform == QStringLiteral("minimal"));
  FormMain.show();
  const int status = QApplication::exec();
  // A failed unattended conversion was reported on stderr; the exit status
  // tells a script.
  if (status == 0 && start.mode == swathmend::StartMode::kUnattended &&
      (!FormMain.SavedAFile() || FormMain.UnattendedRunMissedAFile())) {
    return 1;
  }
  return status;
}
