// solvane-webdriver as a child of the bench, answering on 127.0.0.1:port once its browser
// session has started; its log goes to a temporary file that is shown when it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "daemon/driver_process.h"

namespace solvane::bench {

// How long the daemon may take to end its browser and chromedriver when stopped.
inline constexpr auto kDaemonStopGrace = std::chrono::milliseconds(15000);

struct DaemonChild {
  daemon::ChildProcess process;
  std::uint16_t port = 0;
  std::string logPath;

  DaemonChild() = default;
  DaemonChild(const DaemonChild&) = delete;
  DaemonChild& operator=(const DaemonChild&) = delete;
  ~DaemonChild();
  [[nodiscard]] std::string Log() const;
};

// Starts the daemon with `extraArgs` and waits (at most 30 s, asking every `poll`) until it
// answers /status.
[[nodiscard]] Status StartDaemon(DaemonChild& child, const std::vector<std::string>& extraArgs = {},
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(50));

}  // namespace solvane::bench
