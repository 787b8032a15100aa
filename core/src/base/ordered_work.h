#pragma once

// Work cut into numbered pieces, done on several threads, with the results
// handed back in order on the calling thread: how a codec compresses or
// decodes the independent strips of one file on every core.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace swathmend {

// Threads worth starting for `pieces` pieces: one a core, a few at most
// (the batch runs files side by side too), and none beyond the pieces.
inline unsigned WorkerThreads(std::size_t pieces) noexcept {
  constexpr unsigned kMaxThreads = 8;
  const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, kMaxThreads);
  return static_cast<unsigned>(std::min<std::size_t>(cores, std::max<std::size_t>(pieces, 1)));
}

// Tasks handed in one by one, run on worker threads, and their results
// handed back in the order the tasks came, on the thread that hands them
// in: how a stream of bands (read one after the other) is compressed on
// every core while the next band is read. At most `window` tasks are
// pending (running, waiting or done and not yet consumed); Submit waits for
// the oldest while that many are. With one thread every task runs inside
// Submit. A task's exception is rethrown from Submit or Finish when that
// task's turn to be consumed comes, so that of several failing tasks the
// earliest one's failure is the one reported, whatever the threads' timing
// (a damaged file is refused in the same words every time); so is one of
// `consume`. Tasks not begun by then are dropped.
template <typename Result>
class InOrderWorkQueue {
 public:
  using Task = std::function<Result()>;
  using Consume = std::function<void(Result&&)>;

  InOrderWorkQueue(unsigned threads, std::size_t window, Consume consume)
      : consume_(std::move(consume)),
        threads_(std::max(threads, 1U)),
        window_(std::max<std::size_t>(window, threads_)) {}
  InOrderWorkQueue(const InOrderWorkQueue&) = delete;
  InOrderWorkQueue& operator=(const InOrderWorkQueue&) = delete;

  // Stops the workers; tasks not yet begun are dropped.
  ~InOrderWorkQueue() { Stop(); }

  void Submit(Task task) {
    if (threads_ == 1) {
      consume_(task());
      return;
    }
    if (workers_.empty()) {
      for (unsigned i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
    }
    while (Pending() >= window_) ConsumeOldest();
    {
      const std::lock_guard lock(mutex_);
      slots_.push_back(Slot{std::move(task), std::nullopt, nullptr});
    }
    changed_.notify_all();
  }

  // Waits for every task and consumes their results in order.
  void Finish() {
    while (Pending() > 0) ConsumeOldest();
  }

 private:
  struct Slot {
    Task task;
    std::optional<Result> result;
    std::exception_ptr failure;
  };

  std::size_t Pending() {
    const std::lock_guard lock(mutex_);
    return slots_.size();
  }

  void ConsumeOldest() {
    std::optional<Result> result;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return slots_.front().result || slots_.front().failure; });
      if (slots_.front().failure) std::rethrow_exception(slots_.front().failure);
      result = std::move(slots_.front().result);
      slots_.pop_front();
      ++front_;
    }
    changed_.notify_all();
    consume_(std::move(*result));
  }

  void Work() {
    for (;;) {
      Task task;
      std::size_t number = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ < front_ + slots_.size(); });
        if (stop_) return;
        number = next_++;
        task = std::move(slots_[number - front_].task);
      }
      try {
        Result result = task();
        // Slots before this one may have been consumed meanwhile, not this
        // one: it is found by its number.
        const std::lock_guard lock(mutex_);
        slots_[number - front_].result.emplace(std::move(result));
      } catch (...) {
        const std::lock_guard lock(mutex_);
        slots_[number - front_].failure = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  void Stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  Consume consume_;
  unsigned threads_;
  std::size_t window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Slot> slots_;  // pending tasks, oldest first
  std::size_t front_ = 0;   // the number of the task in slots_.front()
  std::size_t next_ = 0;    // the number of the next task a worker takes
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// Calls produce(i) for every i in [0, count) on `threads` worker threads and
// consume(i, result) on the calling thread in order of i, with at most
// `window` results made and not yet consumed. With one thread everything
// runs on the calling thread. An exception of produce(i) is rethrown when
// i's turn to be consumed comes (the earliest failing piece's, whatever the
// timing), one of consume at once; the pieces not begun by then are
// skipped.
template <typename Produce, typename Consume>
void ProduceInOrder(std::size_t count, unsigned threads, std::size_t window, Produce produce,
                    Consume consume) {
  using Result = decltype(produce(std::size_t{}));
  std::size_t consumed = 0;
  InOrderWorkQueue<Result> queue(count <= 1 ? 1U : threads, window,
                                 [&](Result&& result) { consume(consumed++, std::move(result)); });
  for (std::size_t i = 0; i < count; ++i) {
    queue.Submit([&produce, i] { return produce(i); });
  }
  queue.Finish();
}

}  // namespace swathmend
