/*
 * Runs a callback at intervals on a second thread while a request is pending. Arm stores the
 * callback and starts the thread on first use; the thread then sleeps in run() until the interval
 * passes or a flag changes. One mutex guards these flags, and one condition variable carries
 * wake-ups both ways.
 */
#include "daemon/stall_watch.h"

namespace solvane::daemon {

StallWatch::~StallWatch() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    armed = false;
  }
  changed.notify_all();
  if (thread.joinable()) thread.join();
}

void StallWatch::Arm(std::chrono::milliseconds every, std::function<void()> act) {
  {
    std::lock_guard lock(mutex);
    grace = every;
    onStall = std::move(act);
    armed = true;
    ++generation;
  }
  if (!thread.joinable()) {
    thread = std::thread([this] { run(); });
  } else {
    changed.notify_all();
  }
}

void StallWatch::Disarm() {
  // Waits out a callback in progress, so `act` itself must not call Disarm: `running` would never
  // clear.
  std::unique_lock lock(mutex);
  armed = false;
  changed.notify_all();
  changed.wait(lock, [this] { return !running; });
  onStall = nullptr;
}

void StallWatch::run() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    changed.wait(lock, [this] { return armed || stopping; });
    const std::uint64_t watched = generation;
    // Until disarmed (or armed anew for another request), every `grace`.
    while (armed && generation == watched && !stopping) {
      // True means the wait was ended by a change, not by time; a new Arm thus restarts with its
      // own `grace`.
      if (changed.wait_for(lock, grace,
                           [&] { return !armed || generation != watched || stopping; })) {
        break;
      }
      running = true;
      // Copied and called unlocked, so that Disarm can take the mutex and clear `armed` meanwhile.
      auto action = onStall;
      lock.unlock();
      action();
      lock.lock();
      running = false;
      changed.notify_all();
    }
  }
}

}  // namespace solvane::daemon
