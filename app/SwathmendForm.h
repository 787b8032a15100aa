// The program's only window: an introduction, Open, Cancel, Close and About
// buttons, the progress bar, the caption that doubles as the status line
// while a file is converted, and the choice of geometry, laid out for any
// font and scale. Files can also be dropped on it.
// Every file gets the chosen geometry (by default the one the core chooses
// for it) and keeps its format.
// Form-designer naming: components are kind then role, handlers are component then event.
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ConversionChoices.h"
#include "ConversionWorker.h"
#include "StartArguments.h"
#include "VersionInfo.h"
#include "swathmend/batch_plan.h"
#include "swathmend/conversion.h"

class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFileDialog;
class QLineEdit;
class QMimeData;
class QShowEvent;
class QTimer;

namespace Ui {
class TFormMain;
}

namespace swathmend {

class TFormMain : public QWidget {
  Q_OBJECT

 public:
  // `arguments` is the command line without Qt's own options, the program
  // name first (QCoreApplication::arguments()), read by
  // ParseStartArguments: the files named are converted unattended once the
  // window is shown, or, after --open, queued as if chosen with Open. A
  // command line it refuses starts the window with nothing to convert
  // (the program refuses it before).
  explicit TFormMain(QStringList arguments, QWidget* parent = nullptr);
  ~TFormMain() override;

  // Converts one BMP, PNG, JPEG or TIFF file into NAME-corrected.bmp, .png,
  // .jpg or .tif beside it, in its own format, with the window showing the
  // busy state meanwhile. A name that is not an
  // existing file is ignored. The saved file's name, or why it was not
  // converted, is shown in a message box (on stderr instead for the
  // unattended run).
  void ConvertFile(const QString& file_name);

  // Converts each file in turn: one file as ConvertFile; several planned
  // first as the converter plans its batches, with the caption and the bar
  // telling which file of how many, and one summary at the end instead of a
  // message per file. A close asked for during one of them ends the batch
  // once that file is done.
  void ConvertFiles(const QStringList& file_names);

  // Whether some conversion of this window has saved its file.
  [[nodiscard]] bool SavedAFile() const noexcept { return saved_any_; }
  // Whether a file named for the unattended run was not saved.
  [[nodiscard]] bool UnattendedRunMissedAFile() const noexcept { return unattended_missed_; }
  // Where no one can see a box (an offscreen platform), the unattended run
  // prints the message about a saved file on stdout instead of waiting for
  // an OK that never comes.
  void SetUnattendedMessagesOnConsole(bool on_console) noexcept {
    messages_on_console_ = on_console;
  }

 protected:
  // What to do with an output that exists already.
  enum class ReplaceAnswer : std::uint8_t { kReplace, kSkip, kReplaceAll, kSkipAll };
  // Whether the question offers answers for every file of the batch.
  enum class QueuedFiles : std::uint8_t { kOne, kSeveral };

  // Runs OpenDialog; the chosen file names, or none when it was cancelled.
  virtual QStringList ExecuteOpenDialog();
  // Shows a modal message box; returns once it is dismissed.
  virtual void ExecuteMessage(QMessageBox::Icon icon, const QString& text);
  // Asks whether to replace the existing `output`.
  virtual ReplaceAnswer AskToReplace(const QString& output, QueuedFiles queued);
  // Writes one line to stderr.
  virtual void WriteConsoleLine(const QString& line);
  // Asks whether to stop the running conversion so that the window can
  // close; true to stop and close.
  virtual bool ConfirmStopToClose();
  // Shows `folder` in the desktop's file manager.
  virtual void OpenFolder(const QString& folder);
  // Asks whether to convert with a geometry made for other widths
  // (`question` says which); true to convert.
  virtual bool AskToUseGeometry(const QString& question);
  // Memory a conversion may take (the converter's default limit).
  [[nodiscard]] virtual std::uint64_t MemoryLimit() const;

  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  // Files dropped on the window are converted as if chosen through Open.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private slots:
  void ButtonCloseClick();
  void ButtonOpenClick();
  void ButtonCancelClick();
  void ButtonAboutClick();
  void ButtonBeforeAfterToggled(bool input_shown);
  void ButtonShowInFolderClick();
  void FormCreate();
  void FormShow();
  void TimerShowTimer();

 private:
  enum class Outcome : std::uint8_t { kConverted, kSkipped, kFailed };
  // What became of one file of a batch of several.
  struct FileOutcome {
    Outcome outcome = Outcome::kConverted;
    QString input;
    QString detail;  // the output and its geometry, or why it was not converted
  };
  // The batch of several files being converted, for their captions and the
  // summary.
  struct Batch {
    int index = 0;  // from 1
    int count = 0;
    std::optional<ReplaceAnswer> for_all;  // "Replace all" or "Skip all" given
    bool stopped = false;                  // Cancel or a close ended it
    std::vector<FileOutcome> outcomes;
  };

  // The conversion of one file, to `planned`'s output when a batch planned
  // it, else beside it; reports its outcome to the batch when one runs,
  // else by a message (or on stderr when unattended).
  void ConvertOne(const QString& file_name, const PlannedFile* planned = nullptr);
  // Runs the conversion on a worker thread, the window's events processed
  // meanwhile, and returns its result once it has ended. Throws as
  // ConvertInput, Stopped after Cancel.
  ConversionResult RunConversion(ImageInput& input, const std::filesystem::path& output,
                                 const ConversionOptions& options);
  // Whether `output` may be written: it does not exist yet, or the person
  // at the window says to replace it (the unattended run replaces). A skip
  // is noted for the batch's summary.
  [[nodiscard]] bool MayWrite(const std::filesystem::path& output, const QString& file_name);
  // A file of this conversion was not converted: why.
  void ReportFailure(const QString& file_name, const QString& reason);
  // A file of this conversion was stopped by Cancel or a close.
  void ReportStopped(const QString& file_name);
  // Shows the pictures of the last file converted and, for a pass with an
  // orbit, its footprint.
  void ShowPreview(const ConversionResult& result);
  // Lists a batch's outcomes in the log.
  void ShowSummary();
  // Adds lines to the window's log.
  void Log(const QString& text);
  // Sets the caption for a stage, with "(file k of n)" in a batch.
  void SetStageCaption(const QString& stage);

  // Fills the geometry choice from the core's table and the other choices
  // from theirs, and selects those remembered from the last run.
  void FillGeometryChoices();
  void FillOtherChoices();
  // Remembers every choice for the next run.
  void RememberChoices();
  // The choices as they stand.
  [[nodiscard]] ConversionChoices CurrentChoices() const;
  // Lets the person at the window pick a folder or a file for a choice.
  void BrowseFolder(QLineEdit* edit, const QString& title);
  void BrowseFile(QLineEdit* edit, const QString& title);
  // Whether a file `width` pixels wide is converted with `geometry`, which
  // was made for other widths: asked at the window, warned of on stderr by
  // the unattended run. A refusal is noted for the batch's summary.
  [[nodiscard]] bool MayUseGeometry(const QString& file_name, const QString& geometry, int width);

  // Progress and stage reports of the running conversion.
  void Correcting();
  void Saving();
  void SetMaximum(int maximum);
  void SetPosition(int position);

  // Whether a drop of `mime` would be taken now: not while a file is being
  // converted or dropped files wait for their turn, and only when it holds
  // an existing file.
  [[nodiscard]] bool AcceptsDrop(const QMimeData* mime) const;

  // ButtonClose, ButtonOpen, ButtonCancel, LabelIntro, ProgressBar, geometry_label, geometry_choice
  std::unique_ptr<Ui::TFormMain> ui_;
  QFileDialog* OpenDialog = nullptr;  // owned by the window
  QTimer* TimerShow = nullptr;        // owned by the window
  VersionInfo VI;
  // The built-in geometry the core chose for the last image corrected by
  // name or width; the message about the saved file names it.
  SwathMode FSwathMode = kDefaultSwathMode;

  const QStringList arguments_;
  StartArguments start_;
  bool unattended_missed_ = false;
  bool messages_on_console_ = false;
  bool shown_ = false;       // FormShow has run
  bool converting_ = false;  // inside ConvertFile
  bool close_requested_ = false;
  ConversionWorker* worker_ = nullptr;  // the conversion running, if any
  QImage input_preview_;                // of the last file converted
  QImage output_preview_;
  QString last_output_;
  std::filesystem::path current_input_;  // the file being converted
  QStringList dropped_files_;            // accepted by a drop, converted from the event loop

  bool unattended_ = false;  // converting the file named on the command line
  std::optional<Batch> batch_;

  bool saved_any_ = false;  // some conversion saved its file
};

}  // namespace swathmend
