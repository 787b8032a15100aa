#include "ConversionWorker.h"

#include <utility>

namespace swathmend {

ConversionWorker::ConversionWorker(QObject* parent) : QObject(parent) {}

ConversionWorker::~ConversionWorker() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void ConversionWorker::Start(ImageInput& input, std::filesystem::path output,
                             ConversionOptions options) {
  if (thread_.joinable()) thread_.join();
  result_.reset();
  error_ = nullptr;
  options.stop = StopToken(stop_);
  thread_ = std::thread([this, &input, output = std::move(output), options = std::move(options)] {
    try {
      result_ = ConvertInput(input, output, *this, options);
    } catch (...) {
      error_ = std::current_exception();
    }
    emit finished();
  });
}

void ConversionWorker::Stop() noexcept { stop_.store(1); }

ConversionResult ConversionWorker::TakeResult() {
  if (thread_.joinable()) thread_.join();
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return std::move(*result_);
}

}  // namespace swathmend
