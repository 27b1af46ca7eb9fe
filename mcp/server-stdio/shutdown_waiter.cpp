#include "mcp/server-stdio/shutdown_waiter.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace solvane::stdio {
namespace {

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

std::string_view SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "unknown signal";
  }
}

Result<ShutdownWaiter> ShutdownWaiter::Create() {
  const sigset_t set = shutdownSignals();
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    errno = rc;
    return Fail(SystemError("block shutdown signals"));
  }
  UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals.Valid()) return Fail(SystemError("create signal descriptor"));
  UniqueFd done(::eventfd(0, EFD_CLOEXEC));
  if (!done.Valid()) return Fail(SystemError("create completion descriptor"));
  return ShutdownWaiter(std::move(signals), std::move(done));
}

void ShutdownWaiter::NotifyDone() const {
  const std::uint64_t one = 1;
  // An eventfd counter only overflows after 2^64-2 notifications; the write cannot be short.
  while (::write(doneFd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

WakeReason ShutdownWaiter::Wait() const {
  for (;;) {
    pollfd entries[2] = {{signalFd.Get(), POLLIN, 0}, {doneFd.Get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // poll on two valid descriptors fails only when the kernel is out of memory; fall back to
      // waiting for the reader alone rather than ending the program early.
      std::uint64_t count = 0;
      while (::read(doneFd.Get(), &count, sizeof count) < 0 && errno == EINTR) {
      }
      return {};
    }
    if ((entries[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      const ssize_t n = ::read(signalFd.Get(), &info, sizeof info);
      if (n == static_cast<ssize_t>(sizeof info)) {
        return {WakeReason::Kind::Signal, static_cast<int>(info.ssi_signo)};
      }
      // Interrupted or already taken: look again.
      continue;
    }
    if ((entries[1].revents & POLLIN) != 0) return {};
  }
}

}  // namespace solvane::stdio
