// What the daemon knows of its one WebDriver session: its id, the timeouts it has been given,
// its tabs and, once it is lost, why. Pure bookkeeping: the Browser makes the calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "daemon/tab_registry.h"

namespace solvane::daemon {

// Not thread-safe: the Browser that owns it serialises every use under its one lock.
class BrowserSession {
 public:
  [[nodiscard]] bool Active() const { return !id.empty(); }
  [[nodiscard]] const std::string& Id() const { return id; }

  // A new session: no timeouts set on it yet and no tabs known.
  void Begin(std::string sessionId);
  // The session ended (closed by the daemon or found gone): its tabs and timeouts are forgotten.
  void End();

  [[nodiscard]] TabRegistry& Tabs() { return tabs; }
  [[nodiscard]] const TabRegistry& Tabs() const { return tabs; }

  // Whether the session's timeout of `kind` ("script", "pageLoad") is known to be `ms` already,
  // so that setting it again can be skipped.
  [[nodiscard]] bool HasTimeout(const std::string& kind, std::int64_t ms) const;
  void RecordTimeout(const std::string& kind, std::int64_t ms);

  // A command found the session gone: its reply names `reason`, and the next session's start
  // notes that the previous one had ended.
  void MarkLost(std::string reason);
  // Until the next Begin.
  [[nodiscard]] bool PreviousWasLost() const { return lost; }
  // Why the session was lost during the running command; empty when it was not.
  [[nodiscard]] const std::string& LostReason() const { return lostReason; }
  // At the start and end of each command.
  void ClearLostReason() { lostReason.clear(); }

 private:
  std::string id;
  TabRegistry tabs;
  std::map<std::string, std::int64_t> timeoutsMs;
  bool lost = false;
  std::string lostReason;
};

}  // namespace solvane::daemon
