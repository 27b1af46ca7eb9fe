#include "daemon/window_focus.h"

namespace solvane::daemon {
namespace {

// A property that no page defines, kept off the page's enumerable globals.
constexpr const char* kMarkProperty = "__solvaneEnteredFrame";

}  // namespace

FocusRoute WindowFocus::Route(const std::string& tab, const std::vector<std::string>& frames) {
  if (enteredTab.empty() || enteredTab != tab || enteredFrames != frames) {
    return FocusRoute::Switch;
  }
  if (!frames.empty()) return FocusRoute::Verify;
  entryUnconfirmed = true;
  return FocusRoute::Skip;
}

void WindowFocus::Entered(const std::string& tab, std::vector<std::string> frames) {
  enteredTab = tab;
  enteredFrames = std::move(frames);
  if (!enteredFrames.empty()) ++frameEntries;
}

void WindowFocus::Forget() {
  enteredTab.clear();
  enteredFrames.clear();
}

std::string WindowFocus::MarkScript() const {
  return "Object.defineProperty(window, '" + std::string(kMarkProperty) +
         "', {value: " + std::to_string(frameEntries) + ", configurable: true});";
}

std::string WindowFocus::MarkCheckScript() const {
  return "return window." + std::string(kMarkProperty) + " === " + std::to_string(frameEntries) +
         ";";
}

void WindowFocus::BeforeCall(const std::string& path) {
  // A window switch or close and a frame switch move the session (reading the window handle,
  // the one other request on these paths, happens only when a session starts).
  if (path == "/window" || path == "/frame") Forget();
}

void WindowFocus::AfterCall(const std::string& path, bool closedWindow) {
  if (closedWindow) Forget();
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
