// The hot actions of the Browser over the DevTools channel, and the tab's viewport. Each one
// gives the result that its WebDriver form gives; whatever only WebDriver can shape (element
// references, dialogs, iframes in other processes) goes back to WebDriver.
#include <thread>

#include "common/op_log.h"
#include "daemon/browser.h"
#include "daemon/command_service.h"

namespace solvane::daemon {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kAttachTimeout = std::chrono::seconds(10);
constexpr auto kFitTimeout = std::chrono::seconds(10);
constexpr int kFitChecks = 50;
// How long a page or frame may take to run a trivial script before its script counts as one
// that runs away.
constexpr auto kScriptProbe = std::chrono::milliseconds(500);
constexpr auto kFitCheckInterval = std::chrono::milliseconds(10);

// The host of an http(s) URL, without brackets around an IPv6 address.
std::string urlHost(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  std::string authority = url.substr(start, url.find('/', start) - start);
  if (authority.starts_with('[')) return authority.substr(1, authority.find(']') - 1);
  return authority.substr(0, authority.find(':'));
}

CdpDeadline after(std::chrono::seconds span) { return CdpClock::now() + span; }

}  // namespace

void Browser::openDevtools(const Json& capabilities) {
  devtools.reset();
  if (!options.devtools) return;
  const Json* chrome = FindMember(capabilities, "goog:chromeOptions");
  const Json* address =
      chrome && chrome->is_object() ? FindMember(*chrome, "debuggerAddress") : nullptr;
  if (address == nullptr || !address->is_string()) return;
  // The address is the browser's own view ("localhost:PORT"): it reaches that browser only when
  // the WebDriver endpoint runs on this machine.
  if (!options.webdriverUrl.empty() && !IsLoopbackHost(urlHost(options.webdriverUrl))) return;
  internalNames.NoteEndpoint(address->get<std::string>());
  adoptDevtools(address->get<std::string>(), connectDevtools(address->get<std::string>(), nullptr));
}

CdpResult<std::unique_ptr<CdpBrowser>> Browser::connectDevtools(
    const std::string& address, std::vector<std::string>* attached) {
  auto connected = CdpBrowser::Connect(address, after(kConnectTimeout));
  if (!connected) return connected;
  (*connected)->SetDefaultViewport(options.windowWidth, options.windowHeight);
  if (auto capped = (*connected)->CapPopups(kMaxTabs, after(kAttachTimeout)); !capped) {
    LogLine("Windows that pages open are not capped: " + capped.error().message);
  }
  if (attached == nullptr) return connected;
  // Best effort: a page not attached here is attached when the session's tabs are.
  if (auto pages = (*connected)->Pages(after(kAttachTimeout))) {
    for (const auto& page : *pages) {
      if ((*connected)->Attach(page.target, after(kAttachTimeout))) {
        attached->push_back(page.target);
      }
    }
  }
  return connected;
}

void Browser::applyDownloadSetting() {
  if (!downloads || launchedAddress.empty()) return;
  if (!downloadSetting) {
    auto connected = CdpBrowser::Connect(launchedAddress, after(kConnectTimeout));
    if (!connected) {
      LogLine("Downloads may go to the browser's default folder: " + connected.error().message);
      return;
    }
    downloadSetting = std::move(*connected);
  }
  if (auto allowed = downloadSetting->AllowDownloads(downloads->Path(), after(kAttachTimeout));
      !allowed) {
    LogLine("Downloads may go to the browser's default folder: " + allowed.error().message);
  }
}

void Browser::adoptDevtools(const std::string& address,
                            CdpResult<std::unique_ptr<CdpBrowser>> connected) {
  devtools.reset();
  if (!connected) {
    LogLine("DevTools endpoint " + address + " not used: " + connected.error().message);
    return;
  }
  devtools = std::move(*connected);
  // A page that never answers must not outlast a shutdown or the chromedriver of the session:
  // either closes the channel, and the command then goes the way WebDriver's calls go.
  devtools->SetStopCheck(
      [this] { return aborted.load() || (driver && !driver->process.Running()); });
  LogLine("DevTools endpoint " + address + " carries the hot actions");
}

void Browser::dropDevtools(const std::string& reason) {
  if (!devtools) return;
  LogLine("DevTools channel closed (" + reason + "); the actions go through WebDriver");
  devtools.reset();
}

void Browser::fitWindowToViewport() {
  if (devtools) {
    for (const auto& tab : session.Tabs().Tabs()) {
      if (auto attached = devtools->Attach(tab, after(kAttachTimeout)); !attached) {
        if (attached.error().kind == CdpErrorKind::Closed) dropDevtools(attached.error().message);
      }
    }
    if (devtools) return;
  }
  // Its own deadline: the session starts before any command (and its deadline) does.
  const Deadline fitBy = std::chrono::steady_clock::now() + kFitTimeout;
  Json measure = {{"script", "return [outerWidth - innerWidth, outerHeight - innerHeight]"},
                  {"args", Json::array()}};
  auto chrome = callBy("POST", "/execute/sync", &measure, fitBy);
  if (!chrome || !chrome->is_array() || chrome->size() != 2 || !(*chrome)[0].is_number() ||
      !(*chrome)[1].is_number()) {
    LogLine("The window could not be fitted to the viewport");
    return;
  }
  Json rect = {{"width", options.windowWidth + (*chrome)[0].get<double>()},
               {"height", options.windowHeight + (*chrome)[1].get<double>()}};
  if (!callBy("POST", "/window/rect", &rect, fitBy)) return;
  // A browser that chromedriver attached to (rather than started) answers before its page has
  // the new size: the first command must already see it.
  Json viewport = {{"script", "return innerWidth === arguments[0] && innerHeight === arguments[1]"},
                   {"args", {options.windowWidth, options.windowHeight}}};
  for (int check = 0; check < kFitChecks; ++check) {
    auto fitted = callBy("POST", "/execute/sync", &viewport, fitBy);
    if (!fitted || *fitted == Json(true)) return;
    std::this_thread::sleep_for(kFitCheckInterval);
  }
}

void Browser::claimTab(const std::string& tab) {
  if (tab == unclaimedFirstTab) unclaimedFirstTab.clear();
}

std::optional<std::string> Browser::devtoolsFailure(const CdpError& error) {
  if (error.kind != CdpErrorKind::Closed) return std::nullopt;
  const std::string& reason = error.message;
  dropDevtools(reason);
  if (aborted) return reason;
  if (!session.Active()) return reason;
  // A session that answers takes the command through WebDriver; a request that meets a lost
  // browser or chromedriver ends the session itself (see callBy).
  if (sessionAnswers()) return std::nullopt;
  if (session.Active() && !stalled) {
    session.MarkLost(reason);
    endSession(reason, options.webdriverUrl.empty());
  }
  return reason;
}

std::string Browser::closeUnresponsiveTab(const std::string& tab) {
  closePages({session.WindowOf(tab)});
  if (devtools) devtools->Forget(tab);
  session.Tabs().Remove(tab);
  focus.Forget();
  LogLine("Closed unresponsive pages: " + tab);
  return unresponsivePagesMessage(tab);
}

std::optional<CdpScriptStop> Browser::stopRunawayScripts(const std::string& tab) {
  if (!devtoolsUsable() || aborted) return std::nullopt;
  auto stop =
      devtools->StopRunawayScripts(session.WindowOf(tab), kScriptProbe, after(kRecoveryProbe));
  if (!stop) {
    if (stop.error().kind == CdpErrorKind::Closed) dropDevtools(stop.error().message);
    return std::nullopt;
  }
  if (stop->stopped) {
    LogLine("Stopped a script that held up tab " + tab +
            (stop->pageAnswers ? "" : "; its page still does not answer"));
  }
  return *stop;
}

bool Browser::devtoolsUsable() {
  // A chromedriver of ours that has ended means the session is gone, which only WebDriver's
  // way notices and recovers from.
  return devtools != nullptr && devtools->IsOpen() && (!driver || driver->process.Running());
}

std::optional<Result<Json>> Browser::evalOverDevtools(const std::string& tab,
                                                      const std::string& body, Seconds timeout) {
  if (!devtoolsUsable()) return std::nullopt;
  auto done = devtools->Evaluate(tab, session.Tabs().FramePath(tab), body, after(timeout));
  if (!done) {
    if (done.error().kind == CdpErrorKind::Timeout) {
      // A script that waits (a promise that never settles) has just failed; one that holds the
      // page's thread (it never yields) is terminated, and the tab keeps its page. Only a page
      // that answers nothing even then costs its tab.
      std::string late = "script did not finish within " + std::to_string(timeout.count()) + " s";
      auto stop = stopRunawayScripts(tab);
      if (stop && stop->pageAnswers) return Fail(stop->stopped ? late + " and was stopped" : late);
      return Fail(late + "; " + closeUnresponsiveTab(tab));
    }
    if (auto failed = devtoolsFailure(done.error())) return Fail(*failed);
    return std::nullopt;
  }
  session.Tabs().Use(tab);
  switch (done->kind) {
    case EvaluationKind::Value:
      return std::move(done->value);
    case EvaluationKind::ScriptError:
      return Fail(done->text);
    case EvaluationKind::KeptValue:
    case EvaluationKind::KeptException:
      break;
  }
  // chromedriver shapes the value (element references, windows) or the error as it always does.
  if (auto entered = enterTab(tab, true); !entered) return Fail(entered.error());
  Json request = {{"script", kCollectKeptValueScript}, {"args", Json::array()}};
  auto value = call("POST", "/execute/sync", &request);
  if (!value) return Fail(value.error().message);
  return *value;
}

std::optional<Result<Json>> Browser::sourceOverDevtools(const std::string& tab, Seconds timeout) {
  if (!devtoolsUsable()) return std::nullopt;
  auto source = devtools->PageSource(tab, session.Tabs().FramePath(tab), after(timeout));
  if (!source) {
    if (auto failed = devtoolsFailure(source.error())) return Fail(*failed);
    return std::nullopt;
  }
  session.Tabs().Use(tab);
  return Json(std::move(*source));
}

std::optional<Result<std::string>> Browser::screenshotOverDevtools(const std::string& tab,
                                                                   bool whole, PageClip& clip) {
  if (!devtoolsUsable()) return std::nullopt;
  auto shot = devtools->Screenshot(tab, whole, callDeadline, &clip);
  if (!shot) {
    if (auto failed = devtoolsFailure(shot.error())) return Fail(*failed);
    return std::nullopt;
  }
  session.Tabs().Use(tab);
  return std::move(*shot);
}

std::optional<Result<Json>> Browser::loadOverDevtools(const std::string& tab,
                                                      const std::string& url, Seconds timeout) {
  if (!devtoolsUsable()) return std::nullopt;
  auto deadline = after(timeout);
  auto loaded = devtools->Navigate(tab, url, deadline, extended);
  if (!loaded) {
    if (loaded.error().kind == CdpErrorKind::Timeout) {
      // Left loading, the tab would hold up every WebDriver request in it (a listing's, say)
      // until that request's own deadline.
      if (auto stopped = devtools->StopLoading(tab, after(kCallMargin)); !stopped) {
        if (auto failed = devtoolsFailure(stopped.error())) return Fail(*failed);
      }
      // A script of the new document that never yields (one that hangs its renderer) would
      // hold up every later load in the tab: it is ended, and the tab is closed only when its
      // page answers nothing even then.
      std::string late =
          "page load did not finish within " + std::to_string(timeout.count()) + " s: " + url;
      auto stop = stopRunawayScripts(tab);
      if (stop && !stop->pageAnswers) return Fail(late + "; " + closeUnresponsiveTab(tab));
      if (stop && stop->stopped) return Fail(late + "; a script that held up the page was stopped");
      return Fail(late);
    }
    if (auto failed = devtoolsFailure(loaded.error())) return Fail(*failed);
    return std::nullopt;
  }
  // chromedriver reports some network failures as its own errors and shows the error page for
  // others; the navigation runs again through WebDriver so that a failure reads as it always did
  // (nothing loaded, so nothing is loaded twice).
  if (!loaded->errorText.empty()) return std::nullopt;
  session.Tabs().Use(tab);
  // WebDriver's load ends at the dialog too. A command that did not ask to keep dialogs open
  // gets "dismiss and notify" there: the dialog is dismissed and the load fails with its text.
  if (loaded->dialog && !extended) {
    if (auto dismissed = devtools->AnswerDialog(tab, false, deadline); !dismissed) {
      if (auto failed = devtoolsFailure(dismissed.error())) return Fail(*failed);
    }
    return Fail("unexpected alert open: {Alert text : " + loaded->dialogMessage + "}");
  }
  return Json();
}

}  // namespace solvane::daemon
