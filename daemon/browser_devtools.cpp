// The hot actions of the Browser over the DevTools channel, and the tab's viewport. Each one
// gives the result that its WebDriver form gives; whatever only WebDriver can shape (element
// references, dialogs, iframes in other processes) goes back to WebDriver.
#include "common/op_log.h"
#include "daemon/browser.h"
#include "daemon/command_service.h"

namespace solvane::daemon {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kAttachTimeout = std::chrono::seconds(10);
// Screenshots have no timeout of their own; a browser that takes longer is stuck.
constexpr auto kScreenshotTimeout = std::chrono::seconds(120);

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
  auto connected = CdpBrowser::Connect(address->get<std::string>(), after(kConnectTimeout));
  if (!connected) {
    LogLine("DevTools endpoint " + address->get<std::string>() +
            " not used: " + connected.error().message);
    return;
  }
  devtools = std::move(*connected);
  devtools->SetDefaultViewport(options.windowWidth, options.windowHeight);
  LogLine("DevTools endpoint " + address->get<std::string>() + " carries the hot actions");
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
  auto chrome =
      runScript("return [outerWidth - innerWidth, outerHeight - innerHeight]", Json::array());
  if (!chrome || !chrome->is_array() || chrome->size() != 2 || !(*chrome)[0].is_number() ||
      !(*chrome)[1].is_number()) {
    return;
  }
  Json rect = {{"width", options.windowWidth + (*chrome)[0].get<double>()},
               {"height", options.windowHeight + (*chrome)[1].get<double>()}};
  (void)call("POST", "/window/rect", &rect);
}

void Browser::claimTab(const std::string& tab) {
  if (tab == unclaimedFirstTab) unclaimedFirstTab.clear();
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
      return Fail("script did not finish within " + std::to_string(timeout.count()) + " s");
    }
    if (done.error().kind == CdpErrorKind::Closed) dropDevtools(done.error().message);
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
    if (source.error().kind == CdpErrorKind::Closed) dropDevtools(source.error().message);
    return std::nullopt;
  }
  session.Tabs().Use(tab);
  return Json(std::move(*source));
}

std::optional<Result<std::string>> Browser::screenshotOverDevtools(const std::string& tab,
                                                                   bool whole) {
  if (!devtoolsUsable()) return std::nullopt;
  auto shot = devtools->Screenshot(tab, whole, after(kScreenshotTimeout));
  if (!shot) {
    if (shot.error().kind == CdpErrorKind::Closed) dropDevtools(shot.error().message);
    return std::nullopt;
  }
  session.Tabs().Use(tab);
  return std::move(*shot);
}

std::optional<Result<Json>> Browser::loadOverDevtools(const std::string& tab,
                                                      const std::string& url, Seconds timeout) {
  if (!devtoolsUsable()) return std::nullopt;
  auto deadline = after(timeout);
  auto loaded = devtools->Navigate(tab, url, deadline);
  if (!loaded) {
    if (loaded.error().kind == CdpErrorKind::Timeout) {
      return Fail("page load did not finish within " + std::to_string(timeout.count()) +
                  " s: " + url);
    }
    if (loaded.error().kind == CdpErrorKind::Closed) dropDevtools(loaded.error().message);
    return std::nullopt;
  }
  // chromedriver reports some network failures as its own errors and shows the error page for
  // others; the navigation runs again through WebDriver so that a failure reads as it always did
  // (nothing loaded, so nothing is loaded twice).
  if (!loaded->errorText.empty()) return std::nullopt;
  session.Tabs().Use(tab);
  return Json();
}

}  // namespace solvane::daemon
