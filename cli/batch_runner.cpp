#include "batch_runner.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "progress_line.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"

namespace swathmend::cli {
namespace {

namespace fs = std::filesystem;

std::string Dimensions(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string BitDepth(PixelFormat format) { return std::to_string(BitsPerPixel(format)) + "-bit"; }

std::string ResultLine(const fs::path& input, const ConversionResult& result,
                       const BatchSettings& settings) {
  std::string line = PathText(input) + " -> " + PathText(result.output) + ": ";
  if (!result.corrected) {
    return line + Dimensions(result.input_width, result.height) + " " +
           BitDepth(result.pixel_format) + " (not corrected: " + BitDepth(result.pixel_format) +
           " images are saved unchanged)";
  }
  line += Dimensions(result.input_width, result.height) + " -> " +
          Dimensions(result.output_width, result.height) + " " + BitDepth(result.pixel_format) +
          ", geometry ";
  if (settings.geometry) return line + settings.geometry_label;
  return line + std::string(NamedGeometryOf(result.swath_mode.value()).name) + " (by width)";
}

// Why a file failed, for a line that names `input` already: a failure of the
// input itself gives the reason alone, in short words for the commonest
// ("no such file", "is a folder", "Permission denied"); a failure of another
// file (the output) gives the whole message, which names that file.
std::string FileReason(const FileError& error, const fs::path& input) {
  if (error.path() != input) return error.what();
  if (error.code() == std::errc::no_such_file_or_directory ||
      error.code() == std::errc::not_a_directory) {
    return "no such file";  // a folder on the way is missing or is a file
  }
  if (error.code() == std::errc::is_a_directory) return "is a folder";
  return ReasonText(error.code());
}

class BatchRun {
 public:
  BatchRun(const BatchSettings& settings, std::ostream& out, std::ostream& err,
           ProgressDisplay display)
      : settings_(settings), out_(out), err_(err), outcomes_(settings.files.size()) {
    options_.geometry = settings.geometry;
    options_.output_dir = settings.output_dir;
    if (display == ProgressDisplay::kTerminal) progress_line_.emplace(err);
  }

  int Run() {
    const std::size_t workers =
        std::max<std::size_t>(1, std::min<std::size_t>(settings_.jobs, settings_.files.size()));
    slots_.resize(workers);
    {
      std::vector<std::jthread> helpers;
      for (std::size_t slot = 1; slot < workers; ++slot) {
        try {
          helpers.emplace_back([this, slot] { Work(slot); });
        } catch (const std::system_error&) {
          break;  // fewer threads than asked for still finish the batch
        }
      }
      Work(0);
    }
    if (progress_line_) progress_line_->Clear();
    return any_failed_ ? kSomeFileFailed : 0;
  }

 private:
  struct Outcome {
    std::string line;
    bool failed = false;
  };
  // Rows of the file a worker converts now.
  struct Slot {
    std::int64_t rows_done = 0;
    std::int64_t rows_total = 0;
  };

  // Passes a file's row progress to its worker's slot.
  class FileObserver final : public ConversionObserver {
   public:
    FileObserver(BatchRun& run, std::size_t slot) : run_(run), slot_(slot) {}
    void SetMaximum(int maximum) override { run_.SetRows(slot_, 0, std::int64_t{maximum} + 1); }
    void SetPosition(int position) override { run_.SetRows(slot_, position, std::nullopt); }

   private:
    BatchRun& run_;
    std::size_t slot_;
  };

  void Work(std::size_t slot) {
    for (;;) {
      const std::size_t index = next_file_.fetch_add(1);
      if (index >= settings_.files.size()) return;
      Finish(slot, index, Convert(slot, settings_.files[index]));
    }
  }

  Outcome Convert(std::size_t slot, const fs::path& input) {
    const auto failure = [&input](const std::string& reason) {
      return Outcome{"swathmend-cli: " + PathText(input) + ": " + reason, true};
    };
    try {
      FileObserver observer(*this, slot);
      const ConversionResult result = ConvertBmpFile(input, observer, options_);
      return Outcome{ResultLine(input, result, settings_), false};
    } catch (const FileError& error) {
      return failure(FileReason(error, input));
    } catch (const std::bad_alloc&) {
      return failure(std::string(kNotEnoughMemory));
    } catch (const std::exception& error) {  // BmpError, a failed correction
      return failure(error.what());
    }
  }

  void SetRows(std::size_t slot, std::int64_t done, std::optional<std::int64_t> total) {
    if (!progress_line_) return;
    const std::scoped_lock lock(mutex_);
    slots_[slot].rows_done = done;
    if (total) slots_[slot].rows_total = *total;
    ShowProgress(Redraw::kWhenDue);
  }

  // Stores a file's outcome and prints every outcome whose turn has come, so
  // lines appear whole and in the order the files were given.
  void Finish(std::size_t slot, std::size_t index, Outcome outcome) {
    const std::scoped_lock lock(mutex_);
    slots_[slot] = Slot{};
    ++files_done_;
    if (outcome.failed) any_failed_ = true;
    outcomes_[index] = std::move(outcome);
    if (next_to_print_ < outcomes_.size() && outcomes_[next_to_print_] && progress_line_) {
      progress_line_->Clear();
    }
    for (; next_to_print_ < outcomes_.size() && outcomes_[next_to_print_]; ++next_to_print_) {
      const Outcome& ready = *outcomes_[next_to_print_];
      if (ready.failed) {
        err_ << ready.line << '\n' << std::flush;
      } else if (settings_.verbosity == Verbosity::kNormal) {
        out_ << ready.line << '\n' << std::flush;
      }
    }
    if (files_done_ < outcomes_.size()) ShowProgress(Redraw::kNow);
  }

  // Caller holds mutex_.
  void ShowProgress(Redraw redraw) {
    if (!progress_line_) return;
    BatchProgress progress;
    progress.files_done = files_done_;
    progress.file_count = outcomes_.size();
    double files_in_progress = 0;
    for (const Slot& slot : slots_) {
      progress.rows_done += slot.rows_done;
      progress.rows_total += slot.rows_total;
      if (slot.rows_total > 0) {
        files_in_progress +=
            static_cast<double>(slot.rows_done) / static_cast<double>(slot.rows_total);
      }
    }
    progress.fraction = (static_cast<double>(files_done_) + files_in_progress) /
                        static_cast<double>(progress.file_count);
    progress_line_->Show(progress, redraw);
  }

  const BatchSettings& settings_;
  ConversionOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::atomic<std::size_t> next_file_{0};

  std::mutex mutex_;  // guards everything below and the output streams
  std::vector<std::optional<Outcome>> outcomes_;
  std::vector<Slot> slots_;
  std::size_t next_to_print_ = 0;
  std::size_t files_done_ = 0;
  bool any_failed_ = false;
  std::optional<ProgressLine> progress_line_;
};

}  // namespace

int RunBatch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
             ProgressDisplay progress) {
  BatchRun run(settings, out, err, progress);
  return run.Run();
}

}  // namespace swathmend::cli
