#include "folder_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch_runner.h"
#include "swathmend/batch_plan.h"
#include "swathmend/input_walk.h"

#ifdef __linux__
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <csignal>
#endif

namespace swathmend::cli {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

#ifdef __linux__
namespace {

// The events that tell of a file complete, a folder new or gone, and of
// writers still at work in a folder.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class Inotify {
 public:
  Inotify() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify");
  }
  Inotify(const Inotify&) = delete;
  Inotify& operator=(const Inotify&) = delete;
  ~Inotify() { ::close(fd_); }
  [[nodiscard]] int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

class FolderWatch {
 public:
  FolderWatch(fs::path root, BatchSettings settings, std::chrono::milliseconds settle,
              std::ostream& out, std::ostream& err, const std::atomic<int>& stop)
      : root_(std::move(root)),
        settings_(std::move(settings)),
        settle_(settle),
        out_(out),
        err_(err),
        stop_(stop) {
    // Never twice: an output that exists and is newer than its input (with
    // its side files) means the input was done, whenever that was.
    if (settings_.batch.existing_outputs == ExistingOutputs::kReplace) {
      settings_.batch.existing_outputs = ExistingOutputs::kKeepWhenUpToDate;
    }
  }

  int Run() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &open_mask_);
    bool watching = false;
    while (stop_.load() == 0) {
      if (!watching) {
        watching = Start();
        if (!watching) {
          Wait(std::chrono::milliseconds(1000));  // the folder is missing: look again
          continue;
        }
      }
      const std::optional<std::chrono::milliseconds> due = TimeToNextDue();
      if (!Wait(due)) {
        watching = false;  // the queue overflowed or the root went: start again
        continue;
      }
      ConvertDue();
      std::error_code error;
      if (!fs::is_directory(root_, error)) {
        watching = false;
        watch_folders_.clear();
        inotify_.reset();
      }
    }
    pthread_sigmask(SIG_SETMASK, &open_mask_, nullptr);
    return 0;
  }

 private:
  // Watches the root and every folder under it, then converts what is
  // there already. False when the root is not a folder (yet).
  bool Start() {
    inotify_.reset();
    std::error_code error;
    if (!fs::is_directory(root_, error)) return false;
    inotify_.emplace();
    watch_folders_.clear();
    pending_.clear();
    activity_.clear();
    WatchTree(root_);
    ConvertNow(GatherInputs(std::vector<fs::path>{root_}, FolderDepth::kWhole));
    return true;
  }

  void WatchTree(const fs::path& folder) {
    AddWatch(folder);
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied,
                                          error);
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
      std::error_code ignored;
      if (walk->is_directory(ignored) && !walk->is_symlink(ignored)) AddWatch(walk->path());
    }
  }

  void AddWatch(const fs::path& folder) {
    const int wd = ::inotify_add_watch(inotify_->fd(), folder.c_str(), kWatchedEvents);
    if (wd >= 0) watch_folders_[wd] = folder;
  }

  // Time until the first pending file's folder has been quiet long enough;
  // none: nothing pending.
  std::optional<std::chrono::milliseconds> TimeToNextDue() const {
    std::optional<Clock::time_point> first;
    for (const auto& [file, folder] : pending_) {
      const Clock::time_point due = activity_.at(folder) + settle_;
      if (!first || due < *first) first = due;
    }
    if (!first) return std::nullopt;
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*first - Clock::now()));
  }

  // Sleeps until an event, `timeout` (none: no end) or a signal, and takes
  // the events in. False when the watch must start again.
  // The stop signals are blocked outside the wait and let in by ppoll
  // alone, so that one arriving just before the wait ends it at once.
  bool Wait(std::optional<std::chrono::milliseconds> timeout) {
    if (stop_.load() != 0) return true;
    pollfd poll_fd{};
    poll_fd.fd = inotify_ ? inotify_->fd() : -1;
    poll_fd.events = POLLIN;
    timespec limit{};
    if (timeout) {
      limit.tv_sec = static_cast<time_t>(timeout->count() / 1000);
      limit.tv_nsec = static_cast<long>(timeout->count() % 1000) * 1000000L;
    }
    const int ready = ::ppoll(&poll_fd, inotify_ ? 1 : 0, timeout ? &limit : nullptr, &open_mask_);
    if (ready <= 0 || !inotify_) return true;  // timed out, or a signal
    return ReadEvents();
  }

  bool ReadEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t size = ::read(inotify_->fd(), buffer, sizeof buffer);
      if (size <= 0) return true;  // EAGAIN: all read
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) return false;
        const auto folder = watch_folders_.find(event->wd);
        if (folder == watch_folders_.end()) continue;
        if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          if (folder->second == root_) return false;
          continue;
        }
        if ((event->mask & IN_IGNORED) != 0) {
          watch_folders_.erase(folder);
          continue;
        }
        if (event->len == 0) continue;
        const fs::path path = folder->second / event->name;
        activity_[folder->second] = Clock::now();
        if ((event->mask & IN_ISDIR) != 0) {
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) TakeNewFolder(path);
          continue;
        }
        // A file linked in whole (a writer's O_TMPFILE) tells only of its
        // creation; one written in place is due once its folder is quiet.
        if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE)) != 0) Consider(path);
      }
    }
  }

  // A folder made or moved in, perhaps whole (a pass folder): watched, and
  // what it holds already taken.
  void TakeNewFolder(const fs::path& folder) {
    WatchTree(folder);
    for (const fs::path& file :
         GatherInputs(std::vector<fs::path>{folder}, FolderDepth::kWhole).files) {
      activity_[file.parent_path()] = Clock::now();
      Consider(file);
    }
  }

  // Only what a walk would take: images, not hidden, not this program's.
  void Consider(const fs::path& file) {
    std::error_code error;
    if (!IsWalkedImageName(file) || !fs::is_regular_file(file, error)) return;
    pending_[file] = file.parent_path();
  }

  void ConvertDue() {
    const Clock::time_point now = Clock::now();
    GatheredInputs due;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (activity_.at(it->second) + settle_ <= now) {
        due.files.push_back(it->first);
        due.origins.push_back(InputOrigin::kWalked);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    ConvertNow(std::move(due));
  }

  void ConvertNow(GatheredInputs inputs) {
    if (inputs.files.empty() || stop_.load() != 0) return;
    BatchSettings batch = settings_;
    batch.batch.files = std::move(inputs.files);
    batch.batch.origins = std::move(inputs.origins);
    // A stop signal reaches the batch while it runs (and its threads).
    sigset_t blocked;
    pthread_sigmask(SIG_SETMASK, &open_mask_, &blocked);
    static_cast<void>(RunBatch(batch, out_, err_, ProgressDisplay::kNone, stop_));
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  }

  const fs::path root_;
  BatchSettings settings_;
  const std::chrono::milliseconds settle_;
  std::ostream& out_;
  std::ostream& err_;
  const std::atomic<int>& stop_;
  sigset_t open_mask_{};  // the signal mask outside the waits
  std::optional<Inotify> inotify_;
  std::map<int, fs::path> watch_folders_;           // watch descriptor -> folder
  std::map<fs::path, fs::path> pending_;            // file complete -> its folder
  std::map<fs::path, Clock::time_point> activity_;  // folder -> its last event
};

}  // namespace

int WatchFolder(const fs::path& folder, BatchSettings settings, std::chrono::milliseconds settle,
                std::ostream& out, std::ostream& err, const std::atomic<int>& stop) {
  try {
    FolderWatch watch(folder, std::move(settings), settle, out, err, stop);
    return watch.Run();
  } catch (const std::system_error& error) {
    err << kProgramName << ": cannot watch " << ReportName(folder) << ": " << error.what() << '\n';
    return kSomeFileFailed;
  }
}

#else

int WatchFolder(const fs::path& folder, BatchSettings /*settings*/,
                std::chrono::milliseconds /*settle*/, std::ostream& /*out*/, std::ostream& err,
                const std::atomic<int>& /*stop*/) {
  err << kProgramName << ": cannot watch " << ReportName(folder)
      << ": --watch needs Linux's inotify\n";
  return kSomeFileFailed;
}

#endif

}  // namespace swathmend::cli
