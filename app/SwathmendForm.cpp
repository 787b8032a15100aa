#include "SwathmendForm.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FilePaths.h"
#include "FootprintMap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/byte_size.h"
#include "swathmend/choice_names.h"
#include "swathmend/codec_table.h"
#include "swathmend/failure_text.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_request.h"
#include "swathmend/geometry_table.h"
#include "swathmend/memory_limit.h"
#include "ui_SwathmendForm.h"

namespace swathmend {
namespace {

// Where the window remembers its choices between runs: the user's settings
// of this organisation and application, whatever names the running
// application object carries.
const QString kSettingsOrganisation = QStringLiteral("Swathmend");
const QString kSettingsApplication = QStringLiteral("Swathmend");
const QString kGeometryKey = QStringLiteral("geometry");
const QString kOutputDirKey = QStringLiteral("output_dir");
const QString kFormatKey = QStringLiteral("format");
const QString kResampleKey = QStringLiteral("resample");
const QString kFlipKey = QStringLiteral("flip");
const QString kElementSetsKey = QStringLiteral("element_sets");
const QString kProductKey = QStringLiteral("product");
const QString kStartKey = QStringLiteral("start");
const QString kOpenFolderKey = QStringLiteral("open_folder");

// A message box wraps a text wider than about half the screen, and the line
// breaks it finds in a file path are its slashes and hyphens, so a saved
// file's name would show broken at "-corrected". Reserving the text's
// one-line width in its cell of the box's grid keeps it on one line, up to
// the widest box Qt makes for the screen (a longer text wraps).
void KeepTextOnOneLine(QMessageBox& box) {
  auto* const grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  for (int i = 0; i < grid->count(); ++i) {
    auto* const label = qobject_cast<QLabel*>(grid->itemAt(i)->widget());
    if (label == nullptr || label->text() != box.text()) continue;
    const bool wrapping = label->wordWrap();
    label->setWordWrap(false);
    const int one_line = label->sizeHint().width();
    label->setWordWrap(wrapping);
    int row = 0;
    int column = 0;
    int row_span = 0;
    int column_span = 0;
    grid->getItemPosition(i, &row, &column, &row_span, &column_span);
    auto* const reserve = new QSpacerItem(one_line, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    grid->addItem(reserve, row, column);  // owned by the grid
    const int screen_width = box.screen()->availableGeometry().width();
    const int widest = screen_width <= 1024 ? screen_width : std::min(screen_width - 480, 1000);
    const int excess = grid->totalMinimumSize().width() - widest;
    if (excess > 0) {
      reserve->changeSize(std::max(one_line - excess, 0), 0, QSizePolicy::Fixed,
                          QSizePolicy::Minimum);
      grid->invalidate();
    }
    return;
  }
}

// The existing files among dropped URLs, in the order given; folders and
// anything that is not a local file are left out.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList files;
  if (mime == nullptr || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString file_name = QDir::toNativeSeparators(url.toLocalFile());
    if (IsExistingFile(ToPath(file_name))) files.append(file_name);
  }
  return files;
}

// Why `path`, which is not an existing file, cannot be converted.
QString NotAFileReason(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return QStringLiteral("is a folder");
  if (!std::filesystem::exists(status)) return QStringLiteral("no such file");
  return QStringLiteral("not a regular file");
}

// The names typed into a file dialog's name box: each between double
// quotes when there are several, else the whole text.
QStringList TypedNames(const QString& text) {
  QStringList names;
  if (!text.contains(u'"')) {
    if (!text.trimmed().isEmpty()) names.append(text.trimmed());
    return names;
  }
  const QStringList parts = text.split(u'"');
  for (qsizetype i = 1; i < parts.size(); i += 2) {
    if (!parts[i].isEmpty()) names.append(parts[i]);
  }
  return names;
}

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The dialog's filters from the codec table: all formats together, each
// format, then every file ("Images (*.bmp *.png *.jpg *.jpeg *.tif *.tiff)",
// "Bitmap files (*.bmp)", ..., "All files (*)").
QStringList ImageNameFilters() {
  QStringList patterns;
  QStringList filters;
  for (const Codec& codec : Codecs()) {
    QStringList own;
    for (const std::string_view extension : codec.extensions) {
      own.append(QStringLiteral("*.") + Utf8(extension));
    }
    patterns.append(own);
    filters.append(Utf8(codec.file_type) + QStringLiteral(" (") + own.join(u' ') +
                   QStringLiteral(")"));
  }
  filters.prepend(QStringLiteral("Images (") + patterns.join(u' ') + QStringLiteral(")"));
  // "*" shows names without a dot, which "*.*" would hide.
  filters.append(QStringLiteral("All files (*)"));
  return filters;
}

// Shows a modal message box titled with the application name. The busy
// cursor gives way to the arrow while the box waits for its OK.
void ShowMessage(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok, parent);
  KeepTextOnOneLine(box);
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QGuiApplication::restoreOverrideCursor();
}

}  // namespace

TFormMain::TFormMain(QStringList arguments, QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::TFormMain>()), arguments_(std::move(arguments)) {
  ui_->setupUi(this);

  OpenDialog = new QFileDialog(this, QStringLiteral("Choose bitmap file to convert"));
  OpenDialog->setObjectName(QStringLiteral("OpenDialog"));
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  OpenDialog->setFileMode(QFileDialog::ExistingFiles);  // one or several, converted in turn
  // Every format first; the name box stays empty, as a "*.bmp" there would
  // hide the files of the other formats the first entry shows.
  OpenDialog->setNameFilters(ImageNameFilters());
  // No default suffix: a name typed without an extension is the file of
  // that name, which the converter reads by its content. The folder is the
  // one the last files came from.
  {
    const QSettings settings(kSettingsOrganisation, kSettingsApplication);
    const QString folder = settings.value(kOpenFolderKey).toString();
    if (!folder.isEmpty() && QDir(folder).exists()) OpenDialog->setDirectory(folder);
  }

  TimerShow = new QTimer(this);
  TimerShow->setObjectName(QStringLiteral("TimerShow"));
  TimerShow->setInterval(300);
  TimerShow->setSingleShot(true);

  connect(ui_->ButtonClose, &QPushButton::clicked, this, &TFormMain::ButtonCloseClick);
  connect(ui_->ButtonOpen, &QPushButton::clicked, this, &TFormMain::ButtonOpenClick);
  connect(ui_->ButtonCancel, &QPushButton::clicked, this, &TFormMain::ButtonCancelClick);
  connect(ui_->ButtonAbout, &QPushButton::clicked, this, &TFormMain::ButtonAboutClick);
  connect(ui_->ButtonBeforeAfter, &QPushButton::toggled, this,
          &TFormMain::ButtonBeforeAfterToggled);
  connect(ui_->ButtonShowInFolder, &QPushButton::clicked, this,
          &TFormMain::ButtonShowInFolderClick);
  // The map issue's projected map joins the footprint as a tab of MapTabs.
  // Keys of their own beside the buttons' mnemonics; the shortcuts of
  // buttons that are disabled do nothing.
  const auto add_shortcut = [this](const QKeySequence& keys, QAbstractButton* button) {
    auto* const shortcut = new QShortcut(keys, this);  // owned by the window
    connect(shortcut, &QShortcut::activated, button, [button] {
      if (button->isEnabled()) button->click();
    });
  };
  add_shortcut(QKeySequence(Qt::Key_Escape), ui_->ButtonCancel);
  add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_O), ui_->ButtonOpen);
  add_shortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), ui_->ButtonClose);
  add_shortcut(QKeySequence(Qt::Key_F1), ui_->ButtonAbout);
  connect(TimerShow, &QTimer::timeout, this, &TFormMain::TimerShowTimer);
  FillGeometryChoices();
  FillOtherChoices();
  for (QComboBox* const combo :
       {ui_->geometry_choice, ui_->format_choice, ui_->resample_choice, ui_->flip_choice}) {
    connect(combo, &QComboBox::currentIndexChanged, this, &TFormMain::RememberChoices);
  }
  for (QLineEdit* const edit :
       {ui_->output_folder_edit, ui_->element_sets_edit, ui_->product_edit, ui_->start_edit}) {
    connect(edit, &QLineEdit::editingFinished, this, &TFormMain::RememberChoices);
  }
  connect(ui_->output_folder_browse, &QPushButton::clicked, this, [this] {
    BrowseFolder(ui_->output_folder_edit, QStringLiteral("Choose the folder for corrected files"));
  });
  connect(ui_->element_sets_browse, &QPushButton::clicked, this, [this] {
    BrowseFile(ui_->element_sets_edit, QStringLiteral("Choose a file of element sets"));
  });
  connect(ui_->product_browse, &QPushButton::clicked, this, [this] {
    BrowseFile(ui_->product_edit, QStringLiteral("Choose the pass's product file"));
  });
  setAcceptDrops(true);

  try {
    start_ = ParseStartArguments(arguments_);
  } catch (const StartArgumentsError&) {
    start_ = {};
  }
  FormCreate();
}

TFormMain::~TFormMain() = default;

void TFormMain::FormCreate() {
  // The window and its controls carry no font of their own, so they use the
  // application's font, which is the desktop's; the layouts size every
  // control for it.
  QCoreApplication::setApplicationName(QStringLiteral("Swathmend"));
  setWindowTitle(QStringLiteral("Swathmend - V") + VI.FileVersion());
}

void TFormMain::FillGeometryChoices() {
  QComboBox* const combo = ui_->geometry_choice;
  combo->addItem(QStringLiteral("Automatic (by width and name)"), Utf8(kAutoGeometryName));
  auto* const model = qobject_cast<QStandardItemModel*>(combo->model());
  // Grouped as the converter lists them: a heading, which cannot be chosen,
  // before each group.
  for (const NamedGeometry& row : kNamedGeometries) {
    if (!row.group.empty()) {
      combo->insertSeparator(combo->count());
      combo->addItem(Utf8(row.group));
      if (QStandardItem* const heading =
              model != nullptr ? model->item(combo->count() - 1) : nullptr) {
        heading->setFlags(heading->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
      }
    }
    combo->addItem(Utf8(row.name), Utf8(row.name));
    combo->setItemData(combo->count() - 1, Utf8(row.description), Qt::ToolTipRole);
  }
  // The box stays compact; its list is as wide as its longest entry.
  combo->view()->setMinimumWidth(combo->view()->sizeHintForColumn(0));
  // A remembered name the table no longer has falls back to automatic.
  const QSettings settings(kSettingsOrganisation, kSettingsApplication);
  const QString remembered = settings.value(kGeometryKey).toString();
  const int index = remembered.isEmpty() ? -1 : combo->findData(remembered);
  combo->setCurrentIndex(std::max(index, 0));
}

void TFormMain::FillOtherChoices() {
  QComboBox* const format = ui_->format_choice;
  format->addItem(QStringLiteral("Same as the input"), QStringLiteral("same"));
  for (const Codec& codec : Codecs()) format->addItem(Utf8(codec.display_name), Utf8(codec.name));
  QComboBox* const resample = ui_->resample_choice;
  resample->addItem(QStringLiteral("Default (linear; nearest for colour palettes)"), QString());
  for (const auto& kind : kResampleKindNames) resample->addItem(Utf8(kind.name), Utf8(kind.name));
  QComboBox* const flip = ui_->flip_choice;
  flip->addItem(QStringLiteral("Off"), static_cast<int>(FlipChoice::kOff));
  flip->addItem(QStringLiteral("On: turn by 180 degrees"), static_cast<int>(FlipChoice::kOn));
  flip->addItem(QStringLiteral("Automatic: turn northbound passes (needs an orbit)"),
                static_cast<int>(FlipChoice::kAuto));

  const QSettings settings(kSettingsOrganisation, kSettingsApplication);
  const auto select = [&settings](QComboBox* combo, const QString& key) {
    const int index = combo->findData(settings.value(key));
    combo->setCurrentIndex(std::max(index, 0));
  };
  select(format, kFormatKey);
  select(resample, kResampleKey);
  select(flip, kFlipKey);
  ui_->output_folder_edit->setText(settings.value(kOutputDirKey).toString());
  ui_->element_sets_edit->setText(settings.value(kElementSetsKey).toString());
  ui_->product_edit->setText(settings.value(kProductKey).toString());
  ui_->start_edit->setText(settings.value(kStartKey).toString());
}

void TFormMain::RememberChoices() {
  QSettings settings(kSettingsOrganisation, kSettingsApplication);
  settings.setValue(kGeometryKey, ui_->geometry_choice->currentData().toString());
  settings.setValue(kFormatKey, ui_->format_choice->currentData());
  settings.setValue(kResampleKey, ui_->resample_choice->currentData());
  settings.setValue(kFlipKey, ui_->flip_choice->currentData());
  settings.setValue(kOutputDirKey, ui_->output_folder_edit->text());
  settings.setValue(kElementSetsKey, ui_->element_sets_edit->text());
  settings.setValue(kProductKey, ui_->product_edit->text());
  settings.setValue(kStartKey, ui_->start_edit->text());
}

ConversionChoices TFormMain::CurrentChoices() const {
  ConversionChoices choices;
  choices.geometry = ui_->geometry_choice->currentData().toString();
  choices.output_dir = ui_->output_folder_edit->text();
  choices.format = ui_->format_choice->currentData().toString();
  choices.resample = ui_->resample_choice->currentData().toString();
  choices.flip = static_cast<FlipChoice>(ui_->flip_choice->currentData().toInt());
  choices.element_sets = ui_->element_sets_edit->text();
  choices.product = ui_->product_edit->text();
  choices.start = ui_->start_edit->text();
  return choices;
}

void TFormMain::BrowseFolder(QLineEdit* edit, const QString& title) {
  const QString folder = QFileDialog::getExistingDirectory(this, title, edit->text());
  if (folder.isEmpty()) return;
  edit->setText(QDir::toNativeSeparators(folder));
  RememberChoices();
}

void TFormMain::BrowseFile(QLineEdit* edit, const QString& title) {
  const QString file = QFileDialog::getOpenFileName(this, title, edit->text());
  if (file.isEmpty()) return;
  edit->setText(QDir::toNativeSeparators(file));
  RememberChoices();
}

bool TFormMain::AskToUseGeometry(const QString& question) {
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), question,
                  QMessageBox::NoButton, this);
  QPushButton* const convert = box.addButton(QStringLiteral("Convert"), QMessageBox::AcceptRole);
  QPushButton* const skip = box.addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
  box.setDefaultButton(skip);
  box.setEscapeButton(skip);
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QGuiApplication::restoreOverrideCursor();
  return box.clickedButton() == convert;
}

bool TFormMain::MayUseGeometry(const QString& file_name, const QString& geometry, int width) {
  if (GeometryFitsWidth(geometry, width)) return true;
  QStringList widths;
  if (const NamedGeometry* const row = FindNamedGeometry(geometry.toStdString())) {
    for (const std::int32_t count : row->sample_counts) {
      if (count != 0) widths.append(QString::number(count));
    }
  }
  const QString warning = QStringLiteral("geometry %1 is made for rows of %2 pixels, not %3")
                              .arg(geometry, widths.join(QStringLiteral(" or ")))
                              .arg(width);
  if (unattended_) {
    WriteConsoleLine(QStringLiteral("swathmend: ") + file_name + QStringLiteral(": warning: ") +
                     warning);
    return true;
  }
  if (AskToUseGeometry(file_name + QStringLiteral(": ") + warning +
                       QStringLiteral(". Convert it with ") + geometry +
                       QStringLiteral(" all the same?"))) {
    return true;
  }
  if (batch_)
    batch_->outcomes.push_back({Outcome::kSkipped, file_name, warning});
  else
    Log(QStringLiteral("skipped: ") + file_name + QStringLiteral(": ") + warning);
  return false;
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
  if (start_.mode != StartMode::kInteractive) TimerShow->start();
}

void TFormMain::TimerShowTimer() {
  TimerShow->stop();
  QStringList files;
  for (const QString& file_name : start_.files) {
    const std::filesystem::path input = ToPath(file_name);
    if (IsExistingFile(input)) {
      files.append(file_name);
    } else if (start_.mode == StartMode::kQueued) {
      // A file manager's files are the person's: say so at the window.
      ReportFailure(file_name, NotAFileReason(input));
    } else {
      // A script that started the window learns why nothing was converted.
      WriteConsoleLine(QStringLiteral("swathmend: ") + file_name + QStringLiteral(": ") +
                       NotAFileReason(input));
      unattended_missed_ = true;
    }
  }
  if (start_.mode == StartMode::kQueued) {
    // Converted as if chosen with Open: the window asks before replacing
    // and stays open.
    ConvertFiles(files);
    return;
  }
  // With none of its files there, the window stays open as if none was given.
  if (files.isEmpty()) return;
  ui_->LabelIntro->setEnabled(false);
  ui_->LabelIntro->repaint();
  unattended_ = true;
  for (const QString& file_name : files) {
    ConvertFile(file_name);
    if (close_requested_ || !isVisible()) break;
  }
  unattended_ = false;
  close();
}

QStringList TFormMain::ExecuteOpenDialog() {
  // What the person last typed into the name box; the dialog rewrites the
  // box itself as its selection follows the typing.
  QString typed_text;
  QMetaObject::Connection typing;
  if (const auto* const typed = OpenDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    typing = connect(typed, &QLineEdit::textEdited, this,
                     [&typed_text](const QString& text) { typed_text = text; });
  }
  const int answer = OpenDialog->exec();
  disconnect(typing);
  if (answer != QDialog::Accepted) return {};
  QStringList files = OpenDialog->selectedFiles();
  QSettings(kSettingsOrganisation, kSettingsApplication)
      .setValue(kOpenFolderKey, OpenDialog->directory().absolutePath());
  // Names typed into the dialog that it did not take (the filter hid them,
  // or they name no file) are said, not dropped in silence.
  QStringList refused;
  {
    for (const QString& name : TypedNames(typed_text)) {
      const QString path = OpenDialog->directory().absoluteFilePath(name);
      const bool taken = std::any_of(files.begin(), files.end(), [&path](const QString& file) {
        return QFileInfo(file) == QFileInfo(path);
      });
      if (taken) continue;
      if (IsExistingFile(ToPath(path))) {
        files.append(path);  // hidden by the filter, but named on purpose
      } else {
        refused.append(QDir::toNativeSeparators(path) + QStringLiteral(": ") +
                       NotAFileReason(ToPath(path)));
      }
    }
  }
  for (QString& file : files) file = QDir::toNativeSeparators(file);
  if (!refused.isEmpty()) {
    ExecuteMessage(QMessageBox::Warning,
                   QStringLiteral("Not opened:\n") + refused.join(QLatin1Char('\n')));
  }
  return files;
}

void TFormMain::ExecuteMessage(QMessageBox::Icon icon, const QString& text) {
  ShowMessage(this, icon, text);
}

TFormMain::ReplaceAnswer TFormMain::AskToReplace(const QString& output, QueuedFiles queued) {
  QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                  output + QStringLiteral(" exists already. Replace it?"), QMessageBox::NoButton,
                  this);
  QPushButton* const replace = box.addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
  QPushButton* const skip = box.addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
  QPushButton* replace_all = nullptr;
  QPushButton* skip_all = nullptr;
  if (queued == QueuedFiles::kSeveral) {
    replace_all = box.addButton(QStringLiteral("Replace all"), QMessageBox::AcceptRole);
    skip_all = box.addButton(QStringLiteral("Skip all"), QMessageBox::RejectRole);
  }
  // Keeping what exists is the answer that loses nothing.
  box.setDefaultButton(skip);
  box.setEscapeButton(skip);
  KeepTextOnOneLine(box);
  box.exec();
  const QAbstractButton* const clicked = box.clickedButton();
  if (clicked == replace) return ReplaceAnswer::kReplace;
  if (clicked != nullptr && clicked == replace_all) return ReplaceAnswer::kReplaceAll;
  if (clicked != nullptr && clicked == skip_all) return ReplaceAnswer::kSkipAll;
  return ReplaceAnswer::kSkip;
}

void TFormMain::WriteConsoleLine(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
}

std::uint64_t TFormMain::MemoryLimit() const { return DefaultMemoryLimit(); }

void TFormMain::ButtonOpenClick() { ConvertFiles(ExecuteOpenDialog()); }

void TFormMain::ConvertFiles(const QStringList& file_names) {
  if (file_names.size() <= 1) {
    for (const QString& file_name : file_names) ConvertFile(file_name);
    return;
  }
  BatchRequest request;
  for (const QString& file_name : file_names) request.files.push_back(ToPath(file_name));
  // The output folder and format decide the outputs' names.
  try {
    request.conversion = ResolveChoices(CurrentChoices()).options;
  } catch (const std::exception& error) {
    ExecuteMessage(QMessageBox::Critical, QString::fromUtf8(error.what()));
    return;
  }
  // A person chose each file, so one named like an output is converted
  // too, as the converter's --force does; an output that would replace
  // another input of the batch is refused all the same.
  request.output_like_inputs = OutputLikeInputs::kConvert;
  // The question before replacing an existing output is asked per file.
  request.existing_outputs = ExistingOutputs::kReplace;
  const std::vector<PlannedFile> plan = PlanBatch(request);

  batch_ = Batch{};
  batch_->count = static_cast<int>(file_names.size());
  // The files done so far, beside the rows of the one being converted.
  QProgressBar* const overall = ui_->BatchProgressBar;
  overall->setRange(0, batch_->count);
  overall->setValue(0);
  overall->show();
  for (qsizetype i = 0; i < file_names.size(); ++i) {
    ++batch_->index;
    overall->setValue(batch_->index - 1);
    overall->setFormat(QStringLiteral("file %1 of %2").arg(batch_->index).arg(batch_->count));
    const PlannedFile& planned = plan[static_cast<std::size_t>(i)];
    if (planned.step != PlanStep::kConvert) {
      // The summary's heading says it was skipped.
      constexpr std::string_view kSkipped = "skipped: ";
      std::string_view reason = planned.reason;
      if (reason.starts_with(kSkipped)) reason.remove_prefix(kSkipped.size());
      batch_->outcomes.push_back(
          {planned.step == PlanStep::kSkip ? Outcome::kSkipped : Outcome::kFailed, file_names[i],
           Utf8(reason)});
      continue;
    }
    if (batch_->stopped) {
      batch_->outcomes.push_back({Outcome::kSkipped, file_names[i],
                                  QStringLiteral("not converted: the batch was stopped")});
      continue;
    }
    ConvertOne(file_names[i], &planned);
    overall->setValue(batch_->index);
    if (!isVisible()) break;  // closed during that conversion
  }
  overall->setValue(batch_->index);
  overall->hide();
  if (isVisible()) ShowSummary();
  batch_.reset();
}

bool TFormMain::AcceptsDrop(const QMimeData* mime) const {
  return !converting_ && dropped_files_.isEmpty() && !DroppedFiles(mime).isEmpty();
}

// A refused drag shows the no-drop cursor over the window.
void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (AcceptsDrop(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFormMain::dragMoveEvent(QDragMoveEvent* event) {
  if (AcceptsDrop(event->mimeData())) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFormMain::dropEvent(QDropEvent* event) {
  if (!AcceptsDrop(event->mimeData())) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The program the files come from waits until the drop has been handled,
  // so the conversions and their messages start afterwards, from the event
  // loop.
  dropped_files_ = DroppedFiles(event->mimeData());
  QMetaObject::invokeMethod(
      this, [this] { ConvertFiles(std::exchange(dropped_files_, {})); }, Qt::QueuedConnection);
}

void TFormMain::ButtonCloseClick() { close(); }

void TFormMain::ShowPreview(const ConversionResult& result) {
  ui_->ButtonShowInFolder->setEnabled(true);
  ui_->ButtonBeforeAfter->setEnabled(!input_preview_.isNull() && !output_preview_.isNull());
  ButtonBeforeAfterToggled(ui_->ButtonBeforeAfter->isChecked());
  if (result.pass) {
    const double swath_km = result.output_width * result.geometry.sample_spacing_km;
    const QSize size = ui_->MapTabs->currentWidget()->size();
    const int width = std::max(std::min(size.width(), 2 * size.height()), 120);
    QPixmap map = QPixmap::fromImage(
        FootprintMap(*result.pass, swath_km, QSize(width, width / 2) * devicePixelRatio()));
    map.setDevicePixelRatio(devicePixelRatio());
    ui_->FootprintView->setPixmap(map);
    ui_->FootprintView->setToolTip(Utf8(DescribePass(*result.pass)));
  } else {
    ui_->FootprintView->setText(QStringLiteral("No orbit given: no footprint."));
  }
}

void TFormMain::ButtonBeforeAfterToggled(bool input_shown) {
  const QImage& picture = input_shown ? input_preview_ : output_preview_;
  if (picture.isNull()) {
    ui_->PreviewView->setText(QStringLiteral("No picture of this image."));
    return;
  }
  QPixmap pixmap = QPixmap::fromImage(picture);
  pixmap.setDevicePixelRatio(devicePixelRatio());
  ui_->PreviewView->setPixmap(pixmap);
}

void TFormMain::ButtonShowInFolderClick() {
  if (!last_output_.isEmpty()) OpenFolder(QFileInfo(last_output_).absolutePath());
}

void TFormMain::OpenFolder(const QString& folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TFormMain::ButtonAboutClick() {
  const QString text = QStringLiteral(
                           "Corrects the across-track distortion of weather-satellite scanner "
                           "images: every scan line resampled from equal steps of scan angle to "
                           "equal steps of ground distance.\n\n") +
                       VI.VersionText().trimmed();
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("About Swathmend"), text, QMessageBox::Ok,
                  this);
  box.setIconPixmap(windowIcon().pixmap(64, 64));
  box.exec();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // A close during a conversion is never lost: once the person at the
  // window agrees, the conversion stops (saving nothing) and the window
  // closes when it has ended, so the window outlives its worker.
  if (converting_) {
    event->ignore();
    if (!close_requested_ && ConfirmStopToClose()) {
      close_requested_ = true;
      ButtonCancelClick();
    }
    return;
  }
  QWidget::closeEvent(event);
}

bool TFormMain::ConfirmStopToClose() {
  QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                  QStringLiteral("A file is being converted. Stop converting and close?"),
                  QMessageBox::NoButton, this);
  QPushButton* const stop =
      box.addButton(QStringLiteral("Stop and close"), QMessageBox::AcceptRole);
  QPushButton* const go_on =
      box.addButton(QStringLiteral("Keep converting"), QMessageBox::RejectRole);
  box.setDefaultButton(go_on);
  box.setEscapeButton(go_on);
  QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
  box.exec();
  QGuiApplication::restoreOverrideCursor();
  return box.clickedButton() == stop;
}

void TFormMain::ButtonCancelClick() {
  if (worker_ == nullptr) return;
  worker_->Stop();
  if (batch_) batch_->stopped = true;
}

ConversionResult TFormMain::RunConversion(ImageInput& input, const std::filesystem::path& output,
                                          const ConversionOptions& options) {
  ConversionWorker worker;
  connect(&worker, &ConversionWorker::correcting, this, &TFormMain::Correcting);
  connect(&worker, &ConversionWorker::saving, this, &TFormMain::Saving);
  connect(&worker, &ConversionWorker::maximumChanged, this, &TFormMain::SetMaximum);
  connect(&worker, &ConversionWorker::positionChanged, this, &TFormMain::SetPosition);
  QEventLoop loop;
  connect(&worker, &ConversionWorker::finished, &loop, &QEventLoop::quit);
  ConversionWorker* const outer = std::exchange(worker_, &worker);
  ui_->ButtonCancel->setEnabled(true);
  // A close or Cancel that came before the worker did still counts.
  if (close_requested_ || (batch_ && batch_->stopped)) worker.Stop();
  worker.MakePreviews(current_input_, ui_->PreviewView->size() * devicePixelRatio());
  worker.Start(input, output, options);
  loop.exec();
  worker_ = outer;
  ui_->ButtonCancel->setEnabled(worker_ != nullptr);
  ConversionResult result = worker.TakeResult();
  input_preview_ = worker.InputPreview();
  output_preview_ = worker.OutputPreview();
  return result;
}

void TFormMain::ConvertFile(const QString& file_name) {
  // A file converted from within a batch (the start timer firing during its
  // event processing) is reported on its own.
  std::optional<Batch> outer = std::exchange(batch_, std::nullopt);
  ConvertOne(file_name);
  batch_ = std::move(outer);
}

void TFormMain::ConvertOne(const QString& file_name, const PlannedFile* planned) {
  const std::filesystem::path input = ToPath(file_name);
  current_input_ = input;
  if (!IsExistingFile(input)) {
    // Gone since it was chosen: a batch says so, a single file is ignored.
    if (batch_) batch_->outcomes.push_back({Outcome::kFailed, file_name, NotAFileReason(input)});
    return;
  }

  // The window stays usable (Cancel, Close) while the worker converts.
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  ui_->ButtonOpen->setEnabled(false);
  ui_->ButtonOpen->repaint();
  // The geometry of a file is the one chosen when it started.
  const bool choice_enabled = ui_->ChoicesBox->isEnabled();
  ui_->ChoicesBox->setEnabled(false);
  const QString saved_caption = windowTitle();
  SetStageCaption(QStringLiteral("Loading bitmap ..."));
  // A conversion started from within another one (the start timer firing
  // during its event processing) leaves a close request to the outer one.
  const bool outermost = !std::exchange(converting_, true);

  // The file is converted as the converter converts it (a band of rows at a
  // time where it can), so the window needs no more memory at its peak
  // than the converter does.
  std::optional<ImageInput> opened;
  ImageFormat format = ImageFormat::kBmp;
  ResolvedChoices chosen;
  const ConversionChoices choices = CurrentChoices();
  std::filesystem::path output;
  bool ready = false;  // opened, estimated, and its output may be written
  bool skipped = false;
  try {
    // A product file finds the channel's own line times by the name of
    // the one file converted, as the converter does for its one FILE.
    chosen =
        ResolveChoices(choices, planned != nullptr ? std::string() : input.filename().string());
    // With Automatic, a satellite named by the file or its folder decides.
    chosen.options.source_name = input;
    opened.emplace(input);
    format = opened->layout().format;
    // A batch's output names were planned from the formats the files had
    // then; one rewritten in another format since would land elsewhere.
    if (planned != nullptr && planned->layout && planned->layout->format != format) {
      throw std::runtime_error("was a " + std::string(FormatName(planned->layout->format)) +
                               " file when the batch started and is now a " +
                               std::string(FormatName(format)) + " file; convert it again");
    }
    output = planned != nullptr ? planned->output : OutputPathFor(input, chosen.options);
    // Refused from its headers, before the pixels take the memory.
    const ConversionNeeds needs =
        EstimateConversion(opened->layout(), opened->file_size(), chosen.options);
    const std::uint64_t limit = MemoryLimit();
    if (needs.peak_bytes > limit) {
      const auto [needed, available] = DescribeLarger(needs.peak_bytes, limit);
      ReportFailure(file_name,
                    QString::fromUtf8(std::string(kNotEnoughMemory) + ": it needs " + needed +
                                      ", more than the " + available + " it may use"));
    } else if (MayUseGeometry(file_name, choices.geometry, opened->layout().width)) {
      skipped = !MayWrite(output, file_name);
      ready = !skipped;
      if (ready && chosen.options.output_dir) {
        std::error_code error;  // a folder that cannot be made fails the save, which says why
        std::filesystem::create_directories(*chosen.options.output_dir, error);
      }
    }
  } catch (const std::exception& error) {
    ReportFailure(file_name, QString::fromUtf8(DescribeFailure(error, input)));
  }

  if (ready) {
    try {
      // The output keeps the input's format, as its content says.
      const ConversionResult result = RunConversion(*opened, output, chosen.options);
      saved_any_ = true;
      const QString saved = ToQString(result.output);
      last_output_ = saved;
      ShowPreview(result);
      // Named as the converter's result line names it: the chosen geometry,
      // or the one the core chose for this image by its name or width.
      QString geometry = QString::fromStdString(chosen.label);
      if (result.swath_mode) {
        FSwathMode = *result.swath_mode;
        geometry =
            Utf8(NamedGeometryOf(FSwathMode).name) +
            (result.by_name ? QStringLiteral(" (from the name)") : QStringLiteral(" (by width)"));
      }
      if (batch_) {
        batch_->outcomes.push_back({Outcome::kConverted, file_name,
                                    saved + QStringLiteral(", corrected with ") + geometry});
      } else {
        Log(file_name + QStringLiteral(" -> ") + saved + QStringLiteral(", corrected with ") +
            geometry);
        // The geometry on a line of its own keeps the path on one line.
        const QString message = QStringLiteral("File with corrected geometry saved to: ") + saved +
                                QStringLiteral("\nCorrected with ") + geometry;
        if (unattended_ && messages_on_console_) {
          std::printf("%s\n", message.toLocal8Bit().constData());
          std::fflush(stdout);
        } else {
          ExecuteMessage(QMessageBox::NoIcon, message);
        }
      }
    } catch (const Stopped&) {
      ReportStopped(file_name);
    } catch (const std::exception& error) {
      ReportFailure(file_name, QString::fromUtf8(DescribeFailure(error, input)));
    }
  }
  setWindowTitle(saved_caption);
  ui_->ButtonOpen->setEnabled(true);
  ui_->ChoicesBox->setEnabled(choice_enabled);
  QGuiApplication::restoreOverrideCursor();
  if (outermost) {
    converting_ = false;
    if (std::exchange(close_requested_, false)) close();
  }
}

bool TFormMain::MayWrite(const std::filesystem::path& output, const QString& file_name) {
  std::error_code error;
  // A link counts as the output it stands for, even a dangling one.
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(output, error));
  // The unattended run replaces without asking: a script may rely on it.
  if (!exists || unattended_) return true;
  ReplaceAnswer answer = ReplaceAnswer::kReplace;
  if (batch_ && batch_->for_all) {
    answer = *batch_->for_all;
  } else {
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    answer = AskToReplace(ToQString(output), batch_ ? QueuedFiles::kSeveral : QueuedFiles::kOne);
    QGuiApplication::restoreOverrideCursor();
    if (batch_ && (answer == ReplaceAnswer::kReplaceAll || answer == ReplaceAnswer::kSkipAll)) {
      batch_->for_all = answer;
    }
  }
  const bool replace = answer == ReplaceAnswer::kReplace || answer == ReplaceAnswer::kReplaceAll;
  if (!replace && batch_) {
    batch_->outcomes.push_back(
        {Outcome::kSkipped, file_name, QStringLiteral("kept the existing ") + ToQString(output)});
  }
  return replace;
}

void TFormMain::ReportFailure(const QString& file_name, const QString& reason) {
  if (batch_) {
    batch_->outcomes.push_back({Outcome::kFailed, file_name, reason});
  } else if (unattended_) {
    unattended_missed_ = true;
    // No one waits at the window; a script reads stderr and the exit status.
    WriteConsoleLine(QStringLiteral("swathmend: ") + file_name + QStringLiteral(": ") + reason);
  } else {
    Log(QStringLiteral("failed: ") + file_name + QStringLiteral(": ") + reason);
    ExecuteMessage(QMessageBox::Critical, file_name + QStringLiteral(": ") + reason);
  }
}

void TFormMain::ReportStopped(const QString& file_name) {
  const QString reason = QStringLiteral("stopped before it was saved");
  if (batch_) {
    batch_->outcomes.push_back({Outcome::kSkipped, file_name, reason});
  } else if (unattended_) {
    unattended_missed_ = true;
    WriteConsoleLine(QStringLiteral("swathmend: ") + file_name + QStringLiteral(": ") + reason);
  }
  // At the window, whoever stopped it knows: no box, a line in the log.
  if (!batch_) Log(QStringLiteral("stopped: ") + file_name + QStringLiteral(": ") + reason);
}

void TFormMain::Log(const QString& text) {
  ui_->LogView->appendPlainText(text);
  ui_->LogView->ensureCursorVisible();
}

void TFormMain::SetStageCaption(const QString& stage) {
  if (batch_) {
    setWindowTitle(stage +
                   QStringLiteral(" (file %1 of %2)").arg(batch_->index).arg(batch_->count));
  } else {
    setWindowTitle(stage);
  }
}

void TFormMain::ShowSummary() {
  const std::vector<FileOutcome>& outcomes = batch_->outcomes;
  const auto count = [&outcomes](Outcome kind) {
    return std::count_if(outcomes.begin(), outcomes.end(),
                         [kind](const FileOutcome& o) { return o.outcome == kind; });
  };
  // A list in the window's log, however many files, instead of a box as
  // tall as its text: failures first, each with its reason.
  QString text = QStringLiteral("%1 files: %2 converted, %3 skipped, %4 failed.")
                     .arg(batch_->count)
                     .arg(count(Outcome::kConverted))
                     .arg(count(Outcome::kSkipped))
                     .arg(count(Outcome::kFailed));
  const std::pair<Outcome, QString> sections[] = {
      {Outcome::kFailed, QStringLiteral("Failed:")},
      {Outcome::kConverted, QStringLiteral("Converted:")},
      {Outcome::kSkipped, QStringLiteral("Skipped:")},
  };
  for (const auto& [kind, heading] : sections) {
    if (count(kind) == 0) continue;
    text += QStringLiteral("\n\n") + heading;
    for (const FileOutcome& o : outcomes) {
      if (o.outcome != kind) continue;
      text += QStringLiteral("\n") + o.input +
              (kind == Outcome::kConverted ? QStringLiteral(" -> ") : QStringLiteral(": ")) +
              o.detail;
    }
  }
  // The log shows the batch from its first line.
  QPlainTextEdit* const log = ui_->LogView;
  const int first_block = log->document()->isEmpty() ? 0 : log->document()->blockCount();
  Log(text);
  QTextCursor cursor(log->document()->findBlockByNumber(first_block));
  log->setTextCursor(cursor);
  log->ensureCursorVisible();
}

void TFormMain::Correcting() { SetStageCaption(QStringLiteral("Correcting geometry ...")); }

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
  SetStageCaption(QStringLiteral("Saving to file ..."));
}

}  // namespace swathmend
