#pragma once

// Work cut into numbered pieces, done on several threads, with the results
// handed back in order on the calling thread: how a codec compresses or
// decodes the independent strips of one file on every core.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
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

// Calls produce(i) for every i in [0, count) on `threads` worker threads and
// consume(i, result) on the calling thread in order of i, with at most
// `window` results made and not yet consumed. With one thread everything
// runs on the calling thread. The first exception of either is rethrown
// after every worker has stopped; the pieces not begun by then are skipped.
template <typename Produce, typename Consume>
void ProduceInOrder(std::size_t count, unsigned threads, std::size_t window, Produce produce,
                    Consume consume) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) consume(i, produce(i));
    return;
  }
  using Result = decltype(produce(std::size_t{}));
  window = std::max<std::size_t>(window, threads);
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Result>> done;
    std::size_t next = 0;
    std::size_t consumed = 0;
    std::exception_ptr failure;
    bool stop = false;
  } shared;
  shared.done.resize(count);

  const auto work = [&] {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(shared.mutex);
        shared.changed.wait(lock, [&] {
          return shared.stop || shared.next >= count || shared.next < shared.consumed + window;
        });
        if (shared.stop || shared.next >= count) return;
        index = shared.next++;
      }
      try {
        Result result = produce(index);
        const std::lock_guard lock(shared.mutex);
        shared.done[index].emplace(std::move(result));
      } catch (...) {
        const std::lock_guard lock(shared.mutex);
        if (!shared.failure) shared.failure = std::current_exception();
        shared.stop = true;
      }
      shared.changed.notify_all();
    }
  };

  // Stops and joins the workers however this function is left.
  struct Workers {
    Shared& shared;
    std::vector<std::thread> threads;
    ~Workers() {
      {
        const std::lock_guard lock(shared.mutex);
        shared.stop = true;
      }
      shared.changed.notify_all();
      for (std::thread& thread : threads) thread.join();
    }
  } workers{shared, {}};
  for (unsigned i = 0; i < threads; ++i) workers.threads.emplace_back(work);

  for (std::size_t index = 0; index < count; ++index) {
    std::optional<Result> result;
    {
      std::unique_lock lock(shared.mutex);
      shared.changed.wait(lock, [&] { return shared.done[index].has_value() || shared.failure; });
      if (shared.failure) std::rethrow_exception(shared.failure);
      result = std::move(shared.done[index]);
      shared.done[index].reset();
      shared.consumed = index + 1;
    }
    shared.changed.notify_all();
    consume(index, std::move(*result));
  }
}

}  // namespace swathmend
