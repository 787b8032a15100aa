// What a batch does with each input, decided before any file is converted:
// where its output goes, and which inputs are skipped or refused because of
// another input, an existing file or their own headers. Both front ends plan
// their batches here, so they agree on every output name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "swathmend/conversion.h"
#include "swathmend/georeference_request.h"
#include "swathmend/image_io.h"
#include "swathmend/input_walk.h"

namespace swathmend {

enum class PlanStep : std::uint8_t {
  kConvert,
  kSkip,  // a note, not an error
  kFail,  // an error; the batch fails
};

// What to do with an input named like an output (NAME-corrected.EXT) or
// that is the output of another input of the batch.
enum class OutputLikeInputs : std::uint8_t { kSkip, kConvert };

// What to do with an input whose output exists already.
enum class ExistingOutputs : std::uint8_t {
  kReplace,
  kKeep,              // skip the input (as cp -n)
  kKeepWhenUpToDate,  // skip it unless the output is older than the input (as cp -u)
};

// Where the outputs go within ConversionOptions::output_dir.
enum class OutputFolders : std::uint8_t {
  kFlat,  // every output directly in the folder
  // At the input's folder path relative to the current folder, as cp
  // --parents does: a/b/x.bmp -> DIR/a/b/, /a/b/x.bmp -> DIR/a/b/. An input
  // whose path leads out of the current folder ("../x.bmp") is refused, so
  // that no output lands outside DIR.
  kKeepFolders,
};

// The words a skip names the option by that would have converted the file;
// empty for a front end without such options.
struct PlanOptionNames {
  std::string_view force;       // "--force"
  std::string_view no_clobber;  // "--no-clobber"
  std::string_view update;      // "--update"
};

struct BatchRequest {
  std::vector<std::filesystem::path> files;
  // How each of `files` came in (GatherInputs); empty: every one named.
  std::vector<InputOrigin> origins;
  // Output folder, output format and whether map files are written.
  ConversionOptions conversion;
  OutputLikeInputs output_like_inputs = OutputLikeInputs::kSkip;
  ExistingOutputs existing_outputs = ExistingOutputs::kReplace;
  OutputFolders output_folders = OutputFolders::kFlat;
  PlanOptionNames option_names;
  // Each input's georeferencing, chosen as it is converted
  // (GeoreferenceChooser::For); none: conversion.georeference for every
  // input. Also tells which side files an up-to-date output needs.
  std::shared_ptr<const GeoreferenceChooser> georeference;
};

struct PlannedFile {
  std::filesystem::path input;
  std::filesystem::path output;  // empty for an input that could not be read
  PlanStep step = PlanStep::kConvert;
  std::string reason;  // for kSkip and kFail, after "FILE: "
  // The headers and size as planned, for an input that could be read.
  std::optional<ImageLayout> layout;
  std::uint64_t file_size = 0;
};

// One entry per input, in the order given. Every input's headers are read
// first: one that cannot be read or is refused by its headers fails on its
// own and claims no output name. The same input given again is skipped; so
// are, with OutputLikeInputs::kSkip, inputs named like an output and inputs
// that are another input's output. The first input keeps its output; a
// later one whose output, or any file it writes beside it
// (FilesWrittenBeside), is one an earlier input writes fails. No file a
// conversion writes may replace an input the batch converts: the input
// that would write it fails.
// Outputs are told apart by their own names: an output name that is a link
// is replaced, not what it points to. Last, existing outputs are kept as
// `existing_outputs` says; an output is up to date only with the files the
// conversion writes beside it.
//
// Inputs with nothing to correct are skipped with a note, not failed: a file
// that is no image and not named as one (a product file in a glob), the
// files this program writes beside its outputs (by name, and for the
// geolocation arrays by content too), a GeoTIFF on a map grid. Walked
// inputs (InputOrigin::kWalked) that are surely no pass (NotASwath) or whose
// width no scanner has, with no satellite named for it, are skipped too
// unless a geometry is given (or, for NotASwath, OutputLikeInputs::kConvert).
[[nodiscard]] std::vector<PlannedFile> PlanBatch(const BatchRequest& request);

// Where an input's output goes within `output_dir` with
// OutputFolders::kKeepFolders: DIR joined with the input's folder, made
// normal and relative ("/../x/y.png" goes to DIR/x/). Empty when that
// folder leads out of the current folder.
[[nodiscard]] std::optional<std::filesystem::path> KeptFolderOutput(
    const std::filesystem::path& input, const std::filesystem::path& output_name,
    const std::filesystem::path& output_dir);

// The first folder of `output` below `output_dir` that is a link leading
// out of `output_dir` (or one that cannot be resolved), which writing
// `output` would follow; none when every existing folder on the way stays
// within. Links that stay within are taken as they are.
[[nodiscard]] std::optional<std::filesystem::path> LinkOutOfOutputFolder(
    const std::filesystem::path& output, const std::filesystem::path& output_dir);

// A path as reports show it: UTF-8 on Windows, elsewhere the name's bytes;
// control characters escaped as in C ("\n", "\t", "\x1b"), so that every
// report stays one line.
[[nodiscard]] std::string ReportName(const std::filesystem::path& path);

// Control characters of `text` escaped as in C.
[[nodiscard]] std::string EscapeControlCharacters(std::string_view text);

}  // namespace swathmend
