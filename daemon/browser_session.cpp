#include "daemon/browser_session.h"

namespace solvane::daemon {

void BrowserSession::Begin(std::string sessionId) {
  id = std::move(sessionId);
  tabs.Clear();
  timeoutsMs.clear();
  lost = false;
}

void BrowserSession::End() {
  id.clear();
  tabs.Clear();
  timeoutsMs.clear();
}

bool BrowserSession::HasTimeout(const std::string& kind, std::int64_t ms) const {
  auto found = timeoutsMs.find(kind);
  return found != timeoutsMs.end() && found->second == ms;
}

void BrowserSession::RecordTimeout(const std::string& kind, std::int64_t ms) {
  timeoutsMs[kind] = ms;
}

void BrowserSession::MarkLost(std::string reason) {
  lost = true;
  lostReason = std::move(reason);
}

}  // namespace solvane::daemon
