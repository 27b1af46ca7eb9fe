// fake-daemon [port]: the fake daemon's default behaviour as a program, for tests in other
// languages and for benchmarks. Listens on 127.0.0.1 (port 0 = a free one), prints the port as
// the first line of standard output, and serves until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <string>

#include "tests/fakes/fake_daemon.h"

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits the mask and sigwait alone
  // receives the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const std::string port = argc > 1 ? argv[1] : "0";
  auto daemon = solvane::fakes::FakeDaemon::Listen("127.0.0.1", port);
  if (!daemon) {
    std::fprintf(stderr, "fake-daemon: %s\n", daemon.error().Text().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*daemon)->Port()));
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  (*daemon)->Stop();
  return 0;
}
