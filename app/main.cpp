// Swathmend: corrects the across-track geometry of satellite scanner images.
// Started with a file name, the window converts that file by itself and
// closes once its message has been dismissed.
#include <QApplication>
#include <QIcon>

#include "SwathmendForm.h"

int main(int argc, char* argv[]) {
  // QApplication takes its own options (-style, -platform, ...) out of the
  // argument list; the first remaining argument is the file to convert.
  const QApplication application(argc, argv);
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/swathmend-32.png"));
  icon.addFile(QStringLiteral(":/icons/swathmend.png"));
  QApplication::setWindowIcon(icon);
  // Lets the desktop match the window with its desktop entry (and its icon).
  QGuiApplication::setDesktopFileName(QStringLiteral(SWATHMEND_DESKTOP_ID));

  swathmend::TFormMain FormMain(QCoreApplication::arguments());
  FormMain.show();
  return QApplication::exec();
}
