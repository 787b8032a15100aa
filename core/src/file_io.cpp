#include "swathmend/file_io.h"

#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <sys/uio.h>
#endif

#include <array>
#include <cerrno>
#include <climits>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace swathmend {
namespace {

// "cannot <verb> <path>: <system reason>" for the errno left by a failed call.
// The reason comes from std::error_code, which is safe to call from several
// converter threads at once (std::strerror need not be).
FileError SystemError(const char* verb, const std::filesystem::path& path, int error) {
  return FileError(std::string("cannot ") + verb + " " + path.string() + ": " +
                   std::error_code(error, std::generic_category()).message());
}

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

// The folder a file of this name lives in ("." for a bare file name).
std::filesystem::path FolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

namespace {

// ReadFile into a new `Buffer`: a vector of bytes with either allocator.
template <typename Buffer>
Buffer ReadWhole(const std::filesystem::path& path) {
  const Descriptor file(OpenRetrying(path.c_str(), O_RDONLY));
  if (file.get() < 0) {
    throw SystemError("read", path, errno);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    throw SystemError("read", path, errno);
  }
  if (S_ISDIR(status.st_mode)) {
    throw SystemError("read", path, EISDIR);
  }

  // Read until end of file rather than trusting the size: the file may
  // change while it is read, and special files report no size. Reads past
  // the expected size go through a small buffer so that the usual case
  // allocates exactly once.
  Buffer data(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0);
  std::size_t used = 0;
  std::array<std::byte, 65536> overflow{};
  for (;;) {
    const bool into_data = used < data.size();
    std::byte* const destination = into_data ? data.data() + used : overflow.data();
    const std::size_t room = into_data ? data.size() - used : overflow.size();
    const ssize_t got = ::read(file.get(), destination, room);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("read", path, errno);
    }
    if (got == 0) {
      break;
    }
    if (!into_data) {
      data.insert(data.end(), overflow.begin(), overflow.begin() + got);
    }
    used += static_cast<std::size_t>(got);
  }
  data.resize(used);
  return data;
}

}  // namespace

std::vector<std::byte> ReadFile(const std::filesystem::path& path) {
  return ReadWhole<std::vector<std::byte>>(path);
}

namespace detail {

ByteBuffer ReadFileToBuffer(const std::filesystem::path& path) {
  return ReadWhole<ByteBuffer>(path);
}

}  // namespace detail

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target) : target_(std::move(target)) {
  if (target_.filename().empty()) {
    throw FileError("cannot write " + target_.string() + ": the path names no file");
  }
  const std::filesystem::path folder = FolderOf(target_);
  // A hidden name beside the target, so the final rename stays within one
  // file system and is atomic. O_EXCL makes a clash with another writer fail
  // instead of sharing the file; then another name is tried.
  std::random_device entropy;
  std::uniform_int_distribution<unsigned> digit(0, 35);
  constexpr const char* kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
      suffix += kDigits[digit(entropy)];
    }
    std::filesystem::path candidate =
        folder / ("." + target_.filename().string() + "." + suffix + ".tmp");
    const int fd = OpenRetrying(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(candidate);
      break;
    }
    if (errno != EEXIST) {
      throw SystemError("write", target_, errno);
    }
  }
  if (fd_ < 0) {
    throw FileError("cannot write " + target_.string() + ": no free temporary name in its folder");
  }
  // Replacing a file keeps its permissions; a new file gets the usual ones
  // (0666 less the umask, applied by open above).
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    static_cast<void>(::fchmod(fd_, existing.st_mode & 07777));
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
}

void AtomicFileWriter::Write(std::span<const std::byte> data) {
  if (committed_ || fd_ < 0) {
    throw std::logic_error("AtomicFileWriter::Write after Commit");
  }
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("write", target_, errno);
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
}

void AtomicFileWriter::WriteGathered(std::span<const std::span<const std::byte>> pieces) {
  if (committed_ || fd_ < 0) {
    throw std::logic_error("AtomicFileWriter::WriteGathered after Commit");
  }
#if defined(_WIN32)
  for (const std::span<const std::byte> piece : pieces) {
    Write(piece);
  }
#else
#if defined(IOV_MAX)
  constexpr std::size_t kMaxPieces = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
  constexpr std::size_t kMaxPieces = 16;  // the least POSIX allows
#endif
  std::array<iovec, kMaxPieces> vectors{};
  std::size_t next = 0;          // first piece not written whole yet
  std::size_t next_written = 0;  // bytes of it already written
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kMaxPieces; ++i, ++count) {
      const std::size_t skip = i == next ? next_written : 0;
      // iovec has no const; writev only reads.
      vectors[count].iov_base = const_cast<std::byte*>(pieces[i].data() + skip);
      vectors[count].iov_len = pieces[i].size() - skip;
    }
    const ssize_t written = ::writev(fd_, vectors.data(), static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw SystemError("write", target_, errno);
    }
    auto left = static_cast<std::size_t>(written);
    while (next < pieces.size() && left >= pieces[next].size() - next_written) {
      left -= pieces[next].size() - next_written;
      ++next;
      next_written = 0;
    }
    next_written += left;
  }
#endif
}

void AtomicFileWriter::Commit() {
  if (committed_ || fd_ < 0) {
    throw std::logic_error("AtomicFileWriter::Commit called twice");
  }
  // The data must be on disk before the rename makes it visible under the
  // target's name, or a crash could leave an empty file there.
  if (::fsync(fd_) != 0) {
    throw SystemError("write", target_, errno);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    throw SystemError("write", target_, errno);
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw SystemError("write", target_, errno);
  }
  committed_ = true;
  // Make the rename itself durable; the file is already in place, so a
  // failure here is not worth failing the save for.
  const Descriptor folder(OpenRetrying(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY));
  if (folder.get() >= 0) {
    static_cast<void>(::fsync(folder.get()));
  }
}

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::byte> data) {
  AtomicFileWriter writer(path);
  writer.Write(data);
  writer.Commit();
}

}  // namespace swathmend
