// What the daemon knows of its one WebDriver session: its id, the timeouts it has been given,
// its tabs and, once it is lost, why. Pure bookkeeping: the Browser makes the calls.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "daemon/tab_registry.h"

namespace solvane::daemon {

// Not thread-safe: the Browser that owns it serialises every use under its one lock.
class BrowserSession {
 public:
  // A session whose creation is still on its way counts as active: its tabs are known.
  [[nodiscard]] bool Active() const { return !id.empty() || creating; }
  // Empty while the session is being created.
  [[nodiscard]] const std::string& Id() const { return id; }

  // A new session: no timeouts set on it yet and no tabs known.
  void Begin(std::string sessionId);
  // A new session whose id comes later (Created): the daemon knows the browser before the
  // WebDriver endpoint has attached to it. Whether the previous one was lost is known until
  // then.
  void BeginCreating();
  void Created(std::string sessionId);
  [[nodiscard]] bool Creating() const { return creating; }
  // The session ended (closed by the daemon or found gone): its tabs and timeouts are forgotten,
  // and the tabs that were still open are remembered as gone with it.
  void End();
  // Whether `tab` was open when an earlier session ended.
  [[nodiscard]] bool EndedWithASession(const std::string& tab) const;

  // A tab whose page crashed: the browser refuses every command in it but closing it.
  void MarkCrashed(const std::string& tab) { crashed.insert(tab); }
  [[nodiscard]] bool Crashed(const std::string& tab) const { return crashed.contains(tab); }
  void ForgetCrash(const std::string& tab) { crashed.erase(tab); }

  // The WebDriver window that shows `tab`: the window whose handle the tab's id is, unless the
  // tab's crashed page was replaced by a new window (chromedriver never takes a crashed window
  // back), so that the tab keeps its id.
  [[nodiscard]] std::string WindowOf(const std::string& tab) const;
  // The tab that `window` shows.
  [[nodiscard]] std::string TabOf(const std::string& window) const;
  void ShowIn(const std::string& tab, const std::string& window);

  [[nodiscard]] TabRegistry& Tabs() { return tabs; }
  [[nodiscard]] const TabRegistry& Tabs() const { return tabs; }

  // Whether the session's timeout of `kind` ("script", "pageLoad") is known to be `ms` already,
  // so that setting it again can be skipped.
  [[nodiscard]] bool HasTimeout(const std::string& kind, std::int64_t ms) const;
  void RecordTimeout(const std::string& kind, std::int64_t ms);

  // A command found the session gone: its reply names `reason`, and the next session's start
  // notes that the previous one had ended.
  void MarkLost(std::string reason);
  // Until the next session has its id.
  [[nodiscard]] bool PreviousWasLost() const { return lost; }
  // Why the session was lost during the running command; empty when it was not.
  [[nodiscard]] const std::string& LostReason() const { return lostReason; }
  // At the start and end of each command.
  void ClearLostReason() { lostReason.clear(); }

 private:
  std::string id;
  bool creating = false;
  TabRegistry tabs;
  std::map<std::string, std::int64_t> timeoutsMs;
  bool lost = false;
  std::string lostReason;
  std::set<std::string> crashed;
  std::map<std::string, std::string> windows;  // tab -> its replacement window
  std::set<std::string> endedTabs;             // bounded: see End
};

}  // namespace solvane::daemon
