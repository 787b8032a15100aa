#include "swathmend/batch_plan.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "swathmend/codec_table.h"
#include "swathmend/conversion.h"
#include "swathmend/failure_text.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_request.h"
#include "swathmend/image_error.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;
using Key = fs::path::string_type;

// A key that is equal for two names of the same place: the absolute path
// with links and "." and ".." resolved as far as the path exists.
Key PlaceKey(const fs::path& path) {
  std::error_code error;
  fs::path place = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) place = fs::absolute(path, error).lexically_normal();
  return place.native();
}

// A key for the name itself: its folder resolved as PlaceKey does, its last
// part as given. A writer replaces a link by its name and never touches
// what the link points to, so outputs are compared by this key.
Key NameKey(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error).lexically_normal();
  if (error || !absolute.has_filename()) return PlaceKey(path);
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
  if (error) folder = absolute.parent_path();
  return (folder / absolute.filename()).native();
}

// A key that is equal for two names of the same file: its device and inode
// where it exists, so that hard links and names that differ only in case on
// a case-insensitive file system match too; otherwise its place.
Key FileKey(const fs::path& path) {
#ifndef _WIN32
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    return "\n" + std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
  }
#endif
  return PlaceKey(path);
}

// " (--force converts it)", or nothing without an option name.
std::string OptionHint(std::string_view option, std::string_view words) {
  if (option.empty()) return {};
  return " (" + std::string(option) + std::string(words) + ")";
}

// Whether `output` exists and was modified no earlier than `input`.
bool IsUpToDate(const fs::path& output, const fs::path& input) {
  std::error_code error;
  const fs::file_time_type output_time = fs::last_write_time(output, error);
  if (error) return false;
  const fs::file_time_type input_time = fs::last_write_time(input, error);
  return !error && output_time >= input_time;
}

// The files the conversion of `file` writes beside its output besides the map:
// the control points' sidecar (for formats that do not hold them), the
// geolocation arrays and their VRT.
std::vector<fs::path> SideFilesOf(const PlannedFile& file, const BatchRequest& request) {
  std::vector<fs::path> files;
  const ConversionOptions& conversion = request.conversion;
  const bool located = request.georeference ? request.georeference->Locates(file.input)
                                            : conversion.georeference.has_value();
  if (!located || !file.layout) return files;
  const fs::path& output = file.output;
  if (!CodecFor(OutputFormatFor(file.layout->format, conversion)).holds_control_points) {
    files.push_back(SidecarFileName(output));
  }
  const bool with_arrays = request.georeference
                               ? request.georeference->geolocation()
                               : conversion.georeference->geolocation_step.has_value();
  if (with_arrays) {
    const GeolocationFiles geolocation = GeolocationFileNames(output);
    files.push_back(geolocation.arrays);
    files.push_back(geolocation.image);
  }
  return files;
}

// Why an input needs no conversion, found from its name and headers (or
// from their failure); empty for one to plan on.
std::optional<std::string> NothingToCorrect(const PlannedFile& file, InputOrigin origin,
                                            const BatchRequest& request,
                                            const ImageError* failure) {
  const bool insisting = request.output_like_inputs == OutputLikeInputs::kConvert;
  // The geolocation arrays are a TIFF by content too, whether or not the
  // codec reads their two float bands.
  const std::string_view tiff_name = CodecFor(ImageFormat::kTiff).display_name;
  const bool tiff_content =
      (failure != nullptr ? std::string_view(failure->format())
                          : CodecFor(file.layout->format).display_name) == tiff_name;
  if (IsSideFileName(file.input) && !insisting &&
      (!HasImageExtension(file.input) || tiff_content)) {
    return "skipped: a file this program writes beside its outputs" +
           OptionHint(request.option_names.force, " converts it");
  }
  if (failure != nullptr) {
    if (failure->kind() == ImageErrorKind::kNothingToCorrect) {
      return "skipped: " + std::string(failure->what());
    }
    if (failure->kind() == ImageErrorKind::kNotThisFormat && !HasImageExtension(file.input)) {
      return "skipped: not an image (" + ReadableFormatsText() + " are read)";
    }
    return std::nullopt;
  }
  if (origin != InputOrigin::kWalked || request.conversion.geometry || !file.layout) {
    return std::nullopt;
  }
  const std::int32_t width = file.layout->width;
  if (!insisting) {
    if (auto reason = NotASwath(file.input, width)) return "skipped: " + *reason;
  }
  ConversionOptions options = request.conversion;
  options.source_name = file.input;
  if (ChooseByWidth(width).fit == WidthFit::kUnknown &&
      !SatelliteModeFor(options, width).has_value()) {
    return "skipped: " + std::to_string(width) +
           " pixels wide: no scanner known for this width; give -g to correct it";
  }
  return std::nullopt;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  // A link counts as the file it stands for, even a dangling one.
  return fs::exists(fs::symlink_status(path, error));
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

std::optional<fs::path> KeptFolderOutput(const fs::path& input, const fs::path& output_name,
                                         const fs::path& output_dir) {
  // The root ("/", "C:\") is dropped, as cp --parents and rsync -R do;
  // normalised first, so that "/../x" is "/x", as the system reads it.
  const fs::path folder = input.lexically_normal().parent_path().relative_path();
  for (const fs::path& part : folder) {
    if (part == "..") return std::nullopt;
  }
  fs::path output = output_dir;
  if (!folder.empty() && folder != ".") output /= folder;
  return output / output_name;
}

std::optional<fs::path> LinkOutOfOutputFolder(const fs::path& output, const fs::path& output_dir) {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(output_dir, error);
  if (error) return std::nullopt;
  const fs::path inside = output.lexically_relative(output_dir).parent_path();
  fs::path at = output_dir;
  for (const fs::path& part : inside) {
    at /= part;
    const fs::file_status status = fs::symlink_status(at, error);
    // Folders still to be made are made here, inside DIR.
    if (error || !fs::exists(status)) return std::nullopt;
    if (!fs::is_symlink(status)) continue;
    const fs::path target = fs::weakly_canonical(at, error);
    if (error) return at;
    // Within DIR when DIR's parts begin the target's.
    auto target_part = target.begin();
    for (const fs::path& root_part : root) {
      if (target_part == target.end() || *target_part != root_part) return at;
      ++target_part;
    }
  }
  return std::nullopt;
}

namespace {

// The output of a file to convert and every file written beside it.
std::vector<fs::path> FilesWrittenTogether(const PlannedFile& file,
                                           const ConversionOptions& conversion) {
  const ImageFormat format = OutputFormatFor(file.layout.value().format, conversion);
  std::vector<fs::path> files = {file.output};
  for (fs::path& path : FilesWrittenBeside(file.output, format, conversion)) {
    files.push_back(std::move(path));
  }
  return files;
}

// The plan's first phase: every input's headers read and its output named.
struct NamedOutputs {
  std::vector<PlannedFile> plan;
  // Why an input cannot be converted, found while naming its output
  // ("" for one that can); reported once the skips are known.
  std::vector<std::string> unreadable;
  // Why an input needs no conversion (NothingToCorrect).
  std::vector<std::optional<std::string>> left_alone;
  // Every readable input's output, known before any input is looked at, so
  // that an input that a later input would overwrite is recognised too.
  std::map<Key, std::size_t> output_of;  // output name -> first input
};

NamedOutputs NameOutputs(const BatchRequest& request) {
  const ConversionOptions& conversion = request.conversion;
  NamedOutputs named;
  std::vector<PlannedFile>& plan = named.plan;
  std::vector<std::string>& unreadable = named.unreadable;
  std::map<Key, std::size_t>& output_of = named.output_of;
  plan.reserve(request.files.size());
  unreadable.resize(request.files.size());
  named.left_alone.resize(request.files.size());
  for (std::size_t i = 0; i < request.files.size(); ++i) {
    PlannedFile& file = plan.emplace_back();
    file.input = request.files[i];
    const InputOrigin origin =
        i < request.origins.size() ? request.origins[i] : InputOrigin::kNamed;
    try {
      // Headers read as the conversion reads them (a JPEG's may go on past
      // the first bytes, a TIFF's lie anywhere).
      const ImageInput input(file.input);
      file.layout = input.layout();
      file.file_size = input.file_size();
    } catch (const ImageError& error) {
      named.left_alone[i] = NothingToCorrect(file, origin, request, &error);
      unreadable[i] = DescribeFailure(error, file.input);
      continue;
    } catch (const std::exception& error) {
      unreadable[i] = DescribeFailure(error, file.input);
      continue;
    }
    named.left_alone[i] = NothingToCorrect(file, origin, request, nullptr);
    const fs::path name =
        CorrectedFileName(file.input, OutputFormatFor(file.layout->format, conversion));
    if (!conversion.output_dir) {
      file.output = name;
    } else if (request.output_folders == OutputFolders::kFlat) {
      file.output = *conversion.output_dir / name.filename();
    } else if (const auto kept =
                   KeptFolderOutput(file.input, name.filename(), *conversion.output_dir)) {
      file.output = *kept;
      if (const auto link = LinkOutOfOutputFolder(file.output, *conversion.output_dir)) {
        unreadable[i] = "its output folder " + ReportName(*link) + " is a link that leads out of " +
                        ReportName(*conversion.output_dir) + ", where --keep-folders writes";
        continue;
      }
    } else {
      unreadable[i] =
          "its folder is outside the current folder, so --keep-folders has no place "
          "for it under " +
          ReportName(*conversion.output_dir);
      continue;
    }
    output_of.emplace(NameKey(file.output), i);
  }
  return named;
}

// The second phase, input by input in order: inputs given again and, as
// asked, inputs that are outputs are skipped; unreadable inputs fail; an
// input whose output or map file an earlier one claimed fails.
void SettleClashes(NamedOutputs& named, const BatchRequest& request) {
  const ConversionOptions& conversion = request.conversion;
  const PlanOptionNames& names = request.option_names;
  std::vector<PlannedFile>& plan = named.plan;
  std::vector<std::string>& unreadable = named.unreadable;
  const std::map<Key, std::size_t>& output_of = named.output_of;
  std::map<Key, std::size_t> first_given;   // file -> first input
  std::map<Key, std::size_t> output_taken;  // output name -> input converted
  std::map<Key, std::size_t> map_taken;     // map name -> input converted
  std::map<Key, std::size_t> written;       // any file written -> input converted
  for (std::size_t i = 0; i < plan.size(); ++i) {
    PlannedFile& file = plan[i];
    const auto settle = [&file](PlanStep step, std::string reason) {
      file.step = step;
      file.reason = std::move(reason);
    };
    const auto [given, first_time] = first_given.emplace(FileKey(file.input), i);
    if (!first_time) {
      const fs::path& earlier = plan[given->second].input;
      settle(PlanStep::kSkip, earlier == file.input
                                  ? "skipped: given more than once"
                                  : "skipped: the same file as " + ReportName(earlier));
      continue;
    }
    if (request.output_like_inputs == OutputLikeInputs::kSkip) {
      if (IsNamedLikeAnOutput(file.input)) {
        settle(PlanStep::kSkip,
               "skipped: named like an earlier output" + OptionHint(names.force, " converts it"));
        continue;
      }
      // By its own name, and by what it points to when it is a link to an
      // output, which that output's writer would replace under it.
      auto producer = output_of.find(NameKey(file.input));
      if (producer == output_of.end()) producer = output_of.find(PlaceKey(file.input));
      if (producer != output_of.end()) {
        settle(PlanStep::kSkip, "skipped: it is the output of " +
                                    ReportName(plan[producer->second].input) +
                                    OptionHint(names.force, " converts it"));
        continue;
      }
    }
    if (named.left_alone[i]) {
      settle(PlanStep::kSkip, std::move(*named.left_alone[i]));
      continue;
    }
    if (!unreadable[i].empty()) {
      file.output.clear();
      settle(PlanStep::kFail, std::move(unreadable[i]));
      continue;
    }
    const Key output_key = NameKey(file.output);
    if (const auto taken = output_taken.find(output_key); taken != output_taken.end()) {
      settle(PlanStep::kFail, "output " + ReportName(file.output) + " is also the output of " +
                                  ReportName(plan[taken->second].input));
      continue;
    }
    if (conversion.write_map) {
      // a.bmp and a.png have different outputs but one map file.
      const fs::path map_file = MapFileName(file.output);
      const auto [mapped, first_map] = map_taken.emplace(NameKey(map_file), i);
      if (!first_map) {
        settle(PlanStep::kFail, "map file " + ReportName(map_file) + " is also the map file of " +
                                    ReportName(plan[mapped->second].input));
        continue;
      }
    }
    // The other files beside the output, and any file written, against
    // every file an earlier input writes.
    const std::vector<fs::path> files = FilesWrittenTogether(file, conversion);
    const auto clash = std::find_if(files.begin(), files.end(), [&written](const fs::path& path) {
      return written.contains(NameKey(path));
    });
    if (clash != files.end()) {
      settle(PlanStep::kFail, ReportName(*clash) + " is also written by converting " +
                                  ReportName(plan[written.at(NameKey(*clash))].input));
      continue;
    }
    output_taken.emplace(output_key, i);
    for (const fs::path& path : files) written.emplace(NameKey(path), i);
  }
}

// The third phase: no file a conversion writes, its output or a file beside
// it, may replace an input the batch still has to read; with several files
// at once there is no order that would make that safe, so the input that
// would write it is refused instead.
void RefuseOutputsOverInputs(std::vector<PlannedFile>& plan, const ConversionOptions& conversion) {
  std::map<Key, std::size_t> converted_input;  // input name or place -> input
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].step != PlanStep::kConvert) continue;
    converted_input.emplace(NameKey(plan[i].input), i);
    converted_input.emplace(PlaceKey(plan[i].input), i);
  }
  for (std::size_t i = 0; i < plan.size(); ++i) {
    PlannedFile& file = plan[i];
    if (file.step != PlanStep::kConvert) continue;
    for (const fs::path& path : FilesWrittenTogether(file, conversion)) {
      const auto input = converted_input.find(NameKey(path));
      if (input == converted_input.end() || input->second == i) continue;
      file.step = PlanStep::kFail;
      file.reason = ReportName(path) + " is also an input of this batch, which converting " +
                    "this file would replace before it is read";
      break;
    }
  }
}

// The last phase: existing outputs kept as `request.existing_outputs` says.
void KeepExistingOutputs(std::vector<PlannedFile>& plan, const BatchRequest& request) {
  const bool write_map = request.conversion.write_map;
  const PlanOptionNames& names = request.option_names;
  for (PlannedFile& file : plan) {
    if (file.step != PlanStep::kConvert) continue;
    switch (request.existing_outputs) {
      case ExistingOutputs::kReplace:
        break;
      case ExistingOutputs::kKeep:
        if (Exists(file.output)) {
          file.step = PlanStep::kSkip;
          file.reason =
              "skipped: " + ReportName(file.output) + " exists" + OptionHint(names.no_clobber, "");
        }
        break;
      case ExistingOutputs::kKeepWhenUpToDate: {
        // With map files, an output is up to date only with its map.
        bool up_to_date = IsUpToDate(file.output, file.input);
        if (write_map) {
          up_to_date = up_to_date && IsUpToDate(MapFileName(file.output), file.input);
        }
        for (const fs::path& side_file : SideFilesOf(file, request)) {
          up_to_date = up_to_date && IsUpToDate(side_file, file.input);
        }
        if (up_to_date) {
          file.step = PlanStep::kSkip;
          file.reason = "skipped: " + ReportName(file.output) + " is up to date" +
                        OptionHint(names.update, "");
        }
        break;
      }
    }
  }
}

}  // namespace

std::vector<PlannedFile> PlanBatch(const BatchRequest& request) {
  NamedOutputs named = NameOutputs(request);
  SettleClashes(named, request);
  RefuseOutputsOverInputs(named.plan, request.conversion);
  KeepExistingOutputs(named.plan, request);
  return std::move(named.plan);
}

}  // namespace swathmend
