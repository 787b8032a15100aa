// The program's only window: an introduction, Open and Close buttons, the
// progress bar, and the caption that doubles as the status line while a
// file is converted. Files can also be dropped on it. Every file gets the
// geometry its width selects and keeps its format.
// Form-designer naming: components are kind then role, handlers are component then event.
#pragma once

#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "VersionInfo.h"
#include "swathmend/conversion.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QMimeData;
class QShowEvent;
class QTimer;

namespace Ui {
class TFormMain;
}

namespace swathmend {

class TFormMain : public QWidget, private ConversionObserver {
  Q_OBJECT

 public:
  // `arguments` is the command line without Qt's own options, the program
  // name first (QCoreApplication::arguments()); argument 1 names the file
  // to convert unattended once the window is shown.
  explicit TFormMain(QStringList arguments, QWidget* parent = nullptr);
  ~TFormMain() override;

  // Converts one BMP or PNG file into NAME-corrected.bmp or .png beside it,
  // with the window showing the busy state meanwhile. A name that is not an
  // existing file is ignored. Failures to decode, correct or save are skipped
  // silently; a file that cannot be read is reported in an error message.
  void ConvertFile(const QString& FileName);

  // Converts each file in turn through ConvertFile. A close asked for during
  // one of them ends the batch once that file is done.
  void ConvertFiles(const QStringList& FileNames);

  // Whether some conversion of this window has saved its file.
  [[nodiscard]] bool SavedAFile() const noexcept { return saved_any_; }

 protected:
  // Runs OpenDialog; the chosen file names, or none when it was cancelled.
  virtual QStringList ExecuteOpenDialog();

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  // Files dropped on the window are converted as if chosen through Open.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private slots:
  void ButtonCloseClick();
  void ButtonOpenClick();
  void FormCreate();
  void FormShow();
  void TimerShowTimer();

 private:
  // Progress and stage reports of the running conversion.
  void Correcting() override;
  void Saving() override;
  void SetMaximum(int maximum) override;
  void SetPosition(int position) override;

  // Whether a drop of `mime` would be taken now: not while a file is being
  // converted or dropped files wait for their turn, and only when it holds
  // an existing file.
  [[nodiscard]] bool AcceptsDrop(const QMimeData* mime) const;

  std::unique_ptr<Ui::TFormMain> ui_;  // ButtonClose, ButtonOpen, LabelIntro, ProgressBar
  QFileDialog* OpenDialog = nullptr;   // owned by the window
  QTimer* TimerShow = nullptr;         // owned by the window
  TVersionInfo VI;
  SwathMode FSwathMode = kDefaultSwathMode;  // geometry chosen for the last corrected image

  const QStringList arguments_;
  bool shown_ = false;       // FormShow has run
  bool converting_ = false;  // inside ConvertFile
  bool close_requested_ = false;
  QStringList dropped_files_;  // accepted by a drop, converted from the event loop

  bool saved_any_ = false;  // some conversion saved its file
};

}  // namespace swathmend
