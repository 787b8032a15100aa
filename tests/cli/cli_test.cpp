// The converter run as a program on generated files: its outputs, lines,
// errors and exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "noise_image.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadText(const fs::path& path) {
  const ByteBuffer bytes = ReadFile(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "captured");
  }

  // A folder for inputs and outputs; the captured streams live elsewhere.
  fs::path Folder(const std::string& name) {
    const fs::path folder = root_ / "work" / name;
    fs::create_directories(folder);
    return folder;
  }

  static fs::path Fixture(const fs::path& path, PixelFormat format, std::int32_t width,
                          std::int32_t height, std::uint32_t seed = 1) {
    SaveBmp(test::NoiseImage(format, width, height, seed), path);
    return path;
  }

  RunResult Run(const std::vector<std::string>& args) {
    const fs::path out = root_ / "captured" / "stdout";
    const fs::path err = root_ / "captured" / "stderr";
    std::string command = Quoted(SWATHMEND_CLI_PATH);
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command += " </dev/null >" + Quoted(out.string()) + " 2>" + Quoted(err.string());
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
  }

  // What the window's pipeline writes for `input`.
  ByteBuffer PipelineOutput(const fs::path& input) {
    const fs::path reference = root_ / "reference.bmp";
    const ByteBuffer data = ReadFile(input);
    NullObserver observer;
    static_cast<void>(ConvertBmpData(data, reference, observer));
    return ReadFile(reference);
  }

  test::TempFolder root_;
};

TEST_F(CliTest, OutputsEqualThePipelineOfTheWindowAndLinesFollowTheInputOrder) {
  const fs::path dir = Folder("in");
  const std::vector<fs::path> inputs = {
      Fixture(dir / "pass.bmp", PixelFormat::k24Bit, 2048, 5, 1),
      Fixture(dir / "odd.bmp", PixelFormat::k8Bit, 47, 33, 2),
      Fixture(dir / "wide", PixelFormat::k8Bit, 2708, 3, 3),
      Fixture(dir / "rgba.bmp", PixelFormat::k32Bit, 9, 4, 4),
  };
  std::vector<std::string> args = {"-j", "3"};
  for (const fs::path& input : inputs) args.push_back(input.string());

  const RunResult run = Run(args);

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");  // no progress line when stderr is not a terminal
  const std::string d = dir.string() + "/";
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                d + "pass.bmp -> " + d +
                    "pass-corrected.bmp: 2048x5 -> 2722x5 24-bit, geometry "
                    "hrpt (by width)",
                d + "odd.bmp -> " + d +
                    "odd-corrected.bmp: 47x33 -> 2722x33 8-bit, geometry hrpt "
                    "(by width)",
                d + "wide -> " + d +
                    "wide-corrected.bmp: 2708x3 -> 4662x3 8-bit, geometry "
                    "705km-500m (by width)",
                d + "rgba.bmp -> " + d +
                    "rgba-corrected.bmp: 9x4 32-bit (not corrected: 32-bit images are saved "
                    "unchanged)",
            }));
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input);
    EXPECT_EQ(ReadFile(CorrectedFileName(input)), PipelineOutput(input));
  }
}

TEST_F(CliTest, BatchGoesOnPastABadFileAndReportsWhy) {
  struct Case {
    const char* name;
    const char* reason;  // start of the reason after "swathmend-cli: FILE: "
  };
  const Case cases[] = {
      {"missing.bmp", "no such file"},
      {"folder.bmp", "is a folder"},
      {"pipe.bmp", "not a regular file"},  // refused, not waited on for a writer
      {"inside-a-file.bmp/x.bmp", "no such file"},
      {"text.bmp", "not a BMP file"},
      {"cut.bmp", "truncated: BMP header says 30 x 4 pixels"},
      {"jpeg.bmp", "unsupported compression: embedded JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = Folder(fs::path(c.name).begin()->stem().string());
    const fs::path first = Fixture(dir / "first.bmp", PixelFormat::k24Bit, 30, 4);
    const fs::path last = Fixture(dir / "last.bmp", PixelFormat::k8Bit, 31, 3);
    const fs::path bad = dir / c.name;
    if (std::string(c.name) == "folder.bmp") fs::create_directory(bad);
    if (std::string(c.name) == "pipe.bmp") {
      ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0);
    }
    if (std::string(c.name) == "inside-a-file.bmp/x.bmp") {
      static_cast<void>(Fixture(bad.parent_path(), PixelFormat::k24Bit, 3, 1));
    }
    if (std::string(c.name) == "text.bmp") {
      const std::string text = "this is a plain text file, not an image\n";
      WriteFileAtomically(bad, std::as_bytes(std::span(text)));
    }
    if (std::string(c.name) == "cut.bmp") {
      std::vector<std::byte> data = EncodeBmp(test::NoiseImage(PixelFormat::k24Bit, 30, 4, 9));
      data.resize(data.size() - 50);
      WriteFileAtomically(bad, data);
    }
    if (std::string(c.name) == "jpeg.bmp") {
      std::vector<std::byte> data = EncodeBmp(test::NoiseImage(PixelFormat::k24Bit, 30, 4, 9));
      data[30] = std::byte{4};  // biCompression: BI_JPEG
      WriteFileAtomically(bad, data);
    }

    const RunResult run = Run({first.string(), bad.string(), last.string()});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out).size(), 2U) << run.out;
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1U) << run.err;
    EXPECT_EQ(errors[0].rfind("swathmend-cli: " + bad.string() + ": " + c.reason, 0), 0U)
        << errors[0];
    EXPECT_TRUE(IsExistingFile(CorrectedFileName(first)));
    EXPECT_TRUE(IsExistingFile(CorrectedFileName(last)));
    EXPECT_FALSE(fs::exists(CorrectedFileName(bad)));
  }
}

TEST_F(CliTest, QuietPrintsOnlyErrors) {
  const fs::path dir = Folder("in");
  const fs::path good = Fixture(dir / "good.bmp", PixelFormat::k24Bit, 12, 2);
  const RunResult run = Run({"-q", good.string(), (dir / "missing.bmp").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "swathmend-cli: " + (dir / "missing.bmp").string() + ": no such file\n");
  EXPECT_TRUE(IsExistingFile(CorrectedFileName(good)));
}

TEST_F(CliTest, UsageErrorsExitWith2AndConvertNothing) {
  const fs::path dir = Folder("in");
  const std::string input = Fixture(dir / "a.bmp", PixelFormat::k24Bit, 8, 2).string();
  const std::string missing_dir = (dir / "no-such-folder").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;  // part of what stderr says
  };
  const Case cases[] = {
      {{}, "FILE is required"},
      {{"--frobnicate", input}, "--frobnicate"},
      {{"-o", missing_dir, input}, "--output-dir"},
      {{"-g", "wide", input}, "unknown geometry \"wide\""},
      {{"-j", "0", input}, "--jobs"},
      {{"--altitude", "848", input}, "need --geometry custom"},
      {{"-g", "custom", "--altitude", "848", "--max-scan-angle", "55.4", input},
       "--geometry custom needs"},
      {{"-g", "custom", "--altitude", "0", "--max-scan-angle", "55.4", "--spacing", "1.1", input},
       "--altitude must be a positive"},
      {{"-g", "custom", "--altitude", "848", "--max-scan-angle", "90", "--spacing", "1.1", input},
       "--max-scan-angle must be below 90"},
      {{"-g", "custom", "--altitude", "848", "--max-scan-angle", "55.4", "--spacing", "-1", input},
       "--spacing must be a positive"},
      // Seen from 848 km the Earth's limb lies at about 62 degrees.
      {{"-g", "custom", "--altitude", "848", "--max-scan-angle", "70", "--spacing", "1.1", input},
       "cannot be used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
  EXPECT_EQ(test::EntriesOf(dir), std::vector<std::string>{"a.bmp"});
}

TEST_F(CliTest, HelpAndVersionExitWith0) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "swathmend-cli 1.5.0.10\n");
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* name : {"--output-dir", "--geometry", "hrpt", "705km-500m", "705km-250m",
                           "--max-scan-angle", "--jobs", "--quiet"}) {
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  }
}

// The output name is taken by a folder: renaming the finished file over it
// fails even for root.
TEST_F(CliTest, OutputThatCannotBeWrittenIsReportedAndLeavesNothingBehind) {
  const fs::path input = Fixture(Folder("in") / "pass.bmp", PixelFormat::k24Bit, 64, 3);
  const fs::path out = Folder("out");
  fs::create_directory(out / "pass-corrected.bmp");

  const RunResult run = Run({"-o", out.string(), input.string()});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "swathmend-cli: " + input.string() + ": cannot write " +
                         (out / "pass-corrected.bmp").string() + ": Is a directory\n");
  EXPECT_EQ(test::EntriesOf(out), std::vector<std::string>{"pass-corrected.bmp"});
  EXPECT_TRUE(fs::is_empty(out / "pass-corrected.bmp"));
}

TEST_F(CliTest, PermissionProblemsAreReportedAndLeaveNothingBehind) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads and writes regardless of permissions; the "
                    "test above covers an unwritable output in a way root cannot bypass";
  }
  const fs::path in = Folder("in");
  const fs::path input = Fixture(in / "pass.bmp", PixelFormat::k24Bit, 64, 3);
  const fs::path locked = Fixture(in / "locked.bmp", PixelFormat::k24Bit, 64, 3);
  fs::permissions(locked, fs::perms::none);
  const fs::path out = Folder("out");
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);

  const RunResult run = Run({"-o", out.string(), input.string(), locked.string()});

  fs::permissions(out, fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "swathmend-cli: " + input.string() + ": cannot write " +
                         (out / "pass-corrected.bmp").string() + ": Permission denied\n" +
                         "swathmend-cli: " + locked.string() + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(CliTest, CustomGeometryEqualToTheHrptSetGivesTheSameBytesAsAuto) {
  const fs::path input = Fixture(Folder("in") / "pass.bmp", PixelFormat::k24Bit, 2048, 6, 7);
  const fs::path by_width = Folder("auto");
  const fs::path custom = Folder("custom");
  const fs::path finest = Folder("finest");

  ASSERT_EQ(Run({"-o", by_width.string(), input.string()}).status, 0);
  const RunResult custom_run =
      Run({"-o", custom.string(), "-g", "custom", "--altitude", "848", "--max-scan-angle", "55.4",
           "--spacing", "1.1", input.string()});
  // A named set decides the output width whatever the input width.
  const RunResult finest_run = Run({"-o", finest.string(), "-g", "705km-250m", input.string()});

  EXPECT_EQ(custom_run.status, 0);
  EXPECT_NE(custom_run.out.find("2048x6 -> 2722x6 24-bit, geometry custom H=848km 55.4deg 1.1km\n"),
            std::string::npos)
      << custom_run.out;
  EXPECT_EQ(ReadFile(custom / "pass-corrected.bmp"), ReadFile(by_width / "pass-corrected.bmp"));
  EXPECT_EQ(finest_run.status, 0);
  EXPECT_NE(finest_run.out.find("2048x6 -> 9320x6 24-bit, geometry 705km-250m\n"),
            std::string::npos)
      << finest_run.out;
}

// Parsed in-process: the exact geometry each choice hands to the core.
TEST(ParseCommandLine, GeometryChoicesGiveTheExactParameterSets) {
  struct Case {
    std::vector<const char*> args;
    std::optional<SwathGeometry> geometry;
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{"-g", "auto"}, std::nullopt},
      {{"-g", "hrpt"}, BuiltInGeometry(SwathMode::kHrpt)},
      {{"--geometry", "705km-500m"}, BuiltInGeometry(SwathMode::k705Km500M)},
      {{"-g", "705km-250m"}, BuiltInGeometry(SwathMode::k705Km250M)},
      {{"-g", "custom", "--altitude", "848", "--max-scan-angle", "55.4", "--spacing", "1.1"},
       BuiltInGeometry(SwathMode::kHrpt)},
      {{"-g", "custom", "--altitude", "705", "--max-scan-angle", "55", "--spacing", "0.25"},
       BuiltInGeometry(SwathMode::k705Km250M)},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"swathmend-cli"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("pass.bmp");
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    const auto* settings = std::get_if<cli::BatchSettings>(&parsed);
    ASSERT_NE(settings, nullptr) << err.str();
    EXPECT_EQ(settings->geometry, c.geometry) << (c.args.empty() ? "" : c.args[1]);
    EXPECT_EQ(settings->files, std::vector<fs::path>{"pass.bmp"});
    EXPECT_GE(settings->jobs, 1U);
  }
}

}  // namespace
}  // namespace swathmend
