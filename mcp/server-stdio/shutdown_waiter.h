// The start-up thread of the stdio programs waits for one of two things: the reader thread
// finishing, or SIGINT/SIGTERM. This turns both into descriptors and waits on them together.
#pragma once

#include <string_view>
#include <utility>

#include "common/error.h"
#include "net/unique_fd.h"

namespace solvane::stdio {

struct WakeReason {
  enum class Kind { InputDone, Signal };
  Kind kind = Kind::InputDone;
  int signal = 0;  // the signal number when kind is Signal
};

// "interrupt" for SIGINT, "terminated" for SIGTERM, "unknown signal" otherwise.
[[nodiscard]] std::string_view SignalName(int signal);

// Create() blocks SIGINT and SIGTERM in the calling thread, so they wait in a queue instead of
// ending the process; threads started afterwards inherit the block. Create it before starting
// any thread. Other signals keep their default effect. Move-only (owns two descriptors).
class ShutdownWaiter {
 public:
  [[nodiscard]] static Result<ShutdownWaiter> Create();

  // Records that the reader thread has finished. Safe from any thread, any number of times.
  void NotifyDone() const;

  // Blocks until NotifyDone has been called or one of the two signals is pending, and says
  // which; when both are ready, either may be reported. A signal taken here is consumed.
  [[nodiscard]] WakeReason Wait() const;

 private:
  ShutdownWaiter(UniqueFd signals, UniqueFd done)
      : signalFd(std::move(signals)), doneFd(std::move(done)) {}

  UniqueFd signalFd;
  UniqueFd doneFd;
};

}  // namespace solvane::stdio
