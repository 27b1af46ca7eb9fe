// The watch that acts beside a request that does not answer: it runs only while armed, again
// and again, and never after Disarm has returned.
#include "daemon/stall_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace solvane::daemon {
namespace {

using std::chrono::milliseconds;

constexpr auto kBound = std::chrono::seconds(5);

class Counter {
 public:
  void Add() {
    std::lock_guard lock(mutex);
    ++count;
    changed.notify_all();
  }
  // Whether `at_least` runs happened within kBound.
  bool AwaitAtLeast(int atLeast) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kBound, [&] { return count >= atLeast; });
  }
  int Count() {
    std::lock_guard lock(mutex);
    return count;
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
};

TEST(StallWatchTest, RunsEveryGraceWhileArmedAndNeverAfterDisarm) {
  StallWatch watch;
  Counter runs;
  std::atomic<bool> disarmed{false};
  std::atomic<bool> ranAfterDisarm{false};
  watch.Arm(milliseconds(10), [&] {
    if (disarmed) ranAfterDisarm = true;
    runs.Add();
  });
  EXPECT_TRUE(runs.AwaitAtLeast(3));
  watch.Disarm();
  disarmed = true;
  const int atDisarm = runs.Count();
  // Armed again with a grace far beyond the test: nothing of the first arming runs meanwhile.
  watch.Arm(std::chrono::hours(1), [&] { runs.Add(); });
  watch.Disarm();
  EXPECT_EQ(runs.Count(), atDisarm);
  EXPECT_FALSE(ranAfterDisarm);
}

TEST(StallWatchTest, ARequestThatAnswersInTimeRunsNothing) {
  StallWatch watch;
  Counter runs;
  for (int request = 0; request < 100; ++request) {
    watch.Arm(std::chrono::hours(1), [&] { runs.Add(); });
    watch.Disarm();
  }
  EXPECT_EQ(runs.Count(), 0);
}

TEST(StallWatchTest, DisarmWaitsForARunUnderWay) {
  StallWatch watch;
  Counter started;
  std::atomic<bool> finished{false};
  watch.Arm(milliseconds(1), [&] {
    started.Add();
    std::this_thread::sleep_for(milliseconds(50));  // a run that takes a while
    finished = true;
  });
  ASSERT_TRUE(started.AwaitAtLeast(1));
  watch.Disarm();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace solvane::daemon
