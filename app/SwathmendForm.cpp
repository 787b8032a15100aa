#include "SwathmendForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <utility>

#include "FilePaths.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "ui_SwathmendForm.h"

namespace swathmend {
namespace {

// Shows a modal message box titled with the application name. The busy
// cursor gives way to the arrow while the box waits for its OK.
void ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QGuiApplication::restoreOverrideCursor();
}

}  // namespace

TFormMain::TFormMain(QStringList arguments, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TFormMain>()), arguments_(std::move(arguments)) {
  ui_->setupUi(this);
  // Fixed single border: title bar with system menu, minimise and close.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(size());
  move(192, 106);

  OpenDialog = new QFileDialog(this, QStringLiteral("Choose bitmap file to convert"));
  OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
  OpenDialog->setNameFilters(
      {QStringLiteral("Bitmap files (*.bmp)"), QStringLiteral("All files (*.*)")});
  OpenDialog->setDefaultSuffix(QStringLiteral("bmp"));
  OpenDialog->selectFile(QStringLiteral("*.bmp"));

  TimerShow = new QTimer(this);
  TimerShow->setObjectName(QStringLiteral("TimerShow"));
  TimerShow->setInterval(300);
  TimerShow->setSingleShot(true);

  connect(ui_->ButtonClose, &QPushButton::clicked, this, &TFormMain::ButtonCloseClick);
  connect(ui_->ButtonOpen, &QPushButton::clicked, this, &TFormMain::ButtonOpenClick);
  connect(TimerShow, &QTimer::timeout, this, &TFormMain::TimerShowTimer);

  FormCreate();
}

TFormMain::~TFormMain() = default;

void TFormMain::FormCreate() {
  // The window and its controls carry no font of their own, so they use the
  // application's font, which is the desktop's. The intro text keeps its
  // width and grows downward where that font needs more height, so its last
  // line is never cut off.
  QLabel* const intro = ui_->LabelIntro;
  intro->resize(intro->width(), std::max(intro->height(), intro->heightForWidth(intro->width())));
  QCoreApplication::setApplicationName(QStringLiteral("Swathmend"));
  setWindowTitle(QStringLiteral("Swathmend - V") + VI.FileVersion());
}

void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show counts: showing the window again after it was
  // minimised must not start another unattended run.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TFormMain::FormShow() {
  if (arguments_.size() > 1) TimerShow->start();
}

void TFormMain::TimerShowTimer() {
  TimerShow->stop();
  const QString file_name = arguments_.value(1);
  if (!IsExistingFile(ToPath(file_name))) return;
  ui_->LabelIntro->setEnabled(false);
  ui_->LabelIntro->repaint();
  ConvertFile(file_name);
  close();
}

QString TFormMain::ExecuteOpenDialog() {
  if (OpenDialog->exec() != QDialog::Accepted) return {};
  const QStringList files = OpenDialog->selectedFiles();
  return files.isEmpty() ? QString() : QDir::toNativeSeparators(files.first());
}

void TFormMain::ButtonOpenClick() {
  const QString file_name = ExecuteOpenDialog();
  if (!file_name.isEmpty()) ConvertFile(file_name);
}

void TFormMain::ButtonCloseClick() { close(); }

void TFormMain::closeEvent(QCloseEvent* event) {
  // A close asked for while a conversion lets events through (the Close
  // button stays enabled) waits until the conversion has finished, so the
  // window outlives it and the output file is written whole.
  if (converting_) {
    close_requested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TFormMain::ConvertFile(const QString& FileName) {
  const std::filesystem::path input = ToPath(FileName);
  if (!IsExistingFile(input)) return;

  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  ui_->ButtonOpen->setEnabled(false);
  ui_->ButtonOpen->repaint();
  const QString saved_caption = windowTitle();
  setWindowTitle(QStringLiteral("Loading bitmap ..."));
  // A conversion started from within another one (the start timer firing
  // during its event processing) leaves a close request to the outer one.
  const bool outermost = !std::exchange(converting_, true);

  // The file's bytes are released as soon as they are decoded, so the
  // window needs no more memory at its peak than the converter does.
  Bitmap bitmap;
  bool decoded = false;
  try {
    bitmap = BmpInput(input).Decode();
    decoded = true;
  } catch (const FileError& error) {
    ShowMessage(this, QMessageBox::Critical, QString::fromUtf8(error.what()));
  } catch (const BmpError&) {
    // Data that does not decode is skipped without a message, as below.
  } catch (const std::exception& error) {  // out of memory for a huge file
    ShowMessage(this, QMessageBox::Critical,
                QStringLiteral("cannot read %1: %2")
                    .arg(QDir::toNativeSeparators(FileName), QString::fromUtf8(error.what())));
  }

  if (decoded) {
    try {
      const ConversionResult result =
          CorrectAndSave(std::move(bitmap), CorrectedFileName(input), *this);
      if (result.swath_mode) FSwathMode = *result.swath_mode;
      saved_any_ = true;
      ShowMessage(
          this, QMessageBox::NoIcon,
          QStringLiteral("File with corrected geometry saved to: ") + ToQString(result.output));
    } catch (...) {
      // A failed correction or a failed save: the file is skipped without
      // a message.
    }
  }
  setWindowTitle(saved_caption);
  ui_->ButtonOpen->setEnabled(true);
  QGuiApplication::restoreOverrideCursor();
  if (outermost) {
    converting_ = false;
    if (std::exchange(close_requested_, false)) close();
  }
}

void TFormMain::Correcting() {
  setWindowTitle(QStringLiteral("Correcting geometry ..."));
  QCoreApplication::processEvents();
}

void TFormMain::SetMaximum(int maximum) {
  // Qt shows a bar whose maximum equals its minimum as an endless busy
  // animation; the one-row (and empty) image gets a still, empty bar.
  ui_->ProgressBar->setMaximum(std::max(maximum, 1));
  ui_->ProgressBar->repaint();
}

void TFormMain::SetPosition(int position) {
  ui_->ProgressBar->setValue(position);
  ui_->ProgressBar->repaint();
}

void TFormMain::Saving() {
  ui_->ProgressBar->setValue(0);
  ui_->ProgressBar->repaint();
  setWindowTitle(QStringLiteral("Saving to file ..."));
}

}  // namespace swathmend
