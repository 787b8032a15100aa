// Swathmend: corrects the across-track geometry of satellite scanner images.
// Started with a file name, the window converts that file by itself and
// closes once its message has been dismissed; the program then exits with
// status 1 when no file was saved.
#include <QApplication>
#include <QIcon>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "SwathmendForm.h"
#include "VersionInfo.h"

namespace {

constexpr const char* kUsage =
    "Usage: swathmend [Qt options] [FILE]\n"
    "Opens the Swathmend window. With FILE, converts that BMP file into\n"
    "NAME-corrected.bmp beside it, shows the result and closes; the exit status is\n"
    "then 1 when no file was saved. Without a display, use swathmend-cli.\n"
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

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before Qt starts, so that they work without a display.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return Print(kUsage);
    if (argument == "--version") {
      return Print(swathmend::TVersionInfo().VersionText().toUtf8().constData());
    }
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
  // The window stays silent about a failed unattended conversion; the exit
  // status tells a script.
  if (status == 0 && arguments.size() > 1 && !FormMain.SavedAFile()) return 1;
  return status;
}
