// A second thread that acts while the command's thread waits on a request that does not
// answer: the DevTools channel can end a script that holds chromedriver up, which chromedriver
// cannot do itself while it waits on that script's renderer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace solvane::daemon {

// Arm before a request and Disarm after it: while armed, `act` runs on the watch's thread
// every `every` (first after `every`). The caller's state that `act` uses must not be touched
// by anyone else meanwhile; Disarm waits for a run that has begun, so that after it only the
// caller's thread runs again. Not for use from several threads; the thread is joined by the
// destructor.
class StallWatch {
 public:
  StallWatch() = default;
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void Arm(std::chrono::milliseconds every, std::function<void()> act);
  void Disarm();

 private:
  void run();

  std::mutex mutex;
  std::condition_variable changed;
  std::thread thread;
  bool armed = false;
  bool running = false;  // onStall is running
  bool stopping = false;
  std::uint64_t generation = 0;  // one per Arm
  std::chrono::milliseconds grace{0};
  std::function<void()> onStall;
};

}  // namespace solvane::daemon
