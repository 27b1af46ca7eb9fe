/*
 * Starts the daemon on a free port with a temporary log file and polls until it answers a request.
 * StartDaemon fills the caller's DaemonChild step by step, so when a later step fails, the
 * destructor still stops the process and removes the log.
 */
#include "bench/daemon_child.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "bench/wire.h"

namespace solvane::bench {

namespace {

constexpr auto kDaemonReadyTimeout = std::chrono::seconds(30);

}  // namespace

DaemonChild::~DaemonChild() {
  process.Stop(kDaemonStopGrace);
  // An empty path means that StartDaemon never got as far as creating a log.
  if (!logPath.empty()) ::unlink(logPath.c_str());
}

std::string DaemonChild::Log() const {
  std::string text;
  // A log that cannot be opened gives empty text, so building an error message does not itself
  // fail.
  if (FILE* file = std::fopen(logPath.c_str(), "r")) {
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    std::fclose(file);
  }
  return text;
}

Status StartDaemon(DaemonChild& child, const std::vector<std::string>& extraArgs,
                   std::chrono::milliseconds poll) {
  auto port = daemon::FreeLoopbackPort();
  if (!port) return Fail(port.error());
  // A writable array, because mkstemp replaces the X's in place. The descriptor is closed at once,
  // since the child is given the path.
  char logName[] = "/tmp/solvane-bench-webdriver-XXXXXX";
  const int fd = ::mkstemp(logName);
  if (fd < 0) return Fail("cannot create a log file for solvane-webdriver");
  ::close(fd);
  child.logPath = logName;
  child.port = *port;
  std::vector<std::string> argv = {SOLVANE_WEBDRIVER_PATH, "--host", "127.0.0.1", "--port",
                                   std::to_string(*port)};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  auto process = daemon::ChildProcess::Spawn(argv, child.logPath);
  if (!process) return Fail(process.error());
  child.process = std::move(*process);
  // It listens once its browser session has started.
  const auto deadline = std::chrono::steady_clock::now() + kDaemonReadyTimeout;
  // A daemon that exits early ends the wait without using up the full timeout.
  while (child.process.Running() && std::chrono::steady_clock::now() < deadline) {
    auto peer = HttpPeer::Connect(child.port);
    // Connecting is not enough: the daemon counts as ready once /status has been answered.
    if (peer && peer->Exchange(peer->GetRequest("/status"))) return {};
    std::this_thread::sleep_for(poll);
  }
  return Fail("solvane-webdriver did not become ready; its log:\n" + child.Log());
}

}  // namespace solvane::bench
