#include "daemon/window_focus.h"

namespace solvane::daemon {

bool WindowFocus::MaySkipSwitch(const std::string& tab, bool atTopLevel) {
  if (!atTopLevel || enteredTop.empty() || enteredTop != tab) return false;
  entryUnconfirmed = true;
  return true;
}

void WindowFocus::BeforeCall(const std::string& path) {
  // A window switch or close and a frame switch move the session (reading the window handle,
  // the one other request on these paths, happens only when a session starts).
  if (path == "/window" || path == "/frame") enteredTop.clear();
}

void WindowFocus::AfterCall(const std::string& path, bool closedWindow) {
  if (closedWindow) enteredTop.clear();
  // Timeouts belong to the session, not to a window, and so say nothing about it.
  if (entryUnconfirmed && path != "/timeouts") {
    entryUnconfirmed = false;
    entryFoundClosed = closedWindow;
  }
}

void WindowFocus::ResetEntry() {
  entryUnconfirmed = false;
  entryFoundClosed = false;
}

}  // namespace solvane::daemon
