// A one-line progress display on a terminal, redrawn in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace swathmend::cli {

struct BatchProgress {
  std::size_t files_done = 0;
  std::size_t file_count = 0;
  // Rows of the files being converted now.
  std::int64_t rows_done = 0;
  std::int64_t rows_total = 0;
  // Fraction of the batch done, 0 to 1, counting files in progress by rows.
  double fraction = 0;
};

enum class Redraw : std::uint8_t { kWhenDue, kNow };

// Not thread-safe: the caller serialises calls and keeps other output to the
// terminal out of the line's way by calling Clear() first.
class ProgressLine {
 public:
  explicit ProgressLine(std::ostream& terminal) : terminal_(terminal) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Draws the line; with kWhenDue at most a few times a second.
  void Show(const BatchProgress& progress, Redraw redraw);
  // Erases the line if it is on screen.
  void Clear();

 private:
  static constexpr std::chrono::milliseconds kInterval{100};

  std::ostream& terminal_;
  std::chrono::steady_clock::time_point last_drawn_;
  bool visible_ = false;
};

}  // namespace swathmend::cli
