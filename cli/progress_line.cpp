#include "progress_line.h"

#include <algorithm>
#include <string>

namespace swathmend::cli {
namespace {

constexpr int kBarWidth = 24;
constexpr const char* kEraseLine = "\r\x1b[K";

}  // namespace

void ProgressLine::Show(const BatchProgress& progress, Redraw redraw) {
  const auto now = std::chrono::steady_clock::now();
  if (redraw == Redraw::kWhenDue && visible_ && now - last_drawn_ < kInterval) return;
  last_drawn_ = now;

  const double fraction = std::clamp(progress.fraction, 0.0, 1.0);
  const auto filled = static_cast<int>(fraction * kBarWidth);
  std::string line = kEraseLine;
  line += '[';
  line.append(static_cast<std::size_t>(filled), '#');
  line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  line +=
      "] files " + std::to_string(progress.files_done) + "/" + std::to_string(progress.file_count);
  if (progress.rows_total > 0) {
    line +=
        ", rows " + std::to_string(progress.rows_done) + "/" + std::to_string(progress.rows_total);
  }
  terminal_ << line << std::flush;
  visible_ = true;
}

void ProgressLine::Clear() {
  if (!visible_) return;
  terminal_ << kEraseLine << std::flush;
  visible_ = false;
}

}  // namespace swathmend::cli
