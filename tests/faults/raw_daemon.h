// A daemon that breaks HTTP itself: it reads each request and then answers with bytes given by
// the test (a reply cut short, bytes that are not HTTP, nothing at all before closing), which the
// scripted fake daemon cannot do because it always speaks well-formed HTTP.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace solvane::faults {

// Listens on 127.0.0.1 at a free port. For every connection: reads up to the end of the first
// request's header block, writes `answer` (possibly nothing) and closes. Serves connections one
// after another on one thread; the destructor stops and joins it.
class RawDaemon {
 public:
  explicit RawDaemon(std::string answerBytes);
  ~RawDaemon();
  RawDaemon(const RawDaemon&) = delete;
  RawDaemon& operator=(const RawDaemon&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return port; }
  [[nodiscard]] int Connections() const { return connections.load(); }

 private:
  void serve();

  std::string answer;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  std::thread thread;
};

}  // namespace solvane::faults
