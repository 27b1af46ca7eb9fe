// The browser's own DevTools HTTP endpoint (chromedriver reports it as "debuggerAddress"). It
// answers while chromedriver's session waits on a page that never returns (a script that never
// ends, a dialog that blocks a load), so the daemon closes such pages through it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "daemon/webdriver_client.h"

namespace solvane::daemon {

// Move-only; one thread at a time (used under the Browser's lock).
class DevToolsHttp {
 public:
  // `address` is "host:port" as chromedriver gives it.
  DevToolsHttp(const std::string& address, const std::atomic<bool>* aborted)
      : baseUrl("http://" + address), connection(aborted) {}

  // The ids of the browser's page targets; a page's id is its WebDriver window handle.
  [[nodiscard]] WireResult<std::vector<std::string>> Pages(Deadline deadline);
  // Opens a blank page; its id.
  [[nodiscard]] WireResult<std::string> NewPage(Deadline deadline);
  // Closes the page without waiting for it: the browser gives an unresponsive page a moment
  // and then closes it anyway.
  [[nodiscard]] WireResult<Json> Close(const std::string& page, Deadline deadline);
  // Whether none of `pages` is listed any more, asking again until `deadline`: a closed page
  // stays in the list until the browser has torn it down. False when the list cannot be read.
  [[nodiscard]] bool AwaitGone(const std::vector<std::string>& pages, Deadline deadline);

 private:
  std::string baseUrl;
  DeadlineConnection connection;
};

}  // namespace solvane::daemon
