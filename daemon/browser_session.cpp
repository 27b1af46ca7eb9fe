/*
 * Tracks one session from BeginCreating through Created to End, and maps tab ids to window
 * handles. End alone wipes the crash marks and replacement windows, so they carry over if a
 * session begins without it.
 */
#include "daemon/browser_session.h"

namespace solvane::daemon {

void BrowserSession::Begin(std::string sessionId) {
  BeginCreating();
  Created(std::move(sessionId));
}

void BrowserSession::BeginCreating() {
  id.clear();
  creating = true;
  tabs.Clear();
  timeoutsMs.clear();
}

void BrowserSession::Created(std::string sessionId) {
  id = std::move(sessionId);
  creating = false;
  lost = false;
}

void BrowserSession::End() {
  // Enough to explain every tab a client may still name; a daemon that has lost sessions with
  // more tabs than this starts the record again.
  constexpr std::size_t kMostRemembered = 4096;
  // Checked before the inserts, so the set can overshoot: 4096 remembered plus 3 open tabs makes
  // 4099, and the next End clears them first.
  if (endedTabs.size() > kMostRemembered) endedTabs.clear();
  // Must precede tabs.Clear(), which empties this list.
  for (const auto& tab : tabs.Tabs()) endedTabs.insert(tab);
  id.clear();
  creating = false;
  tabs.Clear();
  timeoutsMs.clear();
  crashed.clear();
  windows.clear();
}

std::string BrowserSession::WindowOf(const std::string& tab) const {
  auto found = windows.find(tab);
  return found == windows.end() ? tab : found->second;
}

// Searches by value because the map is keyed by tab; an unmapped window is its own tab id,
// mirroring WindowOf.
std::string BrowserSession::TabOf(const std::string& window) const {
  for (const auto& [tab, shown] : windows) {
    if (shown == window) return tab;
  }
  return window;
}

void BrowserSession::ShowIn(const std::string& tab, const std::string& window) {
  windows[tab] = window;
}

bool BrowserSession::EndedWithASession(const std::string& tab) const {
  return endedTabs.contains(tab);
}

bool BrowserSession::HasTimeout(const std::string& kind, std::int64_t ms) const {
  auto found = timeoutsMs.find(kind);
  return found != timeoutsMs.end() && found->second == ms;
}

void BrowserSession::RecordTimeout(const std::string& kind, std::int64_t ms) {
  timeoutsMs[kind] = ms;
}

// Active() is unaffected until End, which keeps the reason.
void BrowserSession::MarkLost(std::string reason) {
  lost = true;
  lostReason = std::move(reason);
}

}  // namespace solvane::daemon
