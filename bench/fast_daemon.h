// The floor of every benchmark: a daemon stand-in on plain sockets that does as little as a
// daemon can (no JSON parsing, no recording), so that time measured through the MCP programs
// minus time measured against it directly is the programs' own cost.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"

namespace solvane::bench {

// Answers POST /command by a substring test on the body: "get-source" gets the page reply set
// with SetPage, "open-tab" gets {"success":true,"data":"T1"}, "eval-js" gets
// {"success":true,"data":"1"}, anything else {"success":true}; every GET gets an empty status.
// One thread per connection, HTTP/1.1 keep-alive. Stop() (or the destructor) ends and joins all.
class FastDaemon {
 public:
  [[nodiscard]] static Result<std::unique_ptr<FastDaemon>> Start();
  ~FastDaemon();
  FastDaemon(const FastDaemon&) = delete;
  FastDaemon& operator=(const FastDaemon&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return port; }
  // The whole reply body for "get-source"; takes effect for the next request.
  void SetPage(std::string replyBody);
  void Stop();

 private:
  FastDaemon(int listenFd, std::uint16_t boundPort);
  void acceptLoop();
  void serve(int fd);
  [[nodiscard]] std::shared_ptr<const std::string> page() const;

  int listener;
  std::uint16_t port;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::shared_ptr<const std::string> pageReply;  // guarded by mutex
  std::vector<int> connections;                  // guarded by mutex
  std::vector<std::thread> threads;              // guarded by mutex
  std::thread acceptor;
};

}  // namespace solvane::bench
