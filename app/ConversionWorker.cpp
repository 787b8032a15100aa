/*
 * Runs a conversion on a std::thread and keeps its result or exception for the window. The order
 * is MakePreviews, Start, finished(), then TakeResult and the pictures. The thread writes the
 * result, error and pictures without a lock, so other threads must leave them alone until
 * finished() arrives; the stop flag is atomic.
 */
#include "ConversionWorker.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "PreviewImage.h"

namespace swathmend {

ConversionWorker::ConversionWorker(QObject* parent) : QObject(parent) {}

ConversionWorker::~ConversionWorker() {
  // Stop comes first, or the join would wait out the whole conversion.
  Stop();
  if (thread_.joinable()) thread_.join();
}

void ConversionWorker::Start(ImageInput& input, std::filesystem::path output,
                             ConversionOptions options) {
  if (thread_.joinable()) thread_.join();
  result_.reset();
  error_ = nullptr;
  // stop_ is not cleared here, so a Stop made before Start still counts.
  options.stop = StopToken(stop_);
  thread_ = std::thread([this, &input, output = std::move(output), options = std::move(options)] {
    try {
      result_ = ConvertInput(input, output, *this, options);
    } catch (...) {
      // An exception leaving the thread's function would end the program, so it waits here for
      // TakeResult.
      error_ = std::current_exception();
    }
    if (result_ && !preview_box_.isEmpty()) MakePreviewPictures();
    emit finished();
  });
}

void ConversionWorker::MakePreviews(std::filesystem::path input_path, QSize box) {
  preview_input_ = std::move(input_path);
  preview_box_ = box;
}

void ConversionWorker::MakePreviewPictures() {
  // Decoding a file whole for a picture is left out for the largest files,
  // which the conversion itself may have read a band at a time.
  constexpr std::uintmax_t kLargestPreviewed = std::uintmax_t{512} << 20;
  const auto picture = [this](const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > kLargestPreviewed || StopRequested()) return QImage();
    try {
      return PreviewOfFile(path, preview_box_);
    } catch (const std::exception&) {
      return QImage();  // the file was saved; only its picture is missing
    }
  };
  output_preview_ = picture(result_->output);
  input_preview_ = picture(preview_input_);
}

void ConversionWorker::Stop() noexcept { stop_.store(1); }

ConversionResult ConversionWorker::TakeResult() {
  // The result is moved out, so take it once per Start.
  if (thread_.joinable()) thread_.join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::move(*result_);
}

}  // namespace swathmend
