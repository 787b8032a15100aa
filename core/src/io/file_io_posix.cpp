// file_io on POSIX systems: descriptors, unnamed files where Linux has
// them, and the registry of named temporary files a signal handler removes.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "io/file_io_internal.h"
#include "io/gathered_write.h"
#include "swathmend/file_io.h"

namespace swathmend {
namespace {

using detail::FolderOf;
using detail::SystemError;
using detail::TemporaryCandidate;

int AsFd(std::intptr_t file) noexcept { return static_cast<int>(file); }

// A name for an open descriptor that linkat can follow to its file.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Closes a descriptor on scope exit.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The named temporary files of writers not yet committed, for a signal
// handler to remove before the process ends. A slot is free (kFree), being
// filled or emptied by its writer (kBusy), holds a live name (kLive), or was
// taken by the handler (kRemoving), which never gives it back: the process
// is ending. Only lock-free atomics and unlink() are touched by the handler.
enum SlotState : int { kFree, kBusy, kLive, kRemoving };
struct LiveSlot {
  std::atomic<int> state{kFree};
  std::array<char, PATH_MAX> path{};
};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
constexpr std::size_t kLiveSlots = 64;
std::array<LiveSlot, kLiveSlots> live_slots;

// Puts `path` in a free slot and returns its index, or -1 when every slot is
// taken or the name is too long (the file is then left to the next sweep of
// its folder).
std::int32_t RegisterLive(const std::filesystem::path& path) noexcept {
  const std::string& text = path.native();
  if (text.size() >= PATH_MAX) {
    return -1;
  }
  for (std::size_t i = 0; i < kLiveSlots; ++i) {
    int expected = kFree;
    if (live_slots[i].state.compare_exchange_strong(expected, kBusy)) {
      std::memcpy(live_slots[i].path.data(), text.c_str(), text.size() + 1);
      live_slots[i].state.store(kLive);
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

void ReleaseLive(std::int32_t slot) noexcept {
  if (slot < 0) {
    return;
  }
  // A slot the handler took stays taken.
  int expected = kLive;
  static_cast<void>(
      live_slots[static_cast<std::size_t>(slot)].state.compare_exchange_strong(expected, kFree));
}

}  // namespace

namespace detail {

std::uint32_t CurrentProcessId() noexcept { return static_cast<std::uint32_t>(::getpid()); }

bool RemoveIfAbandoned(const std::filesystem::path& path, std::chrono::seconds age) noexcept {
  // Opened without following a link, and without waiting on anything that
  // is not a regular file; a file this process may not open stays.
  const Descriptor file(OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    return false;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1) || status.st_mtime > now - age.count()) {
    return false;
  }
  // A writer holds its lock until it commits or ends; a lock refused for
  // any reason (held, or a file system without locks) keeps the file.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return false;
  }
  // The name must still be the file locked: removing it by name is safe
  // only while both are the same.
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != status.st_dev ||
      named.st_ino != status.st_ino) {
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

void HoldAsWriter(std::intptr_t file) noexcept {
  // A file system without locks leaves the file to the age rule alone.
  static_cast<void>(::flock(AsFd(file), LOCK_EX | LOCK_NB));
}

std::string HostName() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return {};
  }
  return name.data();
}

}  // namespace detail

void RemoveLiveTemporaryFiles() noexcept {
  for (LiveSlot& slot : live_slots) {
    int expected = kLive;
    if (slot.state.compare_exchange_strong(expected, kRemoving)) {
      ::unlink(slot.path.data());
    }
  }
}

std::string PathText(const std::filesystem::path& path) { return path.string(); }

std::string ReasonText(const std::error_code& code) {
  // std::error_code's text, unlike std::strerror, is safe to ask for from
  // several converter threads at once.
  return code.message();
}

FileReader::FileReader(std::filesystem::path path) : path_(std::move(path)) {
  // Opened once, and without waiting: a pipe without a writer cannot hold
  // the open up, nor a terminal become the controlling one. What the
  // descriptor turns out to be decides whether it is read at all, so a name
  // swapped for something else between a check and the open cannot be.
  Descriptor file(OpenRetrying(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw SystemError(FileAccess::kRead, path_, EISDIR);
  }
  if (!S_ISREG(status.st_mode)) {
    throw FileError(FileAccess::kRead, path_, FileProblem::kNotARegularFile);
  }
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
  file_ = file.release();
  opened_ = StampNow();
}

namespace {
std::uint64_t Nanoseconds(const timespec& time) {
  return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000U +
         static_cast<std::uint64_t>(time.tv_nsec);
}
}  // namespace

FileReader::Stamp FileReader::StampNow() const {
  struct stat status {};
  if (::fstat(AsFd(file_), &status) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  return {static_cast<std::uint64_t>(status.st_size), Nanoseconds(status.st_mtim),
          Nanoseconds(status.st_ctim), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_dev)};
}

bool FileReader::ChangedSinceOpened() const {
  if (StampNow() != opened_) {
    return true;
  }
  // A name removed leaves what was opened whole; a name given to another
  // file means the file was replaced.
  struct stat named {};
  return ::stat(path_.c_str(), &named) == 0 &&
         (static_cast<std::uint64_t>(named.st_ino) != opened_.file ||
          static_cast<std::uint64_t>(named.st_dev) != opened_.device);
}

std::uint64_t FileReader::CurrentSize() const {
  struct stat status {};
  if (::fstat(AsFd(file_), &status) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
  return static_cast<std::uint64_t>(status.st_size);
}

FileReader::~FileReader() {
  if (file_ != -1) {
    ::close(AsFd(file_));
  }
}

std::size_t FileReader::ReadSome(std::byte* destination, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(AsFd(file_), destination, room);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw SystemError(FileAccess::kRead, path_, errno);
    }
  }
}

std::size_t FileReader::ReadAt(std::uint64_t offset, std::span<std::byte> destination) {
  std::size_t done = 0;
  while (done < destination.size()) {
    const ssize_t got = ::pread(AsFd(file_), destination.data() + done, destination.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SystemError(FileAccess::kRead, path_, errno);
    }
    if (got == 0) break;  // the end of the file
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void FileReader::Rewind() {
  if (::lseek(AsFd(file_), 0, SEEK_SET) != 0) {
    throw SystemError(FileAccess::kRead, path_, errno);
  }
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, UnnamedFile unnamed)
    : target_(std::move(target)) {
  if (target_.filename().empty()) {
    throw FileError(FileAccess::kWrite, target_, FileProblem::kNoFileName);
  }
  // A name the folder cannot hold fails now rather than after the work.
  errno = 0;
  const long name_max = ::pathconf(FolderOf(target_).c_str(), _PC_NAME_MAX);
  if (name_max > 0 && target_.filename().native().size() > static_cast<std::size_t>(name_max)) {
    throw SystemError(FileAccess::kWrite, target_, ENAMETOOLONG);
  }
  detail::RemoveStaleTemporaryFilesOnce(FolderOf(target_));
  if (unnamed == UnnamedFile::kWhereSupported && OpenUnnamed()) {
    return;
  }
  // Creating the file exclusively makes a clash with another writer fail
  // instead of sharing the file; then another name is tried.
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = TemporaryCandidate(target_, entropy);
    const int fd = OpenRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      file_ = fd;
      temporary_ = std::move(candidate);
      live_slot_ = RegisterLive(temporary_);
      detail::HoldAsWriter(file_);
      TakePrivateMode();
      return;
    }
    if (errno != EEXIST) {
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
  }
  throw FileError(FileAccess::kWrite, target_, FileProblem::kNoTemporaryName);
}

bool AtomicFileWriter::OpenUnnamed() {
#ifdef O_TMPFILE
  const int fd = OpenRetrying(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY, 0666);
  if (fd < 0) {
    // Where the system or the file system has no unnamed files, a named
    // temporary file does; every other failure is the folder's own.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return false;
    }
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  // Commit gives the file its name through /proc; without /proc it could
  // not, so a named file is used instead.
  struct stat link {};
  if (::stat(DescriptorPath(fd).c_str(), &link) != 0) {
    ::close(fd);
    return false;
  }
  file_ = fd;
  // Held already for the moment the file may get a temporary name.
  detail::HoldAsWriter(file_);
  TakePrivateMode();
  return true;
#else
  return false;
#endif
}

void AtomicFileWriter::TakePrivateMode() {
  // The file was created 0666 less the umask, which is the mode a new
  // target gets; until it is complete only its owner may open it.
  struct stat created {};
  new_file_mode_ = ::fstat(AsFd(file_), &created) == 0 ? (created.st_mode & 0777) : 0644;
  static_cast<void>(::fchmod(AsFd(file_), 0600));
}

AtomicFileWriter::~AtomicFileWriter() {
  if (file_ >= 0) {
    ::close(AsFd(file_));
  }
  if (!committed_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
  // After the unlink: a signal between the two removes a name already gone.
  ReleaseLive(live_slot_);
}

void AtomicFileWriter::Write(std::span<const std::byte> data) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::Write after Commit");
  }
  while (!data.empty()) {
    const ssize_t written = ::write(AsFd(file_), data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
}

void AtomicFileWriter::WriteAt(std::uint64_t offset, std::span<const std::byte> data) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::WriteAt after Commit");
  }
  while (!data.empty()) {
    const ssize_t written =
        ::pwrite(AsFd(file_), data.data(), data.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
}

void AtomicFileWriter::WriteGathered(std::span<const std::span<const std::byte>> pieces) {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::WriteGathered after Commit");
  }
#if defined(IOV_MAX)
  constexpr std::size_t kMaxPieces = std::min<std::size_t>(IOV_MAX, 1024);
#else
  constexpr std::size_t kMaxPieces = 16;  // the least POSIX allows
#endif
  std::array<std::span<const std::byte>, kMaxPieces> batch{};
  std::array<iovec, kMaxPieces> vectors{};
  for (detail::GatherPosition at = detail::AdvanceGather(pieces, {}, 0);
       at.piece < pieces.size();) {
    const std::size_t count = detail::NextGatherBatch(pieces, at, batch);
    for (std::size_t i = 0; i < count; ++i) {
      // iovec has no const; writev only reads.
      vectors[i].iov_base = const_cast<std::byte*>(batch[i].data());
      vectors[i].iov_len = batch[i].size();
    }
    const ssize_t written = ::writev(AsFd(file_), vectors.data(), static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    at = detail::AdvanceGather(pieces, at, static_cast<std::size_t>(written));
  }
}

void AtomicFileWriter::Commit() {
  Flush();
  PutInPlace();
  SyncFolder();
}

void AtomicFileWriter::CommitTogether(std::span<AtomicFileWriter* const> writers) {
  // Each flush but the first on a thread of its own, the first here.
  std::vector<std::exception_ptr> failures(writers.size());
  {
    std::vector<std::jthread> flushing;
    flushing.reserve(writers.size());
    const auto flush = [&writers, &failures](std::size_t i) {
      try {
        writers[i]->Flush();
      } catch (...) {
        failures[i] = std::current_exception();
      }
    };
    for (std::size_t i = 1; i < writers.size(); ++i) {
      try {
        flushing.emplace_back(flush, i);
      } catch (const std::system_error&) {
        flush(i);  // no thread to be had: here, then
      }
    }
    if (!writers.empty()) flush(0);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (AtomicFileWriter* writer : writers) {
    writer->PutInPlace();
  }
  for (std::size_t i = 0; i < writers.size(); ++i) {
    const std::filesystem::path folder = FolderOf(writers[i]->target_);
    bool synced = false;
    for (std::size_t k = 0; k < i && !synced; ++k) {
      synced = FolderOf(writers[k]->target_) == folder;
    }
    if (!synced) writers[i]->SyncFolder();
  }
}

void AtomicFileWriter::Flush() {
  if (committed_ || file_ < 0) {
    throw std::logic_error("AtomicFileWriter::Commit called twice");
  }
  // The data must be on disk before the rename makes it visible under the
  // target's name, or a crash could leave an empty file there.
  //
  // Replacing a regular file keeps its permission bits (never set-id or
  // sticky bits); anything else, a link included, gives way to a new file
  // with the usual permissions.
  struct stat existing {};
  const bool replacing = ::lstat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (::fchmod(AsFd(file_), replacing ? (existing.st_mode & 0777) : new_file_mode_) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  if (::fsync(AsFd(file_)) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
}

void AtomicFileWriter::PutInPlace() {
  if (temporary_.empty()) {
    LinkUnnamed();
  }
  const int fd = AsFd(std::exchange(file_, -1));
  if (::close(fd) != 0) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  if (!committed_) {
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
    committed_ = true;
    ReleaseLive(std::exchange(live_slot_, -1));
  }
}

void AtomicFileWriter::SyncFolder() const noexcept {
  // Make the new name itself durable; the file is already in place, so a
  // failure here is not worth failing the save for.
  const Descriptor folder(OpenRetrying(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() >= 0) {
    static_cast<void>(::fsync(folder.get()));
  }
}

void AtomicFileWriter::LinkUnnamed() {
  const std::string source = DescriptorPath(AsFd(file_));
  // A new target is created by the link itself, atomically.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    committed_ = true;
    return;
  }
  if (errno != EEXIST) {
    throw SystemError(FileAccess::kWrite, target_, errno);
  }
  // An existing target is replaced through a uniquely named link and a
  // rename, which is atomic where a link over a name is not possible. For
  // that moment the file has a name, which a second signal removes and a
  // later writer into the folder removes if this process was killed.
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = TemporaryCandidate(target_, entropy);
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = std::move(candidate);
      live_slot_ = RegisterLive(temporary_);
      return;
    }
    if (errno != EEXIST) {
      throw SystemError(FileAccess::kWrite, target_, errno);
    }
  }
  throw FileError(FileAccess::kWrite, target_, FileProblem::kNoTemporaryName);
}

}  // namespace swathmend
