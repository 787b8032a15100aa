// A batch's plan, made directly: output names, the inputs skipped or
// refused because of another input, and existing outputs.
#include "swathmend/batch_plan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "noise_image.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/file_io.h"
#include "swathmend/png_codec.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

constexpr PlanOptionNames kNames = {.force = "--force", .no_clobber = "-n", .update = "-u"};

class BatchPlanTest : public ::testing::Test {
 protected:
  fs::path Bmp(const fs::path& name) {
    const fs::path path = folder_ / name;
    fs::create_directories(path.parent_path());
    SaveBmp(test::NoiseImage(PixelFormat::k8Bit, 13, 3, 1), path);
    return path;
  }

  std::vector<PlannedFile> Plan(std::vector<fs::path> files, BatchRequest request = {}) {
    request.files = std::move(files);
    request.option_names = kNames;
    return PlanBatch(request);
  }

  static std::string Text(const fs::path& path) { return PathText(path); }

  test::TempFolder folder_;
};

void ExpectStep(const PlannedFile& file, PlanStep step, const std::string& reason) {
  SCOPED_TRACE(file.input.string());
  EXPECT_EQ(file.step, step);
  EXPECT_EQ(file.reason, reason);
}

// Inputs given again, by the same name or another, and inputs named like
// an output are skipped; an unreadable input fails without an output; two
// inputs with one map file: the later fails. Every input keeps its place.
TEST_F(BatchPlanTest, SettlesEachInputInTheOrderGiven) {
  const fs::path a = Bmp("a.bmp");
  const fs::path link = folder_ / "link.bmp";
  fs::create_symlink(a, link);
  const fs::path named = Bmp("a-corrected.bmp");
  const fs::path notes = folder_ / "notes.bmp";
  const std::string text = "not an image";
  WriteFileAtomically(notes, std::as_bytes(std::span(text)));
  const fs::path b = Bmp("b.bmp");
  const fs::path b_png = folder_ / "b.png";
  SavePng(test::NoiseImage(PixelFormat::k8Bit, 13, 3, 2), b_png);

  BatchRequest request;
  request.conversion.write_map = true;
  const std::vector<PlannedFile> plan = Plan({a, a, link, named, notes, b, b_png}, request);
  ASSERT_EQ(plan.size(), 7U);
  ExpectStep(plan[0], PlanStep::kConvert, "");
  EXPECT_EQ(plan[0].output, folder_ / "a-corrected.bmp");
  ASSERT_TRUE(plan[0].layout.has_value());
  EXPECT_EQ(plan[0].layout->width, 13);
  ExpectStep(plan[1], PlanStep::kSkip, "skipped: given more than once");
  ExpectStep(plan[2], PlanStep::kSkip, "skipped: the same file as " + Text(a));
  ExpectStep(plan[3], PlanStep::kSkip,
             "skipped: named like an earlier output (--force converts it)");
  EXPECT_EQ(plan[4].step, PlanStep::kFail);
  EXPECT_FALSE(plan[4].reason.empty());
  EXPECT_TRUE(plan[4].output.empty());
  EXPECT_FALSE(plan[4].layout.has_value());
  ExpectStep(plan[5], PlanStep::kConvert, "");
  ExpectStep(
      plan[6], PlanStep::kFail,
      "map file " + Text(folder_ / "b-corrected.map.csv") + " is also the map file of " + Text(b));
}

// Outputs in one folder: two inputs of one name clash, the first keeping
// its output. Converting inputs named like outputs, an output that would
// replace another input fails, as does an input that is another's output
// by a link.
TEST_F(BatchPlanTest, RefusesOutputsThatClashOrReplaceAnInput) {
  const fs::path x = Bmp("x/p.bmp");
  const fs::path y = Bmp("y/p.bmp");
  BatchRequest into_folder;
  into_folder.conversion.output_dir = folder_ / "out";
  const std::vector<PlannedFile> clash = Plan({x, y}, into_folder);
  ExpectStep(clash[0], PlanStep::kConvert, "");
  EXPECT_EQ(clash[0].output, folder_ / "out" / "p-corrected.bmp");
  ExpectStep(
      clash[1], PlanStep::kFail,
      "output " + Text(folder_ / "out" / "p-corrected.bmp") + " is also the output of " + Text(x));

  const fs::path q = Bmp("q.bmp");
  const fs::path q_output = Bmp("q-corrected.bmp");
  BatchRequest convert_all;
  convert_all.output_like_inputs = OutputLikeInputs::kConvert;
  const std::vector<PlannedFile> over = Plan({q, q_output}, convert_all);
  ExpectStep(over[0], PlanStep::kFail,
             Text(q_output) +
                 " is also an input of this batch, which converting this file would replace "
                 "before it is read");
  ExpectStep(over[1], PlanStep::kConvert, "");
  EXPECT_EQ(over[1].output, folder_ / "q-corrected-corrected.bmp");

  // Skipping outputs, a link to another input's output is that output.
  const fs::path pointer = folder_ / "pointer.bmp";
  fs::create_symlink(q_output, pointer);
  const std::vector<PlannedFile> skipped = Plan({q, pointer});
  ExpectStep(skipped[0], PlanStep::kConvert, "");
  ExpectStep(skipped[1], PlanStep::kSkip,
             "skipped: it is the output of " + Text(q) + " (--force converts it)");
}

// The files written beside an output with an orbit are held to the same
// rules: a.bmp and a.png share their geolocation arrays and VRT; an input
// named like another's side file is not replaced before it is read.
TEST_F(BatchPlanTest, SideFilesClashAndNeverReplaceAnInput) {
  const fs::path a = Bmp("a.bmp");
  const fs::path a_png = folder_ / "a.png";
  SavePng(test::NoiseImage(PixelFormat::k8Bit, 13, 3, 2), a_png);
  const fs::path arrays = folder_ / "b-corrected.geoloc.tif";
  fs::copy_file(a, arrays);  // BMP data under a TIFF name: read as what it is
  const fs::path b = Bmp("b.bmp");
  const fs::path sidecar = Bmp("c-corrected.bmp.aux.xml");
  const fs::path c = Bmp("c.bmp");

  BatchRequest request;
  request.output_like_inputs = OutputLikeInputs::kConvert;
  request.conversion.georeference.emplace();
  request.conversion.georeference->geolocation_step = 16;
  const std::vector<PlannedFile> plan = Plan({a, a_png, arrays, b, sidecar, c}, request);
  ExpectStep(plan[0], PlanStep::kConvert, "");
  ExpectStep(
      plan[1], PlanStep::kFail,
      Text(folder_ / "a-corrected.geoloc.tif") + " is also written by converting " + Text(a));
  ExpectStep(plan[2], PlanStep::kConvert, "");
  const std::string replaces =
      " is also an input of this batch, which converting this file would replace before it is "
      "read";
  ExpectStep(plan[3], PlanStep::kFail, Text(arrays) + replaces);
  ExpectStep(plan[4], PlanStep::kConvert, "");
  ExpectStep(plan[5], PlanStep::kFail, Text(sidecar) + replaces);

  // Without geolocation arrays, a.bmp and a.png write no file in common.
  request.conversion.georeference->geolocation_step.reset();
  const std::vector<PlannedFile> apart = Plan({a, a_png}, request);
  ExpectStep(apart[0], PlanStep::kConvert, "");
  ExpectStep(apart[1], PlanStep::kConvert, "");
}

TEST_F(BatchPlanTest, KeepsExistingOutputsAsAsked) {
  const fs::path input = Bmp("pass.bmp");
  const fs::path output = Bmp("pass-corrected.bmp");
  const std::string exists = "skipped: " + Text(output) + " exists (-n)";
  const std::string current = "skipped: " + Text(output) + " is up to date (-u)";
  struct Case {
    ExistingOutputs existing;
    bool output_older;
    PlanStep step;
    std::string reason;
  };
  const Case cases[] = {
      {ExistingOutputs::kReplace, false, PlanStep::kConvert, ""},
      {ExistingOutputs::kKeep, false, PlanStep::kSkip, exists},
      {ExistingOutputs::kKeep, true, PlanStep::kSkip, exists},
      {ExistingOutputs::kKeepWhenUpToDate, false, PlanStep::kSkip, current},
      {ExistingOutputs::kKeepWhenUpToDate, true, PlanStep::kConvert, ""},
  };
  const fs::file_time_type input_time = fs::last_write_time(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.existing));
    fs::last_write_time(output, c.output_older ? input_time - std::chrono::hours(1)
                                               : input_time + std::chrono::hours(1));
    BatchRequest request;
    request.existing_outputs = c.existing;
    const std::vector<PlannedFile> plan = Plan({input}, request);
    ExpectStep(plan[0], c.step, c.reason);
  }
  // A missing output is converted whatever is asked.
  fs::remove(output);
  BatchRequest keep;
  keep.existing_outputs = ExistingOutputs::kKeep;
  ExpectStep(Plan({input}, keep)[0], PlanStep::kConvert, "");
}

// Outputs under the folder at the input's own folder path; an input whose
// path leads out of the current folder has no place there and fails.
TEST_F(BatchPlanTest, KeptFoldersPlaceOutputsByTheInputsPath) {
  const fs::path input = Bmp("a/b/x.bmp");
  BatchRequest request;
  request.conversion.output_dir = folder_ / "out";
  request.output_folders = OutputFolders::kKeepFolders;
  const std::vector<PlannedFile> plan = Plan({input}, request);
  ExpectStep(plan[0], PlanStep::kConvert, "");
  EXPECT_EQ(plan[0].output,
            folder_ / "out" / input.parent_path().relative_path() / "x-corrected.bmp");

  const fs::path outside = fs::relative(input, fs::current_path());
  if (outside.empty() || *outside.begin() != "..") {
    GTEST_SKIP() << "the scratch folder lies inside the current folder";
  }
  ExpectStep(Plan({outside}, request)[0], PlanStep::kFail,
             "its folder is outside the current folder, so --keep-folders has no place for it "
             "under " +
                 Text(folder_ / "out"));
}

// A folder in DIR that is a link out of DIR would take the output out of
// it; a link that stays within DIR is taken. "/../x" is the root's "x".
TEST_F(BatchPlanTest, KeptFoldersStayWithinTheOutputFolder) {
  const fs::path input = Bmp("a/b/x.bmp");
  const fs::path out = folder_ / "out";
  const fs::path kept = out / input.parent_path().relative_path();
  fs::create_directories(kept.parent_path());
  fs::create_directories(folder_ / "elsewhere");
  fs::create_symlink(folder_ / "elsewhere", kept);
  BatchRequest request;
  request.conversion.output_dir = out;
  request.output_folders = OutputFolders::kKeepFolders;
  ExpectStep(Plan({input}, request)[0], PlanStep::kFail,
             "its output folder " + Text(kept) + " is a link that leads out of " + Text(out) +
                 ", where --keep-folders writes");
  EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));

  fs::remove(kept);
  fs::create_directories(out / "within");
  fs::create_symlink(out / "within", kept);
  const std::vector<PlannedFile> plan = Plan({input}, request);
  ExpectStep(plan[0], PlanStep::kConvert, "");
  EXPECT_EQ(plan[0].output, kept / "x-corrected.bmp");

  const fs::path dotted = fs::path("/..") / input.relative_path();
  EXPECT_EQ(KeptFolderOutput(dotted, "x-corrected.bmp", out),
            out / input.parent_path().relative_path() / "x-corrected.bmp");
  EXPECT_EQ(KeptFolderOutput("a/../../x/y.bmp", "y-corrected.bmp", out), std::nullopt);
}

}  // namespace
}  // namespace swathmend
