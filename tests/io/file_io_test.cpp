#include "swathmend/file_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "expect_throw.h"
#include "temp_folder.h"

namespace swathmend {
namespace {

namespace fs = std::filesystem;

ByteBuffer Pattern(std::size_t size) {
  ByteBuffer data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<std::byte>((i * 31 + 7) & 0xFFU);
  }
  return data;
}

class FileIoTest : public ::testing::Test {
 protected:
  // Runs `save`, expects a FileError whose message names `target` and gives
  // `reason`; a failure is reported at the caller's line.
  template <typename Save>
  static void ExpectFailure(Save save, const fs::path& target, const std::string& reason,
                            const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    const auto error = test::ExpectThrowMessage<FileError>(
        save, "cannot write " + target.string() + ": " + reason, file, line);
    if (error) {
      EXPECT_EQ(error->path(), target);
    }
  }

  test::TempFolder folder_;
};

TEST_F(FileIoTest, ReadFileReturnsTheWholeFile) {
  const auto data = Pattern(200'000);
  std::ofstream(folder_ / "a.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  std::ofstream(folder_ / "empty.bin", std::ios::binary);
  EXPECT_EQ(ReadFile(folder_ / "a.bin"), data);
  EXPECT_TRUE(ReadFile(folder_ / "empty.bin").empty());
}

// Anything but a regular file is refused before a byte is read: a pipe
// without a writer would hold the read up for ever, a device may never end.
TEST_F(FileIoTest, ReadFileNamesTheFileAndTheReason) {
  ASSERT_EQ(::mkfifo((folder_ / "pipe.bmp").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::error_code code;
    std::string reason;
  };
  const Case cases[] = {
      {folder_ / "missing.bmp", std::make_error_code(std::errc::no_such_file_or_directory),
       "No such file or directory"},
      {folder_.path(), std::make_error_code(std::errc::is_a_directory), "Is a directory"},
      {folder_ / "pipe.bmp", FileProblem::kNotARegularFile, "not a regular file"},
      {"/dev/zero", FileProblem::kNotARegularFile, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto error =
        test::ExpectThrowMessage<FileError>([&] { static_cast<void>(ReadFile(c.path)); },
                                            "cannot read " + c.path.string() + ": " + c.reason);
    if (error) {
      EXPECT_EQ(error->code(), c.code);
      EXPECT_EQ(error->path(), c.path);
    }
  }
}

// The header first, then the whole file, from one open; a name that links
// to a device is refused at that open, not read without end.
TEST_F(FileIoTest, FileReaderReadsTheStartAndThenTheWholeOfARegularFileOnly) {
  const fs::path zero = folder_ / "zero.bmp";
  fs::create_symlink("/dev/zero", zero);
  const auto refused =
      test::ExpectThrowMessage<FileError>([&] { FileReader reader(zero); }, ::testing::_);
  if (refused) {
    EXPECT_EQ(refused->code(), FileProblem::kNotARegularFile);
  }
  const fs::path file = folder_ / "file.bin";
  WriteFileAtomically(file, Pattern(1000));
  FileReader reader(file);
  EXPECT_EQ(reader.size(), 1000U);
  const ByteBuffer whole = Pattern(1000);
  EXPECT_EQ(reader.ReadStart(10), std::vector<std::byte>(whole.begin(), whole.begin() + 10));
  EXPECT_EQ(reader.ReadStart(5000), std::vector<std::byte>(whole.begin(), whole.end()));
  EXPECT_EQ(reader.ReadAll(), whole);
}

// Rows read and written at their places: reads past the end come back
// short, and a write at an offset leaves Write() appending where it was.
TEST_F(FileIoTest, PositionedReadsAndWrites) {
  const fs::path file = folder_ / "file.bin";
  WriteFileAtomically(file, Pattern(1000));
  FileReader reader(file);
  std::vector<std::byte> part(16);
  EXPECT_EQ(reader.ReadAt(990, part), 10U);
  const ByteBuffer whole = Pattern(1000);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, whole.begin() + 990));
  EXPECT_EQ(reader.ReadAt(5000, part), 0U);
  EXPECT_EQ(reader.ReadStart(4), std::vector<std::byte>(whole.begin(), whole.begin() + 4));

  const fs::path target = folder_ / "out.bin";
  AtomicFileWriter writer(target);
  const ByteBuffer head = Pattern(8);
  writer.WriteAt(20, head);  // past the end: the gap reads as zeros
  writer.Write(Pattern(4));  // still at the start
  writer.Commit();
  ByteBuffer expected = Pattern(4);
  expected.resize(20, std::byte{0});
  expected.insert(expected.end(), head.begin(), head.end());
  EXPECT_EQ(ReadFile(target), expected);
}

TEST_F(FileIoTest, WritesNewFilesAndReplacesOldOnes) {
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));
  EXPECT_EQ(ReadFile(target), Pattern(10));
  WriteFileAtomically(target, Pattern(3));
  EXPECT_EQ(ReadFile(target), Pattern(3));
  WriteFileAtomically(target, {});
  EXPECT_TRUE(ReadFile(target).empty());
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

TEST_F(FileIoTest, ReplacingAFileKeepsItsPermissions) {
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteFileAtomically(target, Pattern(4));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FileIoTest, AnUncommittedWriterLeavesNothingBehind) {
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));
  {
    AtomicFileWriter writer(target);
    writer.Write(Pattern(100));
  }
  EXPECT_EQ(ReadFile(target), Pattern(10));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// The file under construction has no name, so a process killed while it
// writes leaves nothing that anyone would have to clean up.
TEST_F(FileIoTest, AWriterKilledMidwayLeavesNothingBehind) {
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFileWriter writer(target);
    writer.Write(Pattern(100'000));
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(ReadFile(target), Pattern(10));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// The temporary name adds nothing to the target's length: every name the
// folder holds can be written, and only a longer one fails, up front.
TEST_F(FileIoTest, NamesUpToTheFolderLimitAreWrittenLongerOnesRefused) {
  const auto name_max = static_cast<std::size_t>(::pathconf(folder_.path().c_str(), _PC_NAME_MAX));
  for (const std::size_t length : {name_max - 13, name_max}) {
    const fs::path target = folder_ / std::string(length, 'a');
    WriteFileAtomically(target, Pattern(10));
    EXPECT_EQ(ReadFile(target), Pattern(10)) << length;
    fs::remove(target);
  }
  const fs::path too_long = folder_ / std::string(name_max + 1, 'a');
  ExpectFailure([&] { AtomicFileWriter writer(too_long); }, too_long, "File name too long");
  EXPECT_TRUE(folder_.Entries().empty());
}

// A new file gets 0666 less the umask; a replaced regular file keeps its
// permission bits but never its set-id bits; a link in the target's place
// is replaced by a new file, whatever the file it points to allows. The
// file under construction is its owner's alone.
TEST_F(FileIoTest, PermissionsComeOnlyFromTheRegularFileBeingReplaced) {
  const mode_t umask_bits = ::umask(022);
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
  };
  const fs::path fresh = folder_ / "new.bmp";
  WriteFileAtomically(fresh, Pattern(3));
  EXPECT_EQ(mode(fresh), 0644U);

  const fs::path setuid = folder_ / "setuid.bmp";
  WriteFileAtomically(setuid, Pattern(3));
  ASSERT_EQ(::chmod(setuid.c_str(), 04750), 0);
  const fs::path link = folder_ / "link.bmp";
  fs::create_symlink(setuid, link);
  WriteFileAtomically(link, Pattern(5));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(mode(link), 0644U);
  EXPECT_EQ(ReadFile(setuid), Pattern(3));

  WriteFileAtomically(setuid, Pattern(7));
  EXPECT_EQ(mode(setuid), 0750U);

  {
    AtomicFileWriter writer(folder_ / "pending.bmp");
    // The open file under construction, found through the process's descriptors.
    std::vector<mode_t> pending;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const fs::path points_to = fs::read_symlink(entry.path(), error);
      if (!error && points_to.string().starts_with(folder_.path().string())) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) == 0) pending.push_back(status.st_mode & 07777);
      }
    }
    EXPECT_EQ(pending, std::vector<mode_t>{0600});
  }
  ::umask(umask_bits);
}

// Committed together: all in place with their contents; a failure leaves
// those before it in place and those after it unwritten.
TEST_F(FileIoTest, WritersCommittedTogetherGoInPlaceInTheirOrder) {
  fs::create_directory(folder_ / "sub");
  WriteFileAtomically(folder_ / "b.bin", Pattern(3));
  {
    AtomicFileWriter a(folder_ / "a.bin");
    AtomicFileWriter b(folder_ / "b.bin");
    AtomicFileWriter c(folder_ / "sub" / "c.bin");
    a.Write(Pattern(100'000));
    b.Write(Pattern(10));
    c.Write(Pattern(20));
    AtomicFileWriter* const writers[] = {&a, &b, &c};
    AtomicFileWriter::CommitTogether(writers);
  }
  EXPECT_EQ(ReadFile(folder_ / "a.bin"), Pattern(100'000));
  EXPECT_EQ(ReadFile(folder_ / "b.bin"), Pattern(10));
  EXPECT_EQ(ReadFile(folder_ / "sub" / "c.bin"), Pattern(20));

  fs::create_directory(folder_ / "in-the-way.bin");
  {
    AtomicFileWriter first(folder_ / "first.bin");
    AtomicFileWriter blocked(folder_ / "in-the-way.bin");
    AtomicFileWriter last(folder_ / "sub" / "last.bin");
    for (AtomicFileWriter* writer : {&first, &blocked, &last}) writer->Write(Pattern(5));
    AtomicFileWriter* const writers[] = {&first, &blocked, &last};
    ExpectFailure([&] { AtomicFileWriter::CommitTogether(writers); }, folder_ / "in-the-way.bin",
                  "Is a directory");
  }
  EXPECT_EQ(ReadFile(folder_ / "first.bin"), Pattern(5));
  EXPECT_TRUE(fs::is_directory(folder_ / "in-the-way.bin"));
  EXPECT_EQ(folder_.Entries(),
            (std::vector<std::string>{"a.bin", "b.bin", "first.bin", "in-the-way.bin", "sub"}));
  EXPECT_EQ(test::EntriesOf(folder_ / "sub"), std::vector<std::string>{"c.bin"});
}

TEST_F(FileIoTest, AFolderInTheWayOfTheTargetFailsCleanly) {
  const fs::path target = folder_ / "out.bmp";
  fs::create_directory(target);
  ExpectFailure([&] { WriteFileAtomically(target, Pattern(10)); }, target, "Is a directory");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

TEST_F(FileIoTest, AMissingFolderFailsCleanly) {
  const fs::path target = folder_ / "missing" / "out.bmp";
  ExpectFailure([&] { WriteFileAtomically(target, Pattern(10)); }, target,
                "No such file or directory");
  EXPECT_TRUE(folder_.Entries().empty());
}

TEST_F(FileIoTest, AReadOnlyFolderFailsCleanly) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "running as root, which may write into read-only folders";
  }
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));
  fs::permissions(folder_.path(), fs::perms::owner_write, fs::perm_options::remove);
  ExpectFailure([&] { WriteFileAtomically(target, Pattern(20)); }, target, "Permission denied");
  fs::permissions(folder_.path(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadFile(target), Pattern(10));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// A file size limit makes the write fail halfway, as a full disk would;
// unlike permissions, the limit holds for root too. The gathered write
// meets the limit inside a piece: the system writes part of the batch, and
// the next call fails.
TEST_F(FileIoTest, AWriteThatFailsHalfwayLeavesTheOldFileIntact) {
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // fail with EFBIG instead
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  ExpectFailure([&] { WriteFileAtomically(target, Pattern(100'000)); }, target, "File too large");
  const ByteBuffer piece = Pattern(1000);
  const std::vector<std::span<const std::byte>> pieces(10, piece);
  ExpectFailure(
      [&] {
        AtomicFileWriter writer(target);
        writer.WriteGathered(pieces);
        writer.Commit();
      },
      target, "File too large");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(ReadFile(target), Pattern(10));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// The temporary names a writer gives its file where it cannot leave it
// unnamed: hidden, and carrying the writer's process id and host tag
// (".swathmend-PID-HOST-RANDOM.tmp").
std::vector<std::string> TemporaryNames(const test::TempFolder& folder) {
  std::vector<std::string> names;
  for (const std::string& name : folder.Entries()) {
    if (name.starts_with(".swathmend-")) names.push_back(name);
  }
  return names;
}

// The named path is the one of file systems without O_TMPFILE (FUSE, NFS,
// older kernels); the option takes it on any file system.
TEST_F(FileIoTest, ANamedTemporaryFileCarriesTheWritersProcessIdAndGoesAwayEitherWay) {
  const fs::path target = folder_ / "out.bmp";
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "abandoned");
    AtomicFileWriter writer(target, UnnamedFile::kNever);
    writer.Write(Pattern(100));
    const std::vector<std::string> names = TemporaryNames(folder_);
    ASSERT_EQ(names.size(), 1U);
    EXPECT_TRUE(names[0].starts_with(".swathmend-" + std::to_string(::getpid()) + "-")) << names[0];
    EXPECT_TRUE(names[0].ends_with(".tmp")) << names[0];
    if (commit) writer.Commit();
  }
  EXPECT_EQ(ReadFile(target), Pattern(100));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// Sets a file's modification time back by more than a sweep's safe age.
void AgeBeyondStale(const fs::path& path) {
  fs::last_write_time(
      path, fs::file_time_type::clock::now() - kStaleTemporaryAge - std::chrono::minutes(5));
}

// A killed writer's named file stays until the next process writes into
// that folder when it is old enough and nobody holds its lock.
TEST_F(FileIoTest, AKilledWritersNamedFileIsRemovedByTheNextWriteIntoItsFolder) {
  const fs::path target = folder_ / "out.bmp";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFileWriter writer(target, UnnamedFile::kNever);
    writer.Write(Pattern(100'000));
    ::raise(SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> left = TemporaryNames(folder_);
  ASSERT_EQ(left.size(), 1U);
  EXPECT_TRUE(left[0].starts_with(".swathmend-" + std::to_string(child) + "-")) << left[0];
  AgeBeyondStale(folder_ / left[0]);

  WriteFileAtomically(target, Pattern(10));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

// Liveness is the writer's lock, never its process id: a writer in another
// PID namespace, or on another machine of the same name, has a process id
// that means nothing here. So a file whose named process is gone stays while
// someone holds its lock or while it is younger than the safe age; names of
// another host or of another program are never touched.
TEST_F(FileIoTest, StaleTemporaryFilesGoOnlyWhenOldAndUnlocked) {
  std::string host_tag;
  {
    AtomicFileWriter writer(folder_ / "probe.bmp", UnnamedFile::kNever);
    const std::vector<std::string> names = TemporaryNames(folder_);
    ASSERT_EQ(names.size(), 1U);
    // ".swathmend-PID-HOST-RANDOM.tmp"
    const std::string& name = names[0];
    const std::size_t host = name.find('-', std::string(".swathmend-").size()) + 1;
    host_tag = name.substr(host, name.find('-', host) - host);
  }
  ASSERT_EQ(host_tag.size(), 8U);
  const pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

  const auto name = [&](long pid, const std::string& host, const std::string& random) {
    return ".swathmend-" + std::to_string(pid) + "-" + host + "-" + random + ".tmp";
  };
  const std::string abandoned = name(dead, host_tag, "abcd1234");
  const std::string young = name(dead, host_tag, "young000");
  const std::string locked = name(dead, host_tag, "locked00");
  const std::vector<std::string> aged_and_kept = {
      locked,
      name(dead, host_tag == "00000000" ? "00000001" : "00000000", "abcd1234"),  // another host
      ".swathmend-abcd1234.tmp",                                                 // no writer named
      ".swathmend-" + std::to_string(dead) + "-" + host_tag + "-abcd1234.txt",
      "notes.tmp",
  };
  for (const std::string& file : aged_and_kept) std::ofstream(folder_ / file) << "x";
  std::ofstream(folder_ / abandoned) << "partial";
  std::ofstream(folder_ / young) << "partial";
  for (const std::string& file : aged_and_kept) AgeBeyondStale(folder_ / file);
  AgeBeyondStale(folder_ / abandoned);
  // Held as a writer in another namespace would hold it.
  const int holder = ::open((folder_ / locked).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // A live writer of this process, its file aged as a slow writer's would be.
  AtomicFileWriter live(folder_ / "live.bmp", UnnamedFile::kNever);
  std::vector<std::string> live_names = TemporaryNames(folder_);
  std::erase_if(live_names, [&](const std::string& entry) {
    return entry == abandoned || entry == young || entry == locked ||
           std::count(aged_and_kept.begin(), aged_and_kept.end(), entry) > 0;
  });
  ASSERT_EQ(live_names.size(), 1U);
  AgeBeyondStale(folder_ / live_names[0]);
  const std::string folder_name = name(dead, host_tag, "folder00");
  fs::create_directory(folder_ / folder_name);
  AgeBeyondStale(folder_ / folder_name);

  EXPECT_EQ(RemoveStaleTemporaryFiles(folder_.path()), 1U);
  const std::vector<std::string> entries = folder_.Entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), abandoned), 0);
  for (const std::string& file : aged_and_kept) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), file), 1) << file;
  }
  EXPECT_EQ(std::count(entries.begin(), entries.end(), young), 1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), live_names[0]), 1);
  EXPECT_TRUE(fs::is_directory(folder_ / folder_name));
  ::close(holder);
  // Its lock let go, the held file is as abandoned as the first.
  EXPECT_EQ(RemoveStaleTemporaryFiles(folder_.path()), 1U);
  EXPECT_FALSE(fs::exists(folder_ / locked));
  EXPECT_EQ(RemoveStaleTemporaryFiles(folder_ / "missing"), 0U);
}

// What a second stop signal does before it ends the converter: the named
// files of writers still at work go, an existing target stays as it was.
TEST_F(FileIoTest, RemovingLiveTemporaryFilesFromASignalHandlerLeavesNothingBehind) {
  const fs::path target = folder_ / "out.bmp";
  WriteFileAtomically(target, Pattern(10));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGUSR1, [](int) {
      RemoveLiveTemporaryFiles();
      ::_exit(3);
    });
    AtomicFileWriter replacing(target, UnnamedFile::kNever);
    AtomicFileWriter fresh(folder_ / "new.bmp", UnnamedFile::kNever);
    replacing.Write(Pattern(100'000));
    fresh.Write(Pattern(1000));
    ::raise(SIGUSR1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_EQ(ReadFile(target), Pattern(10));
  EXPECT_EQ(folder_.Entries(), std::vector<std::string>{"out.bmp"});
}

TEST_F(FileIoTest, APathWithoutAFileNameIsRefused) {
  ExpectFailure([&] { WriteFileAtomically(folder_ / "", Pattern(1)); }, folder_ / "",
                "the path names no file");
}

}  // namespace
}  // namespace swathmend
