#include "batch_plan.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <system_error>
#include <utility>

#include "swathmend/conversion.h"
#include "swathmend/file_io.h"

namespace swathmend::cli {
namespace {

namespace fs = std::filesystem;

// A key that is equal for two names of the same place: the absolute path
// with links and "." and ".." resolved as far as the path exists.
fs::path::string_type PlaceKey(const fs::path& path) {
  std::error_code error;
  fs::path place = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) place = fs::absolute(path, error).lexically_normal();
  return place.native();
}

// A key that is equal for two names of the same file: its device and inode
// where it exists, so that hard links and names that differ only in case on
// a case-insensitive file system match too; otherwise its place.
fs::path::string_type FileKey(const fs::path& path) {
#ifndef _WIN32
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return "\n" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
#endif
  return PlaceKey(path);
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    switch (c) {
      case '\a':
        escaped += "\\a";
        break;
      case '\b':
        escaped += "\\b";
        break;
      case '\f':
        escaped += "\\f";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\v':
        escaped += "\\v";
        break;
      default: {
        constexpr std::array<char, 17> kHex = {"0123456789abcdef"};
        escaped += "\\x";
        escaped += kHex[byte >> 4U];
        escaped += kHex[byte & 0x0FU];
      }
    }
  }
  return escaped;
}

std::string ReportName(const fs::path& path) { return EscapeControlCharacters(PathText(path)); }

std::vector<PlannedFile> PlanBatch(const BatchSettings& settings) {
  std::vector<PlannedFile> plan;
  plan.reserve(settings.files.size());
  // Every input's output, known before any input is looked at, so that an
  // input that a later input would overwrite is recognised too.
  std::map<fs::path::string_type, std::size_t> output_of;  // place -> first input
  for (std::size_t i = 0; i < settings.files.size(); ++i) {
    PlannedFile& file = plan.emplace_back();
    file.input = settings.files[i];
    file.output = OutputPathFor(file.input, settings.conversion);
    output_of.emplace(PlaceKey(file.output), i);
  }

  std::map<fs::path::string_type, std::size_t> first_given;   // file -> first input
  std::map<fs::path::string_type, std::size_t> output_taken;  // place -> input converted
  std::map<fs::path::string_type, std::size_t> map_taken;     // place -> input converted
  for (std::size_t i = 0; i < plan.size(); ++i) {
    PlannedFile& file = plan[i];
    const auto skip = [&file](std::string reason) {
      file.step = PlanStep::kSkip;
      file.reason = std::move(reason);
    };
    const auto [given, first_time] = first_given.emplace(FileKey(file.input), i);
    if (!first_time) {
      const fs::path& earlier = plan[given->second].input;
      skip(earlier == file.input ? "skipped: given more than once"
                                 : "skipped: the same file as " + ReportName(earlier));
      continue;
    }
    if (!settings.force) {
      if (IsNamedLikeAnOutput(file.input)) {
        skip("skipped: named like an earlier output (--force converts it)");
        continue;
      }
      const auto producer = output_of.find(PlaceKey(file.input));
      if (producer != output_of.end()) {
        skip("skipped: it is the output of " + ReportName(plan[producer->second].input) +
             " (--force converts it)");
        continue;
      }
    }
    const fs::path::string_type output_key = PlaceKey(file.output);
    if (const auto taken = output_taken.find(output_key); taken != output_taken.end()) {
      file.step = PlanStep::kFail;
      file.reason = "output " + ReportName(file.output) + " is also the output of " +
                    ReportName(plan[taken->second].input);
      continue;
    }
    if (settings.conversion.write_map) {
      // a.bmp and a.png have different outputs but one map file.
      const fs::path map_file = MapFileName(file.output);
      const auto [mapped, first_map] = map_taken.emplace(PlaceKey(map_file), i);
      if (!first_map) {
        file.step = PlanStep::kFail;
        file.reason = "map file " + ReportName(map_file) + " is also the map file of " +
                      ReportName(plan[mapped->second].input);
        continue;
      }
    }
    output_taken.emplace(output_key, i);
    std::error_code error;
    if (settings.no_clobber && fs::exists(fs::symlink_status(file.output, error))) {
      skip("skipped: " + ReportName(file.output) + " exists (--no-clobber)");
    }
  }
  return plan;
}

}  // namespace swathmend::cli
