// The shortcut that spares the switches into a tab: consecutive commands for one tab find the
// session in that tab's context already. Pure bookkeeping of where the session is, and of when
// a command that skipped the switch must run again with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace solvane::daemon {

// How a command reaches the context its tab's commands act in.
enum class FocusRoute {
  Switch,  // switch to the window, to its top frame and into each iframe
  Skip,    // the session is at the tab's top level already
  // The session was last put in the tab's iframe; one script confirms that it is still there
  // (chromedriver silently falls back to the top-level document when that iframe is removed or
  // replaced, so the iframe's document carries a mark: see FrameMark).
  Verify,
};

// A command that skips the switch is unconfirmed until its first call on the window answers;
// when that call finds the window closed (its page closed it, say), nothing was done in it and
// the command runs again with a real switch, which reports the closed tab as a switch always
// does. Not thread-safe: the Browser serialises every use under its one lock.
class WindowFocus {
 public:
  // How a command for `tab`, whose commands act in the iframes `frames` (outermost first),
  // reaches them. A Skip leaves the command's entry unconfirmed (see the class comment).
  [[nodiscard]] FocusRoute Route(const std::string& tab, const std::vector<std::string>& frames);
  // The session is now in the tab's window, inside `frames` (none: at its top level).
  void Entered(const std::string& tab, std::vector<std::string> frames);
  // Where the session is is no longer known (a new session, a closed window, /status).
  void Forget();

  // The script that marks the innermost iframe's document as the one entered last, and the
  // script whose value is true while the session is still in that document.
  [[nodiscard]] std::string MarkScript() const;
  [[nodiscard]] std::string MarkCheckScript() const;

  // Around every WebDriver request on the session: `path` is relative to the session and
  // `closedWindow` tells whether the answer was "no such window".
  void BeforeCall(const std::string& path);
  void AfterCall(const std::string& path, bool closedWindow);

  // Whether the command's skipped switch met a closed window, so that it must run again.
  [[nodiscard]] bool MustRerun() const { return entryFoundClosed; }
  // At the start and end of each command, and before its second run.
  void ResetEntry();

 private:
  // The tab whose context is the session's current one, as of the last switch to it (empty
  // when unknown), and the iframes it was entered in.
  std::string enteredTab;
  std::vector<std::string> enteredFrames;
  // Numbers each entry into iframes, so that a mark left by an earlier entry never confirms.
  std::uint64_t frameEntries = 0;
  bool entryUnconfirmed = false;
  bool entryFoundClosed = false;
};

}  // namespace solvane::daemon
