// Session lifecycle and command context of the Browser; the actions are in browser_actions.cpp.
#include "daemon/browser.h"

#include <thread>

#include "common/op_log.h"

namespace solvane::daemon {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// How long a remembered iframe may take to be found again when a command re-enters it.
constexpr auto kFrameReentryTimeout = std::chrono::seconds(2);

Error wireToError(const WireError& error) { return Error(error.message); }

}  // namespace

Browser::Browser(DaemonOptions daemonOptions) : options(std::move(daemonOptions)) {}

Browser::~Browser() { Shutdown(); }

Status Browser::Start() {
  std::lock_guard lock(mutex);
  return ensureSession();
}

void Browser::Shutdown() {
  std::lock_guard lock(mutex);
  endSession("the daemon is shutting down");
  if (driver) {
    driver->process.Stop();
    driver.reset();
  }
  profile.Remove();
}

Status Browser::ensureSession() {
  if (session.Active()) return {};
  return startSession();
}

Status Browser::startSession() {
  if (options.webdriverUrl.empty()) {
    if (driver && !driver->process.Running()) driver.reset();
    if (!driver && session.PreviousWasLost()) LogLine("chromedriver has ended; starting a new one");
    if (!driver) {
      auto started = StartChromedriver(options.chromedriverBinary);
      if (!started) return Fail(started.error());
      driver = std::move(*started);
      LogLine("Started chromedriver (pid " + std::to_string(driver->process.Pid()) + ") at " +
              driver->url);
      client.emplace(driver->url);
    }
    auto dir = TempDir::Create("solvane-profile-");
    if (!dir) return Fail(dir.error());
    profile = std::move(*dir);
    LogLine("Browser profile " + profile.Path());
  } else if (!client) {
    client.emplace(options.webdriverUrl);
  }

  Json chromeOptions = Json::object();
  chromeOptions["args"] = BrowserArguments(options, profile.Path());
  std::string binary = options.browserBinary;
  if (binary.empty() && options.webdriverUrl.empty()) binary = kDefaultBrowser;
  if (!binary.empty()) chromeOptions["binary"] = binary;
  // Dialogs stay open until a command answers or dismisses them (see `extended`).
  Json alwaysMatch = {{"browserName", "chrome"},
                      {"goog:chromeOptions", chromeOptions},
                      {"unhandledPromptBehavior", "ignore"}};
  Json request = {{"capabilities", {{"alwaysMatch", alwaysMatch}}}};
  auto created = client->Call("POST", "/session", &request);
  if (!created) {
    profile.Remove();
    return Fail("failed to start a browser session at " + client->BaseUrl() + ": " +
                created.error().message);
  }
  const Json* id = FindMember(*created, "sessionId");
  if (id == nullptr || !id->is_string()) {
    profile.Remove();
    return Fail("failed to start a browser session at " + client->BaseUrl() +
                ": reply without a session id");
  }
  const bool previousLost = session.PreviousWasLost();
  session.Begin(id->get<std::string>());
  focus.Forget();
  const Json* capabilities = FindMember(*created, "capabilities");
  const Json* processId = capabilities ? FindMember(*capabilities, "goog:processID") : nullptr;
  LogLine("Started browser session " + session.Id() +
          (processId && processId->is_number()
               ? " (browser pid " + std::to_string(processId->get<long>()) + ")"
               : "") +
          (previousLost ? " (the previous session had ended)" : ""));
  // The session's first window is the first tab.
  auto handle = call("GET", "/window");
  if (!handle || !handle->is_string()) {
    endSession("its first window could not be read");
    return Fail("failed to start a browser session: its first window could not be read");
  }
  session.Tabs().Add(handle->get<std::string>());
  unclaimedFirstTab = handle->get<std::string>();
  if (capabilities != nullptr) openDevtools(*capabilities);
  fitWindowToViewport();
  return {};
}

void Browser::endSession(const std::string& reason, bool driverBroken) {
  if (!session.Active()) return;
  LogLine("Browser session " + session.Id() + " ended: " + reason);
  // Best effort: tells a live endpoint to free the browser; a dead one just fails.
  if (client && !driverBroken) (void)client->Call("DELETE", "/session/" + session.Id());
  session.End();
  devtools.reset();
  unclaimedFirstTab.clear();
  focus.Forget();
  focus.ResetEntry();
  if (driver && driverBroken) {
    driver->process.Stop();
    driver.reset();
  }
  // A browser outlives a chromedriver that died, and its processes would keep writing into the
  // profile. Every process that carries this session's unique profile path is this daemon's.
  if (!profile.Path().empty()) {
    int ended = KillProcessesWithArgument("--user-data-dir=" + profile.Path());
    if (ended > 0) LogLine("Ended " + std::to_string(ended) + " leftover browser processes");
  }
  profile.Remove();
}

WireResult<Json> Browser::call(std::string_view method, const std::string& path, const Json* body) {
  if (!session.Active() || !client) {
    return tl::unexpected(WireError{"invalid session id", "no browser session"});
  }
  focus.BeforeCall(path);
  auto reply = client->Call(method, "/session/" + session.Id() + path, body);
  focus.AfterCall(path, !reply && reply.error().code == "no such window");
  if (!reply && reply.error().code == "unexpected alert open" && !extended) {
    // What "dismiss and notify" does, for commands that did not ask to keep dialogs open.
    (void)client->Call("POST", "/session/" + session.Id() + "/alert/dismiss");
  }
  if (!reply && MeansSessionGone(reply.error())) {
    session.MarkLost(reply.error().message);
    endSession(reply.error().message,
               options.webdriverUrl.empty() && reply.error().code == kTransportError);
  }
  return reply;
}

Result<Json> Browser::callOrFail(std::string_view method, const std::string& path,
                                 const Json* body) {
  auto reply = call(method, path, body);
  if (!reply) return Fail(wireToError(reply.error()));
  return *reply;
}

Status Browser::setTimeout(const std::string& kind, Seconds value) {
  std::int64_t ms = value.count() * 1000;
  if (session.HasTimeout(kind, ms)) return {};
  Json body = {{kind, ms}};
  auto set = callOrFail("POST", "/timeouts", &body);
  if (!set) return Fail(set.error());
  session.RecordTimeout(kind, ms);
  return {};
}

Status Browser::refreshTabs() {
  auto handles = callOrFail("GET", "/window/handles");
  if (!handles) return Fail(handles.error());
  std::vector<std::string> open;
  if (handles->is_array()) {
    for (const auto& handle : *handles) {
      if (handle.is_string()) open.push_back(handle.get<std::string>());
    }
  }
  session.Tabs().Reconcile(open);
  return {};
}

Result<std::string> Browser::resolveTab(const CommandParams& params) {
  auto given = params.find("tab");
  if (given != params.end() && !given->second.empty()) {
    const std::string& tab = given->second;
    if (!session.Active()) return Fail("no such tab: " + tab);
    // A page may have opened it (target=_blank, window.open).
    if (!session.Tabs().Has(tab)) {
      if (auto refreshed = refreshTabs(); !refreshed) return Fail(refreshed.error());
    }
    if (!session.Tabs().Has(tab)) return Fail("no such tab: " + tab);
    claimTab(tab);
    return tab;
  }
  if (auto started = ensureSession(); !started) return Fail(started.error());
  TabRegistry& tabs = session.Tabs();
  if (tabs.Current().empty()) {
    if (auto refreshed = refreshTabs(); !refreshed) return Fail(refreshed.error());
  }
  if (tabs.Current().empty()) return Fail("no tab is open");
  claimTab(tabs.Current());
  return tabs.Current();
}

Status Browser::enterTab(const std::string& tab, bool mayReuse) {
  TabRegistry& tabs = session.Tabs();
  const std::vector<std::string> frames = tabs.FramePath(tab);
  if (mayReuse && focus.MaySkipSwitch(tab, frames.empty())) {
    tabs.Use(tab);
    return {};
  }
  Json window = {{"handle", tab}};
  auto switched = call("POST", "/window", &window);
  if (!switched) {
    if (switched.error().code == "no such window") {
      tabs.Remove(tab);
      return Fail("no such tab: " + tab + " (it has been closed)");
    }
    return Fail(wireToError(switched.error()));
  }
  tabs.Use(tab);
  Json top = {{"id", nullptr}};
  if (auto ok = callOrFail("POST", "/frame", &top); !ok) return Fail(ok.error());
  for (const auto& selector : frames) {
    auto frame = findElement(selector, kFrameReentryTimeout);
    WireResult<Json> entered = tl::unexpected(WireError{});
    if (frame) {
      Json body = {{"id", {{kElementKey, *frame}}}};
      entered = call("POST", "/frame", &body);
    }
    if (!frame || !entered) {
      if (!session.Active()) return Fail(frame ? wireToError(entered.error()) : frame.error());
      tabs.LeaveFrames(tab);
      (void)call("POST", "/frame", &top);
      return Fail("the iframe \"" + selector +
                  "\" that this tab's commands were in is gone; the tab's commands now go to "
                  "the page itself");
    }
  }
  if (frames.empty()) focus.EnteredTop(tab);
  return {};
}

Result<std::string> Browser::findElement(const std::string& selector, Seconds timeout) {
  Json query = {{"using", "css selector"}, {"value", selector}};
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto found = call("POST", "/element", &query);
    if (found) {
      const Json* reference = FindMember(*found, kElementKey);
      if (reference == nullptr || !reference->is_string()) {
        return Fail("unexpected element reference for \"" + selector + "\"");
      }
      return reference->get<std::string>();
    }
    const WireError& error = found.error();
    if (error.code == "invalid selector") return Fail("invalid selector \"" + selector + "\"");
    if (error.code != "no such element") return Fail(wireToError(error));
    if (std::chrono::steady_clock::now() + kPollInterval > deadline) {
      return Fail("no element matches \"" + selector + "\" within " +
                  std::to_string(timeout.count()) + " s");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

Result<Json> Browser::runScript(const std::string& body, const Json& args) {
  Json request = {{"script", body}, {"args", args}};
  return callOrFail("POST", "/execute/sync", &request);
}

Result<Json> Browser::actOnElement(const ElementCommand& command,
                                   const std::function<WireResult<Json>(const std::string&)>& act) {
  auto element = findElement(command.selector, command.selection);
  if (!element) return Fail(element.error());
  auto deadline = std::chrono::steady_clock::now() + command.action;
  for (;;) {
    auto done = act(*element);
    if (done) return *done;
    const std::string& code = done.error().code;
    bool transient = code == "element not interactable" || code == "element click intercepted" ||
                     code == "stale element reference";
    if (!transient || !session.Active() ||
        std::chrono::steady_clock::now() + kPollInterval > deadline) {
      return Fail(wireToError(done.error()));
    }
    std::this_thread::sleep_for(kPollInterval);
    if (code == "stale element reference") {
      element = findElement(command.selector, Seconds(0));
      if (!element) return Fail(element.error());
    }
  }
}

std::string Browser::StatusReply() {
  std::lock_guard lock(mutex);
  std::map<std::string, std::string> urls;
  if (session.Active() && refreshTabs()) {
    for (const auto& tab : session.Tabs().Tabs()) {
      Json window = {{"handle", tab}};
      auto switched = call("POST", "/window", &window);
      if (!switched) {
        if (!session.Active()) break;
        if (switched.error().code == "no such window") session.Tabs().Remove(tab);
        continue;
      }
      auto url = call("GET", "/url");
      if (url && url->is_string()) urls[tab] = url->get<std::string>();
      if (!session.Active()) break;
    }
  }
  session.ClearLostReason();
  return BuildStatusReply(session.Tabs(), urls);
}

CommandReply Browser::Execute(const std::string& action, const CommandParams& params) {
  std::lock_guard lock(mutex);
  session.ClearLostReason();
  focus.ResetEntry();
  auto extension = params.find("extended");
  extended = extension != params.end() && extension->second == "true";
  auto result = dispatch(action, params);
  if (!result && focus.MustRerun()) {
    // The window was closed before the command began (by its page, say): nothing was done in
    // it, and with the switch the command fails as a command for a closed tab does.
    focus.ResetEntry();
    result = dispatch(action, params);
  }
  focus.ResetEntry();
  CommandReply reply;
  if (result) {
    reply.success = true;
    reply.data = std::move(*result);
  } else if (!session.LostReason().empty()) {
    reply.error = "the browser session ended (" + session.LostReason() +
                  "); the next command starts a new one";
  } else {
    reply.error = result.error().Text();
  }
  if (extended) watchDialogs(reply);
  session.ClearLostReason();
  return reply;
}

}  // namespace solvane::daemon
