// Pages that hold up or flood the browser, handled over the DevTools channel: the scripts that
// hold up a tab are ended, so that a page (or a frame of another site) that never yields costs
// its command that much time and not its tab; windows that pages open beyond a cap are closed.
#include <algorithm>

#include "daemon/cdp_browser.h"

namespace solvane::daemon {

namespace {

constexpr auto kTerminationSendTime = std::chrono::seconds(2);
constexpr std::size_t kMaxFrameSessions = 256;

std::string stringIn(const Json& object, std::string_view key) {
  const Json* found = object.is_object() ? FindMember(object, key) : nullptr;
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void CdpBrowser::noteFrameTarget(const std::string& target, const CdpEvent& event) {
  auto tab = tabs.find(target);
  if (tab == tabs.end()) return;
  const std::string session = stringIn(event.params, "sessionId");
  if (session.empty()) return;
  if (event.method == "Target.detachedFromTarget") {
    tab->second.frameSessions.erase(session);
    frameOwners.erase(session);
    return;
  }
  const Json* info = event.params.is_object() ? FindMember(event.params, "targetInfo") : nullptr;
  if (event.method != "Target.attachedToTarget" || info == nullptr ||
      stringIn(*info, "type") != "iframe" || frameOwners.size() >= kMaxFrameSessions) {
    return;
  }
  tab->second.frameSessions.insert(session);
  frameOwners[session] = target;
}

std::vector<std::string> CdpBrowser::silentSessions(const std::vector<std::string>& sessions,
                                                    CdpDeadline deadline) {
  // All probes at once: a busy renderer costs the wait once, whatever the number of frames.
  std::vector<std::pair<std::string, std::int64_t>> probes;
  std::vector<std::string> silent;
  for (const auto& session : sessions) {
    auto id = connection.Start("Runtime.evaluate", {{"expression", "0"}}, session, deadline);
    if (id) probes.emplace_back(session, *id);
  }
  for (const auto& [session, id] : probes) {
    auto reply = connection.Await(id, "Runtime.evaluate", deadline);
    // Any answer, even an error (no document yet, a terminated probe), comes from a renderer
    // that runs.
    if (!reply && reply.error().kind != CdpErrorKind::Protocol) silent.push_back(session);
  }
  return silent;
}

CdpResult<CdpScriptStop> CdpBrowser::StopRunawayScripts(const std::string& target,
                                                        std::chrono::milliseconds probe,
                                                        CdpDeadline deadline) {
  auto attached = attach(target, deadline);
  if (!attached) return tl::unexpected(attached.error());
  CdpTab& tab = **attached;
  std::vector<std::string> sessions = {tab.sessionId};
  sessions.insert(sessions.end(), tab.frameSessions.begin(), tab.frameSessions.end());
  CdpScriptStop outcome;
  std::vector<std::string> busy =
      silentSessions(sessions, std::min(deadline, CdpClock::now() + probe));
  if (!connection.IsOpen()) return tl::unexpected(CdpError{CdpErrorKind::Closed, "closed"});
  for (const auto& session : busy) {
    (void)connection.Send("Runtime.terminateExecution", Json::object(), session,
                          CdpClock::now() + kTerminationSendTime);
  }
  outcome.stopped = !busy.empty();
  busy = silentSessions(busy, deadline);
  outcome.pageAnswers = std::ranges::find(busy, tab.sessionId) == busy.end();
  return outcome;
}

CdpResult<void> CdpBrowser::CapPopups(std::size_t most, CdpDeadline deadline) {
  popupCap = most;
  // The pages that exist are reported (Target.targetCreated) before the answer.
  auto discovering =
      connection.Call("Target.setDiscoverTargets", {{"discover", true}}, "", deadline);
  if (!discovering) return tl::unexpected(discovering.error());
  return {};
}

void CdpBrowser::notePageTarget(const CdpEvent& event) {
  if (!popupCap) return;
  const Json* info = event.params.is_object() ? FindMember(event.params, "targetInfo") : nullptr;
  if (event.method == "Target.targetDestroyed") {
    pageTargets.erase(stringIn(event.params, "targetId"));
    return;
  }
  if (event.method != "Target.targetCreated" || info == nullptr ||
      stringIn(*info, "type") != "page") {
    return;
  }
  const std::string target = stringIn(*info, "targetId");
  // Only windows that pages opened (they name their opener): never a tab of the daemon's.
  if (pageTargets.size() >= *popupCap && !stringIn(*info, "openerId").empty()) {
    excessPopups.push_back(target);
  } else {
    pageTargets.insert(target);
  }
}

void CdpBrowser::CloseExcessPopups() {
  if (!popupCap || !connection.IsOpen()) return;
  connection.Poll();
  closePopupsNow();
}

void CdpBrowser::closePopupsNow() {
  // Sending reads what has come meanwhile, which may find more.
  std::vector<std::string> closing;
  closing.swap(excessPopups);
  for (const auto& target : closing) {
    (void)connection.Send("Target.closeTarget", {{"targetId", target}}, "",
                          CdpClock::now() + kTerminationSendTime);
  }
}

}  // namespace solvane::daemon
