// One conversion run off the window's thread: the window stays responsive
// and repaints while the rows are corrected. Stages and progress travel to
// the window as queued signals, in the order the core reports them; a stop
// asked for from the window reaches the core through its stop token.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <atomic>
#include <exception>
#include <filesystem>
#include <optional>
#include <thread>

#include "swathmend/conversion.h"

namespace swathmend {

class ConversionWorker final : public QObject, private ConversionObserver {
  Q_OBJECT

 public:
  explicit ConversionWorker(QObject* parent = nullptr);
  // Waits for a conversion still running, after asking it to stop.
  ~ConversionWorker() override;

  ConversionWorker(const ConversionWorker&) = delete;
  ConversionWorker& operator=(const ConversionWorker&) = delete;

  // Starts converting `input` to `output` with `options` (their stop token
  // replaced by this worker's) and returns at once; finished() follows.
  // `input` must outlive the conversion.
  void Start(ImageInput& input, std::filesystem::path output, ConversionOptions options);
  // Asks the running conversion to stop; it ends within a band of rows,
  // saving nothing.
  void Stop() noexcept;
  [[nodiscard]] bool StopRequested() const noexcept { return stop_.load() != 0; }

  // Once the file is saved, the worker also makes small pictures of the
  // input at `input_path` and of the output, to fit `box`.
  void MakePreviews(std::filesystem::path input_path, QSize box);
  // After finished(): the pictures (null where none could be made).
  [[nodiscard]] QImage InputPreview() const { return input_preview_; }
  [[nodiscard]] QImage OutputPreview() const { return output_preview_; }

  // After finished(): the result, or the conversion's failure rethrown
  // (Stopped after a stop).
  ConversionResult TakeResult();

 signals:
  void correcting();
  void saving();
  void maximumChanged(int maximum);
  void positionChanged(int position);
  void finished();

 private:
  void Correcting() override { emit correcting(); }
  void Saving() override { emit saving(); }
  void SetMaximum(int maximum) override { emit maximumChanged(maximum); }
  void SetPosition(int position) override { emit positionChanged(position); }
  void MakePreviewPictures();

  std::atomic<int> stop_{0};
  std::thread thread_;
  std::optional<ConversionResult> result_;
  std::exception_ptr error_;
  std::filesystem::path preview_input_;
  QSize preview_box_;
  QImage input_preview_;
  QImage output_preview_;
};

}  // namespace swathmend
