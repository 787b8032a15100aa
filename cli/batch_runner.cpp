#include "batch_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "memory_budget.h"
#include "progress_line.h"
#include "swathmend/byte_size.h"
#include "swathmend/choice_names.h"
#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/element_set.h"
#include "swathmend/failure_text.h"
#include "swathmend/file_io.h"
#include "swathmend/georeference_request.h"
#include "swathmend/input_walk.h"
#include "swathmend/number_text.h"
#include "swathmend/satellite_names.h"

namespace swathmend::cli {
namespace {

namespace fs = std::filesystem;

std::string Dimensions(std::int32_t width, std::int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

std::string ResultLine(const fs::path& input, const ConversionResult& result,
                       const BatchSettings& settings) {
  std::string line = ReportName(input) + " -> " + ReportName(result.output) + ": ";
  line += Dimensions(result.input_width, result.height) + " -> " +
          Dimensions(result.output_width, result.height) + " " + result.layout;
  if (result.output_format != result.input_format) {
    line += " " + std::string(FormatName(result.input_format)) + " as " +
            std::string(FormatName(result.output_format));
  }
  line += ", geometry ";
  if (settings.batch.conversion.geometry) {
    line += settings.geometry_label;
  } else {
    line += std::string(NamedGeometryOf(result.swath_mode.value()).name) +
            (result.by_orbit  ? " (from the element set)"
             : result.by_name ? " (from the name)"
                              : " (by width)");
  }
  if (!settings.overrides_label.empty()) line += " " + settings.overrides_label;
  if (settings.batch.conversion.overrides.native_spacing) {
    line += ", native spacing " + FixedText(result.geometry.sample_spacing_km, 4) + "km";
  }
  if (result.pass) {
    line += ", pass " + DescribePass(*result.pass);
    if (settings.batch.conversion.flip_rule == FlipRule::kNorthboundPasses) {
      line += result.flipped ? ", turned north up" : ", not turned";
    }
  }
  if (const auto& map = result.map_output) {
    line += ", map " + ReportName(map->file) + " " + Dimensions(map->grid.width, map->grid.height) +
            " " + map->crs;
  }
  return line;
}

// Where the geometry used and the orbit's satellite disagree: a geometry
// given (-g) for another satellite than the element set's, or a name that
// names another satellite than the orbit's, which decided. Empty when they
// agree.
std::string OrbitClash(const ConversionOptions& options, std::int32_t width,
                       const ConversionResult& result) {
  if (!options.georeference) return {};
  const std::string orbit = DescribeElementSet(options.georeference->orbit.element_set);
  ConversionOptions unforced = options;
  unforced.geometry.reset();
  const std::optional<SwathMode> by_orbit = OrbitSatelliteMode(unforced, width);
  if (options.geometry) {
    if (!by_orbit || GeometryForWidth(NamedGeometryOf(*by_orbit), width) == *options.geometry) {
      return {};
    }
    return "the element set is " + orbit + "'s, whose geometry is " +
           std::string(NamedGeometryOf(*by_orbit).name) + ", but -g gives another";
  }
  if (!result.by_orbit) return {};
  const std::optional<SwathMode> named = SatelliteFromPath(options.source_name);
  if (!named || SatelliteGeometryForWidth(*named, width) == by_orbit) return {};
  return "the name names " + std::string(NamedGeometryOf(*named).name) +
         " but the element set is " + orbit + "'s; its geometry was used";
}

// The core's words for a refused image, and where another format would
// hold it, the option that asks for it.
std::string RefusalText(const ImageError& error, const fs::path& input) {
  std::string text = DescribeFailure(error, input);
  if (const std::optional<ImageFormat> format = error.fitting_format()) {
    text += " (--format " + std::string(CodecFor(*format).name) + ")";
  }
  return text;
}

// The length of the well-formed UTF-8 sequence (2 to 4 bytes, not
// overlong, not a surrogate, not beyond U+10FFFF) at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
  bool valid = length != 0 && byte <= 0xF4 && i + length <= text.size();
  for (std::size_t k = 1; valid && k < length; ++k) {
    valid = (static_cast<unsigned char>(text[i + k]) & 0xC0U) == 0x80;
  }
  if (valid && length >= 3) {
    const auto second = static_cast<unsigned char>(text[i + 1]);
    valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0) &&
            !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
  }
  return valid ? length : 0;
}

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (const std::size_t length = Utf8Length(text, i); length != 0) {
      i += length;
    } else {
      return false;
    }
  }
  return true;
}

// `text` as a JSON string. Bytes that are not UTF-8 (a file name in another
// encoding) become U+FFFD, as JSON holds text only; names give their bytes
// besides (JsonName).
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        json += '\\';
        json += static_cast<char>(byte);
      } else if (byte < 0x20 || byte == 0x7F) {
        constexpr std::string_view kHex = "0123456789abcdef";
        json += "\\u00";
        json += kHex[byte >> 4U];
        json += kHex[byte & 0x0FU];
      } else {
        json += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    if (const std::size_t length = Utf8Length(text, i); length != 0) {
      json.append(text.substr(i, length));
      i += length;
    } else {
      json += "\\ufffd";
      ++i;
    }
  }
  return json + "\"";
}

// `"key":"name"`, and for a name that is not UTF-8 `,"key_bytes":"hex"`
// too: the name's bytes in lowercase hex, from which it is recovered
// exactly (U+FFFD in the string can stand for any byte).
std::string JsonName(std::string_view key, const fs::path& path) {
  const std::string text = PathText(path);
  std::string json = JsonString(key) + ":" + JsonString(text);
  if (IsUtf8(text)) return json;
  constexpr std::string_view kHex = "0123456789abcdef";
  json += "," + JsonString(std::string(key) + "_bytes") + ":\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    json += kHex[byte >> 4U];
    json += kHex[byte & 0x0FU];
  }
  return json + "\"";
}

// ["a","b"] of texts.
std::string JsonList(const std::vector<std::string>& texts) {
  std::string json = "[";
  for (const std::string& text : texts) json += (json.size() > 1 ? "," : "") + JsonString(text);
  return json + "]";
}

// [{"kind":"map","path":"x-corrected.map.csv"},...] of named files.
std::string JsonFiles(const std::vector<std::pair<std::string_view, fs::path>>& files) {
  std::string json = "[";
  for (const auto& [kind, path] : files) {
    json += std::string(json.size() > 1 ? "," : "") + "{\"kind\":" + JsonString(kind) + "," +
            JsonName("path", path) + "}";
  }
  return json + "]";
}

std::string JsonPlace(const GroundPoint& point) {
  return "{\"latitude_deg\":" + FixedText(point.latitude_deg, 6) +
         ",\"longitude_deg\":" + FixedText(point.longitude_deg, 6) + "}";
}

// The name of the signal that stopped the batch, as the stop line gives it.
std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
#ifdef SIGHUP
  if (signal == SIGHUP) return "SIGHUP";
#endif
  return "signal " + std::to_string(signal);
}

ConversionOptions WithStop(ConversionOptions options, const std::atomic<int>& stop) {
  options.stop = StopToken(stop);
  return options;
}

class BatchRun {
 public:
  BatchRun(const BatchSettings& settings, std::ostream& out, std::ostream& err,
           ProgressDisplay display, const std::atomic<int>& stop)
      : settings_(settings),
        out_(out),
        err_(err),
        stop_(stop),
        conversion_(WithStop(settings.batch.conversion, stop)),
        budget_(settings.memory_limit.value_or(DefaultMemoryLimit())),
        plan_(PlanBatch(settings.batch)),
        outcomes_(plan_.size()) {
    if (display == ProgressDisplay::kTerminal) progress_line_.emplace(err);
  }

  int Run() {
    const std::size_t workers =
        std::max<std::size_t>(1, std::min<std::size_t>(settings_.jobs, plan_.size()));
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
    const std::scoped_lock lock(mutex_);
    if (progress_line_) progress_line_->Clear();
    // After a stop, the files finished after one that was abandoned.
    PrintReady(Ordering::kSkipUnfinished);
    if (const int signal = stop_.load(); signal != 0) {
      const auto converted = static_cast<std::size_t>(std::count_if(
          outcomes_.begin(), outcomes_.end(),
          [](const auto& outcome) { return outcome && outcome->kind == Kind::kResult; }));
      err_ << "stopped by " << SignalName(signal) << ": " << converted << " of " << outcomes_.size()
           << " files converted, " << outcomes_.size() - converted << " not converted\n"
           << std::flush;
    }
    if (write_error_) {
      err_ << kProgramName << ": write error: " << write_error_.message() << '\n' << std::flush;
      return kSomeFileFailed;
    }
    return any_failed_ ? kSomeFileFailed : 0;
  }

 private:
  enum class Kind : std::uint8_t { kResult, kNote, kFailure, kAbandoned };
  struct Outcome {
    Kind kind = Kind::kResult;
    std::string line;
    std::string warning;  // lines printed to stderr before the line
    std::string json;     // with --json: the file's object, printed to stdout
  };
  enum class Ordering : std::uint8_t { kWaitForEach, kSkipUnfinished };
  // Rows of the file a worker converts now.
  struct Slot {
    std::int64_t rows_done = 0;
    std::int64_t rows_total = 0;
  };

  // Passes a file's row progress to its worker's slot, and stops the
  // conversion at its next step once the batch is asked to stop.
  class FileObserver final : public ConversionObserver {
   public:
    FileObserver(BatchRun& run, std::size_t slot) : run_(run), slot_(slot) {}
    void SetMaximum(int maximum) override {
      StopIfAsked();
      run_.SetRows(slot_, 0, std::int64_t{maximum} + 1);
    }
    void SetPosition(int position) override {
      StopIfAsked();
      run_.SetRows(slot_, position, std::nullopt);
    }
    void Correcting() override { StopIfAsked(); }
    void Saving() override { StopIfAsked(); }
    void StopIfAsked() const {
      if (run_.stop_.load() != 0) throw Stopped();
    }

   private:
    BatchRun& run_;
    std::size_t slot_;
  };

  // Holds a file's share of the memory budget while it is converted.
  class MemoryShare {
   public:
    MemoryShare(MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;
    ~MemoryShare() { budget_.Release(bytes_); }

   private:
    MemoryBudget& budget_;
    std::uint64_t bytes_;
  };

  void Work(std::size_t slot) {
    for (;;) {
      if (stop_.load() != 0) return;
      const std::size_t index = next_file_.fetch_add(1);
      if (index >= plan_.size()) return;
      Finish(slot, index, Convert(slot, plan_[index]));
    }
  }

  // The JSON object of a file that was not converted.
  std::string JsonNotConverted(const PlannedFile& file, std::string_view status,
                               std::string_view reason) const {
    return "{" + JsonName("input", file.input) + "," +
           (file.output.empty() ? std::string("\"output\":null")
                                : JsonName("output", file.output)) +
           ",\"status\":" + JsonString(status) + ",\"reason\":" + JsonString(reason) + "}";
  }

  // The JSON object of a converted file.
  std::string JsonResult(const PlannedFile& file, const ConversionResult& result,
                         const std::vector<std::string>& warnings) const {
    const SwathGeometry& geometry = result.geometry;
    std::string kind;
    for (const auto& row : kResampleKindNames) {
      if (row.value == result.resample_kind) kind = row.name;
    }
    const std::string geometry_name =
        settings_.batch.conversion.geometry
            ? settings_.geometry_label
            : std::string(NamedGeometryOf(result.swath_mode.value()).name);
    std::vector<std::pair<std::string_view, fs::path>> side_files;
    if (result.map_file) side_files.emplace_back("map", *result.map_file);
    if (result.gcp_file) side_files.emplace_back("ground_control_points", *result.gcp_file);
    if (result.geolocation_files) {
      side_files.emplace_back("geolocation_arrays", result.geolocation_files->arrays);
      side_files.emplace_back("geolocation_vrt", result.geolocation_files->image);
    }
    std::vector<std::pair<std::string_view, fs::path>> removed;
    for (const fs::path& path : result.stale_files_removed) removed.emplace_back("stale", path);
    std::string pass = "null";
    if (result.pass) {
      const PassSummary& summary = *result.pass;
      pass =
          "{\"satellite\":" + JsonString(summary.satellite) +
          ",\"start\":" + JsonString(summary.start.ToIso8601()) +
          ",\"end\":" + JsonString(summary.end.ToIso8601()) + ",\"direction\":" +
          (summary.direction == PassDirection::kNorthbound ? "\"northbound\"" : "\"southbound\"") +
          ",\"track_start\":" + JsonPlace(summary.track_start) +
          ",\"track_end\":" + JsonPlace(summary.track_end) +
          ",\"turned\":" + (result.flipped ? "true" : "false") + "}";
    }
    return "{" + JsonName("input", file.input) + "," + JsonName("output", result.output) +
           ",\"status\":\"converted\",\"reason\":null" +
           ",\"input_format\":" + JsonString(FormatName(result.input_format)) +
           ",\"output_format\":" + JsonString(FormatName(result.output_format)) +
           ",\"input_width\":" + std::to_string(result.input_width) +
           ",\"output_width\":" + std::to_string(result.output_width) +
           ",\"height\":" + std::to_string(result.height) +
           ",\"layout\":" + JsonString(result.layout) +
           ",\"geometry\":{\"name\":" + JsonString(geometry_name) + ",\"by_width\":" +
           (settings_.batch.conversion.geometry || result.by_name ? "false" : "true") +
           ",\"overrides\":" + JsonString(settings_.overrides_label) +
           ",\"altitude_km\":" + ShortestText(geometry.altitude_km) + ",\"max_scan_angle_deg\":" +
           GeneralText(geometry.max_scan_angle_rad * 180.0 / std::numbers::pi, 10) +
           ",\"spacing_km\":" + ShortestText(geometry.sample_spacing_km) + "}" +
           ",\"resample\":" + JsonString(kind) +
           ",\"flip\":" + (result.flipped ? "true" : "false") + "," +
           (result.map_file ? JsonName("map_file", *result.map_file)
                            : std::string("\"map_file\":null")) +
           ",\"side_files\":" + JsonFiles(side_files) +
           ",\"removed_side_files\":" + JsonFiles(removed) + ",\"pass\":" + pass +
           ",\"warnings\":" + JsonList(warnings) + "}";
  }

  Outcome Convert(std::size_t slot, const PlannedFile& file) {
    // Names in a reason (an output's, in a message of the core) are
    // escaped like the input's name.
    const auto line = [this, &file](Kind kind, std::string_view reason) {
      Outcome outcome{kind,
                      std::string(kProgramName) + ": " + ReportName(file.input) + ": " +
                          EscapeControlCharacters(reason),
                      {},
                      {}};
      if (settings_.json) {
        outcome.json = JsonNotConverted(file, kind == Kind::kNote ? "skipped" : "failed", reason);
      }
      return outcome;
    };
    if (file.step == PlanStep::kSkip) return line(Kind::kNote, file.reason);
    if (file.step == PlanStep::kFail) return line(Kind::kFailure, file.reason);
    try {
      std::optional<ImageInput> input(std::in_place, file.input);
      // The output's name was planned from the format the file had then.
      if (input->layout().format != file.layout.value().format) {
        return line(Kind::kFailure, "was a " + std::string(FormatName(file.layout->format)) +
                                        " file when the batch started and is now a " +
                                        std::string(FormatName(input->layout().format)) +
                                        " file; convert it again");
      }
      // The choice by width may leave the image alone (APT, already
      // corrected) or warn that it knows no scanner of that width.
      ConversionOptions options = conversion_;
      options.source_name = file.input;
      std::vector<std::string> orbit_warnings;
      if (settings_.batch.georeference) {
        options.georeference = settings_.batch.georeference->For(file.input, &orbit_warnings);
      }
      std::optional<WidthChoice> by_width;
      if (!settings_.batch.conversion.geometry &&
          !SatelliteModeFor(options, input->layout().width).has_value()) {
        by_width = ChooseByWidth(input->layout().width);
        if (by_width->LeftAlone() &&
            settings_.batch.output_like_inputs != OutputLikeInputs::kConvert) {
          return line(Kind::kNote, "skipped: " + by_width->note);
        }
      }
      std::optional<MemoryShare> share;
      // A file rewritten in place while it waited for memory is estimated
      // again from its new headers.
      for (int tries = 0;; ++tries) {
        const ConversionNeeds needs =
            EstimateConversion(input->layout(), input->file_size(), options);
        if (needs.peak_bytes > budget_.limit()) {
          const auto [needed, limit] = DescribeLarger(needs.peak_bytes, budget_.limit());
          return line(Kind::kFailure, "needs " + needed + ", more than the " + limit +
                                          " memory limit (--memory-limit)");
        }
        if (!budget_.Acquire(needs.peak_bytes, stop_)) return Outcome{Kind::kAbandoned, {}, {}, {}};
        share.emplace(budget_, needs.peak_bytes);
        if (!input->ChangedSinceOpened()) break;
        share.reset();
        constexpr int kMaxTries = 3;
        if (tries + 1 == kMaxTries) {
          return line(Kind::kFailure, "kept changing while it waited to be converted");
        }
        input.emplace(file.input);
        if (input->layout().format != file.layout->format) {
          return line(Kind::kFailure, "changed format while it waited to be converted");
        }
      }
      if (settings_.batch.output_folders == OutputFolders::kKeepFolders) {
        const fs::path folder = file.output.parent_path();
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
          return line(Kind::kFailure, "cannot create the output folder " + ReportName(folder) +
                                          ": " + ReasonText(error));
        }
      }
      FileObserver observer(*this, slot);
      observer.StopIfAsked();
      const ConversionResult result = ConvertInput(*input, file.output, observer, options);
      Outcome outcome{Kind::kResult, ResultLine(file.input, result, settings_), {}, {}};
      // Each as the JSON object gives it, and as stderr shows it.
      std::vector<std::string> warnings;
      if (by_width && by_width->fit == WidthFit::kUnknown && !result.by_name) {
        warnings.push_back("warning: " + by_width->note);
      }
      for (const std::string& warning : orbit_warnings) {
        warnings.push_back(line(Kind::kNote, "warning: " + warning).line);
      }
      if (const std::string clash = OrbitClash(options, input->layout().width, result);
          !clash.empty()) {
        warnings.push_back(line(Kind::kNote, "warning: " + clash).line);
      }
      if (result.palette_taken_nearest) {
        warnings.push_back(
            "note: the palette is not a grey ramp or an ordered table; its pixels were taken "
            "nearest (--resample linear interpolates them)");
      }
      for (const std::string& warning : result.warnings) warnings.push_back("warning: " + warning);
      if (settings_.json) outcome.json = JsonResult(file, result, warnings);
      for (const std::string& warning : warnings) {
        outcome.warning += (outcome.warning.empty() ? "" : "\n") + line(Kind::kNote, warning).line;
      }
      return outcome;
    } catch (const Stopped&) {
      return Outcome{Kind::kAbandoned, {}, {}, {}};
    } catch (const GeoreferenceRequestError& error) {
      return line(Kind::kFailure, error.what());
    } catch (const ImageError& error) {
      return line(Kind::kFailure, RefusalText(error, file.input));
    } catch (const std::exception& error) {  // FileError, no memory, a failed correction
      return line(Kind::kFailure, DescribeFailure(error, file.input));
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
    if (outcome.kind == Kind::kFailure) any_failed_ = true;
    outcomes_[index] = std::move(outcome);
    PrintReady(Ordering::kWaitForEach);
    if (files_done_ < outcomes_.size()) ShowProgress(Redraw::kNow);
  }

  // Caller holds mutex_.
  void PrintReady(Ordering ordering) {
    bool cleared = false;
    for (; next_to_print_ < outcomes_.size(); ++next_to_print_) {
      const std::optional<Outcome>& ready = outcomes_[next_to_print_];
      if (!ready) {
        if (ordering == Ordering::kWaitForEach) return;
        continue;
      }
      if (ready->kind == Kind::kAbandoned) continue;
      if (progress_line_ && !std::exchange(cleared, true)) progress_line_->Clear();
      const bool quiet = settings_.verbosity == Verbosity::kErrorsOnly;
      if (!ready->warning.empty()) {
        err_ << ready->warning << '\n' << std::flush;
      }
      if (ready->kind == Kind::kFailure || (ready->kind == Kind::kNote && !quiet)) {
        err_ << ready->line << '\n' << std::flush;
      } else if (ready->kind == Kind::kResult && !quiet && !settings_.json) {
        WriteReport(ready->line);
      }
      if (settings_.json) WriteReport(ready->json);
    }
  }

  // Caller holds mutex_. The first failed write of the report is kept for
  // the end of the batch; the conversions go on, as their outputs are files.
  void WriteReport(const std::string& line) {
    if (write_error_) return;
    errno = 0;
    out_ << line << '\n' << std::flush;
    if (!out_) {
      write_error_ = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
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
  std::ostream& out_;
  std::ostream& err_;
  const std::atomic<int>& stop_;
  // The conversion options, with the stop flag looked at inside decoding
  // and correction.
  const ConversionOptions conversion_;
  MemoryBudget budget_;
  const std::vector<PlannedFile> plan_;
  std::atomic<std::size_t> next_file_{0};

  std::mutex mutex_;  // guards everything below and the output streams
  std::vector<std::optional<Outcome>> outcomes_;
  std::vector<Slot> slots_;
  std::size_t next_to_print_ = 0;
  std::size_t files_done_ = 0;
  bool any_failed_ = false;
  std::error_code write_error_;
  std::optional<ProgressLine> progress_line_;
};

}  // namespace

int RunBatch(const BatchSettings& settings, std::ostream& out, std::ostream& err,
             ProgressDisplay progress, const std::atomic<int>& stop) {
  if (settings.batch.conversion.output_dir) {
    std::error_code error;
    fs::create_directories(*settings.batch.conversion.output_dir, error);
    if (error) {
      err << kProgramName << ": cannot create the output folder "
          << ReportName(*settings.batch.conversion.output_dir) << ": " << error.message() << '\n';
      return kSomeFileFailed;
    }
  }
  // Folders stand for the images in them, found as the batch starts
  // (unless the caller gathered the files already).
  BatchSettings walked = settings;
  if (walked.batch.origins.empty()) {
    GatheredInputs inputs = GatherInputs(settings.batch.files, settings.folder_depth);
    walked.batch.files = std::move(inputs.files);
    walked.batch.origins = std::move(inputs.origins);
  }
  BatchRun run(walked, out, err, progress, stop);
  return run.Run();
}

}  // namespace swathmend::cli
