// The main window driven as a user would drive it: conversions through
// ConvertFile, the Open button and dropped files, message boxes answered as
// they appear, and the unattended run for a command-line argument.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/fsuid.h>
#endif

#include "FilePaths.h"
#include "FootprintMap.h"
#include "StartArguments.h"
#include "SwathmendForm.h"
#include "support/made_up_orbits.h"
#include "support/provenance.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_request.h"
#include "swathmend/geometry_table.h"
#include "swathmend/image_io.h"
#include "swathmend/overlay.h"

namespace swathmend {
namespace {

const QString kCaption = QStringLiteral("Swathmend - V1.5.0.10");
const QString kSavedTo = QStringLiteral("File with corrected geometry saved to: ");
// How messages name the geometry the width of every fixture chooses.
const QString kByWidth = QStringLiteral("hrpt (by width)");

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The message about a saved file, naming the geometry it was corrected with.
QString SavedMessage(const QString& output, const QString& geometry = kByWidth) {
  return kSavedTo + output + QStringLiteral("\nCorrected with ") + geometry;
}

enum class Fixture : std::uint8_t { k8Bit, k24BitWithPalette, k32Bit, kPng16, kJpeg, kText };
// How a file reaches the window.
enum class Route : std::uint8_t { kOpen, kDrop, kArgument };
// How a file that fails is set up.
enum class Failing : std::uint8_t { kNotAnImage, kTooLittleMemory, kOutputIsAFolder };

std::vector<PaletteEntry> SomePalette(int entries) {
  std::vector<PaletteEntry> palette;
  for (int i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 37);
    palette.push_back({v, static_cast<std::uint8_t>(255 - v), static_cast<std::uint8_t>(i), 0});
  }
  return palette;
}

// Writes a fixture file; bitmaps get a pattern that differs by row and column.
void WriteFixture(const QString& file_name, Fixture kind, int width, int height) {
  if (kind == Fixture::kText) {
    QFile file(file_name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("These are notes about a satellite pass, not a bitmap.\n");
    return;
  }
  const PixelFormat format = kind == Fixture::k8Bit    ? PixelFormat::k8Bit
                             : kind == Fixture::k32Bit ? PixelFormat::k32Bit
                             : kind == Fixture::kPng16 ? PixelFormat{SampleKind::kGrey, 16}
                             : kind == Fixture::kJpeg  ? PixelFormat{SampleKind::kRgb, 8}
                                                       : PixelFormat::k24Bit;
  Bitmap bitmap(format, width, height);
  for (int y = 0; y < height; ++y) {
    const auto row = bitmap.row(y);
    for (std::size_t x = 0; x < bitmap.row_bytes(); ++x) {
      row[x] = static_cast<std::byte>((x * 7 + static_cast<std::size_t>(y) * 13) & 0xFF);
    }
  }
  if (kind == Fixture::k8Bit) bitmap.SetPalette(SomePalette(256));
  if (kind == Fixture::k24BitWithPalette) bitmap.SetPalette(SomePalette(4));
  const ImageFormat file_format = kind == Fixture::kPng16  ? ImageFormat::kPng
                                  : kind == Fixture::kJpeg ? ImageFormat::kJpeg
                                                           : ImageFormat::kBmp;
  SaveImage(bitmap, file_format, ToPath(file_name), {.jpeg_quality = 80});
}

Bitmap Decode(const QString& file_name) { return DecodeImage(ReadFile(ToPath(file_name))); }

// The form with a scripted file dialog: each run answers with the next
// prepared choice of files, or as if cancelled once they are used up.
// Questions about replacing an output are answered from a script too (Skip
// once it is used up), lines for stderr are kept, and the memory limit can
// be set.
class ScriptedForm : public TFormMain {
 public:
  using TFormMain::QueuedFiles;
  using TFormMain::ReplaceAnswer;
  using TFormMain::TFormMain;
  QList<QStringList> dialog_answers;
  int dialog_runs = 0;
  QList<ReplaceAnswer> replace_answers;
  QStringList replace_questions;  // the outputs asked about
  QList<QueuedFiles> replace_queued;
  QStringList console_lines;
  std::optional<std::uint64_t> memory_limit;
  QList<bool> stop_answers;  // to "Stop converting and close?"; no once used up
  int stop_questions = 0;
  QStringList folders_shown;
  QList<bool> geometry_answers;  // to "convert with a geometry of another width?"; no once used up
  QStringList geometry_questions;

 protected:
  QStringList ExecuteOpenDialog() override {
    ++dialog_runs;
    return dialog_answers.isEmpty() ? QStringList() : dialog_answers.takeFirst();
  }
  ReplaceAnswer AskToReplace(const QString& output, QueuedFiles queued) override {
    replace_questions.append(output);
    replace_queued.append(queued);
    return replace_answers.isEmpty() ? ReplaceAnswer::kSkip : replace_answers.takeFirst();
  }
  void WriteConsoleLine(const QString& line) override { console_lines.append(line); }
  void OpenFolder(const QString& folder) override { folders_shown.append(folder); }
  bool AskToUseGeometry(const QString& question) override {
    geometry_questions.append(question);
    return !geometry_answers.isEmpty() && geometry_answers.takeFirst();
  }
  bool ConfirmStopToClose() override {
    ++stop_questions;
    return !stop_answers.isEmpty() && stop_answers.takeFirst();
  }
  [[nodiscard]] std::uint64_t MemoryLimit() const override {
    return memory_limit ? *memory_limit : TFormMain::MemoryLimit();
  }

 public:
  // The window's own dialog, as Open runs it.
  QStringList OpenAsTheWindowDoes() { return TFormMain::ExecuteOpenDialog(); }
  // The window's own question, as a conversion would ask it.
  ReplaceAnswer AskAsTheWindowDoes(const QString& output, QueuedFiles queued) {
    return TFormMain::AskToReplace(output, queued);
  }
};

template <typename T>
T* Child(const QWidget& form, const char* name) {
  T* const child = form.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// What the window looked like while a message box waited for its OK.
struct SeenBox {
  QString text;
  bool lines_unbroken = false;  // each line of the text on one line of the box
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString caption;
  int bar_value = -1;
  bool open_enabled = true;
  bool label_enabled = true;
  bool form_visible = false;
  Qt::CursorShape cursor = Qt::BitmapCursor;  // BitmapCursor: no override cursor
};

// Answers every modal message box as soon as it shows, noting what it said
// and the state of the window at that moment.
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(const QWidget& form) : form_(form) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { AnswerOpenBox(); });
    timer_.start(10);
  }
  std::vector<SeenBox> seen;

 private:
  void AnswerOpenBox() {
    auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    SeenBox s;
    s.text = box->text();
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (label->text() == s.text) {
        const auto lines = static_cast<int>(s.text.count(QLatin1Char('\n'))) + 1;
        s.lines_unbroken = label->height() < (lines + 1) * label->fontMetrics().lineSpacing();
      }
    }
    s.icon = box->icon();
    s.caption = form_.windowTitle();
    s.bar_value = Child<QProgressBar>(form_, "ProgressBar")->value();
    s.open_enabled = Child<QPushButton>(form_, "ButtonOpen")->isEnabled();
    s.label_enabled = Child<QLabel>(form_, "LabelIntro")->isEnabled();
    s.form_visible = form_.isVisible();
    if (const QCursor* cursor = QGuiApplication::overrideCursor()) s.cursor = cursor->shape();
    seen.push_back(s);
    box->button(QMessageBox::Ok)->click();
  }

  const QWidget& form_;
  QTimer timer_;
};

// Drag events as the window system delivers them, carrying file URLs.
class Drag {
 public:
  explicit Drag(const QStringList& file_names) {
    QList<QUrl> urls;
    for (const QString& file_name : file_names) urls.append(QUrl::fromLocalFile(file_name));
    mime_.setUrls(urls);
  }

  // Each returns whether the window took the event.
  bool Enter(QWidget& form) {
    QDragEnterEvent event(kPoint, Qt::CopyAction, &mime_, Qt::LeftButton, Qt::NoModifier);
    return Send(form, event);
  }
  bool Move(QWidget& form) {
    QDragMoveEvent event(kPoint, Qt::CopyAction, &mime_, Qt::LeftButton, Qt::NoModifier);
    return Send(form, event);
  }
  bool Drop(QWidget& form) {
    QDropEvent event(kPoint, Qt::CopyAction, &mime_, Qt::LeftButton, Qt::NoModifier);
    return Send(form, event);
  }

 private:
  static constexpr QPoint kPoint{120, 60};

  // Sent marked as taken, so that only the window's refusal clears the mark.
  static bool Send(QWidget& form, QEvent& event) {
    event.setAccepted(true);
    QCoreApplication::sendEvent(&form, &event);
    return event.isAccepted();
  }

  QMimeData mime_;
};

// Runs `action` once, when the progress bar first moves: the rows are then
// being corrected on the worker, with most of them still to come.
void OnFirstProgress(const QWidget& form, std::function<void()> action) {
  auto* const bar = Child<QProgressBar>(form, "ProgressBar");
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(bar, &QProgressBar::valueChanged, bar,
                                 [connection, action = std::move(action)](int value) {
                                   if (value == 0) return;
                                   QObject::disconnect(*connection);
                                   action();
                                 });
}

// Shows `form` and makes it the active window, as a click on it would: an X
// display without a window manager activates no window by itself.
bool ShowActive(QWidget& form) {
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  form.activateWindow();
  if (QTest::qWaitForWindowActive(&form, 1000)) return true;
  QApplication::setActiveWindow(&form);
  return QTest::qWaitForWindowActive(&form);
}

// The files in `dir`, hidden ones (temporary outputs) included.
QStringList FilesIn(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The last batch's summary in the window's log, from its "N files:" line.
QString LastSummary(const QWidget& form) {
  const QString log = Child<QPlainTextEdit>(form, "LogView")->toPlainText();
  const qsizetype start = log.lastIndexOf(QRegularExpression(QStringLiteral("(^|\n)\\d+ files: ")));
  if (start < 0) return {};
  return log.mid(log.at(start) == u'\n' ? start + 1 : start);
}

// Checks that the window is idle again: caption, Open button and cursor.
void VerifyIdle(const QWidget& form, const QString& caption) {
  QCOMPARE(form.windowTitle(), caption);
  QVERIFY(Child<QPushButton>(form, "ButtonOpen")->isEnabled());
  QVERIFY(QGuiApplication::overrideCursor() == nullptr);
}

}  // namespace
}  // namespace swathmend

Q_DECLARE_METATYPE(swathmend::Fixture)
Q_DECLARE_METATYPE(swathmend::Failing)
Q_DECLARE_METATYPE(swathmend::Route)
Q_DECLARE_METATYPE(swathmend::ScriptedForm::ReplaceAnswer)
Q_DECLARE_METATYPE(swathmend::ScriptedForm::QueuedFiles)

namespace swathmend {

class FormMainTest : public QObject {
  Q_OBJECT

  // The window's remembered choices live here, not in the user's settings.
  QTemporaryDir settings_dir_;

 private slots:
  void initTestCase();
  void init();
  void startsWithVersionedCaptionAndItsControls();
  void keysOpenShowAboutAndQuit();
  void everyLabelShowsWholeAtAnyFontSize_data();
  void everyLabelShowsWholeAtAnyFontSize();
  void convertFile_data();
  void convertFile();
  void unreadableFileIsReportedThenIdle();
  void closeDuringConversionAsksThenStops_data();
  void closeDuringConversionAsksThenStops();
  void cancelLeavesNothingAndTheWindowStaysResponsive();
  void unattendedRunConvertsEachArgumentAndCloses_data();
  void unattendedRunConvertsEachArgumentAndCloses();
  void desktopEntryQueuesFilesAtTheWindow();
  void startArgumentsAreReadOrRefused_data();
  void startArgumentsAreReadOrRefused();
  void openDialogTakesTypedNamesAndKeepsItsFolder();
  void noArgumentsNeverStartsTheTimer();
  void missingArgumentLeavesTheWindowUsable_data();
  void missingArgumentLeavesTheWindowUsable();
  void openConvertsEachChosenFileInTurn();
  void closeDuringABatchStopsIt();
  void dropConvertsEachFileInTurn();
  void dropIsRefusedWhileAFileIsConverted();
  void savedMessageShowsItsPathOnOneLine();
  void failureShowsFileAndReason_data();
  void failureShowsFileAndReason();
  void previewShowsOutputAndInputAndTheFolder();
  void severalFilesEndWithOneSummary();
  void aHundredFilesEndInALogThatFitsTheScreen();
  void existingOutputIsReplacedOnlyWhenAnswered_data();
  void existingOutputIsReplacedOnlyWhenAnswered();
  void unattendedRunReplacesWithoutAsking();
  void replaceQuestionOffersForAllOnlyForSeveral_data();
  void replaceQuestionOffersForAllOnlyForSeveral();
  void geometryChoiceListsAutomaticThenEveryNamedGeometry();
  void chosenGeometryReachesTheConversion_data();
  void chosenGeometryReachesTheConversion();
  void geometryChoiceSurvivesANewWindow();
  void choicesConvertAsTheConverterDoes_data();
  void choicesConvertAsTheConverterDoes();
  void worldMapShowsTheCoastlines();
  void choicesAreRemembered();
  void geometryOfAnotherWidthIsAskedAbout_data();
  void geometryOfAnotherWidthIsAskedAbout();
  void severalFilesArePlannedAsTheConverterPlansThem_data();
  void severalFilesArePlannedAsTheConverterPlansThem();
  void fileRewrittenInAnotherFormatDuringTheBatchFails();
};

void FormMainTest::initTestCase() {
  QVERIFY(settings_dir_.isValid());
  QStandardPaths::setTestModeEnabled(true);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_.path());
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir_.path());
}

// Every test starts with nothing remembered: the choice by width.
void FormMainTest::init() {
  QSettings settings(QStringLiteral("Swathmend"), QStringLiteral("Swathmend"));
  settings.clear();
  settings.sync();
}

void FormMainTest::startsWithVersionedCaptionAndItsControls() {
  ScriptedForm form({QStringLiteral("swathmend")});
  QCOMPARE(form.windowTitle(), kCaption);
  QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Swathmend"));
  // Laid out, so it can be resized and maximised.
  QVERIFY(form.layout() != nullptr);
  QVERIFY(form.maximumSize().width() > form.minimumSizeHint().width());

  struct Control {
    const char* name;
    QString text;
  };
  const Control controls[] = {
      {"ButtonClose", QStringLiteral("&Close")},
      {"ButtonOpen", QStringLiteral("&Open")},
      {"ButtonCancel", QStringLiteral("C&ancel")},
      {"ButtonAbout", QStringLiteral("A&bout")},
      {"LabelIntro",
       QStringLiteral("Click Open to correct the geometric distortion in an HRPT image file.")},
      {"geometry_label", QStringLiteral("&Geometry:")},
  };
  for (const Control& c : controls) {
    const QWidget* const widget = Child<QWidget>(form, c.name);
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
      QCOMPARE(button->text(), c.text);
    } else {
      QCOMPARE(qobject_cast<const QLabel*>(widget)->text(), c.text);
    }
  }
  QVERIFY(Child<QLabel>(form, "LabelIntro")->wordWrap());
  const auto* const bar = Child<QProgressBar>(form, "ProgressBar");
  QCOMPARE(bar->minimum(), 0);
  QCOMPARE(bar->maximum(), 100);
  QVERIFY(!bar->isTextVisible());

  const auto* const dialog = Child<QFileDialog>(form, "OpenDialog");
  QCOMPARE(dialog->windowTitle(), QStringLiteral("Choose bitmap file to convert"));
  QCOMPARE(
      dialog->nameFilters(),
      QStringList({QStringLiteral("Images (*.bmp *.png *.jpg *.jpeg *.tif *.tiff)"),
                   QStringLiteral("Bitmap files (*.bmp)"), QStringLiteral("PNG images (*.png)"),
                   QStringLiteral("JPEG images (*.jpg *.jpeg)"),
                   QStringLiteral("TIFF images (*.tif *.tiff)"), QStringLiteral("All files (*)")}));
  // A name typed without an extension is that file.
  QCOMPARE(dialog->defaultSuffix(), QString());
  QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);

  const auto* const timer = form.findChild<QTimer*>(QStringLiteral("TimerShow"));
  QVERIFY(timer != nullptr);
  QCOMPARE(timer->interval(), 300);
  QVERIFY(!timer->isActive());

  // Open holds the focus at start; Close is no default button, so Enter
  // right after the start opens the dialog instead of quitting.
  QVERIFY(!Child<QPushButton>(form, "ButtonClose")->autoDefault());
  QVERIFY(ShowActive(form));
  QCOMPARE(QApplication::focusWidget(), Child<QWidget>(form, "ButtonOpen"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QCOMPARE(form.dialog_runs, 1);
  QVERIFY(form.isVisible());
}

void FormMainTest::keysOpenShowAboutAndQuit() {
  ScriptedForm form({QStringLiteral("swathmend")});
  QVERIFY(ShowActive(form));
  MessageBoxAnswerer answerer(form);
  QTest::keyClick(&form, Qt::Key_O, Qt::ControlModifier);
  QCOMPARE(form.dialog_runs, 1);
  QTest::keyClick(&form, Qt::Key_G, Qt::AltModifier);  // the mnemonic of Geometry
  QCOMPARE(QApplication::focusWidget(), Child<QWidget>(form, "geometry_choice"));

  QTest::keyClick(&form, Qt::Key_F1);
  QTRY_COMPARE(answerer.seen.size(), std::size_t{1});
  const QString about = answerer.seen.front().text;
  QVERIFY2(about.contains(QStringLiteral("swathmend 1.5.0.10")), qPrintable(about));
  QVERIFY2(about.contains(QStringLiteral("MIT License")), qPrintable(about));
  QVERIFY(form.isVisible());
  QVERIFY(ShowActive(form));  // the box gave the focus back
  QTest::keyClick(&form, Qt::Key_Q, Qt::ControlModifier);
  QVERIFY(!form.isVisible());
}

void FormMainTest::everyLabelShowsWholeAtAnyFontSize_data() {
  QTest::addColumn<int>("points");
  for (const int points : {9, 10, 11, 12, 14}) {
    QTest::addRow("%d pt", points) << points;
  }
}

void FormMainTest::everyLabelShowsWholeAtAnyFontSize() {
  QFETCH(int, points);
  const QFont desktop = QApplication::font();
  QFont font = desktop;
  font.setPointSize(points);
  QApplication::setFont(font);
  const auto restore = qScopeGuard([&desktop] { QApplication::setFont(desktop); });

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // At its smallest size, and larger, no control is narrower or lower than
  // it needs to show its text whole, and the window fits on the screen.
  for (const QSize size : {form.minimumSizeHint(), form.minimumSizeHint() + QSize(200, 100)}) {
    form.resize(size);
    QCoreApplication::processEvents();
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->isWindow()) continue;
      // A tab bar lays out its own tabs (with scroll buttons when narrow):
      // each tab shows its title whole.
      if (const auto* const tabs = qobject_cast<const QTabBar*>(widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
          QVERIFY(tabs->tabRect(i).width() >=
                  tabs->fontMetrics().horizontalAdvance(tabs->tabText(i)));
        }
        continue;
      }
      const QSize needed = widget->minimumSizeHint();
      QVERIFY2(widget->width() >= needed.width() && widget->height() >= needed.height(),
               qPrintable(widget->objectName() + QStringLiteral(" at %1 pt: %2x%3 < %4x%5")
                                                     .arg(points)
                                                     .arg(widget->width())
                                                     .arg(widget->height())
                                                     .arg(needed.width())
                                                     .arg(needed.height())));
      const auto* const label = qobject_cast<const QLabel*>(widget);
      if (label != nullptr && !label->wordWrap()) {
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->objectName()));
      }
      if (label != nullptr && label->wordWrap()) {
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(label->objectName()));
      }
    }
  }
  const QRect screen = form.screen()->availableGeometry();
  QVERIFY2(form.minimumSizeHint().height() <= screen.height(),
           qPrintable(QStringLiteral("%1 px high on a screen of %2")
                          .arg(form.minimumSizeHint().height())
                          .arg(screen.height())));
}

void FormMainTest::convertFile_data() {
  QTest::addColumn<Fixture>("fixture");
  QTest::addColumn<int>("width");
  QTest::addColumn<int>("height");
  QTest::addColumn<bool>("saved");
  QTest::addColumn<int>("output_width");
  QTest::addColumn<int>("bar_maximum");        // after the conversion
  QTest::addColumn<QList<int>>("bar_values");  // every value the bar took
  QTest::addColumn<QString>("input_name");
  QTest::addColumn<QString>("output_name");
  const QString bmp = QStringLiteral("pass.bmp");
  const QString corrected_bmp = QStringLiteral("pass-corrected.bmp");

  QTest::newRow("8-bit, 2048 wide") << Fixture::k8Bit << 2048 << 350 << true << 2722 << 349
                                    << QList<int>{100, 200, 300, 0} << bmp << corrected_bmp;
  QTest::newRow("8-bit, one row") << Fixture::k8Bit << 2048 << 1 << true << 2722 << 1
                                  << QList<int>{} << bmp << corrected_bmp;
  QTest::newRow("24-bit with a palette") << Fixture::k24BitWithPalette << 2048 << 3 << true << 2722
                                         << 2 << QList<int>{} << bmp << corrected_bmp;
  QTest::newRow("32-bit") << Fixture::k32Bit << 5 << 3 << true << 2722 << 2 << QList<int>{} << bmp
                          << corrected_bmp;
  QTest::newRow("16-bit grey PNG")
      << Fixture::kPng16 << 2048 << 3 << true << 2722 << 2 << QList<int>{}
      << QStringLiteral("pass.png") << QStringLiteral("pass-corrected.png");
  QTest::newRow("RGB JPEG") << Fixture::kJpeg << 2048 << 3 << true << 2722 << 2 << QList<int>{}
                            << QStringLiteral("pass.jpeg") << QStringLiteral("pass-corrected.jpg");
  // The content decides the format, and so the output's extension.
  QTest::newRow("PNG named .bmp") << Fixture::kPng16 << 5 << 3 << true << 2722 << 2 << QList<int>{}
                                  << bmp << QStringLiteral("pass-corrected.png");
  QTest::newRow("text named .bmp")
      << Fixture::kText << 0 << 0 << false << 0 << 100 << QList<int>{} << bmp << corrected_bmp;
}

void FormMainTest::convertFile() {
  QFETCH(Fixture, fixture);
  QFETCH(int, width);
  QFETCH(int, height);
  QFETCH(bool, saved);
  QFETCH(int, output_width);
  QFETCH(int, bar_maximum);
  QFETCH(QList<int>, bar_values);
  QFETCH(QString, input_name);
  QFETCH(QString, output_name);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(input_name);
  const QString output = dir.filePath(output_name);
  WriteFixture(input, fixture, width, height);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  const auto* const bar = Child<QProgressBar>(form, "ProgressBar");
  QSignalSpy bar_spy(bar, &QProgressBar::valueChanged);
  MessageBoxAnswerer answerer(form);

  form.ConvertFile(input);

  VerifyIdle(form, kCaption);
  QCOMPARE(bar->maximum(), bar_maximum);
  QCOMPARE(bar->value(), 0);
  QList<int> values;
  for (const QList<QVariant>& signal : bar_spy) values.append(signal.at(0).toInt());
  QCOMPARE(values, bar_values);

  const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  if (!saved) {
    // One box names the file and says why, in the converter's words.
    QCOMPARE(answerer.seen.size(), std::size_t{1});
    const SeenBox& box = answerer.seen.front();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.startsWith(input + QStringLiteral(": a text file, not an image")),
             qPrintable(box.text));
    QCOMPARE(box.caption, QStringLiteral("Loading bitmap ..."));
    QCOMPARE(files, QStringList({input_name}));
    return;
  }
  QStringList expected_files{output_name, input_name};
  expected_files.sort();
  QCOMPARE(files, expected_files);
  QCOMPARE(answerer.seen.size(), std::size_t{1});
  const SeenBox& box = answerer.seen.front();
  QCOMPARE(box.text, SavedMessage(output));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.caption, QStringLiteral("Saving to file ..."));
  QCOMPARE(box.bar_value, 0);
  QVERIFY(!box.open_enabled);
  QCOMPARE(box.cursor, Qt::ArrowCursor);

  const Bitmap before = Decode(input);
  const Bitmap after = Decode(output);
  QCOMPARE(after.width(), output_width);
  QCOMPARE(after.height(), before.height());
  QCOMPARE(after.pixel_format(), before.pixel_format());
  switch (fixture) {
    case Fixture::k8Bit:
      QVERIFY(after.palette() == before.palette());
      break;
    case Fixture::k24BitWithPalette:
      QCOMPARE(before.palette().size(), std::size_t{4});
      QVERIFY(after.palette().empty());
      break;
    case Fixture::k32Bit:
    case Fixture::kPng16:
      QVERIFY(after.masks() == before.masks());
      break;
    case Fixture::kJpeg:
      QVERIFY(JpegInfoOf(test::WithoutProvenance(after).metadata()) ==
              JpegInfoOf(before.metadata()));
      QCOMPARE(JpegInfoOf(after.metadata()).quality, 80);
      break;
    case Fixture::kText:
      break;
  }
}

void FormMainTest::unreadableFileIsReportedThenIdle() {
#ifndef Q_OS_UNIX
  QSKIP("file permissions that block reading are set up for POSIX systems only");
#else
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("locked.bmp"));
  WriteFixture(input, Fixture::k8Bit, 8, 2);
  // The folder stays searchable, so the file exists for anyone; only
  // reading it is refused.
  QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
  QVERIFY(::chmod(QFile::encodeName(input).constData(), 0) == 0);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  MessageBoxAnswerer answerer(form);

  if (::geteuid() == 0) {
#ifdef Q_OS_LINUX
    // Root reads any file. A file-system user id other than 0 gives up that
    // privilege for file access, for this (the GUI) thread only.
    constexpr uid_t kNobody = 65534;
    ::setfsuid(kNobody);
    const bool dropped = ::setfsuid(static_cast<uid_t>(-1)) == static_cast<int>(kNobody);
    if (dropped) form.ConvertFile(input);
    ::setfsuid(0);
    if (!dropped) QSKIP("running as root without the right to change the file-system user id");
#else
    QSKIP("running as root: every file is readable");
#endif
  } else {
    form.ConvertFile(input);
  }

  QCOMPARE(answerer.seen.size(), std::size_t{1});
  const SeenBox& box = answerer.seen.front();
  QCOMPARE(box.icon, QMessageBox::Critical);
  QVERIFY2(box.text.contains(input), qPrintable(box.text));
  QVERIFY2(box.text.contains(QStringLiteral("Permission denied")), qPrintable(box.text));
  QCOMPARE(box.caption, QStringLiteral("Loading bitmap ..."));
  VerifyIdle(form, kCaption);
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("locked-corrected.bmp"))));
  QVERIFY(form.isVisible());
#endif
}

void FormMainTest::closeDuringConversionAsksThenStops_data() {
  QTest::addColumn<bool>("agreed");
  QTest::newRow("stop and close") << true;
  QTest::newRow("keep converting") << false;
}

void FormMainTest::closeDuringConversionAsksThenStops() {
  QFETCH(bool, agreed);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("pass.bmp"));
  WriteFixture(input, Fixture::k8Bit, 2048, 30000);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.stop_answers = {agreed};
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageBoxAnswerer answerer(form);
  QString caption_when_clicked;
  OnFirstProgress(form, [&] {
    caption_when_clicked = form.windowTitle();
    QTest::mouseClick(Child<QPushButton>(form, "ButtonClose"), Qt::LeftButton);
  });
  form.ConvertFile(input);

  QCOMPARE(caption_when_clicked, QStringLiteral("Correcting geometry ..."));
  QCOMPARE(form.stop_questions, 1);
  if (agreed) {
    // Stopped, nothing saved, and the close was not lost.
    QVERIFY(!form.isVisible());
    QCOMPARE(answerer.seen.size(), std::size_t{0});
    QCOMPARE(FilesIn(dir), QStringList({QStringLiteral("pass.bmp")}));
    return;
  }
  QVERIFY(form.isVisible());
  QCOMPARE(answerer.seen.size(), std::size_t{1});
  const Bitmap after = Decode(dir.filePath(QStringLiteral("pass-corrected.bmp")));
  QCOMPARE(after.width(), 2722);
  QCOMPARE(after.height(), 30000);
}

void FormMainTest::cancelLeavesNothingAndTheWindowStaysResponsive() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("pass.bmp"));
  WriteFixture(input, Fixture::k8Bit, 2048, 30000);

  ScriptedForm form({QStringLiteral("swathmend")});
  QVERIFY(ShowActive(form));
  MessageBoxAnswerer answerer(form);
  auto* const cancel = Child<QPushButton>(form, "ButtonCancel");
  QVERIFY(!cancel->isEnabled());
  // A timer of the window's thread keeps firing while the worker converts.
  QStringList captions_seen;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { captions_seen.append(form.windowTitle()); });
  ticker.start(1);
  bool cancel_enabled = false;
  OnFirstProgress(form, [&] {
    cancel_enabled = cancel->isEnabled();
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  form.ConvertFile(input);
  ticker.stop();

  QVERIFY(cancel_enabled);
  QVERIFY(!cancel->isEnabled());
  QVERIFY2(captions_seen.contains(QStringLiteral("Correcting geometry ...")),
           qPrintable(captions_seen.join(u',')));
  // No box for a stop asked for at the window, and nothing left behind.
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  QCOMPARE(FilesIn(dir), QStringList({QStringLiteral("pass.bmp")}));
  VerifyIdle(form, kCaption);
  QVERIFY(form.isVisible());

  // Esc stops as Cancel does.
  OnFirstProgress(form, [&] { QTest::keyClick(&form, Qt::Key_Escape); });
  form.ConvertFile(input);
  QCOMPARE(FilesIn(dir), QStringList({QStringLiteral("pass.bmp")}));
}

void FormMainTest::unattendedRunConvertsEachArgumentAndCloses_data() {
  QTest::addColumn<Fixture>("fixture");
  QTest::addColumn<bool>("saved");
  QTest::newRow("bitmap") << Fixture::k8Bit << true;
  QTest::newRow("text named .bmp") << Fixture::kText << false;
}

void FormMainTest::unattendedRunConvertsEachArgumentAndCloses() {
  QFETCH(Fixture, fixture);
  QFETCH(bool, saved);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.bmp"));
  const QString second = dir.filePath(QStringLiteral("second.bmp"));
  WriteFixture(first, fixture, 2048, 2);
  WriteFixture(second, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend"), first, second});
  auto* const timer = form.findChild<QTimer*>(QStringLiteral("TimerShow"));
  QSignalSpy fired(timer, &QTimer::timeout);
  MessageBoxAnswerer answerer(form);
  form.show();
  QVERIFY(timer->isActive());

  QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 10000);
  QCOMPARE(fired.size(), 1);
  QCOMPARE(form.dialog_runs, 0);
  QVERIFY(!Child<QLabel>(form, "LabelIntro")->isEnabled());
  QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("first-corrected.bmp"))), saved);
  // Each argument in turn, never one silently ignored.
  QVERIFY(QFile::exists(dir.filePath(QStringLiteral("second-corrected.bmp"))));
  QCOMPARE(form.UnattendedRunMissedAFile(), !saved);
  // A failure shows no box (no one may be at the window) but says why on
  // stderr.
  QCOMPARE(answerer.seen.size(), std::size_t{saved ? 2u : 1u});
  QCOMPARE(answerer.seen.back().text,
           SavedMessage(dir.filePath(QStringLiteral("second-corrected.bmp"))));
  QVERIFY(!answerer.seen.front().label_enabled);
  QVERIFY(answerer.seen.front().form_visible);
  if (saved) {
    QVERIFY(form.console_lines.isEmpty());
  } else {
    QCOMPARE(form.console_lines.size(), 1);
    QVERIFY2(form.console_lines.front().startsWith(QStringLiteral("swathmend: ") + first +
                                                   QStringLiteral(": a text file, not an image")),
             qPrintable(form.console_lines.front()));
  }
  QVERIFY(!timer->isActive());
}

// The Exec line of the desktop entry, as a file manager runs it for the
// files a person opens with the program: the files are queued at the
// window, which asks before replacing and stays open.
void FormMainTest::desktopEntryQueuesFilesAtTheWindow() {
  QFile entry(QStringLiteral(SWATHMEND_DESKTOP_FILE));
  QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  QString exec;
  while (!entry.atEnd()) {
    const QString line = QString::fromUtf8(entry.readLine()).trimmed();
    if (line.startsWith(QStringLiteral("Exec="))) exec = line.mid(5);
  }
  QStringList words = exec.split(u' ', Qt::SkipEmptyParts);
  QCOMPARE(words.front(), QStringLiteral("swathmend"));
  QCOMPARE(words.back(), QStringLiteral("%F"));

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.bmp"));
  const QString second = dir.filePath(QStringLiteral("second.bmp"));
  const QString missing = dir.filePath(QStringLiteral("gone.bmp"));
  WriteFixture(first, Fixture::k8Bit, 2048, 2);
  WriteFixture(second, Fixture::k8Bit, 2048, 2);
  const QString existing = dir.filePath(QStringLiteral("second-corrected.bmp"));
  WriteFixture(existing, Fixture::kText, 0, 0);
  words.removeLast();
  words << first << second << missing;

  ScriptedForm form(words);
  form.replace_answers = {ScriptedForm::ReplaceAnswer::kSkip};
  MessageBoxAnswerer answerer(form);
  form.show();
  QTRY_VERIFY_WITH_TIMEOUT(!LastSummary(form).isEmpty(), 10000);
  // The missing file is said at the window; the others are converted as
  // if chosen with Open, asking before replacing.
  QCOMPARE(answerer.seen.size(), std::size_t{1});
  QCOMPARE(answerer.seen.front().text, missing + QStringLiteral(": no such file"));
  QCOMPARE(form.replace_questions, QStringList({existing}));
  QVERIFY(
      LastSummary(form).startsWith(QStringLiteral("2 files: 1 converted, 1 skipped, 0 failed.")));
  QVERIFY(QFile::exists(dir.filePath(QStringLiteral("first-corrected.bmp"))));
  QVERIFY(form.isVisible());
  QVERIFY(form.console_lines.isEmpty());
}

void FormMainTest::startArgumentsAreReadOrRefused_data() {
  QTest::addColumn<QStringList>("arguments");  // after the program's name
  QTest::addColumn<int>("mode");               // StartMode, or -1 for a refusal
  QTest::addColumn<QStringList>("files");
  const QString a = QStringLiteral("a.bmp");
  const QString b = QStringLiteral("b.png");
  const QString open = QStringLiteral("--open");
  QTest::newRow("nothing") << QStringList{} << int(StartMode::kInteractive) << QStringList{};
  QTest::newRow("files") << QStringList{a, b} << int(StartMode::kUnattended) << QStringList{a, b};
  QTest::newRow("--open files") << QStringList{open, a, b} << int(StartMode::kQueued)
                                << QStringList{a, b};
  QTest::newRow("--open alone") << QStringList{open} << int(StartMode::kQueued) << QStringList{};
  QTest::newRow("a file named like an option after --")
      << QStringList{QStringLiteral("--"), QStringLiteral("-x.bmp")} << int(StartMode::kUnattended)
      << QStringList{QStringLiteral("-x.bmp")};
  QTest::newRow("unknown option") << QStringList{QStringLiteral("--overwrite"), a} << -1
                                  << QStringList{};
  QTest::newRow("a lone dash is a file name")
      << QStringList{QStringLiteral("-")} << int(StartMode::kUnattended)
      << QStringList{QStringLiteral("-")};
}

void FormMainTest::startArgumentsAreReadOrRefused() {
  QFETCH(QStringList, arguments);
  QFETCH(int, mode);
  QFETCH(QStringList, files);
  arguments.prepend(QStringLiteral("swathmend"));
  if (mode < 0) {
    QVERIFY_THROWS_EXCEPTION(StartArgumentsError, (void)ParseStartArguments(arguments));
    return;
  }
  const StartArguments start = ParseStartArguments(arguments);
  QCOMPARE(int(start.mode), mode);
  QCOMPARE(start.files, files);
}

// The real dialog, with names typed into it: one without an extension,
// hidden by the images filter, is opened with the other.
void FormMainTest::openDialogTakesTypedNamesAndKeepsItsFolder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString pass = dir.filePath(QStringLiteral("pass"));  // a BMP without an extension
  WriteFixture(pass, Fixture::k8Bit, 2048, 2);
  WriteFixture(dir.filePath(QStringLiteral("other.bmp")), Fixture::k8Bit, 2048, 2);

  QStringList chosen;
  {
    ScriptedForm form({QStringLiteral("swathmend")});
    form.show();
    auto* const dialog = Child<QFileDialog>(form, "OpenDialog");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(dir.path());
    MessageBoxAnswerer answerer(form);
    QTimer::singleShot(0, dialog, [dialog] {
      QTRY_VERIFY(dialog->isVisible());
      auto* const name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(name != nullptr);
      // As typed, without the completion popup's own keys.
      const QString typed = QStringLiteral("\"other.bmp\" \"pass\"");
      name->setText(typed);
      emit name->textEdited(typed);
      // Accepted as the Open button does, with no completion in between.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    chosen = form.OpenAsTheWindowDoes();
    QCOMPARE(answerer.seen.size(), std::size_t{0});
  }
  chosen.sort();
  QVERIFY2(chosen == QStringList({dir.filePath(QStringLiteral("other.bmp")), pass}),
           qPrintable(chosen.join(u',')));
  // The next window's dialog starts in that folder.
  ScriptedForm form({QStringLiteral("swathmend")});
  QCOMPARE(QFileInfo(Child<QFileDialog>(form, "OpenDialog")->directory().absolutePath()),
           QFileInfo(dir.path()));
}

void FormMainTest::noArgumentsNeverStartsTheTimer() {
  ScriptedForm form({QStringLiteral("swathmend")});
  auto* const timer = form.findChild<QTimer*>(QStringLiteral("TimerShow"));
  QSignalSpy fired(timer, &QTimer::timeout);
  form.show();
  QVERIFY(!timer->isActive());
  QTest::qWait(2 * timer->interval());
  QCOMPARE(fired.size(), 0);
  QVERIFY(form.isVisible());
  QCOMPARE(form.windowTitle(), kCaption);
}

void FormMainTest::missingArgumentLeavesTheWindowUsable_data() {
  QTest::addColumn<bool>("folder");
  QTest::addColumn<QString>("reason");
  QTest::newRow("no such file") << false << QStringLiteral("no such file");
  QTest::newRow("a folder") << true << QStringLiteral("is a folder");
}

void FormMainTest::missingArgumentLeavesTheWindowUsable() {
  QFETCH(bool, folder);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString missing = dir.filePath(QStringLiteral("missing.bmp"));
  if (folder) QVERIFY(QDir().mkdir(missing));
  const QString input = dir.filePath(QStringLiteral("pass.bmp"));
  WriteFixture(input, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend"), missing});
  auto* const timer = form.findChild<QTimer*>(QStringLiteral("TimerShow"));
  QSignalSpy fired(timer, &QTimer::timeout);
  MessageBoxAnswerer answerer(form);
  form.show();
  QTRY_COMPARE(fired.size(), 1);
  QVERIFY(form.isVisible());
  QVERIFY(Child<QLabel>(form, "LabelIntro")->isEnabled());
  VerifyIdle(form, kCaption);
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  // The window opens as if no file was given, and stderr says why.
  QCOMPARE(form.console_lines,
           QStringList({QStringLiteral("swathmend: ") + missing + QStringLiteral(": ") + reason}));

  // Open, then Cancel: nothing happens.
  auto* const open = Child<QPushButton>(form, "ButtonOpen");
  QTest::mouseClick(open, Qt::LeftButton);
  QCOMPARE(form.dialog_runs, 1);
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  VerifyIdle(form, kCaption);

  // Open, then a file: converted, and the window stays open.
  form.dialog_answers = {{input}};
  QTest::mouseClick(open, Qt::LeftButton);
  QCOMPARE(form.dialog_runs, 2);
  QCOMPARE(answerer.seen.size(), std::size_t{1});
  QCOMPARE(answerer.seen.front().text,
           SavedMessage(dir.filePath(QStringLiteral("pass-corrected.bmp"))));
  VerifyIdle(form, kCaption);
  QVERIFY(form.isVisible());
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing-corrected.bmp"))));
}

void FormMainTest::openConvertsEachChosenFileInTurn() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.bmp"));
  const QString second = dir.filePath(QStringLiteral("second.bmp"));
  WriteFixture(first, Fixture::k8Bit, 2048, 2);
  WriteFixture(second, Fixture::k24BitWithPalette, 2048, 3);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  MessageBoxAnswerer answerer(form);
  // The caption and the bar's text each time the caption changes.
  QStringList captions;
  QStringList bar_texts;
  const auto* const overall = Child<QProgressBar>(form, "BatchProgressBar");
  QObject::connect(&form, &QWidget::windowTitleChanged, [&](const QString& caption) {
    captions.append(caption);
    bar_texts.append(overall->isVisible() ? overall->text() : QString());
  });
  form.dialog_answers = {{first, second}};
  QTest::mouseClick(Child<QPushButton>(form, "ButtonOpen"), Qt::LeftButton);

  QCOMPARE(form.dialog_runs, 1);
  const QStringList expected_captions = {
      QStringLiteral("Loading bitmap ... (file 1 of 2)"),
      QStringLiteral("Correcting geometry ..."),
      QStringLiteral("Saving to file ..."),
      kCaption,
      QStringLiteral("Loading bitmap ... (file 2 of 2)"),
      QStringLiteral("Correcting geometry ..."),
      QStringLiteral("Saving to file ..."),
      kCaption,
  };
  QCOMPARE(captions.size(), expected_captions.size());
  for (int i = 0; i < captions.size(); ++i) {
    QVERIFY2(captions[i].startsWith(expected_captions[i]), qPrintable(captions[i]));
    if (captions[i] != kCaption) {
      QCOMPARE(bar_texts[i], QStringLiteral("file %1 of 2").arg(i < 4 ? 1 : 2));
    }
  }
  QCOMPARE(captions[1], QStringLiteral("Correcting geometry ... (file 1 of 2)"));
  QCOMPARE(captions[6], QStringLiteral("Saving to file ... (file 2 of 2)"));
  // No box per file, and none for the batch: its summary is in the log.
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  QCOMPARE(LastSummary(form),
           QStringLiteral("2 files: 2 converted, 0 skipped, 0 failed.\n\nConverted:\n") + first +
               QStringLiteral(" -> ") + dir.filePath(QStringLiteral("first-corrected.bmp")) +
               QStringLiteral(", corrected with ") + kByWidth + QStringLiteral("\n") + second +
               QStringLiteral(" -> ") + dir.filePath(QStringLiteral("second-corrected.bmp")) +
               QStringLiteral(", corrected with ") + kByWidth);
  QCOMPARE(Decode(dir.filePath(QStringLiteral("second-corrected.bmp"))).height(), 3);
  VerifyIdle(form, kCaption);
  QVERIFY(!overall->isVisible());
}

void FormMainTest::closeDuringABatchStopsIt() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.bmp"));
  const QString second = dir.filePath(QStringLiteral("second.bmp"));
  WriteFixture(first, Fixture::k8Bit, 2048, 30000);
  WriteFixture(second, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.stop_answers = {true};
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageBoxAnswerer answerer(form);
  OnFirstProgress(
      form, [&] { QTest::mouseClick(Child<QPushButton>(form, "ButtonClose"), Qt::LeftButton); });
  form.dialog_answers = {{first, second}};
  QTest::mouseClick(Child<QPushButton>(form, "ButtonOpen"), Qt::LeftButton);

  QVERIFY(!form.isVisible());
  // The window is gone, and with it the summary; neither file was saved.
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  QCOMPARE(FilesIn(dir), QStringList({QStringLiteral("first.bmp"), QStringLiteral("second.bmp")}));
}

void FormMainTest::dropConvertsEachFileInTurn() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.bmp"));
  const QString second = dir.filePath(QStringLiteral("second.bmp"));
  const QString folder = dir.filePath(QStringLiteral("passes.bmp"));
  const QString third = dir.filePath(QStringLiteral("third.jpg"));
  WriteFixture(first, Fixture::k8Bit, 2048, 2);
  WriteFixture(second, Fixture::k32Bit, 5, 3);
  WriteFixture(third, Fixture::kJpeg, 9, 3);
  QVERIFY(QDir().mkdir(folder));

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageBoxAnswerer answerer(form);

  // A folder alone is refused; among files it is left out.
  QVERIFY(!Drag({folder}).Enter(form));
  Drag drag({first, folder, second, third});
  QVERIFY(drag.Enter(form));
  QVERIFY(drag.Move(form));
  QVERIFY(drag.Drop(form));

  // One summary for the three files.
  QTRY_VERIFY_WITH_TIMEOUT(
      LastSummary(form).startsWith(QStringLiteral("3 files: 3 converted, 0 skipped, 0 failed.")),
      10000);
  QVERIFY(LastSummary(form).contains(dir.filePath(QStringLiteral("first-corrected.bmp"))));
  QVERIFY(LastSummary(form).contains(dir.filePath(QStringLiteral("second-corrected.bmp"))));
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  QTRY_VERIFY(QGuiApplication::overrideCursor() == nullptr);
  VerifyIdle(form, kCaption);
  QCOMPARE(Decode(dir.filePath(QStringLiteral("first-corrected.bmp"))).width(), 2722);
  const Bitmap second_output = Decode(dir.filePath(QStringLiteral("second-corrected.bmp")));
  QCOMPARE(second_output.width(), 2722);
  QVERIFY(second_output.pixel_format() == PixelFormat::k32Bit);
  const Bitmap third_output = Decode(dir.filePath(QStringLiteral("third-corrected.jpg")));
  QCOMPARE(third_output.width(), 2722);
  QCOMPARE(JpegInfoOf(third_output.metadata()).quality, 80);
  QCOMPARE(form.dialog_runs, 0);
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("passes-corrected.bmp"))));
}

void FormMainTest::dropIsRefusedWhileAFileIsConverted() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString running = dir.filePath(QStringLiteral("running.bmp"));
  const QString dropped = dir.filePath(QStringLiteral("dropped.bmp"));
  WriteFixture(running, Fixture::k8Bit, 2048, 400);
  WriteFixture(dropped, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  MessageBoxAnswerer answerer(form);

  // The drag entered while the window was idle; the drop comes during the
  // conversion's round of event processing.
  Drag drag({dropped});
  QVERIFY(drag.Enter(form));
  bool entered = true;
  bool moved = true;
  bool taken = true;
  QMetaObject::invokeMethod(
      &form,
      [&] {
        entered = Drag({dropped}).Enter(form);
        moved = drag.Move(form);
        taken = drag.Drop(form);
      },
      Qt::QueuedConnection);
  form.ConvertFile(running);

  QVERIFY(!entered);
  QVERIFY(!moved);
  QVERIFY(!taken);
  QTest::qWait(50);  // a drop taken would convert from the event loop
  QCOMPARE(answerer.seen.size(), std::size_t{1});
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("dropped-corrected.bmp"))));
  // Idle again, the same drag is taken.
  QVERIFY(drag.Enter(form));
}

void FormMainTest::savedMessageShowsItsPathOnOneLine() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // Long enough that the message is wider than half the screen.
  const QString input = dir.filePath(QStringLiteral("noaa-19-hrpt-2024-05-01-pass.bmp"));
  WriteFixture(input, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  MessageBoxAnswerer answerer(form);
  form.ConvertFile(input);

  QCOMPARE(answerer.seen.size(), std::size_t{1});
  QCOMPARE(answerer.seen.front().text,
           SavedMessage(dir.filePath(QStringLiteral("noaa-19-hrpt-2024-05-01-pass-corrected.bmp")),
                        QStringLiteral("noaa19 (from the name)")));
  QVERIFY(answerer.seen.front().lines_unbroken);
}

void FormMainTest::failureShowsFileAndReason_data() {
  QTest::addColumn<Failing>("failing");
  QTest::addColumn<QString>("reason");  // what the text after "FILE: " starts with
  QTest::newRow("not an image") << Failing::kNotAnImage
                                << QStringLiteral("a text file, not an image");
  // 2048 x 300 at 8 bits needs far more than 1 KiB.
  QTest::newRow("more memory than the limit")
      << Failing::kTooLittleMemory << QStringLiteral("not enough memory to convert it: it needs ");
  QTest::newRow("output cannot be saved")
      << Failing::kOutputIsAFolder << QStringLiteral("cannot write ");
}

void FormMainTest::failureShowsFileAndReason() {
  QFETCH(Failing, failing);
  QFETCH(QString, reason);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("pass.bmp"));
  const QString output = dir.filePath(QStringLiteral("pass-corrected.bmp"));
  WriteFixture(input, failing == Failing::kNotAnImage ? Fixture::kText : Fixture::k8Bit, 2048, 300);

  ScriptedForm form({QStringLiteral("swathmend")});
  if (failing == Failing::kTooLittleMemory) form.memory_limit = 1024;
  if (failing == Failing::kOutputIsAFolder) {
    // Replacing it is asked first, then fails.
    QVERIFY(QDir().mkdir(output));
    form.replace_answers = {ScriptedForm::ReplaceAnswer::kReplace};
  }
  form.show();
  MessageBoxAnswerer answerer(form);
  form.dialog_answers = {{input}};
  QTest::mouseClick(Child<QPushButton>(form, "ButtonOpen"), Qt::LeftButton);

  QCOMPARE(answerer.seen.size(), std::size_t{1});
  const SeenBox& box = answerer.seen.front();
  QCOMPARE(box.icon, QMessageBox::Critical);
  QVERIFY2(box.text.startsWith(input + QStringLiteral(": ") + reason), qPrintable(box.text));
  QCOMPARE(box.cursor, Qt::ArrowCursor);
  QVERIFY(form.console_lines.isEmpty());
  VerifyIdle(form, kCaption);
  QVERIFY(form.isVisible());
  QVERIFY(!form.SavedAFile());
  QVERIFY(QFileInfo(output).isDir() == (failing == Failing::kOutputIsAFolder));
}

void FormMainTest::severalFilesEndWithOneSummary() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString good = dir.filePath(QStringLiteral("good.bmp"));
  const QString kept = dir.filePath(QStringLiteral("kept.bmp"));
  const QString notes = dir.filePath(QStringLiteral("notes.bmp"));
  const QString kept_output = dir.filePath(QStringLiteral("kept-corrected.bmp"));
  WriteFixture(good, Fixture::k8Bit, 2048, 2);
  WriteFixture(kept, Fixture::k8Bit, 2048, 2);
  WriteFixture(kept_output, Fixture::kText, 0, 0);
  WriteFixture(notes, Fixture::kText, 0, 0);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.replace_answers = {ScriptedForm::ReplaceAnswer::kSkip};
  form.show();
  MessageBoxAnswerer answerer(form);
  form.ConvertFiles({good, kept, notes});

  QCOMPARE(form.replace_questions, QStringList({kept_output}));
  QCOMPARE(form.replace_queued, QList({ScriptedForm::QueuedFiles::kSeveral}));
  // Failures first, each with its reason; no box.
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  const QString summary = LastSummary(form);
  const QString failed = QStringLiteral("3 files: 1 converted, 1 skipped, 1 failed.\n\nFailed:\n") +
                         notes + QStringLiteral(": a text file, not an image");
  const QString rest = QStringLiteral("\n\nConverted:\n") + good + QStringLiteral(" -> ") +
                       dir.filePath(QStringLiteral("good-corrected.bmp")) +
                       QStringLiteral(", corrected with ") + kByWidth +
                       QStringLiteral("\n\nSkipped:\n") + kept +
                       QStringLiteral(": kept the existing ") + kept_output;
  QVERIFY2(summary.startsWith(failed), qPrintable(summary));
  QVERIFY2(summary.endsWith(rest), qPrintable(summary));
  QVERIFY(!summary.mid(failed.size(), summary.size() - failed.size() - rest.size())
               .contains(QLatin1Char('\n')));
  // The existing output is untouched.
  QFile text(kept_output);
  QVERIFY(text.open(QIODevice::ReadOnly));
  QVERIFY(text.readAll().startsWith("These are notes"));
  VerifyIdle(form, kCaption);
}

void FormMainTest::previewShowsOutputAndInputAndTheFolder() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("pass.bmp"));
  // Dark on the left, light on the right: the pictures keep that.
  Bitmap bitmap(PixelFormat::k8Bit, 2048, 600);
  for (int y = 0; y < bitmap.height(); ++y) {
    const auto row = bitmap.row(y);
    for (int x = 0; x < bitmap.width(); ++x)
      row[static_cast<std::size_t>(x)] = std::byte(x < 1024 ? 10 : 240);
  }
  std::vector<PaletteEntry> grey;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    grey.push_back({v, v, v, 0});
  }
  bitmap.SetPalette(grey);
  SaveImage(bitmap, ImageFormat::kBmp, ToPath(input));

  ScriptedForm form({QStringLiteral("swathmend")});
  QVERIFY(ShowActive(form));
  MessageBoxAnswerer answerer(form);
  auto* const before_after = Child<QPushButton>(form, "ButtonBeforeAfter");
  auto* const show_folder = Child<QPushButton>(form, "ButtonShowInFolder");
  QVERIFY(!before_after->isEnabled());
  QVERIFY(!show_folder->isEnabled());
  form.ConvertFile(input);

  const auto* const view = Child<QLabel>(form, "PreviewView");
  const QImage after = view->pixmap().toImage();
  QVERIFY(!after.isNull());
  // Decimated to fit the view, in the corrected file's proportions.
  QVERIFY(after.width() <= view->width() * view->devicePixelRatio());
  QVERIFY(after.height() <= view->height() * view->devicePixelRatio());
  QVERIFY(qAbs(double(after.width()) / after.height() - 2722.0 / 600) < 0.1);
  QCOMPARE(qGray(after.pixel(0, 0)), 10);
  QCOMPARE(qGray(after.pixel(after.width() - 1, after.height() - 1)), 240);
  QVERIFY(before_after->isEnabled());
  before_after->click();
  const QImage before = view->pixmap().toImage();
  QVERIFY(qAbs(double(before.width()) / before.height() - 2048.0 / 600) < 0.1);
  before_after->click();
  QCOMPARE(view->pixmap().toImage().size(), after.size());

  QVERIFY(show_folder->isEnabled());
  show_folder->click();
  QCOMPARE(form.folders_shown, QStringList({QFileInfo(dir.path()).absoluteFilePath()}));
  // No orbit: the footprint says so.
  QVERIFY(Child<QLabel>(form, "FootprintView")->pixmap().isNull());
}

void FormMainTest::aHundredFilesEndInALogThatFitsTheScreen() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QStringList files;
  for (int i = 0; i < 100; ++i) {
    files.append(dir.filePath(QStringLiteral("pass%1.bmp").arg(i, 3, 10, QLatin1Char('0'))));
    // Every tenth is no image.
    WriteFixture(files.back(), i % 10 == 9 ? Fixture::kText : Fixture::k8Bit, 5, 2);
  }

  ScriptedForm form({QStringLiteral("swathmend")});
  QVERIFY(ShowActive(form));
  MessageBoxAnswerer answerer(form);
  auto* const overall = Child<QProgressBar>(form, "BatchProgressBar");
  QList<int> done;
  QObject::connect(overall, &QProgressBar::valueChanged,
                   [&done](int value) { done.append(value); });
  form.ConvertFiles(files);

  // No box as tall as its text: the list is in the window, which keeps its
  // size on the screen.
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  const QRect screen = form.screen()->availableGeometry();
  QVERIFY2(form.frameGeometry().height() <= screen.height(),
           qPrintable(QString::number(form.frameGeometry().height())));
  const QString summary = LastSummary(form);
  QVERIFY2(summary.startsWith(
               QStringLiteral("100 files: 90 converted, 0 skipped, 10 failed.\n\nFailed:\n") +
               files[9] + QStringLiteral(": a text file, not an image")),
           qPrintable(summary.left(200)));
  QCOMPARE(summary.count(QStringLiteral(": a text file, not an image")), 10);
  QCOMPARE(summary.count(QStringLiteral(", corrected with ")), 90);
  // Scrolled to the summary's first line, the rest a scroll away.
  const auto* const log = Child<QPlainTextEdit>(form, "LogView");
  QVERIFY(log->verticalScrollBar()->maximum() > 0);
  QVERIFY(!overall->isVisible());
  QCOMPARE(done.first(), 0);
  QCOMPARE(done.last(), 100);
}

void FormMainTest::existingOutputIsReplacedOnlyWhenAnswered_data() {
  using Answer = ScriptedForm::ReplaceAnswer;
  QTest::addColumn<int>("files");  // first.bmp, second.bmp, third.bmp: each has an output
  QTest::addColumn<QList<Answer>>("answers");
  QTest::addColumn<int>("questions");         // how many were asked
  QTest::addColumn<QList<bool>>("replaced");  // per file
  QTest::newRow("one file, replace")
      << 1 << QList<Answer>{Answer::kReplace} << 1 << QList<bool>{true};
  QTest::newRow("one file, skip") << 1 << QList<Answer>{Answer::kSkip} << 1 << QList<bool>{false};
  QTest::newRow("several, each its own")
      << 3 << QList<Answer>{Answer::kSkip, Answer::kReplace, Answer::kSkip} << 3
      << QList<bool>{false, true, false};
  QTest::newRow("several, replace all from the second")
      << 3 << QList<Answer>{Answer::kSkip, Answer::kReplaceAll} << 2
      << QList<bool>{false, true, true};
  QTest::newRow("several, skip all")
      << 3 << QList<Answer>{Answer::kSkipAll} << 1 << QList<bool>{false, false, false};
}

void FormMainTest::existingOutputIsReplacedOnlyWhenAnswered() {
  using Answer = ScriptedForm::ReplaceAnswer;
  QFETCH(int, files);
  QFETCH(QList<Answer>, answers);
  QFETCH(int, questions);
  QFETCH(QList<bool>, replaced);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QStringList names = {QStringLiteral("first"), QStringLiteral("second"),
                             QStringLiteral("third")};
  QStringList inputs;
  QStringList outputs;
  for (int i = 0; i < files; ++i) {
    inputs.append(dir.filePath(names[i] + QStringLiteral(".bmp")));
    outputs.append(dir.filePath(names[i] + QStringLiteral("-corrected.bmp")));
    WriteFixture(inputs.back(), Fixture::k8Bit, 2048, 2);
    WriteFixture(outputs.back(), Fixture::kText, 0, 0);
  }

  ScriptedForm form({QStringLiteral("swathmend")});
  form.replace_answers = answers;
  form.show();
  MessageBoxAnswerer answerer(form);
  form.dialog_answers = {inputs};
  QTest::mouseClick(Child<QPushButton>(form, "ButtonOpen"), Qt::LeftButton);

  QCOMPARE(form.replace_questions, outputs.mid(0, questions));
  for (const auto queued : form.replace_queued) {
    QCOMPARE(queued,
             files == 1 ? ScriptedForm::QueuedFiles::kOne : ScriptedForm::QueuedFiles::kSeveral);
  }
  for (int i = 0; i < files; ++i) {
    QFile output(outputs[i]);
    QVERIFY(output.open(QIODevice::ReadOnly));
    QCOMPARE(output.read(2) == "BM", replaced[i]);
  }
  // One file: the saved message, or nothing after a skip. Several: the
  // summary, in the log.
  const bool any_replaced = replaced.contains(true);
  QCOMPARE(answerer.seen.size(), std::size_t{files == 1 && any_replaced ? 1u : 0u});
  if (files > 1) QVERIFY(LastSummary(form).startsWith(QStringLiteral("%1 files: ").arg(files)));
  if (files == 1 && any_replaced) QCOMPARE(answerer.seen.front().text, SavedMessage(outputs[0]));
  VerifyIdle(form, kCaption);
}

void FormMainTest::unattendedRunReplacesWithoutAsking() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString input = dir.filePath(QStringLiteral("pass.bmp"));
  const QString output = dir.filePath(QStringLiteral("pass-corrected.bmp"));
  WriteFixture(input, Fixture::k8Bit, 2048, 2);
  WriteFixture(output, Fixture::kText, 0, 0);

  ScriptedForm form({QStringLiteral("swathmend"), input});
  MessageBoxAnswerer answerer(form);
  form.show();
  QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 10000);
  QVERIFY(form.replace_questions.isEmpty());
  QCOMPARE(Decode(output).width(), 2722);
  QVERIFY(form.SavedAFile());
}

void FormMainTest::replaceQuestionOffersForAllOnlyForSeveral_data() {
  using Answer = ScriptedForm::ReplaceAnswer;
  using Queued = ScriptedForm::QueuedFiles;
  QTest::addColumn<Queued>("queued");
  QTest::addColumn<QString>("click");  // empty: Escape
  QTest::addColumn<Answer>("answer");
  QTest::newRow("one, replace") << Queued::kOne << QStringLiteral("Replace") << Answer::kReplace;
  QTest::newRow("one, escape") << Queued::kOne << QString() << Answer::kSkip;
  QTest::newRow("several, skip") << Queued::kSeveral << QStringLiteral("Skip") << Answer::kSkip;
  QTest::newRow("several, replace all")
      << Queued::kSeveral << QStringLiteral("Replace all") << Answer::kReplaceAll;
  QTest::newRow("several, skip all")
      << Queued::kSeveral << QStringLiteral("Skip all") << Answer::kSkipAll;
}

void FormMainTest::replaceQuestionOffersForAllOnlyForSeveral() {
  using Queued = ScriptedForm::QueuedFiles;
  QFETCH(Queued, queued);
  QFETCH(QString, click);
  QFETCH(ScriptedForm::ReplaceAnswer, answer);
  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  const QString output = QStringLiteral("/passes/pass-corrected.bmp");

  QString text;
  QStringList buttons;
  QString default_button;
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    answerer.stop();
    text = box->text();
    for (const QAbstractButton* button : box->buttons()) buttons.append(button->text());
    default_button = box->defaultButton()->text();
    if (click.isEmpty()) {
      QTest::keyClick(box, Qt::Key_Escape);
      return;
    }
    for (QAbstractButton* button : box->buttons()) {
      if (button->text() == click) button->click();
    }
  });
  answerer.start(10);
  QCOMPARE(form.AskAsTheWindowDoes(output, queued), answer);

  QCOMPARE(text, output + QStringLiteral(" exists already. Replace it?"));
  buttons.sort();
  QStringList expected = {QStringLiteral("Replace"), QStringLiteral("Skip")};
  if (queued == Queued::kSeveral) {
    expected += {QStringLiteral("Replace all"), QStringLiteral("Skip all")};
  }
  expected.sort();
  QCOMPARE(buttons, expected);
  // Return keeps the existing file.
  QCOMPARE(default_button, QStringLiteral("Skip"));
}

void FormMainTest::geometryChoiceListsAutomaticThenEveryNamedGeometry() {
  ScriptedForm form({QStringLiteral("swathmend")});
  auto* const combo = Child<QComboBox>(form, "geometry_choice");
  QCOMPARE(combo->itemText(0), QStringLiteral("Automatic (by width and name)"));
  QCOMPARE(combo->itemData(0).toString(), QStringLiteral("auto"));
  QCOMPARE(combo->currentIndex(), 0);
  const auto* const model = qobject_cast<const QStandardItemModel*>(combo->model());
  QVERIFY(model != nullptr);

  // Every named geometry once, in the table's order; each group opens with
  // its heading, which cannot be chosen.
  int previous = 0;
  for (const NamedGeometry& row : kNamedGeometries) {
    const QString name = Utf8(row.name);
    const int index = combo->findData(name);
    QVERIFY2(index > previous, qPrintable(name));
    QCOMPARE(combo->itemText(index), name);
    QCOMPARE(combo->itemData(index, Qt::ToolTipRole).toString(), Utf8(row.description));
    QVERIFY(model->item(index)->isEnabled());
    if (row.group.empty()) {
      QCOMPARE(index, previous + 1);
    } else {
      QCOMPARE(combo->itemText(index - 1), Utf8(row.group));
      QVERIFY(!model->item(index - 1)->isEnabled());
      QVERIFY(!model->item(index - 1)->isSelectable());
    }
    previous = index;
  }
  QCOMPARE(combo->count(), previous + 1);

  // Stepping down from the first entry passes over the heading.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Down);
  QCOMPARE(combo->currentData().toString(), Utf8(kNamedGeometries.front().name));
  // The list shows the longest entry whole, the box at least what it needs.
  QVERIFY(combo->view()->minimumWidth() >= combo->view()->sizeHintForColumn(0));
  QVERIFY(combo->width() >= combo->minimumSizeHint().width());
}

void FormMainTest::chosenGeometryReachesTheConversion_data() {
  QTest::addColumn<Route>("route");
  QTest::addColumn<QString>("choice");
  QTest::addColumn<QString>("label");  // how the message names the geometry
  QTest::newRow("noaa19 through Open")
      << Route::kOpen << QStringLiteral("noaa19") << QStringLiteral("noaa19");
  QTest::newRow("noaa15 by a drop")
      << Route::kDrop << QStringLiteral("noaa15") << QStringLiteral("noaa15");
  QTest::newRow("modis-1km as the argument")
      << Route::kArgument << QStringLiteral("modis-1km") << QStringLiteral("modis-1km");
  QTest::newRow("automatic through Open") << Route::kOpen << QStringLiteral("auto") << kByWidth;
}

void FormMainTest::chosenGeometryReachesTheConversion() {
  QFETCH(Route, route);
  QFETCH(QString, choice);
  QFETCH(QString, label);

  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("window")));
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("core")));
  const QString input = dir.filePath(QStringLiteral("window/pass.bmp"));
  const QString output = dir.filePath(QStringLiteral("window/pass-corrected.bmp"));
  WriteFixture(input, Fixture::k8Bit, 2048, 3);

  // What the core makes of the same file with that geometry requested.
  const QString reference_input = dir.filePath(QStringLiteral("core/pass.bmp"));
  QVERIFY(QFile::copy(input, reference_input));
  GeometryRequest request;
  request.name = choice.toStdString();
  const ResolvedGeometry resolved = ResolveGeometry(request);
  ConversionOptions options;
  options.geometry = resolved.geometry;
  options.overrides = resolved.overrides;
  NullObserver observer;
  const ConversionResult reference = ConvertImageFile(ToPath(reference_input), observer, options);

  ScriptedForm form(route == Route::kArgument ? QStringList{QStringLiteral("swathmend"), input}
                                              : QStringList{QStringLiteral("swathmend")});
  auto* const combo = Child<QComboBox>(form, "geometry_choice");
  combo->setCurrentIndex(combo->findData(choice));
  QCOMPARE(combo->currentData().toString(), choice);
  MessageBoxAnswerer answerer(form);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  switch (route) {
    case Route::kOpen:
      form.dialog_answers = {{input}};
      QTest::mouseClick(Child<QPushButton>(form, "ButtonOpen"), Qt::LeftButton);
      break;
    case Route::kDrop: {
      Drag drag({input});
      QVERIFY(drag.Enter(form));
      QVERIFY(drag.Drop(form));
      break;
    }
    case Route::kArgument:
      QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 10000);
      break;
  }
  QTRY_COMPARE_WITH_TIMEOUT(answerer.seen.size(), std::size_t{1}, 10000);
  QCOMPARE(answerer.seen.front().text, SavedMessage(output, label));

  // The chosen geometry's width (none of these is the one the width
  // chooses), and the core's pixels to the byte.
  const Bitmap corrected = Decode(output);
  QCOMPARE(corrected.width(), reference.output_width);
  QCOMPARE(choice == QStringLiteral("auto"), corrected.width() == 2722);
  QFile window_file(output);
  QFile core_file(ToQString(reference.output));
  QVERIFY(window_file.open(QIODevice::ReadOnly));
  QVERIFY(core_file.open(QIODevice::ReadOnly));
  QVERIFY(window_file.readAll() == core_file.readAll());
}

void FormMainTest::geometryChoiceSurvivesANewWindow() {
  const QString organisation = QStringLiteral("Swathmend");
  const auto combo_of = [](const QWidget& form) {
    return Child<QComboBox>(form, "geometry_choice");
  };
  {
    ScriptedForm form({QStringLiteral("swathmend")});
    QComboBox* const combo = combo_of(form);
    combo->setCurrentIndex(combo->findData(QStringLiteral("meteor-m2-4")));
  }
  {
    ScriptedForm form({QStringLiteral("swathmend")});
    QComboBox* const combo = combo_of(form);
    QCOMPARE(combo->currentData().toString(), QStringLiteral("meteor-m2-4"));
    combo->setCurrentIndex(0);
  }
  {
    ScriptedForm form({QStringLiteral("swathmend")});
    QCOMPARE(combo_of(form)->currentIndex(), 0);
  }
  // Kept in the settings of this organisation and application (here the
  // test's own folder).
  QSettings settings(organisation, QStringLiteral("Swathmend"));
  QCOMPARE(settings.value(QStringLiteral("geometry")).toString(), QStringLiteral("auto"));
#ifndef Q_OS_WIN
  QVERIFY2(settings.fileName().startsWith(settings_dir_.path()), qPrintable(settings.fileName()));
#endif
  // A name the table no longer has: the choice by width.
  settings.setValue(QStringLiteral("geometry"), QStringLiteral("no-such-geometry"));
  settings.sync();
  ScriptedForm form({QStringLiteral("swathmend")});
  QCOMPARE(combo_of(form)->currentIndex(), 0);
}

// The window's choices, set as a person sets them.
struct Choices {
  QString geometry = QStringLiteral("auto");
  QString format = QStringLiteral("same");
  QString resample{};  // the default kind
  int flip = 0;        // off, on, automatic
  bool output_folder = false;
  bool orbit = false;  // element sets and a start time
};

void SetChoices(const QWidget& form, const Choices& choices, const QString& output_folder,
                const QString& element_sets) {
  const auto pick = [&form](const char* name, const QVariant& data) {
    auto* const combo = Child<QComboBox>(form, name);
    const int index = combo->findData(data);
    QVERIFY2(index >= 0, name);
    combo->setCurrentIndex(index);
  };
  pick("geometry_choice", choices.geometry);
  pick("format_choice", choices.format);
  pick("resample_choice", choices.resample);
  pick("flip_choice", choices.flip);
  Child<QLineEdit>(form, "output_folder_edit")
      ->setText(choices.output_folder ? output_folder : QString());
  Child<QLineEdit>(form, "element_sets_edit")->setText(choices.orbit ? element_sets : QString());
  Child<QLineEdit>(form, "start_edit")
      ->setText(choices.orbit ? QStringLiteral("2026-12-15T10:41:18Z") : QString());
}

// Every file in `folder` by name, with its bytes.
QMap<QString, QByteArray> FolderContents(const QString& folder) {
  QMap<QString, QByteArray> contents;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
    QFile file(QDir(folder).filePath(name));
    if (file.open(QIODevice::ReadOnly)) contents.insert(name, file.readAll());
  }
  return contents;
}

}  // namespace swathmend
Q_DECLARE_METATYPE(swathmend::Choices)
namespace swathmend {

void FormMainTest::choicesConvertAsTheConverterDoes_data() {
  QTest::addColumn<Choices>("choices");
  QTest::addColumn<QStringList>("options");  // the converter's, ORBIT for the element sets
  QTest::newRow("PNG output") << Choices{.format = QStringLiteral("png")}
                              << QStringList{QStringLiteral("-f"), QStringLiteral("png")};
  QTest::newRow("TIFF output") << Choices{.format = QStringLiteral("tiff")}
                               << QStringList{QStringLiteral("-f"), QStringLiteral("tiff")};
  QTest::newRow("cubic") << Choices{.resample = QStringLiteral("cubic")}
                         << QStringList{QStringLiteral("--resample"), QStringLiteral("cubic")};
  QTest::newRow("nearest") << Choices{.resample = QStringLiteral("nearest")}
                           << QStringList{QStringLiteral("--resample"), QStringLiteral("nearest")};
  QTest::newRow("flipped") << Choices{.flip = 1} << QStringList{QStringLiteral("--flip")};
  QTest::newRow("output folder") << Choices{.output_folder = true}
                                 << QStringList{QStringLiteral("-o"), QStringLiteral("OUT")};
  QTest::newRow("noaa19") << Choices{.geometry = QStringLiteral("noaa19")}
                          << QStringList{QStringLiteral("-g"), QStringLiteral("noaa19")};
  QTest::newRow("orbit, flip automatic, JPEG")
      << Choices{.format = QStringLiteral("jpeg"), .flip = 2, .orbit = true}
      << QStringList{QStringLiteral("-f"),      QStringLiteral("jpeg"),
                     QStringLiteral("--flip"),  QStringLiteral("auto"),
                     QStringLiteral("--tle"),   QStringLiteral("ORBIT"),
                     QStringLiteral("--start"), QStringLiteral("2026-12-15T10:41:18Z")};
}

void FormMainTest::choicesConvertAsTheConverterDoes() {
  QFETCH(Choices, choices);
  QFETCH(QStringList, options);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString element_sets = dir.filePath(QStringLiteral("weather.txt"));
  {
    QFile file(element_sets);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(test::kNoaa19ElementSet);
  }
  // The same input in two folders, one for each program.
  for (const QString& side : {QStringLiteral("window"), QStringLiteral("converter")}) {
    QVERIFY(QDir(dir.path()).mkpath(side));
    WriteFixture(dir.filePath(side + QStringLiteral("/pass.bmp")), Fixture::k8Bit, 2048, 40);
  }
  const QString window_out =
      dir.filePath(choices.output_folder ? QStringLiteral("window-out") : QStringLiteral("window"));
  const QString converter_out = dir.filePath(choices.output_folder ? QStringLiteral("converter-out")
                                                                   : QStringLiteral("converter"));

  ScriptedForm form({QStringLiteral("swathmend")});
  SetChoices(form, choices, window_out, element_sets);
  form.show();
  MessageBoxAnswerer answerer(form);
  form.ConvertFile(dir.filePath(QStringLiteral("window/pass.bmp")));
  QCOMPARE(answerer.seen.size(), std::size_t{1});
  QVERIFY2(answerer.seen.front().text.startsWith(kSavedTo), qPrintable(answerer.seen.front().text));

  QStringList arguments;
  for (const QString& option : options) {
    arguments.append(option == QStringLiteral("OUT")     ? converter_out
                     : option == QStringLiteral("ORBIT") ? element_sets
                                                         : option);
  }
  arguments.append(dir.filePath(QStringLiteral("converter/pass.bmp")));
  QProcess converter;
  converter.start(QStringLiteral(SWATHMEND_CLI_PROGRAM), arguments);
  QVERIFY(converter.waitForFinished(60000));
  QVERIFY2(converter.exitCode() == 0, converter.readAllStandardError().constData());

  const QMap<QString, QByteArray> from_window = FolderContents(window_out);
  const QMap<QString, QByteArray> from_converter = FolderContents(converter_out);
  QCOMPARE(from_window.keys(), from_converter.keys());
  QVERIFY(from_window.size() >= (choices.output_folder ? 1 : 2));
  for (auto it = from_window.begin(); it != from_window.end(); ++it) {
    QVERIFY2(it.value() == from_converter.value(it.key()), qPrintable(it.key()));
  }
  // A pass with an orbit shows its track on the world map.
  QCOMPARE(!Child<QLabel>(form, "FootprintView")->pixmap().isNull(), choices.orbit);
}

// The footprint's world map has the coastlines: Africa's are drawn, the
// open South Pacific (between graticule lines, away from the track) is
// plain sea.
void FormMainTest::worldMapShowsTheCoastlines() {
  if (!std::filesystem::exists(std::filesystem::path(kDefaultShorelineFolder) /
                               "binned_GSHHS_c.nc")) {
    QSKIP("gmt-gshhg-low is not installed");
  }
  PassSummary pass;
  pass.track_start = {60, 5};
  pass.track_end = {40, 10};
  const QImage map = FootprintMap(pass, 2900, QSize(360, 180));
  const QRgb sea = qRgb(0xdc, 0xe8, 0xf2);
  // Pixels of other colour in a box of longitudes and latitudes.
  const auto marked = [&](int west, int east, int south, int north) {
    int count = 0;
    for (int y = 90 - north; y < 90 - south; ++y) {
      for (int x = west + 180; x < east + 180; ++x) count += map.pixel(x, y) != sea ? 1 : 0;
    }
    return count;
  };
  QVERIFY2(marked(2, 28, -28, -2) > 20, qPrintable(QString::number(marked(2, 28, -28, -2))));
  QCOMPARE(marked(-118, -92, -58, -32), 0);
}

void FormMainTest::choicesAreRemembered() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const Choices choices{.geometry = QStringLiteral("noaa19"),
                        .format = QStringLiteral("png"),
                        .resample = QStringLiteral("cubic"),
                        .flip = 2,
                        .output_folder = true,
                        .orbit = true};
  {
    ScriptedForm form({QStringLiteral("swathmend")});
    SetChoices(form, choices, dir.path(), dir.filePath(QStringLiteral("weather.txt")));
    // Typed text is remembered once the box is left.
    for (const char* name : {"output_folder_edit", "element_sets_edit", "start_edit"}) {
      emit Child<QLineEdit>(form, name)->editingFinished();
    }
  }
  ScriptedForm form({QStringLiteral("swathmend")});
  QCOMPARE(Child<QComboBox>(form, "geometry_choice")->currentData().toString(), choices.geometry);
  QCOMPARE(Child<QComboBox>(form, "format_choice")->currentData().toString(), choices.format);
  QCOMPARE(Child<QComboBox>(form, "resample_choice")->currentData().toString(), choices.resample);
  QCOMPARE(Child<QComboBox>(form, "flip_choice")->currentData().toInt(), choices.flip);
  QCOMPARE(Child<QLineEdit>(form, "output_folder_edit")->text(), dir.path());
  QCOMPARE(Child<QLineEdit>(form, "element_sets_edit")->text(),
           dir.filePath(QStringLiteral("weather.txt")));
  QCOMPARE(Child<QLineEdit>(form, "start_edit")->text(), QStringLiteral("2026-12-15T10:41:18Z"));
}

void FormMainTest::geometryOfAnotherWidthIsAskedAbout_data() {
  QTest::addColumn<bool>("agreed");
  QTest::newRow("convert") << true;
  QTest::newRow("skip") << false;
}

void FormMainTest::geometryOfAnotherWidthIsAskedAbout() {
  QFETCH(bool, agreed);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString meteor = dir.filePath(QStringLiteral("meteor.bmp"));
  const QString noaa = dir.filePath(QStringLiteral("noaa.bmp"));
  WriteFixture(meteor, Fixture::k8Bit, 1572, 2);
  WriteFixture(noaa, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend")});
  SetChoices(form, {.geometry = QStringLiteral("noaa18")}, {}, {});
  form.geometry_answers = {agreed};
  form.show();
  MessageBoxAnswerer answerer(form);
  form.ConvertFile(noaa);  // made for it: no question
  QCOMPARE(form.geometry_questions.size(), 0);
  form.ConvertFile(meteor);

  QCOMPARE(form.geometry_questions,
           QStringList({meteor + QStringLiteral(": geometry noaa18 is made for rows of 2048 "
                                                "pixels, not 1572. Convert it with noaa18 all "
                                                "the same?")}));
  QCOMPARE(QFile::exists(dir.filePath(QStringLiteral("meteor-corrected.bmp"))), agreed);
  QCOMPARE(answerer.seen.size(), std::size_t{agreed ? 2u : 1u});
  if (!agreed) {
    QVERIFY(Child<QPlainTextEdit>(form, "LogView")
                ->toPlainText()
                .endsWith(QStringLiteral("skipped: ") + meteor +
                          QStringLiteral(": geometry noaa18 is made for rows of 2048 pixels, "
                                         "not 1572")));
  }
}

void FormMainTest::severalFilesArePlannedAsTheConverterPlansThem_data() {
  QTest::addColumn<QStringList>("chosen");  // file names, in the order chosen
  QTest::addColumn<QString>("summary");     // "DIR/" stands for the folder
  QTest::addColumn<QString>("output");      // written by the file the summary says
  QTest::addColumn<int>("output_height");   // which input it came from
  const QString failed_one = QStringLiteral("2 files: 1 converted, 0 skipped, 1 failed.");
  // x.bmp holds PNG data, so both it and x.png are corrected to x-corrected.png.
  QTest::newRow("two files, one output")
      << QStringList{QStringLiteral("x.bmp"), QStringLiteral("x.png")}
      << failed_one +
             QStringLiteral(
                 "\n\nFailed:\nDIR/x.png: output DIR/x-corrected.png is also the "
                 "output of DIR/x.bmp"
                 "\n\nConverted:\nDIR/x.bmp -> DIR/x-corrected.png, corrected with hrpt (by width)")
      << QStringLiteral("x-corrected.png") << 3;
  // Named like an output, chosen by a person: converted, but never replaced
  // by another input's output, whichever comes first.
  const QString input_kept =
      failed_one + QStringLiteral(
                       "\n\nFailed:\nDIR/d.bmp: DIR/d-corrected.bmp is also an "
                       "input of this batch, which converting this file would replace before it "
                       "is read"
                       "\n\nConverted:\nDIR/d-corrected.bmp -> DIR/d-corrected-corrected.bmp"
                       ", corrected with hrpt (by width)");
  QTest::newRow("an output that is another input")
      << QStringList{QStringLiteral("d.bmp"), QStringLiteral("d-corrected.bmp")} << input_kept
      << QStringLiteral("d-corrected-corrected.bmp") << 4;
  QTest::newRow("an output that is another input, given first")
      << QStringList{QStringLiteral("d-corrected.bmp"), QStringLiteral("d.bmp")} << input_kept
      << QStringLiteral("d-corrected-corrected.bmp") << 4;
  QTest::newRow("one file given twice")
      << QStringList{QStringLiteral("a.bmp"), QStringLiteral("a.bmp")}
      << QStringLiteral(
             "2 files: 1 converted, 1 skipped, 0 failed.\n\nConverted:\nDIR/a.bmp -> "
             "DIR/a-corrected.bmp, corrected with hrpt (by width)\n\nSkipped:\nDIR/a.bmp: given "
             "more "
             "than once")
      << QStringLiteral("a-corrected.bmp") << 2;
}

void FormMainTest::severalFilesArePlannedAsTheConverterPlansThem() {
  QFETCH(QStringList, chosen);
  QFETCH(QString, summary);
  QFETCH(QString, output);
  QFETCH(int, output_height);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const struct {
    const char* name;
    Fixture kind;
    int height;
  } inputs[] = {
      {"x.bmp", Fixture::kPng16, 3}, {"x.png", Fixture::kPng16, 5},
      {"d.bmp", Fixture::k8Bit, 2},  {"d-corrected.bmp", Fixture::k24BitWithPalette, 4},
      {"a.bmp", Fixture::k8Bit, 2},
  };
  std::vector<QByteArray> before;
  for (const auto& input : inputs) {
    const QString path = dir.filePath(QString::fromLatin1(input.name));
    WriteFixture(path, input.kind, 2048, input.height);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    before.push_back(file.readAll());
  }
  QStringList files;
  for (const QString& name : chosen) files.append(dir.filePath(name));

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  MessageBoxAnswerer answerer(form);
  form.dialog_answers = {files};
  QTest::mouseClick(Child<QPushButton>(form, "ButtonOpen"), Qt::LeftButton);

  // Nothing of the batch's own making is asked about.
  QCOMPARE(form.replace_questions, QStringList());
  QCOMPARE(answerer.seen.size(), std::size_t{0});
  QCOMPARE(LastSummary(form),
           QString(summary).replace(QStringLiteral("DIR/"), dir.path() + QLatin1Char('/')));
  QCOMPARE(Decode(dir.filePath(output)).height(), output_height);
  for (std::size_t i = 0; i < std::size(inputs); ++i) {
    QFile file(dir.filePath(QString::fromLatin1(inputs[i].name)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY2(file.readAll() == before[i], inputs[i].name);
  }
  VerifyIdle(form, kCaption);
}

void FormMainTest::fileRewrittenInAnotherFormatDuringTheBatchFails() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.bmp"));
  const QString second = dir.filePath(QStringLiteral("second.bmp"));
  WriteFixture(first, Fixture::k8Bit, 2048, 2);
  WriteFixture(second, Fixture::k8Bit, 2048, 2);

  ScriptedForm form({QStringLiteral("swathmend")});
  form.show();
  MessageBoxAnswerer answerer(form);
  // Runs in the first conversion's round of event processing, after the
  // batch was planned: its output would now be second-corrected.png.
  QMetaObject::invokeMethod(
      &form, [&] { WriteFixture(second, Fixture::kPng16, 2048, 2); }, Qt::QueuedConnection);
  form.ConvertFiles({first, second});

  QCOMPARE(answerer.seen.size(), std::size_t{0});
  QVERIFY2(LastSummary(form).contains(
               QStringLiteral("Failed:\n") + second +
               QStringLiteral(": was a BMP file when the batch started and is now a PNG file; "
                              "convert it again\n")),
           qPrintable(LastSummary(form)));
  QVERIFY(QFile::exists(dir.filePath(QStringLiteral("first-corrected.bmp"))));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("second-corrected.png"))));
  QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("second-corrected.bmp"))));
}

}  // namespace swathmend

QTEST_MAIN(swathmend::FormMainTest)
#include "form_main_test.moc"
