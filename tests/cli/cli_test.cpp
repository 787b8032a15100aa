// The converter run as a program on generated files: its outputs, lines,
// errors and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "command_line.h"
#include "file_contents.h"
#include "memory_budget.h"
#include "noise_image.h"
#include "provenance.h"
#include "run_program.h"
#include "swathmend/bitmap.h"
#include "swathmend/bmp_codec.h"
#include "swathmend/conversion.h"
#include "swathmend/file_io.h"
#include "swathmend/geometry_request.h"
#include "swathmend/image_io.h"
#include "swathmend/jpeg_codec.h"
#include "swathmend/png_codec.h"
#include "swathmend/resample.h"
#include "swathmend/tiff_codec.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

using test::Quoted;
using test::ReadText;
using test::RunResult;

// Runs the built converter as a child process on generated images, then compares its exit status,
// both output streams and the files it leaves. The usual path is Fixture to write an input, Run to
// start the program through a shell with its streams captured, and PipelineOutput to make the
// expected bytes by calling the library in this process. Start forks without a shell where a test
// needs the process id or a pipe. Other tests call the option parser, the size reader, the memory
// budget or ImageInput directly. Many messages are compared whole, paths included, so a change of
// wording shows here.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// GoogleTest makes a new object for each test, so root_ and the warning switch start afresh. Below
// root_, work holds what the program reads and writes, captured holds its streams, and
// PipelineOutput puts its reference file beside the two. A listing of a work folder therefore
// shows just what the test and the program put there.
class CliTest : public ::testing::Test {
 protected:
  // Both folders have to exist before anything runs: the open with O_CREAT in Start, for one,
  // creates the stderr file but not the folder it lies in.
  CliTest() {
    fs::create_directories(root_ / "work");
    fs::create_directories(root_ / "captured");
  }

  // A folder for inputs and outputs; the captured streams live elsewhere.
  fs::path Folder(const std::string& name) {
    // Creating a folder that already exists is no error, so a test may ask for the same name
    // twice, as the clash test does with "dot".
    const fs::path folder = root_ / "work" / name;
    fs::create_directories(folder);
    return folder;
  }

  // The content is BMP whatever the extension says, which lets tests use names such as "wide",
  // "a.dib" or ".hidden". Tests that must tell one input's output from another's pass different
  // seeds or sizes.
  static fs::path Fixture(const fs::path& path, PixelFormat format, std::int32_t width,
                          std::int32_t height, std::uint32_t seed = 1) {
    SaveBmp(test::NoiseImage(format, width, height, seed), path);
    return path;
  }

  // Runs the converter through the shell. `shell_prefix` runs first (a
  // ulimit, say); `stdout_to` replaces the captured stdout (/dev/full, say).
  // The fixtures are small, odd-sized images: the warning that no scanner
  // has such a width (the width table's test keeps it) is taken out of
  // stderr, so that each test sees its own messages.
  RunResult Run(const std::vector<std::string>& args, const std::string& shell_prefix = {},
                const std::string& stdout_to = {}) {
    // `folder` stays empty: tests that need another working folder put a cd into the prefix
    // instead.
    RunResult result =
        test::RunShell(test::CommandLine(SWATHMEND_CLI_PATH, args), root_ / "captured",
                       {.folder = {}, .prefix = shell_prefix, .stdout_to = stdout_to});
    if (keep_width_warnings_) return result;
    std::string err;
    for (const std::string& line : Lines(result.err)) {
      const std::size_t at = line.find(": warning: no scanner is known for images ");
      // The text searched for is 42 characters long, so `at + 42` is where the width starts, and
      // std::stoi stops at the space after its digits. A warning goes only when its width is below
      // kSmallestSwathWidth; for a wider image it stays and the test sees it. If the program's
      // wording changes, this length has to change with it.
      if (at == std::string::npos || std::stoi(line.substr(at + 42)) >= kSmallestSwathWidth) {
        // Lines strips the line ends, so each kept line gets one back. Without it, the comparisons
        // with messages that end in a newline would fail.
        err += line + "\n";
      }
    }
    result.err = std::move(err);
    return result;
  }
  // Turned on around a single Run by the test of the width table, which checks the very warnings
  // that Run otherwise takes out.
  bool keep_width_warnings_ = false;

  // What the window's pipeline writes for `input`.
  ByteBuffer PipelineOutput(const fs::path& input) {
    // The reference lies directly under root_, so it appears in no listing of a work folder, and
    // each call overwrites the one before. The conversion gets no options, so its bytes match just
    // those runs that left geometry, resampling and format at their defaults and wrote a BMP.
    const fs::path reference = root_ / "reference.bmp";
    const ByteBuffer data = ReadFile(input);
    NullObserver observer;
    static_cast<void>(ConvertImageData(data, reference, observer));
    return ReadFile(reference);
  }

  // kOpen serves the signal test, which waits for the first report line; kClosed serves the test
  // of a reader that has gone away.
  enum class StdoutReader : std::uint8_t { kOpen, kClosed };

  // Starts the converter with stdout into a pipe and stderr into the
  // captured file. With kOpen, *reader gets the pipe's reading end; with
  // kClosed, that end is closed before the converter starts, so its first
  // write of the report fails.
  pid_t Start(const std::vector<std::string>& args, StdoutReader mode, int* reader = nullptr) {
    // Close-on-exec keeps the two original descriptors out of the converter, while the copies made
    // by dup2 survive, as dup2 clears the flag. Without it the converter would hold a reading end
    // of its own pipe, and that pipe would not count as broken when the test's end is closed.
    int pipe_ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    if (mode == StdoutReader::kClosed) ::close(pipe_ends[0]);
    const std::string err = (root_ / "captured" / "stderr").string();
    std::vector<std::string> argv_text = {SWATHMEND_CLI_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argv_text, so argv_text must not grow or change
    // after this loop. Building the list before the fork also leaves the child with nothing to
    // allocate.
    for (std::string& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // No shell stands between, so the process id returned is the converter's own and a signal sent
    // to it reaches the converter directly.
    if (child == 0) {
      const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int null_fd = ::open("/dev/null", O_RDONLY);
      if (err_fd < 0 || null_fd < 0 || ::dup2(pipe_ends[1], 1) < 0 || ::dup2(err_fd, 2) < 0 ||
          ::dup2(null_fd, 0) < 0) {
        ::_exit(127);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    // The parent has just given up its copy of the writing end, so a read here returns 0 once the
    // converter has exited; with the copy still open it would wait for ever. The caller owns
    // *reader and closes it. With kClosed, `reader` may stay null.
    if (mode == StdoutReader::kOpen) *reader = pipe_ends[0];
    return child;
  }

  static std::string NameOf(const fs::directory_entry& entry) {
    return entry.path().filename().string();
  }

  test::TempFolder root_;
};

// Four files go to three jobs, so they may finish in another order than they were given, yet the
// lines must follow the arguments. The widths 47 and 9 belong to no scanner and fall back to hrpt;
// their warnings are gone from run.err because Run removes them.
TEST_F(CliTest, OutputsEqualThePipelineOfTheWindowAndLinesFollowTheInputOrder) {
  const fs::path dir = Folder("in");
  const std::vector<fs::path> inputs = {
      Fixture(dir / "pass.bmp", PixelFormat::k24Bit, 2048, 5, 1),
      Fixture(dir / "odd.bmp", PixelFormat::k8Bit, 47, 33, 2),
      Fixture(dir / "wide", PixelFormat::k8Bit, 2708, 3, 3),
      Fixture(dir / "rgba.bmp", PixelFormat::k32Bit, 9, 4, 4),
  };
  // The options come first and the inputs are appended in the order in which the expected lines
  // are listed below.
  std::vector<std::string> args = {"-j", "3"};
  for (const fs::path& input : inputs) args.push_back(input.string());

  const RunResult run = Run(args);

  EXPECT_EQ(run.status, 0);
  const std::string d = dir.string() + "/";
  EXPECT_EQ(run.err, "");  // no progress line when stderr is not a terminal
  EXPECT_EQ(Lines(run.out),
            (std::vector<std::string>{
                d + "pass.bmp -> " + d +
                    "pass-corrected.bmp: 2048x5 -> 2722x5 24-bit, geometry "
                    "hrpt (by width)",
                d + "odd.bmp -> " + d +
                    "odd-corrected.bmp: 47x33 -> 2722x33 8-bit palette, geometry hrpt "
                    "(by width)",
                d + "wide -> " + d +
                    "wide-corrected.bmp: 2708x3 -> 4662x3 8-bit palette, geometry "
                    "705km-500m (by width)",
                d + "rgba.bmp -> " + d +
                    "rgba-corrected.bmp: 9x4 -> 2722x4 32-bit, geometry hrpt (by width)",
            }));
  for (const fs::path& input : inputs) {
    // The traced path tells which of the four inputs differed, as the comparison itself would show
    // nothing but bytes.
    SCOPED_TRACE(input);
    EXPECT_EQ(ReadFile(CorrectedFileName(input)), PipelineOutput(input));
  }
}

// The bad file stands between two good ones, so the output of the last one proves that the batch
// went on after the failure. Each case has to give status 1, two result lines and a single error
// line.
TEST_F(CliTest, BatchGoesOnPastABadFileAndReportsWhy) {
  struct Case {
    const char* name;
    const char* reason;  // start of the reason after "swathmend-cli: FILE: "
  };
  const Case cases[] = {
      {"missing.bmp", "no such file"},
      {"pipe.bmp", "not a regular file"},  // refused, not waited on for a writer
      {"inside-a-file.bmp/x.bmp", "no such file"},
      {"text.bmp", "a text file, not an image"},
      {"cut.bmp", "truncated: BMP header says 30 x 4 pixels"},
      {"jpeg.bmp", "unsupported compression: embedded JPEG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's folder is named after the first part of its path without extension:
    // "inside-a-file.bmp/x.bmp" gives "inside-a-file", "cut.bmp" gives "cut".
    const fs::path dir = Folder(fs::path(c.name).begin()->stem().string());
    const fs::path first = Fixture(dir / "first.bmp", PixelFormat::k24Bit, 30, 4);
    const fs::path last = Fixture(dir / "last.bmp", PixelFormat::k8Bit, 31, 3);
    const fs::path bad = dir / c.name;
    if (std::string(c.name) == "pipe.bmp") {
      ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0);
    }
    // The parent of x.bmp is a regular file here. The system reports that as "not a directory"
    // rather than as a missing file, and the program has to tell both in the same words.
    if (std::string(c.name) == "inside-a-file.bmp/x.bmp") {
      static_cast<void>(Fixture(bad.parent_path(), PixelFormat::k24Bit, 3, 1));
    }
    if (std::string(c.name) == "text.bmp") {
      const std::string text = "this is a plain text file, not an image\n";
      WriteFileAtomically(bad, std::as_bytes(std::span(text)));
    }
    if (std::string(c.name) == "cut.bmp") {
      std::vector<std::byte> data = EncodeBmp(test::NoiseImage(PixelFormat::k24Bit, 30, 4, 9));
      // A row of 30 pixels takes 90 bytes, padded to 92, so the pixels fill 4 x 92 = 368 bytes.
      // Taking 50 off leaves the last row incomplete while the header still promises all four.
      data.resize(data.size() - 50);
      WriteFileAtomically(bad, data);
    }
    if (std::string(c.name) == "jpeg.bmp") {
      std::vector<std::byte> data = EncodeBmp(test::NoiseImage(PixelFormat::k24Bit, 30, 4, 9));
      // The field starts 16 bytes into the info header, which follows the 14-byte file header. It
      // is stored with its low byte first, so changing one byte is enough.
      data[30] = std::byte{4};  // biCompression: BI_JPEG
      WriteFileAtomically(bad, data);
    }

    const RunResult run = Run({first.string(), bad.string(), last.string()});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out).size(), 2U) << run.out;
    const std::vector<std::string> errors = Lines(run.err);
    ASSERT_EQ(errors.size(), 1U) << run.err;
    // rfind with position 0 can match at the start of the line alone, which makes this a prefix
    // test: what follows the reason is left open.
    EXPECT_EQ(errors[0].rfind("swathmend-cli: " + bad.string() + ": " + c.reason, 0), 0U)
        << errors[0];
    EXPECT_TRUE(IsExistingFile(CorrectedFileName(first)));
    EXPECT_TRUE(IsExistingFile(CorrectedFileName(last)));
    // For the case inside a file this path has a regular file as its parent; fs::exists answers
    // false for that too and does not throw.
    EXPECT_FALSE(fs::exists(CorrectedFileName(bad)));
  }
}

// The satellite a file's name, its folder's or its PNG text names gives
// the geometry when that satellite's scanner is as wide as the image.
TEST_F(CliTest, TheSatelliteFromTheNameChoosesItsGeometryWhenTheWidthFits) {
  // Each input is built so that the width alone would lead elsewhere or the name alone would
  // mislead, so the end of each result line shows which of the two decided.
  const fs::path dir = Folder("in");
  const fs::path dated =
      Fixture(dir / "2026-12-15_10-41_NOAA-19_AVHRR_221.bmp", PixelFormat::k8Bit, 2048, 2);
  fs::create_directories(dir / "METEOR-M2-3");
  // The file name holds no satellite, just the folder does. By width, 1572 pixels would give
  // meteor-m2-4, as the misnamed file shows, so meteor-m2-3 in the result can only have come from
  // the folder.
  const fs::path foldered =
      Fixture(dir / "METEOR-M2-3" / "msu_mr_rgb_221.bmp", PixelFormat::k24Bit, 1572, 2);
  const fs::path misnamed = Fixture(dir / "noaa19_msumr.bmp", PixelFormat::k24Bit, 1572, 2);
  // Neither this file's name, pass.png, nor its folder names a satellite; the Comment entry is the
  // one place that does. Its 2048 columns would give hrpt by width.
  Bitmap described = test::NoiseImage({SampleKind::kGrey, 8}, 2048, 2);
  described.metadata().text = {
      {TextKind::kPlain, "Comment", "Metop-B AVHRR/3 channel 4", "", "", false}};
  const fs::path texted = dir / "pass.png";
  SavePng(described, texted);
  const std::string d = dir.string() + "/";

  const RunResult run =
      Run({dated.string(), foldered.string(), misnamed.string(), texted.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  // The lines are compared by their ends, as their starts hold the temporary paths.
  EXPECT_TRUE(lines[0].ends_with("geometry noaa19 (from the name)")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("geometry meteor-m2-3 (from the name)")) << lines[1];
  // NOAA-19 has no 1572-pixel scanner: the width decides.
  EXPECT_TRUE(lines[2].ends_with("geometry meteor-m2-4 (by width)")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("geometry metop-b (from the name)")) << lines[3];

  // A geometry given wins over the name.
  const RunResult given = Run({"-g", "hrpt", dated.string()});
  // A geometry given on the command line carries no reason in brackets, which sets it apart from
  // one chosen by name or by width. at(0) throws if the run printed nothing, where an index would
  // read past the end.
  EXPECT_TRUE(Lines(given.out).at(0).ends_with("geometry hrpt")) << given.out;
}

// Covers the three outcomes of --format: the input's own format is kept, another one is chosen, or
// the chosen one cannot hold the samples. It also pins how the result line names the sample layout
// and a change of format.
TEST_F(CliTest, FormatOptionChoosesTheOutputAndLinesNameLayoutAndFormats) {
  const fs::path dir = Folder("in");
  const fs::path deep = dir / "deep.png";
  SavePng(test::NoiseImage({SampleKind::kGrey, 16}, 40, 3, 5), deep);
  const fs::path colour = Fixture(dir / "colour.bmp", PixelFormat::k24Bit, 40, 3);
  // Exchanging two far-apart entries breaks the order of the table, so a value interpolated
  // between two indices could be a colour unrelated to both. That is the case in which the program
  // takes pixels nearest and says so.
  Bitmap enhanced = test::NoiseImage(PixelFormat::k8Bit, 40, 3, 6);
  std::vector<PaletteEntry> table = enhanced.palette();
  std::swap(table[3], table[200]);  // no longer a grey ramp
  enhanced.SetPalette(table);
  const fs::path palette = dir / "enhanced.bmp";
  SaveBmp(enhanced, palette);
  const std::string d = dir.string() + "/";

  const RunResult same = Run({deep.string(), palette.string()});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(Lines(same.out),
            (std::vector<std::string>{d + "deep.png -> " + d +
                                          "deep-corrected.png: 40x3 -> 2722x3 16-bit grey, "
                                          "geometry hrpt (by width)",
                                      d + "enhanced.bmp -> " + d +
                                          "enhanced-corrected.bmp: 40x3 -> 2722x3 8-bit "
                                          "palette, geometry hrpt (by width)"}));
  // The note belongs to the palette image alone; the grey PNG converted in the same run adds
  // nothing to stderr.
  EXPECT_EQ(Lines(same.err),
            (std::vector<std::string>{"swathmend-cli: " + d +
                                      "enhanced.bmp: note: the palette is not a grey ramp or an "
                                      "ordered table; its pixels were taken nearest (--resample "
                                      "linear interpolates them)"}));
  // Asking for linear by name overrides the fallback, and as the choice is then the user's, the
  // note disappears too.
  const RunResult linear = Run({"--resample", "linear", palette.string()});
  EXPECT_EQ(linear.status, 0);
  EXPECT_EQ(linear.err, "");

  const RunResult to_png = Run({"--format", "png", colour.string()});
  EXPECT_EQ(to_png.status, 0);
  EXPECT_EQ(Lines(to_png.out),
            (std::vector<std::string>{d + "colour.bmp -> " + d +
                                      "colour-corrected.png: 40x3 -> 2722x3 24-bit BMP as PNG, "
                                      "geometry hrpt (by width)"}));
  // Decoding the file checks that it really is a PNG and that the 24-bit pixels arrived as RGB
  // with 8 bits per sample, not just that the result line says so.
  EXPECT_EQ(DecodePng(ReadFile(dir / "colour-corrected.png")).pixel_format(),
            (PixelFormat{SampleKind::kRgb, 8}));

  const RunResult to_bmp = Run({"-f", "bmp", deep.string()});
  // A file that cannot be saved in the chosen format is a failure of that file, hence status 1. An
  // unknown format name, at the end of this test, is a usage error and gives 2.
  EXPECT_EQ(to_bmp.status, 1);
  EXPECT_EQ(to_bmp.err, "swathmend-cli: " + d +
                            "deep.png: a 16-bit grey image cannot be saved as BMP, "
                            "which holds at most 8 bits per sample; save it as PNG (--format "
                            "png)\n");
  EXPECT_FALSE(fs::exists(dir / "deep-corrected.bmp"));

  EXPECT_EQ(Run({"--format", "gif", colour.string()}).status, 2);
}

// A JPEG stays JPEG at its own quality unless --quality says otherwise,
// which applies to JPEG outputs only; jpg names the format as jpeg does.
TEST_F(CliTest, JpegInputsKeepTheirQualityAndQualityAppliesToJpegOutputs) {
  const fs::path dir = Folder("in");
  Bitmap scene = test::NoiseImage({SampleKind::kRgb, 8}, 40, 3, 8);
  const fs::path pass = dir / "pass.jpg";
  // The quality is read back from the output further down, so 72 has to travel from the input's
  // metadata into the new file; an encoder falling back to a setting of its own would show.
  SaveJpeg(scene, pass, {.quality = 72});
  const fs::path grey = dir / "grey.png";
  SavePng(test::NoiseImage({SampleKind::kGrey, 16}, 40, 3, 9), grey);
  const std::string d = dir.string() + "/";

  const RunResult same = Run({pass.string()});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(Lines(same.out), (std::vector<std::string>{d + "pass.jpg -> " + d +
                                                       "pass-corrected.jpg: 40x3 -> 2722x3 "
                                                       "8-bit RGB, geometry hrpt (by width)"}));
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(ReadFile(dir / "pass-corrected.jpg")).metadata()).quality, 72);

  // One run covers both ways to a JPEG: the first input is one already and gets a new quality, the
  // second is a 16-bit PNG that has no quality of its own. The separate folder keeps these outputs
  // from replacing pass-corrected.jpg of the run before.
  const RunResult requantised = Run(
      {"--quality", "50", "-f", "jpg", "-o", (dir / "q").string(), pass.string(), grey.string()});
  EXPECT_EQ(requantised.status, 0) << requantised.err;
  EXPECT_EQ(JpegInfoOf(DecodeJpeg(ReadFile(dir / "q" / "pass-corrected.jpg")).metadata()).quality,
            50);
  const Bitmap from_png = DecodeJpeg(ReadFile(dir / "q" / "grey-corrected.jpg"));
  EXPECT_EQ(JpegInfoOf(from_png.metadata()).quality, 50);
  // The 16-bit samples were brought down to 8 bits, and the image stayed grey instead of becoming
  // RGB.
  EXPECT_EQ(from_png.pixel_format(), (PixelFormat{SampleKind::kGrey, 8}));

  // No JPEG output: the quality is accepted and changes nothing.
  const RunResult to_png = Run({"--quality", "50", "-f", "png", pass.string()});
  EXPECT_EQ(to_png.status, 0) << to_png.err;
  // The same steps are done here in this process: decode the JPEG, correct it, convert it for PNG.
  // The program's file is compared as a decoded image and without its provenance, since the
  // program adds text about itself that this path does not.
  Bitmap corrected = DecodeJpeg(ReadFile(pass));
  NullProgress progress;
  RectifyBitmap(corrected, progress);
  EXPECT_EQ(test::WithoutProvenance(DecodePng(ReadFile(dir / "pass-corrected.png"))),
            ConvertForFormat(corrected, ImageFormat::kPng));
}

// Quiet drops the result line of the good file but neither the error line nor the status 1 of the
// bad one, and the good file is still converted.
TEST_F(CliTest, QuietPrintsOnlyErrors) {
  const fs::path dir = Folder("in");
  const fs::path good = Fixture(dir / "good.bmp", PixelFormat::k24Bit, 12, 2);
  const RunResult run = Run({"-q", good.string(), (dir / "missing.bmp").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "swathmend-cli: " + (dir / "missing.bmp").string() + ": no such file\n");
  EXPECT_TRUE(IsExistingFile(CorrectedFileName(good)));
}

// Every usage error is told in the program's own words, as the first line
// of the error stream, whatever part of the command line it comes from.
// Parsed in-process; the test below runs the program for its exit status.
TEST_F(CliTest, UsageErrorsAreToldInTheProgramsWords) {
  // The input exists and is readable, so the complaint in each case comes from the options and not
  // from the file. The one case without arguments is about the missing file itself.
  const fs::path dir = Folder("in");
  const std::string input = Fixture(dir / "a.bmp", PixelFormat::k24Bit, 8, 2).string();
  // Written as one argument with '=', where "-g" in other cases takes the next argument, so both
  // ways of giving a value are used.
  const std::string custom = "--geometry=custom";
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the error stream's first line after "swathmend-cli: "
  };
  // The edge angles follow from the line of sight that just touches the Earth: its sine is R / (R
  // + H). With R about 6378 km, which the expected numbers imply, H = 848 gives 61.96 degrees and
  // H = 705 gives 64.22. The width limit of 1048576 is 2^20: metop-b's swath of some 2845 km at
  // 0.0002 km would need about 14 million pixels. Values that look like metres are offered again
  // divided by 1000, so 1100 becomes 1.1.
  const Case cases[] = {
      {{}, "no FILE to convert"},
      // Of an option given twice, the last counts.
      {{"-j", "1", "-j", "0", input}, "--jobs: '0' is not a whole number from 1 to 1024"},
      {{"-f", "bmp", "-f", "", input}, "--format needs a value"},
      {{"-f", "gif", input}, "unknown format 'gif'; choose same, bmp, png, jpeg or tiff"},
      {{"--quality", "0", input}, "--quality: '0' is not a whole number from 1 to 100"},
      {{"--quality", "101", input}, "--quality: '101' is not a whole number from 1 to 100"},
      {{"--quality", "9x", input}, "--quality: '9x' is not a whole number from 1 to 100"},
      {{"-f", "", input}, "--format needs a value"},
      {{"-x", input}, "unknown option '-x'"},
      {{"--frobnicate", input}, "unknown option '--frobnicate'"},
      {{"-qx", input}, "unknown option '-x'"},
      {{"--quiet=yes", input}, "--quiet takes no value"},
      {{"-o", "x", "-o", input, input}, "--output-dir '" + input + "' is not a folder"},
      {{input, "-j"}, "--jobs needs a value"},
      {{"-o", input, input}, "--output-dir '" + input + "' is not a folder"},
      {{"-g", "wide", input},
       "unknown geometry 'wide'; choose auto, hrpt, 705km-500m, 705km-250m, noaa15, noaa18, "
       "noaa19, metop-b, metop-c, avhrr-gac, meteor-m2-3, meteor-m2-3-lrpt, meteor-m2-4, "
       "meteor-m2-4-lrpt, fy3b, fy3c, fy3d, fy3d-250m, fy3e, fy3e-250m, fy3f, fy3f-250m, fy3h, "
       "fy3h-250m, modis-1km, metimage, viirs-m, viirs-i or custom"},
      {{"-j", "0", input}, "--jobs: '0' is not a whole number from 1 to 1024"},
      {{"--jobs=abc", input}, "--jobs: 'abc' is not a whole number from 1 to 1024"},
      {{"-j", "1025", input}, "--jobs: '1025' is not a whole number from 1 to 1024"},
      {{"--memory-limit", "lots", input},
       "--memory-limit: 'lots' is not a size such as 512M or 4G"},
      {{"--memory-limit", "0", input}, "--memory-limit: '0' is not a size such as 512M or 4G"},
      {{"--resample", "bilinear", input}, "--resample: 'bilinear' is not nearest, linear or cubic"},
      {{"--flip=no", input}, "--flip takes no value"},
      // Replacing one value of a named or chosen geometry: the values as
      // typed, the others as the geometry has them.
      {{"-g", "noaa19", "--altitude", "-5", input},
       "--altitude must be a positive number of km, not -5"},
      {{"--max-scan-angle", "64", input},
       "--max-scan-angle 64: the scanner's view leaves the Earth before 64°; seen from 848 km "
       "the Earth's edge lies at 61.96°"},
      {{"-g", "modis-1km", "--max-scan-angle", "65", input},
       "--max-scan-angle 65: the scanner's view leaves the Earth before 65°; seen from 705 km "
       "the Earth's edge lies at 64.22°"},
      {{"-g", "metop-b", "--spacing", "0.0002", input},
       "--spacing 0.0002: the corrected rows would be wider than 1048576 pixels; use a larger "
       "spacing"},
      {{"--spacing", "nadir", input}, "--spacing: 'nadir' is neither a number nor native"},
      {{"--spacing", "native", "--max-scan-angle", "70", input},
       "--max-scan-angle 70: the scanner's view leaves the Earth before 70°; seen from 848 km "
       "the Earth's edge lies at 61.96°"},
      {{custom, "--altitude", "848", "--max-scan-angle", "55.4", input},
       "--geometry custom needs --altitude, --max-scan-angle (or --swath) and --spacing"},
      {{custom, "--altitude", "abc", "--max-scan-angle", "55.4", "--spacing", "1.1", input},
       "--altitude: 'abc' is not a number"},
      {{custom, "--altitude", "0", "--max-scan-angle", "55.4", "--spacing", "1.1", input},
       "--altitude must be a positive number of km, not 0"},
      {{custom, "--altitude", "848", "--max-scan-angle", "90", "--spacing", "1.1", input},
       "--max-scan-angle must be below 90 degrees, not 90"},
      {{custom, "--altitude", "848", "--max-scan-angle", "55.4", "--spacing", "-1", input},
       "--spacing must be a positive number of km, not -1"},
      // Seen from 848 km the Earth's edge lies at about 62 degrees.
      {{custom, "--altitude", "848", "--max-scan-angle", "89.99", "--spacing", "1.1", input},
       "--max-scan-angle 89.99: the scanner's view leaves the Earth before 89.99°; seen from 848 "
       "km the Earth's edge lies at 61.96°"},
      {{custom, "--altitude", "848", "--max-scan-angle", "1e-300", "--spacing", "1.1", input},
       "--max-scan-angle 1e-300: too small an angle to correct with"},
      {{custom, "--altitude", "848", "--max-scan-angle", "55", "--spacing", "0.0001", input},
       "--spacing 0.0001: the corrected rows would be wider than 1048576 pixels; use a larger "
       "spacing"},
      {{custom, "--altitude", "848", "--max-scan-angle", "61.9", "--spacing", "1000", input},
       "--spacing 1000 looks like metres; give it in km (1)"},
      {{"--spacing", "1100", input}, "--spacing 1100 looks like metres; give it in km (1.1)"},
      {{"--altitude", "833000", input}, "--altitude 833000 looks like metres; give it in km (833)"},
      {{"--swath", "2900", "--max-scan-angle", "55", input},
       "give --max-scan-angle or --swath, not both: the swath sets the angle"},
      {{"-g", "noaa19", "--swath", "9000", input},
       "--swath 9000: wider than the Earth seen from 845 km, which is 6232 km from edge to edge"},
      // Overlays: the list, its colour and width, and the orbit they need.
      {{"--overlay", "coastlines,rivers", input},
       "--overlay: 'rivers' is not an overlay; name coastlines, borders, graticule[=DEG] or "
       "station[=LAT,LON]"},
      {{"--overlay", "station", input},
       "--overlay: station needs its place, station=LAT,LON (such as station=52.1,5.2) or "
       "--station LAT,LON"},
      {{"--overlay", "coastlines", "--overlay-colour", "purple", input},
       "--overlay-colour: 'purple' is not a colour: give a name (white, black, yellow, red, "
       "green, blue, cyan, magenta, orange, grey), #RRGGBB or R,G,B (0 to 255)"},
      {{"--overlay", "coastlines", "--overlay-width", "20", input},
       "--overlay-width: '20' is not a line width in pixels from 0.5 to 16"},
      {{"--overlay-color", "red", input}, "--overlay-colour needs --overlay"},
      {{"--overlay-width", "2", input}, "--overlay-width needs --overlay"},
      {{"--overlay", "coastlines", input},
       "--overlay needs the pass's orbit, to know where the lines go: give --tle with --start, "
       "or --product"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // argv[0] is the program's name, as the parser gets it from main. The pointers that follow
    // lead into c.args, which outlives the call.
    std::vector<const char*> argv = {"swathmend-cli"};
    for (const std::string& arg : c.args) argv.push_back(arg.c_str());
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    // ParseCommandLine returns either settings to run with or an exit with its status. A null
    // pointer here means that the faulty command line was accepted, and the assertion stops before
    // it is used.
    const auto* exit = std::get_if<cli::ParseExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, cli::kUsageError);
    // A usage error leaves stdout empty, so a script that reads the report does not take the
    // message for a result.
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "swathmend-cli: " + c.message + "\nRun with --help for more information.\n");
  }
  // The folder still holds nothing but the input: going through all these command lines left
  // nothing beside it.
  EXPECT_EQ(test::EntriesOf(dir), std::vector<std::string>{"a.bmp"});
}

// Run as a program, a usage error ends it with status 2 before any file is
// converted, whether the parser or the geometry check finds it.
TEST_F(CliTest, UsageErrorsExitWith2AndConvertNothing) {
  const fs::path dir = Folder("in");
  const std::string input = Fixture(dir / "a.bmp", PixelFormat::k24Bit, 8, 2).string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--quiet=yes", input}, "--quiet takes no value"},
      {{"--max-scan-angle", "64", input},
       "--max-scan-angle 64: the scanner's view leaves the Earth before 64°; seen from 848 km "
       "the Earth's edge lies at 61.96°"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Here the exit status is the one the process really ends with, after main has passed on what
    // the parser returned.
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "swathmend-cli: " + c.message + "\nRun with --help for more information.\n");
  }
  EXPECT_EQ(test::EntriesOf(dir), std::vector<std::string>{"a.bmp"});
}

// Both options are answered without any FILE, although a command line without one is otherwise a
// usage error.
TEST_F(CliTest, HelpAndVersionExitWith0) {
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // The whole text is pinned, version number and year included, so a new version needs a change
  // here.
  EXPECT_EQ(version.out,
            "swathmend-cli 1.5.0.10\n"
            "Copyright (c) 2026 The Swathmend developers\n"
            "MIT License: free to use, copy, change and distribute, with no warranty.\n");
  const RunResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help is searched for these names alone, which leaves its wording and layout free to
  // change.
  for (const char* name : {"--output-dir", "--geometry", "hrpt", "705km-500m", "705km-250m",
                           "--max-scan-angle", "--jobs", "--quiet"}) {
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  }
}

// The output name is taken by a folder: renaming the finished file over it
// fails even for root.
TEST_F(CliTest, OutputThatCannotBeWrittenIsReportedAndLeavesNothingBehind) {
  // The input itself is sound and the folder can be written to, so the failure can only come at
  // the end, when the finished image is put in place.
  const fs::path input = Fixture(Folder("in") / "pass.bmp", PixelFormat::k24Bit, 64, 3);
  const fs::path out = Folder("out");
  fs::create_directory(out / "pass-corrected.bmp");

  const RunResult run = Run({"-o", out.string(), input.string()});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message names both the input and the output that could not be written, followed by the
  // system's own text for the error.
  EXPECT_EQ(run.err, "swathmend-cli: " + input.string() + ": cannot write " +
                         (out / "pass-corrected.bmp").string() + ": Is a directory\n");
  // The listing shows the folder that was in the way and nothing else, so the temporary file that
  // held the finished image has been removed again.
  EXPECT_EQ(test::EntriesOf(out), std::vector<std::string>{"pass-corrected.bmp"});
  EXPECT_TRUE(fs::is_empty(out / "pass-corrected.bmp"));
}

TEST_F(CliTest, PermissionProblemsAreReportedAndLeaveNothingBehind) {
  // Root passes permission checks, so both failures this test expects would simply not happen.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which reads and writes regardless of permissions; the "
                    "test above covers an unwritable output in a way root cannot bypass";
  }
  const fs::path in = Folder("in");
  const fs::path input = Fixture(in / "pass.bmp", PixelFormat::k24Bit, 64, 3);
  const fs::path locked = Fixture(in / "locked.bmp", PixelFormat::k24Bit, 64, 3);
  // Without any permission the file can be found but not opened, so it fails on the reading side
  // while pass.bmp fails on the writing side.
  fs::permissions(locked, fs::perms::none);
  const fs::path out = Folder("out");
  // The folder can be listed and entered but no file can be created in it, so the program finds it
  // in order until it tries to write.
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);

  const RunResult run = Run({"-o", out.string(), input.string(), locked.string()});

  // The permissions come back before the first check, so that a failing check cannot leave the
  // folder locked, and its contents can be removed afterwards.
  fs::permissions(out, fs::perms::owner_all);
  EXPECT_EQ(run.status, 1);
  // Two failures of different kinds in one run are told in the order of the inputs.
  EXPECT_EQ(run.err, "swathmend-cli: " + input.string() + ": cannot write " +
                         (out / "pass-corrected.bmp").string() + ": Permission denied\n" +
                         "swathmend-cli: " + locked.string() + ": Permission denied\n");
  EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(CliTest, CustomGeometryEqualToTheHrptSetGivesTheSameBytesAsAuto) {
  // A width of 2048 makes auto choose hrpt, the set whose three numbers are typed in for the
  // custom run.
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
  // The label of a custom geometry spells out its numbers, as it has no name to refer to.
  EXPECT_NE(custom_run.out.find("2048x6 -> 2722x6 24-bit, geometry custom H=848km 55.4deg 1.1km\n"),
            std::string::npos)
      << custom_run.out;
  // The two runs differ in the label of their geometry. Equal bytes show that the numbers typed
  // give the very same correction and that the label leaves no trace in a BMP.
  EXPECT_EQ(ReadFile(custom / "pass-corrected.bmp"), ReadFile(by_width / "pass-corrected.bmp"));
  EXPECT_EQ(finest_run.status, 0);
  // At 0.25 km per pixel, 9320 columns span 2330 km, far more columns than the 2048 of the input.
  EXPECT_NE(finest_run.out.find("2048x6 -> 9320x6 24-bit, geometry 705km-250m\n"),
            std::string::npos)
      << finest_run.out;
}

// Inputs whose outputs are the same file: the first keeps it, the later
// ones fail, whatever the number of jobs; the same file given twice is
// converted once.
TEST_F(CliTest, OutputClashesFailAndTheFirstInputKeepsItsOutput) {
  // The widths run from 20 to 26 and the seeds from 1 to 7, so that an output made from the wrong
  // input of a pair differs from the expected bytes.
  const fs::path dir = Folder("in");
  const fs::path a = Fixture(dir / "a.bmp", PixelFormat::k24Bit, 20, 3, 1);
  // A file of its own next to a.bmp where the file system tells upper from lower case. Both lead
  // to a-corrected.bmp, as the output's extension follows the format and not the input's spelling.
  const fs::path a_upper = Fixture(dir / "a.BMP", PixelFormat::k24Bit, 21, 3, 2);
  const fs::path a_dib = Fixture(dir / "a.dib", PixelFormat::k8Bit, 22, 3, 3);
  const fs::path x = Fixture(Folder("x") / "p.bmp", PixelFormat::k24Bit, 23, 3, 4);
  const fs::path y = Fixture(Folder("y") / "p.bmp", PixelFormat::k24Bit, 24, 3, 5);
  // std::filesystem takes ".bmp" and ".hidden" for stems without an extension. The expected output
  // shows that CorrectedFileName keeps nothing of either, so both come out as "-corrected.bmp" and
  // clash.
  const fs::path dot = Fixture(Folder("dot") / ".bmp", PixelFormat::k24Bit, 25, 3, 6);
  const fs::path hidden = Fixture(Folder("dot") / ".hidden", PixelFormat::k24Bit, 26, 3, 7);
  const fs::path out = root_ / "work" / "out";
  struct Case {
    std::vector<std::string> options;
    fs::path first;
    fs::path second;
    fs::path output;
  };
  const Case cases[] = {
      {{}, a, a_upper, dir / "a-corrected.bmp"},
      {{}, a, a_dib, dir / "a-corrected.bmp"},
      {{"-o", out.string()}, x, y, out / "p-corrected.bmp"},
      {{}, dot, hidden, dot.parent_path() / "-corrected.bmp"},
  };
  for (const Case& c : cases) {
    // With two jobs both files could be under way at once, so the owner of the output must not
    // depend on which finishes first.
    for (const char* jobs : {"1", "2"}) {
      SCOPED_TRACE(c.second.string() + " -j " + jobs);
      // Takes away the output of the round before, which would otherwise pass for the result of
      // this one.
      fs::remove(c.output);
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"-j", jobs, c.first.string(), c.second.string()});
      const RunResult run = Run(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(Lines(run.out).size(), 1U) << run.out;
      EXPECT_EQ(run.err, "swathmend-cli: " + c.second.string() + ": output " + c.output.string() +
                             " is also the output of " + c.first.string() + "\n");
      // The output holds the first input's pixels, so the second was refused before it could write
      // over them.
      EXPECT_EQ(ReadFile(c.output), PipelineOutput(c.first));
    }
  }

  // a.bmp and a.png have outputs of their own but share a map file.
  const fs::path a_png = dir / "a.png";
  // The 16-bit PNG keeps its format, so its image would be a-corrected.png. The map's name has no
  // trace of the image format, which is why the two collide there and not on their images.
  SavePng(test::NoiseImage({SampleKind::kGrey, 16}, 20, 3, 8), a_png);
  fs::remove(dir / "a-corrected.bmp");
  const RunResult maps = Run({"--write-map", a.string(), a_png.string()});
  EXPECT_EQ(maps.status, 1);
  EXPECT_EQ(maps.err, "swathmend-cli: " + a_png.string() + ": map file " +
                          (dir / "a-corrected.map.csv").string() + " is also the map file of " +
                          a.string() + "\n");
  // The clash of the maps refuses the second file as a whole: its image is not written either,
  // although that name was free.
  EXPECT_FALSE(fs::exists(dir / "a-corrected.png"));
  EXPECT_EQ(ReadFile(dir / "a-corrected.bmp"), PipelineOutput(a));
  fs::remove(a_png);

  // The middle argument is spelled differently but leads to the same file, so it has to be
  // recognised by the file and not by the text. The third repeats the text exactly and gets a
  // message of its own. Neither counts as a failure, so the status stays 0.
  const RunResult twice = Run({"-j", "2", a.string(), (dir / "." / "a.bmp").string(), a.string()});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(Lines(twice.out).size(), 1U) << twice.out;
  EXPECT_EQ(twice.err, "swathmend-cli: " + (dir / "." / "a.bmp").string() +
                           ": skipped: the same file as " + a.string() + "\n" +
                           "swathmend-cli: " + a.string() + ": skipped: given more than once\n");
}

// Running over the same folder twice converts only the inputs, unless
// --force says otherwise; --no-clobber keeps existing outputs.
TEST_F(CliTest, EarlierOutputsAreSkippedAndExistingOnesKeptWhenAsked) {
  const fs::path dir = Folder("passes");
  const fs::path pass = Fixture(dir / "pass.bmp", PixelFormat::k24Bit, 30, 3, 1);
  const fs::path output = dir / "pass-corrected.bmp";
  ASSERT_EQ(Run({pass.string()}).status, 0);

  // This is what a pattern such as *.bmp gives on the second run: the input together with its own
  // earlier output.
  const RunResult again = Run({"-j", "2", pass.string(), output.string()});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Lines(again.out).size(), 1U) << again.out;
  EXPECT_EQ(again.err, "swathmend-cli: " + output.string() +
                           ": skipped: named like an earlier output (--force converts it)\n");
  // No pass-corrected-corrected.bmp has appeared, so the corrected image was not corrected again.
  EXPECT_EQ(test::EntriesOf(dir), (std::vector<std::string>{"pass-corrected.bmp", "pass.bmp"}));

  // An input that is another input's output, whatever its name.
  const fs::path out = Folder("out");
  // With -o pointing here, this file is exactly what converting pass.bmp would write. It is given
  // as an input in the same run, so converting pass.bmp first would destroy it.
  const fs::path odd_name = Fixture(out / "pass-corrected.bmp", PixelFormat::k24Bit, 30, 3, 2);
  // With --force it is converted, and the input whose output would replace
  // it before it is read is refused.
  const ByteBuffer odd_bytes = ReadFile(odd_name);
  const RunResult other = Run({"-o", out.string(), "--force", pass.string(), odd_name.string()});
  // Status 1 comes from the refused pass.bmp; the other input was converted, as the doubled name
  // below shows.
  EXPECT_EQ(other.status, 1) << other.err;
  EXPECT_TRUE(IsExistingFile(out / "pass-corrected-corrected.bmp"));
  EXPECT_EQ(ReadFile(odd_name), odd_bytes);

  // Given alone, an earlier output threatens no other input, so with --force it is converted
  // without a word on stderr.
  const RunResult forced = Run({"--force", output.string()});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(forced.err, "");
  EXPECT_TRUE(IsExistingFile(dir / "pass-corrected-corrected.bmp"));

  // The bytes are kept for the check after the run with -n, since a rewritten file would still
  // exist under the same name.
  const ByteBuffer kept = ReadFile(output);
  fs::remove(dir / "pass-corrected-corrected.bmp");
  const fs::path other_pass = Fixture(dir / "other.bmp", PixelFormat::k24Bit, 31, 3, 3);
  const RunResult no_clobber = Run({"-n", pass.string(), other_pass.string()});
  // An output kept on purpose is a skipped file and not a failed one, so the status stays 0.
  EXPECT_EQ(no_clobber.status, 0);
  EXPECT_EQ(no_clobber.err, "swathmend-cli: " + pass.string() + ": skipped: " + output.string() +
                                " exists (--no-clobber)\n");
  EXPECT_EQ(Lines(no_clobber.out).size(), 1U);
  EXPECT_TRUE(IsExistingFile(dir / "other-corrected.bmp"));
  EXPECT_EQ(ReadFile(output), kept);

  // Notes are not errors: --quiet leaves them out.
  const RunResult quiet = Run({"-q", "-n", pass.string()});
  // The same run without -q prints the note about the existing output.
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CliTest, AMissingOutputFolderIsCreatedWithItsParents) {
  const fs::path input = Fixture(Folder("in") / "pass.bmp", PixelFormat::k8Bit, 12, 2);
  // Neither "new" nor "corrected" exists yet, so the program has to create two levels.
  const fs::path out = root_ / "work" / "new" / "corrected";
  const RunResult run = Run({"-o", out.string(), input.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(out / "pass-corrected.bmp"), PipelineOutput(input));
}

// Names with control characters are reported escaped, one line each.
TEST_F(CliTest, ControlCharactersInNamesArePrintedEscaped) {
  const fs::path dir = Folder("in");
  // The file on disk has a real tab in its name, and so has its output. Just the printed text
  // shows it as a backslash and a t.
  const fs::path tab = Fixture(dir / "a\tb.bmp", PixelFormat::k8Bit, 12, 2);
  // Printed as it is, the newline would split one error over two lines, and the escape character
  // could start a terminal sequence.
  const fs::path missing = dir / "new\nline\x1b.bmp";
  const RunResult run = Run({tab.string(), missing.string()});
  EXPECT_EQ(run.status, 1);
  const std::string d = dir.string() + "/";
  EXPECT_EQ(run.out,
            d + "a\\tb.bmp -> " + d +
                "a\\tb-corrected.bmp: 12x2 -> 2722x2 8-bit palette, geometry hrpt (by width)\n");
  EXPECT_EQ(run.err, "swathmend-cli: " + d + "new\\nline\\x1b.bmp: no such file\n");
}

// A file-size limit fails the file that exceeds it (SIGXFSZ is ignored);
// the batch goes on.
TEST_F(CliTest, AFileSizeLimitFailsOneFileAndTheBatchGoesOn) {
  // One job takes the files in order, so last.bmp is converted after the write of
  // large-corrected.bmp has failed.
  const fs::path dir = Folder("in");
  const fs::path small = Fixture(dir / "small.bmp", PixelFormat::k8Bit, 12, 2);
  const fs::path large = Fixture(dir / "large.bmp", PixelFormat::k24Bit, 64, 40);
  const fs::path last = Fixture(dir / "last.bmp", PixelFormat::k8Bit, 13, 2);
  // 200 blocks of 512 bytes: the 8-bit outputs (6.5 KiB) fit, the 24-bit
  // one (319 KiB) does not.
  const RunResult run =
      Run({"-j", "1", small.string(), large.string(), last.string()}, "ulimit -f 200; ");
  // Had the system's signal for an exceeded limit ended the process, there would be neither this
  // status nor a result line for last.bmp.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.out).size(), 2U) << run.out;
  EXPECT_EQ(run.err, "swathmend-cli: " + large.string() + ": cannot write " +
                         (dir / "large-corrected.bmp").string() + ": File too large\n");
  EXPECT_TRUE(IsExistingFile(dir / "last-corrected.bmp"));
  // The exact listing also shows that nothing of the large output, cut off at the limit, was left
  // under a temporary name.
  EXPECT_EQ(test::EntriesOf(dir),
            (std::vector<std::string>{"large.bmp", "last-corrected.bmp", "last.bmp",
                                      "small-corrected.bmp", "small.bmp"}));
}

// The report goes nowhere: the files are still converted, and the failed
// write is an error of its own.
TEST_F(CliTest, AFailedWriteOfTheReportIsAnError) {
  // Covers two ways in which stdout can fail: a device without space, and a pipe that nobody reads
  // any more.
  const fs::path dir = Folder("in");
  const fs::path input = Fixture(dir / "pass.bmp", PixelFormat::k8Bit, 12, 2);
  // Help and version text go to stdout just as the report does, so they too have to turn a failed
  // write into status 1 instead of ending with 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {input.string()}}) {
    SCOPED_TRACE(args[0]);
    // /dev/full accepts being opened and then fails each write with "No space left on device".
    const RunResult run = Run(args, {}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "swathmend-cli: write error: No space left on device\n");
  }
  EXPECT_TRUE(IsExistingFile(dir / "pass-corrected.bmp"));

  // A reader that went away before anything was written (SIGPIPE is
  // ignored).
  fs::remove(dir / "pass-corrected.bmp");
  // A second file shows that the conversions went on after the report could no longer be written.
  const fs::path last = Fixture(dir / "last.bmp", PixelFormat::k8Bit, 13, 2);
  // A geometry given: no warning about the fixtures' widths on stderr.
  const pid_t child = Start({"-g", "hrpt", input.string(), last.string()}, StdoutReader::kClosed);
  int status = 0;
  // Waiting for the end comes before stderr is read, so that the file is complete by then.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WIFEXITED tells an exit from a death by signal. With SIGPIPE left at its default the converter
  // would have been killed, and this would be false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(ReadText(root_ / "captured" / "stderr"), "swathmend-cli: write error: Broken pipe\n");
  EXPECT_TRUE(IsExistingFile(dir / "pass-corrected.bmp"));
  EXPECT_TRUE(IsExistingFile(dir / "last-corrected.bmp"));
}

// A signal stops the batch: the files finished are reported and kept
// whole, the ones abandoned leave nothing behind, and the exit status says
// which signal it was. The signal is sent once the first result line has
// arrived, while the larger files that follow are still being converted.
TEST_F(CliTest, SignalsStopTheBatchAfterReportingWhatWasFinished) {
  // The first file is tiny so that its line arrives early; the others are large enough to be still
  // in work when the signal comes.
  const fs::path dir = Folder("in");
  const fs::path first = Fixture(dir / "first.bmp", PixelFormat::k8Bit, 12, 2);
  // 2048 x 1500 pixels of 3 bytes make about 9 MB. Seven copies follow, so the batch has nine
  // files.
  const fs::path large = Fixture(dir / "large0.bmp", PixelFormat::k24Bit, 2048, 1500);
  std::vector<std::string> args = {"-j", "2", first.string(), large.string()};
  for (int i = 1; i < 8; ++i) {
    const fs::path copy = dir / ("large" + std::to_string(i) + ".bmp");
    fs::copy_file(large, copy);
    args.push_back(copy.string());
  }
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    for (const auto& entry : fs::directory_iterator(dir)) {
      // Clears the outputs of the round before, since the check further down expects exactly the
      // outputs reported in this round.
      if (NameOf(entry).find("-corrected") != std::string::npos) fs::remove(entry.path());
    }
    int reader = -1;
    const pid_t child = Start(args, StdoutReader::kOpen, &reader);
    std::string report;
    // The report is read one byte at a time, so that the loop stops right after the first line
    // end. A read that returns 0 means the converter ended early and stops the loop too.
    char c = 0;
    while (report.find('\n') == std::string::npos && ::read(reader, &c, 1) == 1) report += c;
    ASSERT_EQ(::kill(child, signal), 0);
    // Reading goes on to the end of the pipe before the reading end is closed. Closing it right
    // after the signal would make the last report lines fail to be written and change the exit
    // status.
    for (ssize_t got = 0; (got = ::read(reader, &c, 1)) == 1;) report += c;
    ::close(reader);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The converter must catch the signal and exit by itself. Being killed by it would leave no
    // time to report or to tidy up.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // Shells use the same sum for a command ended by a signal: 130 for SIGINT, 143 for SIGTERM,
    // 129 for SIGHUP.
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);

    // Exactly the outputs reported exist, each whole; no temporary file.
    std::vector<std::string> reported;
    for (const std::string& line : Lines(report)) {
      // What stands before the arrow is the input's path. That works because these names hold no
      // control characters, which the report would have escaped.
      const fs::path input = line.substr(0, line.find(" -> "));
      reported.push_back(CorrectedFileName(input).filename().string());
      EXPECT_EQ(ReadFile(CorrectedFileName(input)), PipelineOutput(input)) << line;
    }
    EXPECT_FALSE(reported.empty());
    // Two of the arguments are "-j" and "2", which leaves nine files. On a machine quick enough to
    // convert all of them before the signal, this check fails and says why.
    EXPECT_LT(reported.size(), args.size() - 2) << "the batch finished before the signal";
    std::vector<std::string> outputs;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = NameOf(entry);
      // Names that start with a dot are collected too, so that a temporary file left behind would
      // make the two lists differ.
      if (name.find("-corrected") != std::string::npos || name.starts_with(".")) {
        outputs.push_back(name);
      }
    }
    // A directory is listed in no particular order, so both lists are sorted before they are
    // compared.
    std::sort(reported.begin(), reported.end());
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, reported);
    // The last line on stderr counts what was done and what was left.
    const std::size_t files = args.size() - 2;
    const std::vector<std::string> err = Lines(ReadText(root_ / "captured" / "stderr"));
    ASSERT_FALSE(err.empty());
    const std::string name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    // Only the last line is compared, because Start does not filter the width warnings as Run
    // does. With three files reported it would read "3 of 9 files converted, 6 not converted".
    EXPECT_EQ(err.back(), "stopped by " + name + ": " + std::to_string(reported.size()) + " of " +
                              std::to_string(files) + " files converted, " +
                              std::to_string(files - reported.size()) + " not converted");
  }
}

// A file whose headers promise more than the memory limit, or an output
// larger than a BMP file holds, is refused before its pixels are read or
// anything is allocated for them: under an address-space limit well below
// what converting it would take, the refusal still names the real reason.
TEST_F(CliTest, FilesThatNeedTooMuchAreRefusedFromTheirHeaders) {
  const fs::path dir = Folder("in");
  // 1 x 530,000 pixels of 24 bits: 2 MB of file, 4 GiB of corrected rows.
  Bitmap narrow(PixelFormat::k24Bit, 1, 530'000);
  // A corrected row has 2722 x 3 = 8166 bytes, padded to 8168. Times 530,000 that makes
  // 4,329,040,000 bytes or 4.03 GiB, just above the 4 GiB that a BMP file's 32-bit sizes can
  // express.
  const fs::path tall = dir / "tall.bmp";
  SaveBmp(narrow, tall);
  // An 8 GB file (sparse) that is not a BMP file at all.
  const fs::path stray = dir / "stray.bmp";
  {
    std::ofstream(stray) << "Not an image at all.";
    // Growing the file this way writes no data, so on a file system with sparse files it takes
    // hardly any room. Reading it whole would exceed the limit set below.
    fs::resize_file(stray, std::uint64_t{8} << 30);
  }
  const fs::path pass = Fixture(dir / "pass.bmp", PixelFormat::k24Bit, 2048, 100);
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
  const std::string limit;  // the sanitizer reserves more address space than any such limit
#else
  // The corrected rows of tall.bmp would take about four times this much, so an attempt to
  // allocate them would fail and the message would be about memory instead of the BMP limit.
  const std::string limit = "ulimit -v 1000000; ";  // about 1 GB
#endif
#else
  const std::string limit = "ulimit -v 1000000; ";
#endif
  // pass.bmp has 614,400 bytes of pixels and its output 816,800, together 1.36 MiB, in line with
  // the 1.4 MiB reported. The limit of 1.3M is set just below that. The other two files fail for
  // reasons of their own.
  const RunResult run =
      Run({"--memory-limit", "1.3M", tall.string(), stray.string(), pass.string()}, limit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "swathmend-cli: " + tall.string() +
                ": too large: a 2722 x 530000 pixel image needs 4.03 GiB, more than a BMP file can "
                "hold (4 GiB)\n" +
                "swathmend-cli: " + stray.string() +
                ": not a BMP file: it does not start with \"BM\"\n" +
                "swathmend-cli: " + pass.string() +
                ": needs 1.4 MiB, more than the 1.3 MiB memory limit (--memory-limit)\n");
  // Two files that fit the limit alone but not together are converted one
  // after the other.
  const fs::path second = Fixture(dir / "second.bmp", PixelFormat::k24Bit, 2048, 100, 2);
  // Each of the two needs 1.4 MiB and fits into 2 MiB; both at once would need 2.8. With two jobs
  // the second has to wait for the first, and must not be refused.
  const RunResult both = Run({"--memory-limit", "2M", "-j", "2", pass.string(), second.string()});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(Lines(both.out).size(), 2U);
}

// Every named geometry as --list-geometries prints it: -g custom with its
// four numbers is that geometry to the bit, and converts byte for byte as
// -g NAME does.
TEST_F(CliTest, ListedGeometriesReadBackExactly) {
  const RunResult list = Run({"--list-geometries"});
  ASSERT_EQ(list.status, 0) << list.err;
  const fs::path input = Fixture(Folder("in") / "pass.bmp", PixelFormat::k24Bit, 64, 2);
  std::vector<std::string> names;
  for (const std::string& line : Lines(list.out)) {
    // Lines that start with # explain the list and hold no geometry.
    if (line.starts_with("#")) continue;
    std::istringstream fields(line);
    std::string name, altitude, angle, spacing, description;
    // The description may have several words; reading the first is enough to show that the four
    // columns before it were all there.
    fields >> name >> altitude >> angle >> spacing >> description;
    ASSERT_FALSE(description.empty()) << line;
    SCOPED_TRACE(line);
    // The name is noted before aggregating scanners are passed over below, so that the final
    // comparison covers these too.
    names.push_back(name);
    const NamedGeometry* row = FindNamedGeometry(name);
    ASSERT_NE(row, nullptr);
    // An aggregating scanner's zones are no number a custom geometry takes.
    if (row->geometry.aggregation != nullptr) continue;

    // altitude, angle and spacing are given exactly as the list printed them. The pointers stay
    // valid, as the strings live to the end of this round.
    const std::vector<const char*> argv = {
        "swathmend-cli",    "-g",          "custom",    "--altitude",    altitude.c_str(),
        "--max-scan-angle", angle.c_str(), "--spacing", spacing.c_str(), "pass.bmp"};
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    const auto* settings = std::get_if<cli::BatchSettings>(&parsed);
    ASSERT_NE(settings, nullptr) << err.str();
    ASSERT_TRUE(settings->batch.conversion.geometry.has_value());
    // The list prints degrees while the table holds radians. The printed digits must lead back to
    // the same double, so a difference in the last bit already fails.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(settings->batch.conversion.geometry->max_scan_angle_rad),
              std::bit_cast<std::uint64_t>(row->geometry.max_scan_angle_rad));
    EXPECT_EQ(*settings->batch.conversion.geometry, row->geometry);

    // Both outputs have the same file name, so each geometry gets two folders of its own.
    const fs::path by_name = Folder("name-" + name);
    const fs::path by_numbers = Folder("numbers-" + name);
    ASSERT_EQ(Run({"-g", name, "-o", by_name.string(), input.string()}).status, 0);
    ASSERT_EQ(Run({"-g", "custom", "--altitude", altitude, "--max-scan-angle", angle, "--spacing",
                   spacing, "-o", by_numbers.string(), input.string()})
                  .status,
              0);
    // The widths and pixels agree down to the last byte, so the printed numbers can stand in for
    // the name.
    EXPECT_EQ(ReadText(by_name / "pass-corrected.bmp"),
              ReadText(by_numbers / "pass-corrected.bmp"));
  }
  // The list has to show every row of the table, once and in the table's order.
  std::vector<std::string> table;
  for (const NamedGeometry& row : kNamedGeometries) table.emplace_back(row.name);
  EXPECT_EQ(names, table);
}

// A value given with a named geometry, or with auto, replaces that value
// alone: the output is that of -g custom with the resulting numbers.
TEST_F(CliTest, OneValueReplacesTheGeometrysOwn) {
  // The two widths belong to different scanners, so the cases without -g start from different
  // geometries.
  const fs::path dir = Folder("in");
  const fs::path hrpt_wide = Fixture(dir / "hrpt.bmp", PixelFormat::k24Bit, 2048, 2);
  const fs::path set_wide = Fixture(dir / "set.bmp", PixelFormat::k8Bit, 2708, 2);
  struct Case {
    fs::path input;
    std::vector<std::string> given;
    std::vector<std::string> custom;  // altitude, angle, spacing
    std::string line_end;             // of the result line, from ", geometry"
  };
  // In the first four cases the custom numbers are those of the geometry with one replaced: noaa19
  // keeps its 55.3443 degrees and 1.1 km while the altitude becomes 830. The native spacing is
  // written with all its digits, as the 0.8015 of the result line would be a different number. The
  // last case uses native in a custom geometry and must lead to the same size.
  const Case cases[] = {
      {hrpt_wide,
       {"-g", "noaa19", "--altitude", "830"},
       {"830", "55.3443", "1.1"},
       "2048x2 -> 2640x2 24-bit, geometry noaa19 with H=830km"},
      {set_wide,
       {"--max-scan-angle", "55.2"},
       {"705", "55.2", "0.5"},
       "2708x2 -> 4710x2 8-bit palette, geometry 705km-500m (by width) with 55.2deg"},
      {hrpt_wide,
       {"-g", "metop-b", "--spacing", "0.8"},
       {"817", "55.3443", "0.8"},
       "2048x2 -> 3556x2 24-bit, geometry metop-b with 0.8km"},
      // The native spacing of a 2048-wide image under the HRPT set.
      {hrpt_wide,
       {"--spacing", "native"},
       {"848", "55.4", "0.8015073460128408"},
       "2048x2 -> 3736x2 24-bit, geometry hrpt (by width), native spacing 0.8015km"},
      {hrpt_wide,
       {"-g", "custom", "--altitude", "848", "--max-scan-angle", "55.4", "--spacing", "native"},
       {"848", "55.4", "0.8015073460128408"},
       "2048x2 -> 3736x2 24-bit, geometry custom H=848km 55.4deg, native spacing 0.8015km"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_end);
    const fs::path given = Folder("given" + std::to_string(n));
    // The number is raised here and not in the line before, so that both folders of a case share
    // it.
    const fs::path custom = Folder("custom" + std::to_string(n++));
    std::vector<std::string> args = c.given;
    args.insert(args.end(), {"-o", given.string(), c.input.string()});
    const RunResult run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The line starts with temporary paths, so just its end is compared.
    EXPECT_TRUE(run.out.ends_with(c.line_end + "\n")) << run.out;
    ASSERT_EQ(Run({"-g", "custom", "--altitude", c.custom[0], "--max-scan-angle", c.custom[1],
                   "--spacing", c.custom[2], "-o", custom.string(), c.input.string()})
                  .status,
              0);
    const fs::path name = CorrectedFileName(c.input).filename();
    // Equal files show that the replaced value took effect and that the others were left at the
    // geometry's own.
    EXPECT_EQ(ReadText(given / name), ReadText(custom / name));
  }
}

// With auto, a scanner's width gets its geometry; APT and already corrected
// widths are left alone with a note unless -g or --force insists; every
// other width gets the HRPT set with a warning.
TEST_F(CliTest, AutoKnowsScannersByWidthAndLeavesCorrectedImagesAlone) {
  // The table has three groups: widths of scanners, which are silent; widths with nothing to
  // correct, which give a note and no output; and widths nobody knows, which are corrected with a
  // warning.
  const fs::path dir = Folder("in");
  struct Case {
    std::int32_t width;
    std::string out_end;  // of the result line; empty: skipped
    std::string err_end;  // of the note or warning; empty: none
  };
  const Case cases[] = {
      {2048, "2048x2 -> 2722x2 24-bit, geometry hrpt (by width)", ""},
      {1572, "1572x2 -> 2798x2 24-bit, geometry meteor-m2-4 (by width)", ""},
      {1568, "1568x2 -> 2776x2 24-bit, geometry meteor-m2-4-lrpt (by width)", ""},
      {409, "409x2 -> 724x2 24-bit, geometry avhrr-gac (by width)", ""},
      {1354, "1354x2 -> 2326x2 24-bit, geometry modis-1km (by width)", ""},
      {909, "",
       "skipped: 909 pixels wide: APT images are linearised on board; nothing to correct (give "
       "-g to correct anyway)"},
      {2080, "",
       "skipped: 2080 pixels wide: APT images are linearised on board; nothing to correct "
       "(give -g to correct anyway)"},
      {2636, "",
       "skipped: 2636 pixels wide, the width of an image already corrected (AVHRR corrected to "
       "a 2900 km swath at 1.1 km); nothing to correct (give -g to correct anyway)"},
      {2722, "",
       "skipped: 2722 pixels wide, the width of an image already corrected (this program's "
       "output with hrpt); nothing to correct (give -g to correct anyway)"},
      {1000, "1000x2 -> 2722x2 24-bit, geometry hrpt (by width)",
       "warning: no scanner is known for images 1000 pixels wide; corrected with hrpt (choose a "
       "geometry with -g)"},
      {100, "100x2 -> 2722x2 24-bit, geometry hrpt (by width)",
       "warning: no scanner is known for images 100 pixels wide; corrected with hrpt (choose a "
       "geometry with -g)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // The width is part of the file name, which the runs after the loop use to find the images of
    // 909, 2722 and 1000 pixels again.
    const fs::path input =
        Fixture(dir / ("w" + std::to_string(c.width) + ".bmp"), PixelFormat::k24Bit, c.width, 2);
    // The switch is on for this one run, so that the warning for 100 pixels gets through. It is
    // back off before any check.
    keep_width_warnings_ = true;
    const RunResult run = Run({input.string()});
    keep_width_warnings_ = false;
    // A skipped image and one corrected with a warning both count as success.
    EXPECT_EQ(run.status, 0);
    if (c.out_end.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_TRUE(run.out.ends_with(c.out_end + "\n")) << run.out;
    }
    if (c.err_end.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err, "swathmend-cli: " + input.string() + ": " + c.err_end + "\n");
    }
    // For a skipped width there is no such file. fs::remove then returns false and does not throw.
    fs::remove(CorrectedFileName(input));
  }
  // Insisting converts a skipped width: --force by width, -g by name.
  const fs::path apt = dir / "w909.bmp";
  // --force lifts the skipping but chooses no geometry, so an APT width falls to hrpt like any
  // width without a scanner.
  const RunResult forced = Run({"--force", apt.string()});
  EXPECT_EQ(forced.err, "");
  EXPECT_TRUE(forced.out.ends_with("909x2 -> 2722x2 24-bit, geometry hrpt (by width)\n"));
  const RunResult named = Run({"--force", "-g", "noaa19", (dir / "w2722.bmp").string()});
  EXPECT_EQ(named.err, "");
  EXPECT_TRUE(named.out.ends_with("2722x2 -> 2702x2 24-bit, geometry noaa19\n")) << named.out;
  // A warning is shown with -q too.
  const RunResult quiet = Run({"-q", (dir / "w1000.bmp").string()});
  // -q takes away the result line but not the warning. It also passes the filter in Run, as 1000
  // is not below kSmallestSwathWidth.
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(Lines(quiet.err).size(), 1U);
}

// Names are typed in any case, with or without '-', '_' and spaces.
TEST_F(CliTest, NamesAreFoundAsPeopleTypeThem) {
  // Each spelling is changed in a way of its own: capitals and a hyphen in the satellite, capitals
  // in the format, one capital in the resampling.
  const fs::path dir = Folder("in");
  const fs::path input = Fixture(dir / "pass.bmp", PixelFormat::k24Bit, 2048, 2);
  const RunResult run =
      Run({"-g", "NOAA-19", "-f", "PNG", "--resample", "Nearest", input.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The result line gives the geometry by its listed name, noaa19, and not as it was typed.
  EXPECT_TRUE(run.out.ends_with("2048x2 -> 2702x2 24-bit BMP as PNG, geometry noaa19\n"))
      << run.out;
  // Of the two geometries the last one counts, so this run uses meteor_m2_3, typed with
  // underscores where the listed name has hyphens.
  EXPECT_EQ(Run({"-g", "Metop B", "-g", "meteor_m2_3", "-f", "bmp", input.string()}).status, 0);
}

// The sidecar of a 2048-wide HRPT image: the geometry, then the outermost
// columns (half a spacing inside 1496.55 km) and the two around nadir; turned,
// the columns run the other way.
TEST_F(CliTest, MapSidecarListsEveryOutputColumn) {
  const fs::path dir = Folder("in");
  // 2048 columns give the hrpt set by width, so no option is needed besides --write-map.
  const fs::path input = Fixture(dir / "pass.bmp", PixelFormat::k24Bit, 2048, 2);
  const RunResult run = Run({"--write-map", input.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::EntriesOf(dir),
            (std::vector<std::string>{"pass-corrected.bmp", "pass-corrected.map.csv", "pass.bmp"}));
  const std::vector<std::string> lines = Lines(ReadText(dir / "pass-corrected.map.csv"));
  // Two header lines, then one line for each output column.
  ASSERT_EQ(lines.size(), 2U + 2722U);
  EXPECT_EQ(lines[0],
            "# geometry hrpt: altitude 848 km, maximum scan angle 55.4 deg, spacing 1.1 km; 2048 "
            "source columns, 2722 output columns");
  EXPECT_EQ(lines[1], "column,source_position,scan_angle_deg,ground_distance_km");
  // Output column i lies (i - 1360.5) x 1.1 km from nadir: -1496.55 for column 0, -0.55 and 0.55
  // for 1360 and 1361. The source positions of mirrored columns add up to 2047, as they are
  // symmetric about 1023.5, the middle of source columns 0 to 2047.
  EXPECT_EQ(lines[2], "0,0.4109497,-55.404824,-1496.5500");
  EXPECT_EQ(lines[2 + 1360], "1360,1022.8138,-0.037161,-0.5500");
  EXPECT_EQ(lines[2 + 1361], "1361,1024.1862,0.037161,0.5500");
  EXPECT_EQ(lines[2 + 2721], "2721,2046.5891,55.404824,1496.5500");

  // This run writes over the map of the one before, which is why its lines were read into `lines`
  // first.
  const RunResult flipped = Run({"--write-map", "--flip", input.string()});
  ASSERT_EQ(flipped.status, 0) << flipped.err;
  const std::vector<std::string> turned = Lines(ReadText(dir / "pass-corrected.map.csv"));
  ASSERT_EQ(turned.size(), lines.size());
  EXPECT_EQ(turned[0], lines[0] + "; turned by 180 degrees");
  EXPECT_EQ(turned[2], "0,2046.5891,55.404824,1496.5500");
  // Turning exchanges the ends: the last output column now takes its pixels from the left edge of
  // the source, and angle and distance change sign with it.
  EXPECT_EQ(turned[2 + 2721], "2721,0.4109497,-55.404824,-1496.5500");

  // A geometry given by name is named as given, even where another has the
  // same values (Metop-B and -C); replaced values are named as typed.
  ASSERT_EQ(Run({"--write-map", "-g", "metop-c", "--altitude", "820.5", input.string()}).status, 0);
  // The header gives the label as typed and then the values really used, so 820.5 appears in both
  // while the angle and spacing are metop-c's own.
  EXPECT_EQ(Lines(ReadText(dir / "pass-corrected.map.csv"))[0],
            "# geometry metop-c with H=820.5km: altitude 820.5 km, maximum scan angle 55.3443 deg, "
            "spacing 1.1 km; 2048 source columns, 2602 output columns");
}

// Parsed in-process: the exact geometry each choice hands to the core.
TEST(ParseCommandLine, GeometryChoicesGiveTheExactParameterSets) {
  // An empty geometry means that the choice is left to each file's name or width. That is so
  // without -g and with "auto" alike.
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
    // The literals of c.args are given between the program's name and one input; without an input
    // the parser would refuse the line.
    std::vector<const char*> argv = {"swathmend-cli"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back("pass.bmp");
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
    const auto* settings = std::get_if<cli::BatchSettings>(&parsed);
    ASSERT_NE(settings, nullptr) << err.str();
    // The two custom cases compare equal to built-in sets, so typed degrees must become the same
    // radians as the table's.
    EXPECT_EQ(settings->batch.conversion.geometry, c.geometry) << (c.args.empty() ? "" : c.args[1]);
    EXPECT_EQ(settings->batch.files, std::vector<fs::path>{"pass.bmp"});
    // No -j was given, so nothing is fixed about the default except that it is at least one job.
    EXPECT_GE(settings->jobs, 1U);
  }
}

// Each option reaches its field of the settings and of the options every
// conversion gets.
TEST(ParseCommandLine, OptionsReachTheirFields) {
  // Each option gets a value other than its default where it takes one, so that an option stored
  // in the wrong field, or not at all, shows in the checks below.
  const std::vector<const char*> argv = {"swathmend-cli",
                                         "-f",
                                         "png",
                                         "--resample",
                                         "cubic",
                                         "--flip",
                                         "--write-map",
                                         "-g",
                                         "metop-c",
                                         "--altitude",
                                         "820.5",
                                         "-j",
                                         "3",
                                         "--memory-limit",
                                         "1G",
                                         "-n",
                                         "--force",
                                         "-q",
                                         "a.bmp",
                                         "b.png"};
  std::ostringstream out;
  std::ostringstream err;
  const auto parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  const auto* settings = std::get_if<cli::BatchSettings>(&parsed);
  ASSERT_NE(settings, nullptr) << err.str();
  EXPECT_EQ(settings->batch.files, (std::vector<fs::path>{"a.bmp", "b.png"}));
  const ConversionOptions& conversion = settings->batch.conversion;
  EXPECT_EQ(conversion.format, OutputFormat::kPng);
  EXPECT_EQ(conversion.resample.kind, ResampleKind::kCubic);
  EXPECT_TRUE(conversion.resample.flip);
  EXPECT_TRUE(conversion.write_map);
  EXPECT_FALSE(conversion.output_dir.has_value());
  // The geometry still holds metop-c's own altitude. The typed 820.5 is kept apart in `overrides`,
  // to be applied later, so a check of this field alone does not show the geometry finally used.
  EXPECT_EQ(conversion.geometry, BuiltInGeometry(SwathMode::kMetopC));
  EXPECT_EQ(conversion.overrides.altitude_km, 820.5);
  // The map's label joins what the settings keep as two parts, checked in the next lines: the name
  // and the replaced values.
  EXPECT_EQ(conversion.map_label, "metop-c with H=820.5km");
  EXPECT_EQ(settings->geometry_label, "metop-c");
  EXPECT_EQ(settings->overrides_label, "with H=820.5km");
  EXPECT_EQ(settings->jobs, 3U);
  EXPECT_EQ(settings->memory_limit, std::uint64_t{1} << 30);
  // -n and --force do not cancel each other. The first decides about outputs that exist, the
  // second about inputs named like an output.
  EXPECT_EQ(settings->batch.existing_outputs, ExistingOutputs::kKeep);
  EXPECT_EQ(settings->batch.output_like_inputs, OutputLikeInputs::kConvert);
  EXPECT_EQ(settings->verbosity, cli::Verbosity::kErrorsOnly);
}

// Unit letters are taken in either case, fractions are allowed when a unit follows, and what
// cannot be read gives no value instead of zero.
TEST(ParseCommandLine, SizesCountInPowersOf1024) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> bytes;
  };
  // 1.5G is 3 x 2^29 bytes. 16777216T is 2^24 x 2^40 = 2^64, one more than 64 bits can hold, so it
  // has to be refused and not wrap round to zero. An exponent, a sign, a unit without a number and
  // a unit of two letters are refused too.
  const Case cases[] = {
      {"4096", 4096},
      {"1k", 1024},
      {"512M", std::uint64_t{512} << 20},
      {"1.5G", std::uint64_t{3} << 29},
      {"2T", std::uint64_t{2} << 40},
      {"0.5K", 512},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"G", std::nullopt},
      {"-1G", std::nullopt},
      {"1e3", std::nullopt},
      {"4GB", std::nullopt},
      {"16777216T", std::nullopt},  // 2^64 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ParseSize(c.text), c.bytes) << c.text;
  }
}

// Whether a file has to wait shows without timing: asked to stop, a file
// that would have to wait gives up, and one that fits starts.
TEST(MemoryBudget, AFileStartsOnlyWhenItFitsBesideTheRunningOnes) {
  // The budget is 100, small enough to follow by eye. `go` and `stop` stand for the variable that
  // holds the signal received: 0 for none, SIGINT for a request to stop.
  cli::MemoryBudget budget(100);
  const std::atomic<int> go{0};
  const std::atomic<int> stop{SIGINT};
  ASSERT_TRUE(budget.Acquire(60, go));
  // 60 + 41 is one more than the budget. Because of the stop request the call returns false at
  // once; with `go` it would wait here for ever.
  EXPECT_FALSE(budget.Acquire(41, stop));  // would wait for the 60
  // 60 + 40 is exactly the budget, so there is nothing to wait for, and the stop request does not
  // keep it from starting.
  EXPECT_TRUE(budget.Acquire(40, stop));   // fits beside them
  budget.Release(40);
  // One that waits starts once the running one has finished.
  bool started = false;
  // The thread needs the whole budget and can start only after the 60 are released. Whether it
  // asks before or after that release, the result is the same. `started` needs no lock, as it is
  // read after the join.
  std::thread waiting([&] { started = budget.Acquire(100, go); });
  budget.Release(60);
  waiting.join();
  EXPECT_TRUE(started);
  budget.Release(100);
  // Succeeds just when the releases before it add up, so it also shows that nothing of the budget
  // was lost on the way.
  EXPECT_TRUE(budget.Acquire(100, stop));  // alone, the whole limit
}

// The plan reads every input's headers first: a file that cannot be read
// claims no output, an output name that is a link is replaced rather than
// followed, and no output replaces another input of the batch, --force or
// not.
TEST_F(CliTest, PlanClaimsOutputsOnlyForReadableInputsAndNeverReplacesAnInput) {
  const fs::path dir = Folder("in");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  // Named as a JPEG, a GIF in fact: a format the program does not read.
  std::ofstream(dir / "a" / "pass.jpg") << "GIF89a not a bitmap";
  // Has the same stem as the unreadable file, and both outputs go to one folder. The file that
  // cannot be read comes first in the arguments, so it would win a clash if it claimed an output.
  const fs::path valid = Fixture(dir / "b" / "pass.bmp", PixelFormat::k8Bit, 7, 3);
  const fs::path out = root_ / "work" / "out";
  const RunResult unreadable =
      Run({"-o", out.string(), (dir / "a" / "pass.jpg").string(), valid.string()});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.err, "swathmend-cli: " + (dir / "a" / "pass.jpg").string() +
                                ": a GIF file; Swathmend reads BMP, PNG, JPEG and TIFF\n");
  EXPECT_EQ(ReadFile(out / "pass-corrected.bmp"), PipelineOutput(valid));

  const fs::path d = Fixture(dir / "d.bmp", PixelFormat::k8Bit, 7, 3, 2);
  // This file is both an input of the batch and the name that the output of d.bmp would take.
  const fs::path own = Fixture(dir / "d-corrected.bmp", PixelFormat::k8Bit, 5, 3, 3);
  const ByteBuffer own_bytes = ReadFile(own);
  const RunResult forced = Run({"--force", d.string(), own.string()});
  EXPECT_EQ(forced.status, 1);
  EXPECT_EQ(forced.err, "swathmend-cli: " + d.string() + ": " + own.string() +
                            " is also an input of this batch, which converting this file would "
                            "replace before it is read\n");
  EXPECT_EQ(ReadFile(own), own_bytes);
  // The input that was protected is converted itself, under the name that --force gives it.
  EXPECT_TRUE(fs::exists(dir / "d-corrected-corrected.bmp"));

  const fs::path x = Fixture(dir / "x.bmp", PixelFormat::k8Bit, 7, 3, 4);
  const fs::path y = Fixture(dir / "y.bmp", PixelFormat::k8Bit, 7, 3, 5);
  const ByteBuffer y_bytes = ReadFile(y);
  // A relative link target is looked up from the link's own folder, so this leads to the input
  // y.bmp. An output written through the link would overwrite y.bmp.
  fs::create_symlink("y.bmp", dir / "x-corrected.bmp");
  const RunResult linked = Run({x.string(), y.string()});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(Lines(linked.out).size(), 2U);
  // The output name is an ordinary file now: the link was replaced, and the next check shows that
  // what it led to was left alone.
  EXPECT_FALSE(fs::is_symlink(dir / "x-corrected.bmp"));
  EXPECT_EQ(ReadFile(y), y_bytes);
}

// Three states are tried in turn on the same files: no output, a current one and an older one. A
// missing map file comes as the fourth.
TEST_F(CliTest, UpdateConvertsOnlyMissingOrOlderOutputs) {
  const fs::path dir = Folder("in");
  const fs::path input = Fixture(dir / "pass.bmp", PixelFormat::k8Bit, 7, 3);
  const fs::path output = dir / "pass-corrected.bmp";
  ASSERT_EQ(Run({"-u", input.string()}).status, 0);  // missing: converted
  ASSERT_TRUE(fs::exists(output));
  const RunResult current = Run({"-u", input.string()});
  EXPECT_EQ(current.status, 0);
  EXPECT_EQ(current.out, "");
  EXPECT_EQ(current.err, "swathmend-cli: " + input.string() + ": skipped: " + output.string() +
                             " is up to date (--update)\n");
  // Setting the output's time back an hour makes it older without waiting, and by far more than
  // the coarsest step in which a file system keeps times.
  fs::last_write_time(output, fs::last_write_time(input) - std::chrono::hours(1));
  const RunResult older = Run({"-u", input.string()});
  EXPECT_EQ(older.status, 0);
  EXPECT_EQ(Lines(older.out).size(), 1U);
  // With map files, an output without its map is not up to date.
  const RunResult without_map = Run({"-u", "--write-map", input.string()});
  // The run before renewed the output, so its age gives no reason to convert; the missing map is
  // the one reason left.
  EXPECT_EQ(Lines(without_map.out).size(), 1U);
  EXPECT_TRUE(fs::exists(dir / "pass-corrected.map.csv"));
}

// Without the option both inputs called n.bmp come out as the same file; with it each keeps its
// folder below the output folder.
TEST_F(CliTest, KeepFoldersWritesEachOutputUnderItsInputsFolder) {
  const fs::path dir = Folder("in");
  fs::create_directories(dir / "p1");
  fs::create_directories(dir / "p2");
  Fixture(dir / "p1" / "n.bmp", PixelFormat::k8Bit, 7, 3, 1);
  Fixture(dir / "p2" / "n.bmp", PixelFormat::k8Bit, 7, 3, 2);
  Fixture(root_ / "work" / "outside.bmp", PixelFormat::k8Bit, 7, 3, 3);
  // The shell changes into the folder first, so the inputs and the output folder K can be given as
  // relative paths. Quoting keeps a temporary path with special characters in one piece.
  const std::string in_dir = "cd " + Quoted(dir.string()) + " && ";
  const RunResult flat = Run({"-o", "K", "p1/n.bmp", "p2/n.bmp"}, in_dir);
  EXPECT_EQ(flat.status, 1);  // one folder: the second pass clashes
  // The second path takes a detour through "..". It ends up in p2 all the same, so the path is
  // simplified before its folder is taken over.
  const RunResult kept =
      Run({"-o", "K", "--keep-folders", "p1/n.bmp", "./p2/../p2/n.bmp", "../outside.bmp"}, in_dir);
  // Status 1 comes from outside.bmp alone, whose folder would lead up and out of K; the other two
  // are converted.
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(ReadFile(dir / "K" / "p1" / "n-corrected.bmp"), PipelineOutput(dir / "p1" / "n.bmp"));
  EXPECT_EQ(ReadFile(dir / "K" / "p2" / "n-corrected.bmp"), PipelineOutput(dir / "p2" / "n.bmp"));
  EXPECT_EQ(kept.err,
            "swathmend-cli: ../outside.bmp: its folder is outside the current folder, so "
            "--keep-folders has no place for it under K\n");
  // An absolute path keeps its whole folder path under DIR.
  const fs::path absolute = dir / "p1" / "n.bmp";
  ASSERT_EQ(Run({"-o", "A", "--keep-folders", absolute.string()}, in_dir).status, 0);
  // relative_path takes off the leading slash. Joined as an absolute path, the folder would
  // replace dir / "A" instead of going below it.
  EXPECT_TRUE(fs::exists(dir / "A" / absolute.parent_path().relative_path() / "n-corrected.bmp"));
}

// A map that cannot be put in place leaves the old image and the old map,
// not a new image beside an old map of another geometry: for one image and
// for the pages of a product alike.
TEST_F(CliTest, ImageAndMapAreCommittedTogetherOrNeither) {
  // A plain BMP and a TIFF of three pages are tried, as an image and a product with several pages
  // must both keep this rule.
  const fs::path dir = Folder("in");
  const fs::path bmp = Fixture(dir / "pass.bmp", PixelFormat::k8Bit, 7, 3);
  const fs::path tiff = dir / "product.tif";
  const std::vector<Bitmap> pages(3, test::NoiseImage({SampleKind::kGrey, 8}, 7, 3, 2));
  WriteFileAtomically(tiff, EncodeTiff(pages));
  for (const fs::path& input : {bmp, tiff}) {
    SCOPED_TRACE(input.filename().string());
    const std::string name = input.stem().string() + "-corrected";
    const fs::path output = dir / (name + input.extension().string());
    // A short text stands in for the earlier image, so that a replacement of any kind is seen at
    // once.
    std::ofstream(output) << "old image";
    // The map's name is taken by a folder that is not empty, and a file cannot be renamed over it,
    // not even by root. The image could be put in place without trouble, which is what makes the
    // case worth testing.
    fs::create_directories(dir / (name + ".map.csv") / "in-the-way");
    const RunResult run = Run({"--write-map", input.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("was not saved either"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(output), "old image");
  }
}

TEST_F(CliTest, JsonGivesOneObjectPerFileAndPngOutputsNameTheirMaker) {
  // One run gives three objects: a converted file, a missing one whose name needs escaping, and a
  // missing one whose name is not valid UTF-8.
  const fs::path dir = Folder("in");
  Bitmap image =
      ConvertForFormat(test::NoiseImage(PixelFormat::k24Bit, 7, 3, 1), ImageFormat::kPng);
  // The Software entry has to give way to the program's own, while the Title has to survive.
  for (const auto& [keyword, words] : {std::pair{"Software", "other"}, {"Title", "pass"}}) {
    TextEntry entry;
    entry.keyword = keyword;
    entry.text = words;
    image.metadata().text.push_back(entry);
  }
  const fs::path png = dir / "pass.png";
  SavePng(image, png);
  const fs::path missing = dir / "gone\n.bmp";
  const fs::path latin1 = dir / "gr\xfcn.bmp";  // not UTF-8
  const RunResult run = Run({"--json", "--flip", png.string(), missing.string(), latin1.string()});
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3U);
  // The object is compared as a whole, so the order of its keys and the form of its numbers are
  // fixed as well. The width warning is inside it, where the filter in Run does not reach.
  EXPECT_EQ(lines[0],
            "{\"input\":\"" + png.string() + "\",\"output\":\"" +
                (dir / "pass-corrected.png").string() +
                "\",\"status\":\"converted\",\"reason\":null,\"input_format\":\"PNG\","
                "\"output_format\":\"PNG\",\"input_width\":7,\"output_width\":2722,\"height\":3,"
                "\"layout\":\"8-bit RGB\",\"geometry\":{\"name\":\"hrpt\",\"by_width\":true,"
                "\"overrides\":\"\",\"altitude_km\":848,\"max_scan_angle_deg\":55.4,"
                "\"spacing_km\":1.1},\"resample\":\"linear\",\"flip\":true,\"map_file\":null,"
                "\"side_files\":[],\"removed_side_files\":[],\"pass\":null,\"warnings\":["
                "\"warning: no scanner is known for images 7 pixels wide; corrected with hrpt "
                "(choose a geometry with -g)\"]}");
  EXPECT_EQ(lines[1], "{\"input\":\"" + dir.string() +
                          "/gone\\u000a.bmp\",\"output\":null,\"status\":\"failed\","
                          "\"reason\":\"no such file\"}");
  // A name that is not UTF-8: the text as far as it decodes, and its bytes.
  std::string hex;
  for (const char c : latin1.string()) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    // The cast comes before the shift because plain char may be signed: 0xfc would then be
    // negative and give an index outside the digits.
    hex += kDigits[static_cast<unsigned char>(c) >> 4U];
    hex += kDigits[static_cast<unsigned char>(c) & 0x0FU];
  }
  // The byte that does not decode becomes U+FFFD, from which the name cannot be recovered, so
  // input_bytes gives all its bytes in hex. The other two objects lack that key, as their names
  // are valid UTF-8.
  EXPECT_EQ(lines[2], "{\"input\":\"" + dir.string() + "/gr\\ufffdn.bmp\",\"input_bytes\":\"" +
                          hex +
                          "\",\"output\":null,\"status\":\"failed\",\"reason\":\"no such file\"}");
  EXPECT_TRUE(hex.ends_with("2f6772fc6e2e626d70")) << hex;
  const std::vector<TextEntry> text =
      DecodeImage(ReadFile(dir / "pass-corrected.png")).metadata().text;
  // Title was kept, "other" was replaced, and a Description was added. An appended second Software
  // entry would make four.
  ASSERT_EQ(text.size(), 3U);
  EXPECT_EQ(text[0].keyword, "Title");
  EXPECT_EQ(text[1].keyword, "Software");
  EXPECT_TRUE(text[1].text.starts_with("Swathmend ")) << text[1].text;
  EXPECT_EQ(text[2].keyword, "Description");
  EXPECT_EQ(text[2].text,
            "Across-track geometry corrected to equal ground distances; geometry hrpt: altitude "
            "848 km, maximum scan angle 55.4 deg, spacing 1.1 km; linear resampling; turned by "
            "180 degrees");
}

// JPEG outputs name their maker in a comment (an earlier correction's
// comment replaced, others kept), TIFF outputs in their Software tag and a
// line of their description.
TEST_F(CliTest, JpegAndTiffOutputsNameTheirMakerInTheirOwnTextFields) {
  const fs::path dir = Folder("in");
  // Copies the characters into a vector of their own, so the result does not depend on the text
  // passed in.
  const auto bytes = [](std::string_view text) {
    const auto span = std::as_bytes(std::span(text));
    return std::vector<std::byte>(span.begin(), span.end());
  };
  // The compiler joins the two literals with the version macro between them, so the check follows
  // the version being built.
  const std::string ours = "Swathmend " SWATHMEND_VERSION ": Across-track geometry corrected";
  Bitmap jpeg = test::NoiseImage({SampleKind::kRgb, 8}, 7, 3, 1);
  JpegInfo info;
  // 0xFE marks a JPEG comment. The first is somebody else's and has to stay; the second starts
  // with the program's name, as an earlier correction's would, and has to go.
  info.markers = {{0xFE, bytes("station log")}, {0xFE, bytes("Swathmend 0.9: an old pass")}};
  SetJpegInfo(jpeg.metadata(), info);
  SaveJpeg(jpeg, dir / "pass.jpg");
  Bitmap tiff = test::NoiseImage({SampleKind::kGrey, 16}, 7, 3, 2);
  tiff.metadata().description = "channel 4";
  tiff.metadata().software = "receiver 2.1";
  SaveTiff(tiff, dir / "pass.tif");
  ASSERT_EQ(Run({"-q", (dir / "pass.jpg").string(), (dir / "pass.tif").string()}).status, 0);

  const std::vector<JpegMarker> markers =
      JpegInfoOf(DecodeImage(ReadFile(dir / "pass-corrected.jpg")).metadata()).markers;
  // Two markers remain: the foreign comment first, then the new one. Three would mean that the old
  // correction's comment had been kept beside it.
  ASSERT_EQ(markers.size(), 2U);
  EXPECT_EQ(markers[0].data, bytes("station log"));
  // A marker's data has no terminating zero, so its length has to be passed along.
  const std::string comment(reinterpret_cast<const char*>(markers[1].data.data()),
                            markers[1].data.size());
  EXPECT_TRUE(comment.starts_with(ours)) << comment;

  const ImageMetadata written = DecodeImage(ReadFile(dir / "pass-corrected.tif")).metadata();
  // The program's name takes the place of "receiver 2.1", whereas the description below keeps its
  // old text and gains a line.
  EXPECT_EQ(written.software, "Swathmend " SWATHMEND_VERSION);
  ASSERT_TRUE(written.description);
  EXPECT_TRUE(written.description->starts_with("channel 4\nAcross-track geometry corrected"))
      << *written.description;
}

// A file rewritten in place after its headers were read is noticed before
// it is decoded with an estimate made for other headers.
TEST_F(CliTest, AFileRewrittenAfterItsHeadersWereReadIsNotDecodedUnchecked) {
  const fs::path dir = Folder("in");
  const fs::path path = Fixture(dir / "pass.bmp", PixelFormat::k8Bit, 7, 3);
  // Opening reads the headers, and what follows is estimated from them. The object stays open
  // while the file is changed underneath it.
  ImageInput input(path);
  EXPECT_FALSE(input.ChangedSinceOpened());
  {
    // Opening for both reading and writing changes the existing file without emptying it or making
    // a new one. A file put in place by renaming would leave the open input on the old content.
    std::ofstream rewrite(path, std::ios::binary | std::ios::in | std::ios::out);
    // 40 x 30 pixels instead of 7 x 3, so the new headers ask for more memory than an estimate
    // from the old ones allows, and the file grows as well.
    const std::vector<std::byte> other = EncodeBmp(test::NoiseImage(PixelFormat::k8Bit, 40, 30, 2));
    rewrite.write(reinterpret_cast<const char*>(other.data()),
                  static_cast<std::streamsize>(other.size()));
  }
  EXPECT_TRUE(input.ChangedSinceOpened());
  // Decode has to refuse by itself, even when the caller has not asked about a change first.
  EXPECT_THROW(static_cast<void>(input.Decode()), ImageError);
}

}  // namespace
}  // namespace swathmend
