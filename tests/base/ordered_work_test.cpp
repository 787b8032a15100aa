// Work done on several threads and handed back in order.
#include "base/ordered_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace swathmend {
namespace {

// Tasks of uneven length on every thread count: results come back in the
// order the tasks went in, and no more tasks are pending than the window.
TEST(InOrderWorkQueue, HandsResultsBackInOrderWithinTheWindow) {
  for (const unsigned threads : {1U, 2U, 4U}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kWindow = 5;
    std::vector<int> consumed;
    std::atomic<int> pending = 0;
    std::atomic<int> most_pending = 0;
    InOrderWorkQueue<int> queue(threads, kWindow, [&](int&& value) {
      consumed.push_back(value);
      --pending;
    });
    for (int i = 0; i < 200; ++i) {
      const int now = ++pending;
      most_pending = std::max(most_pending.load(), now);
      queue.Submit([i] {
        std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 200));
        return i;
      });
    }
    queue.Finish();
    ASSERT_EQ(consumed.size(), 200U);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(consumed[static_cast<std::size_t>(i)], i);
    // Counted before Submit, so one more than the queue holds.
    EXPECT_LE(most_pending.load(), static_cast<int>(kWindow) + 1);
  }
}

// A task that fails stops the work: the failure comes out of Submit or
// Finish, the results before it have been consumed in order, and the
// queue can be destroyed with tasks still waiting.
TEST(InOrderWorkQueue, AFailingTaskIsRethrownAfterTheResultsBeforeIt) {
  for (const unsigned threads : {1U, 2U}) {
    SCOPED_TRACE(threads);
    std::vector<int> consumed;
    bool thrown = false;
    {
      InOrderWorkQueue<int> queue(threads, 4, [&](int&& value) { consumed.push_back(value); });
      try {
        for (int i = 0; i < 50; ++i) {
          queue.Submit([i]() -> int {
            if (i == 10) throw std::runtime_error("task 10");
            return i;
          });
        }
        queue.Finish();
      } catch (const std::runtime_error& error) {
        thrown = true;
        EXPECT_STREQ(error.what(), "task 10");
      }
    }
    EXPECT_TRUE(thrown);
    ASSERT_LE(consumed.size(), 10U);
    for (std::size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], static_cast<int>(i));
  }
}

// Of two failing tasks the earlier one's failure is reported, even when the
// later one fails first: a damaged file is refused in the same words
// however its pieces are spread over the threads.
TEST(InOrderWorkQueue, TheEarliestFailingTaskIsReportedWhateverTheTiming) {
  for (int run = 0; run < 20; ++run) {
    InOrderWorkQueue<int> queue(2, 4, [](int&&) {});
    try {
      queue.Submit([]() -> int {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        throw std::runtime_error("first");
      });
      queue.Submit([]() -> int { throw std::runtime_error("second"); });
      queue.Finish();
      ADD_FAILURE() << "no failure reported";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "first");
    }
  }
}

}  // namespace
}  // namespace swathmend
