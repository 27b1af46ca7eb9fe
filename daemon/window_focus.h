// The shortcut that spares a window switch: consecutive commands for one tab at its top level
// find the session in that tab's window already. Pure bookkeeping of where the session is, and
// of when a command that skipped the switch must run again with it.
#pragma once

#include <string>

namespace solvane::daemon {

// A command that skips the switch is unconfirmed until its first call on the window answers;
// when that call finds the window closed (its page closed it, say), nothing was done in it and
// the command runs again with a real switch, which reports the closed tab as a switch always
// does. Not thread-safe: the Browser serialises every use under its one lock.
class WindowFocus {
 public:
  // Whether a command for `tab` may skip the switch to its window: only when the tab's commands
  // act at its top level and the last switch went there with nothing moving the session since.
  // When it answers true, the command's entry is unconfirmed (see the class comment).
  [[nodiscard]] bool MaySkipSwitch(const std::string& tab, bool atTopLevel);
  // The session is now at the top level of the tab's window.
  void EnteredTop(const std::string& tab) { enteredTop = tab; }
  // Where the session is is no longer known (a new session, a closed window, /status).
  void Forget() { enteredTop.clear(); }

  // Around every WebDriver request on the session: `path` is relative to the session and
  // `closedWindow` tells whether the answer was "no such window".
  void BeforeCall(const std::string& path);
  void AfterCall(const std::string& path, bool closedWindow);

  // Whether the command's skipped switch met a closed window, so that it must run again.
  [[nodiscard]] bool MustRerun() const { return entryFoundClosed; }
  // At the start and end of each command, and before its second run.
  void ResetEntry();

 private:
  // The tab whose window's top-level document is the session's current context, as of the
  // last switch to it; empty when unknown.
  std::string enteredTop;
  bool entryUnconfirmed = false;
  bool entryFoundClosed = false;
};

}  // namespace solvane::daemon
