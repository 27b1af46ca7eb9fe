// Session lifecycle and command context of the Browser; the actions are in browser_actions.cpp.
#include "daemon/browser.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <thread>

#include "common/op_log.h"
#include "daemon/browser_launcher.h"

namespace solvane::daemon {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Starting a browser takes a second or two; a cold machine may take much longer.
constexpr auto kSessionStartTimeout = std::chrono::seconds(60);
constexpr auto kSessionEndTimeout = std::chrono::seconds(2);
constexpr auto kDriverStopGrace = std::chrono::milliseconds(500);
constexpr auto kBrowserStopGrace = std::chrono::milliseconds(500);
constexpr auto kAbortKillWait = std::chrono::milliseconds(1000);
// How long /status waits for a running command before it answers from what is known.
constexpr auto kStatusWait = std::chrono::milliseconds(500);
// The deadline of a live /status, whose requests are cheap.
constexpr auto kStatusTimeout = std::chrono::seconds(5);
// How long a remembered iframe may take to be found again when a command re-enters it.
constexpr auto kFrameReentryTimeout = std::chrono::seconds(2);

// How long a request that runs no script of the page's own may wait before the scripts that
// hold up its tab are stopped.
constexpr auto kStallGrace = std::chrono::milliseconds(2000);
// The tabs (used last) in which /status looks for a script that holds the browser up.
constexpr std::size_t kMaxTabsToUnblock = 8;

// Requests that run none of the page's scripts (nor the command's), and so take milliseconds:
// one that takes seconds waits on a renderer that a runaway script holds. chromedriver asks a
// new frame's renderer before it switches windows, say, and a frame of another site that loops
// holds every such request up until its script ends.
bool runsNoPageScript(std::string_view method, std::string_view path) {
  if (method == "GET") return path != "/screenshot";
  return path == "/window" || path == "/frame" || path == "/frame/parent" || path == "/element" ||
         path == "/elements" || path == "/timeouts";
}

Error wireToError(const WireError& error) { return Error(error.message); }

// For the log: a session being created has no id yet.
std::string nameOf(const BrowserSession& session) {
  return session.Id().empty() ? "(being created)" : session.Id();
}

}  // namespace

Browser::Browser(DaemonOptions daemonOptions)
    : options(std::move(daemonOptions)), publishedStatus(BuildStatusReply(TabRegistry(), {})) {}

Browser::~Browser() { Shutdown(); }

Status Browser::Start() {
  std::lock_guard lock(mutex);
  callBudget = std::chrono::duration_cast<Seconds>(kSessionStartTimeout);
  callDeadline = Clock::now() + kSessionStartTimeout;
  stalled = false;
  Status started = ensureSession();
  firstCreation = sessionCreation;
  (void)publishStatus();
  return started;
}

std::optional<Status> Browser::FirstSessionRefused() {
  if (!firstCreation.valid()) return Status{};
  if (firstCreation.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return std::nullopt;
  }
  const auto& failure = firstCreation.get().failure;
  // A chromedriver that went away or a browser that held it up is the next command's to meet,
  // as at any later time.
  const bool refused = failure && failure->code != kTransportError &&
                       failure->code != kAbortedError && failure->code != kDeadlineError;
  if (refused) return Fail(failure->message);
  return Status{};
}

void Browser::Abort() {
  aborted = true;
  // A request waiting on chromedriver would notice the flag only within a second; ending the
  // chromedriver that this daemon started breaks its connection at once. Its browser is ended
  // by Shutdown with the rest of the profile's processes.
  if (pid_t pid = driverPid.exchange(-1); pid > 0) ::kill(pid, SIGKILL);
  // The DevTools channel talks to the browser itself, which is ended the same way.
  std::string marker;
  {
    std::lock_guard guard(abortMutex);
    marker = abortMarker;
  }
  if (!marker.empty()) (void)KillProcessesWithArgument(marker, kAbortKillWait);
}

void Browser::Shutdown() {
  std::lock_guard lock(mutex);
  callDeadline = Clock::now() + kCallMargin;
  stalled = false;
  endSession("the daemon is shutting down");
  stopBrowser();
  stopDriver();
  profile.Remove();
  downloads.reset();  // removed when empty
}

void Browser::stopDriver() {
  if (!driver) return;
  driverPid = -1;
  driver->process.Stop(aborted ? std::chrono::milliseconds(0) : kDriverStopGrace);
  driver.reset();
}

Status Browser::ensureSession() {
  if (session.Active()) return {};
  return startSession();
}

Result<std::string> Browser::launchBrowser(Deadline startBy) {
  auto dir = TempDir::Create(kProfileDirPrefix);
  if (!dir) return Fail(dir.error());
  profile = std::move(*dir);
  LogLine("Browser profile " + profile.Path());
  {
    std::lock_guard guard(abortMutex);
    abortMarker = "--user-data-dir=" + profile.Path();
  }
  if (!downloads) {
    auto folder = options.downloadDirectory.empty()
                      ? DownloadFolder::CreateUnder(options.temporaryDirectory)
                      : DownloadFolder::Use(options.downloadDirectory);
    if (!folder) return Fail(folder.error());
    downloads = std::move(*folder);
    LogLine("Downloads go to " + downloads->Path());
  }
  if (auto seeded = SeedProfile(profile.Path()); !seeded) return Fail(seeded.error());
  const bool sandboxed = UseBrowserSandbox(options, ::geteuid() == 0);
  auto started = ChildProcess::Spawn(BrowserLaunchCommand(options, profile.Path(), sandboxed),
                                     "/dev/null", BrowserEnvironment(profile.Path()));
  if (!started) return Fail(started.error());
  browserProcess = std::move(*started);
  LogLine("Started the browser (browser pid " + std::to_string(browserProcess.Pid()) + ")");
  // chromedriver starts while the browser does.
  if (driver && !driver->process.Running()) stopDriver();
  if (!driver && session.PreviousWasLost()) LogLine("chromedriver has ended; starting a new one");
  if (!driver) {
    auto ready = StartChromedriver(options.chromedriverBinary);
    if (!ready) return Fail(ready.error());
    driver = std::move(*ready);
    driverPid = driver->process.Pid();
    LogLine("Started chromedriver (pid " + std::to_string(driver->process.Pid()) + ") at " +
            driver->ShownUrl());
    client.emplace(driver->ShownUrl(), &aborted, driver->secret);
    internalNames.NoteEndpoint(driver->ShownUrl());
  }
  return AwaitDevtoolsAddress(browserProcess, profile.Path(), startBy, sandboxed);
}

void Browser::stopBrowser() {
  downloadSetting.reset();
  launchedAddress.clear();
  browserProcess.Stop(aborted ? std::chrono::milliseconds(0) : kBrowserStopGrace);
}

Status Browser::startSession() {
  // Its own deadline: starting a browser is not a page's doing, and may take long on a busy
  // machine.
  const Deadline startBy = Clock::now() + kSessionStartTimeout;
  const bool embedded = options.webdriverUrl.empty();
  Json chromeOptions = Json::object();
  std::string launchedAt;  // the DevTools address of the browser started here
  if (embedded) {
    auto launched = launchBrowser(startBy);
    if (!launched) {
      stopBrowser();
      profile.Remove();
      return Fail(launched.error());
    }
    launchedAt = *launched;
    internalNames.NoteEndpoint(launchedAt);
    launchedAddress = launchedAt;
    chromeOptions["debuggerAddress"] = launchedAt;
  } else {
    if (!client) client.emplace(options.webdriverUrl, &aborted);
    internalNames.NoteEndpoint(options.webdriverUrl);
    chromeOptions["args"] = BrowserArguments(options, "");
    if (!options.browserBinary.empty()) chromeOptions["binary"] = options.browserBinary;
  }
  // Dialogs stay open until a command answers or dismisses them (see `extended`).
  Json alwaysMatch = {{"browserName", "chrome"},
                      {"goog:chromeOptions", chromeOptions},
                      {"unhandledPromptBehavior", "ignore"}};
  // chromedriver keeps every console message of every page until someone reads the browser
  // log: a page that logs without end grows it without bound. Where the DevTools channel tells
  // dialogs apart, the log is not needed, so chromedriver is told to keep none (a dialog met
  // only through WebDriver is then known by its text alone).
  if (embedded && options.devtools) {
    alwaysMatch["goog:loggingPrefs"] = {{"browser", "OFF"}, {"performance", "OFF"}};
  }
  std::shared_future<SessionCreation> creating =
      createSession({{"capabilities", {{"alwaysMatch", alwaysMatch}}}}, startBy);
  // The DevTools channel to a browser started here connects, and attaches to its pages, while
  // chromedriver attaches to it. chromedriver takes tens of milliseconds longer, and nothing
  // that goes over the channel needs it: with the one page that the browser opens with known,
  // the session begins at once, and the first request that needs WebDriver awaits its id
  // (settleSession).
  std::optional<CdpResult<std::unique_ptr<CdpBrowser>>> channel;
  std::vector<std::string> pages;
  if (!launchedAt.empty() && options.devtools) channel = connectDevtools(launchedAt, &pages);
  if (channel && *channel && pages.size() == 1) {
    session.BeginCreating();
    focus.Forget();
    sessionCreation = std::move(creating);
    devtoolsHttp.emplace(launchedAt, &aborted);
    takeFirstTab(pages.front(), embedded);
  } else if (auto begun = beginCreatedSession(creating.get(), startBy, !channel); !begun) {
    return begun;
  }
  if (channel) adoptDevtools(launchedAt, std::move(*channel));
  fitWindowToViewport();
  return {};
}

Status Browser::beginCreatedSession(const SessionCreation& created, Deadline startBy,
                                    bool openChannel) {
  if (created.failure) {
    stopBrowser();
    profile.Remove();
    return Fail(created.failure->message);
  }
  noteSessionStarted(created);
  session.Begin(created.id);
  applyDownloadSetting();
  focus.Forget();
  devtoolsHttp.reset();
  // The address is the browser's own view of itself: usable only when the browser runs here.
  const Json* chrome = FindMember(created.capabilities, "goog:chromeOptions");
  const Json* debugger = chrome ? FindMember(*chrome, "debuggerAddress") : nullptr;
  if (debugger && debugger->is_string()) internalNames.NoteEndpoint(debugger->get<std::string>());
  if (debugger && debugger->is_string() && endpointIsLocal()) {
    devtoolsHttp.emplace(debugger->get<std::string>(), &aborted);
  }
  // The session's first window is the first tab.
  auto handle = callBy("GET", "/window", nullptr, startBy);
  if (!handle || !handle->is_string()) {
    endSession("its first window could not be read");
    return Fail("cannot start a browser session: its first window could not be read");
  }
  takeFirstTab(handle->get<std::string>(), options.webdriverUrl.empty());
  if (openChannel) openDevtools(created.capabilities);
  return {};
}

std::shared_future<Browser::SessionCreation> Browser::createSession(Json request,
                                                                    Deadline startBy) {
  // A client of its own: the request may still be on its way when the session's own client
  // makes its first calls, or after a failed session has been torn down.
  return std::async(std::launch::async,
                    [endpoint = client->BaseUrl(), secret = client->UrlSecret(), aborted = &aborted,
                     request = std::move(request), startBy] {
                      WebDriverClient creator(endpoint, aborted, secret);
                      SessionCreation creation;
                      auto created = creator.Call("POST", "/session", &request, startBy);
                      const Json* id = created ? FindMember(*created, "sessionId") : nullptr;
                      if (!created) {
                        creation.failure = created.error();
                      } else if (id == nullptr || !id->is_string()) {
                        creation.failure = WireError{"", "reply without a session id"};
                      } else {
                        creation.id = id->get<std::string>();
                        if (const Json* capabilities = FindMember(*created, "capabilities")) {
                          creation.capabilities = *capabilities;
                        }
                      }
                      if (creation.failure) {
                        creation.failure->message = "cannot start a browser session at " +
                                                    endpoint + ": " + creation.failure->message;
                      }
                      return creation;
                    })
      .share();
}

void Browser::noteSessionStarted(const SessionCreation& created) {
  internalNames.NoteSession(created.id);
  const Json* processId = FindMember(created.capabilities, "goog:processID");
  long browserPid = options.webdriverUrl.empty() ? static_cast<long>(browserProcess.Pid()) : -1;
  if (processId && processId->is_number()) browserPid = processId->get<long>();
  LogLine("Started browser session " + created.id +
          (browserPid > 0 ? " (browser pid " + std::to_string(browserPid) + ")" : "") +
          (session.PreviousWasLost() ? " (the previous session had ended)" : ""));
}

void Browser::takeFirstTab(const std::string& window, bool embedded) {
  knownUrls.clear();
  knownTitles.clear();
  session.Tabs().Add(window);
  unclaimedFirstTab = window;
  if (embedded) {
    knownUrls[unclaimedFirstTab] = kLaunchedFirstPage;
    knownTitles[unclaimedFirstTab] = "";
    untouchedSinceStart = true;
  }
}

std::optional<WireError> Browser::settleSession(Deadline until) {
  if (!session.Creating()) return std::nullopt;
  if (sessionCreation.wait_until(until) != std::future_status::ready) {
    // As any request that a page holds up: chromedriver attaches to every page.
    return WireError{std::string(kDeadlineError), "the browser session was not created in time"};
  }
  const SessionCreation created = sessionCreation.get();
  sessionCreation = {};
  if (created.failure) {
    LogLine(created.failure->message);
    session.MarkLost(created.failure->message);
    teardownSession(options.webdriverUrl.empty() && created.failure->code == kTransportError);
    return created.failure;
  }
  noteSessionStarted(created);
  session.Created(created.id);
  applyDownloadSetting();
  return std::nullopt;
}

bool Browser::endpointIsLocal() const {
  if (options.webdriverUrl.empty()) return true;
  constexpr std::string_view kLocalPrefixes[] = {"http://127.",
                                                 "http://localhost:", "http://[::1]:"};
  return std::ranges::any_of(kLocalPrefixes, [this](std::string_view local) {
    return options.webdriverUrl.starts_with(local);
  });
}

void Browser::endSession(const std::string& reason, bool driverBroken) {
  if (!session.Active()) return;
  // A session still being created is ended once it exists; one whose creation failed has ended
  // already, and one not created in time ends without it.
  if (settleSession(Clock::now() + kSessionEndTimeout) && !session.Active()) return;
  LogLine("Browser session " + nameOf(session) + " ended: " + reason);
  // Best effort and brief: tells a live endpoint to free the browser; a dead one just fails.
  if (client && !driverBroken && !session.Id().empty()) {
    (void)client->Call("DELETE", "/session/" + session.Id(), nullptr,
                       Clock::now() + kSessionEndTimeout);
  }
  teardownSession(driverBroken);
}

void Browser::teardownSession(bool driverBroken) {
  session.End();
  devtools.reset();
  elementHandles.Clear();
  unclaimedFirstTab.clear();
  focus.Forget();
  focus.ResetEntry();
  devtoolsHttp.reset();
  knownUrls.clear();
  knownTitles.clear();
  if (driverBroken) stopDriver();
  {
    std::lock_guard guard(abortMutex);
    abortMarker.clear();
  }
  // chromedriver leaves a browser that it attached to running: the browser started here ends
  // with its session.
  stopBrowser();
  // A browser outlives a chromedriver that died, and its processes would keep writing into the
  // profile. Every process that carries this session's unique profile path is this daemon's.
  if (!profile.Path().empty()) {
    int ended = KillProcessesWithArgument("--user-data-dir=" + profile.Path());
    if (ended > 0) LogLine("Ended " + std::to_string(ended) + " leftover browser processes");
  }
  profile.Remove();
}

WireResult<Json> Browser::call(std::string_view method, const std::string& path, const Json* body) {
  if (stalled) {
    return tl::unexpected(WireError{std::string(kDeadlineError), stallMessage()});
  }
  return callBy(method, path, body, callDeadline);
}

WireResult<Json> Browser::callBy(std::string_view method, const std::string& path, const Json* body,
                                 Deadline deadline) {
  const bool watched = runsNoPageScript(method, path) && devtoolsUsable();
  auto unblock = [this, tab = commandTab] { (void)stopScriptsHoldingUp(tab); };
  if (watched && session.Creating()) {
    // chromedriver attaches to every frame of the browser before the session exists.
    stallWatch.Arm(kStallGrace, unblock);
    (void)sessionCreation.wait_until(deadline);
    stallWatch.Disarm();
  }
  if (auto unsettled = settleSession(deadline)) {
    if (unsettled->code == kDeadlineError) {
      stalled = true;
      unsettled->message = stallMessage();
    }
    return tl::unexpected(std::move(*unsettled));
  }
  if (!session.Active() || !client) {
    return tl::unexpected(WireError{"invalid session id", "no browser session"});
  }
  focus.BeforeCall(path);
  if (watched) stallWatch.Arm(kStallGrace, unblock);
  auto reply = client->Call(method, "/session/" + session.Id() + path, body, deadline);
  if (watched) stallWatch.Disarm();
  focus.AfterCall(path, !reply && reply.error().code == "no such window");
  if (reply) return reply;
  WireError& error = reply.error();
  if (error.code == "unexpected alert open" && !extended) {
    // What "dismiss and notify" does, for commands that did not ask to keep dialogs open.
    (void)client->Call("POST", "/session/" + session.Id() + "/alert/dismiss", nullptr, deadline);
  }
  if (error.code == kDeadlineError) {
    stalled = true;
    error.message = stallMessage();
  } else if (error.code == "tab crashed" && !commandTab.empty()) {
    session.MarkCrashed(commandTab);
    focus.Forget();
  } else if (error.code != kAbortedError && MeansSessionGone(error)) {
    session.MarkLost(error.message);
    endSession(error.message, options.webdriverUrl.empty() && error.code == kTransportError);
  }
  return reply;
}

std::string Browser::stallMessage() const {
  return "the browser did not answer within " + std::to_string((callBudget + kCallMargin).count()) +
         " s";
}

Result<Json> Browser::callOrFail(std::string_view method, const std::string& path,
                                 const Json* body) {
  auto reply = call(method, path, body);
  if (!reply) return Fail(wireToError(reply.error()));
  return *reply;
}

Status Browser::setTimeouts(Seconds value) {
  std::int64_t ms = value.count() * 1000;
  if (session.HasTimeout("script", ms) && session.HasTimeout("pageLoad", ms)) return {};
  Json body = {{"script", ms}, {"pageLoad", ms}};
  auto set = callOrFail("POST", "/timeouts", &body);
  if (!set) return Fail(set.error());
  session.RecordTimeout("script", ms);
  session.RecordTimeout("pageLoad", ms);
  return {};
}

Status Browser::refreshTabs() {
  auto handles = callOrFail("GET", "/window/handles");
  if (!handles) return Fail(handles.error());
  std::vector<std::string> open;
  if (handles->is_array()) {
    for (const auto& handle : *handles) {
      if (handle.is_string()) open.push_back(session.TabOf(handle.get<std::string>()));
    }
  }
  capPageWindows(open);
  session.Tabs().Reconcile(open);
  return {};
}

void Browser::capPageWindows(std::vector<std::string>& open) {
  if (open.size() <= kMaxTabs) return;
  const TabRegistry& tabs = session.Tabs();
  std::size_t room =
      kMaxTabs -
      std::min<std::size_t>(kMaxTabs, static_cast<std::size_t>(std::ranges::count_if(
                                          open, [&](const auto& tab) { return tabs.Has(tab); })));
  std::vector<std::string> kept;
  std::vector<std::string> excess;
  for (const auto& tab : open) {
    if (tabs.Has(tab)) {
      kept.push_back(tab);
    } else if (room > 0) {
      kept.push_back(tab);
      --room;
    } else {
      excess.push_back(session.WindowOf(tab));
    }
  }
  if (excess.empty()) return;
  LogLine("Closing " + std::to_string(excess.size()) + " windows that pages opened beyond " +
          std::to_string(kMaxTabs));
  closePages(excess);
  open = std::move(kept);
}

bool Browser::switchToLiveTab() {
  if (!refreshTabs()) return false;
  // Most recently used first.
  std::vector<std::string> history = session.Tabs().History();
  std::reverse(history.begin(), history.end());
  for (const std::string& used : history) {
    if (session.Crashed(used)) continue;
    Json window = {{"handle", session.WindowOf(used)}};
    if (call("POST", "/window", &window)) {
      session.Tabs().Use(used);
      return true;
    }
    if (!session.Active() || stalled) return false;
  }
  return false;
}

CdpScriptStop Browser::stopScriptsHoldingUp(const std::string& tab) {
  std::vector<std::string> tabs = {tab};
  if (tab.empty()) {
    const auto& history = session.Tabs().History();
    const std::size_t first = history.size() - std::min(history.size(), kMaxTabsToUnblock);
    tabs.assign(history.begin() + static_cast<std::ptrdiff_t>(first), history.end());
  }
  CdpScriptStop all{false, true};
  for (const auto& each : tabs) {
    auto stop = stopRunawayScripts(each);
    if (!stop) continue;
    all.stopped = all.stopped || stop->stopped;
    all.pageAnswers = all.pageAnswers && stop->pageAnswers;
  }
  return all;
}

bool Browser::sessionAnswers() {
  if (!session.Active() || aborted) return false;
  auto handles = callBy("GET", "/window/handles", nullptr, Clock::now() + kRecoveryProbe);
  return handles.has_value();
}

void Browser::closePages(const std::vector<std::string>& windows) {
  if (!devtoolsHttp || windows.empty()) return;
  const Deadline closeBy = Clock::now() + kRecoveryProbe;
  for (const auto& page : windows) (void)devtoolsHttp->Close(page, closeBy);
  // Past the deadline the browser goes on closing them; a command that meets one still closing
  // copes as with a closed one.
  (void)devtoolsHttp->AwaitGone(windows, closeBy);
}

std::string Browser::recoverFromStall() {
  if (aborted || !session.Active()) return {};
  LogLine("Browser session " + nameOf(session) + ": " + stallMessage() + "; recovering");
  if (sessionAnswers()) return {};
  // A script that never yields (in the page or in a frame of another site) holds up every
  // request in its tab: ended, it leaves the tab and its page as they were.
  if (auto stop = stopScriptsHoldingUp(commandTab);
      stop.stopped && stop.pageAnswers && sessionAnswers()) {
    return "a script that held up the page was stopped, and its tab kept";
  }
  if (devtoolsHttp && session.Active()) {
    auto pages = devtoolsHttp->Pages(Clock::now() + kRecoveryProbe);
    if (pages) {
      // Pages that pages opened (a popup whose load a dialog blocks) first, then the command's.
      std::vector<std::string> unknown;
      for (const auto& page : *pages) {
        if (!session.Tabs().Has(session.TabOf(page))) unknown.push_back(page);
      }
      const std::vector<std::string> steps[] = {
          unknown, commandTab.empty() ? std::vector<std::string>()
                                      : std::vector{session.WindowOf(commandTab)}};
      for (const auto& closing : steps) {
        if (closing.empty()) continue;
        closePages(closing);
        std::string names;
        for (const auto& page : closing) {
          session.Tabs().Remove(session.TabOf(page));
          names += (names.empty() ? "" : ", ") + session.TabOf(page);
        }
        focus.Forget();
        if (sessionAnswers()) {
          LogLine("Closed unresponsive pages: " + names);
          return unresponsivePagesMessage(names);
        }
        if (!session.Active()) break;
      }
    }
  }
  if (session.Active()) {
    session.MarkLost("it did not respond");
    endSession("it did not respond", options.webdriverUrl.empty());
  }
  session.ClearLostReason();
  return "the browser did not respond and its session was ended: every tab is gone, and the "
         "next command starts a new session";
}

Result<std::string> Browser::resolveTab(const CommandParams& params) {
  auto given = params.find("tab");
  if (given != params.end() && !given->second.empty()) {
    const std::string& tab = given->second;
    // A page may have opened it (target=_blank, window.open).
    if (session.Active() && !session.Tabs().Has(tab)) {
      if (auto refreshed = refreshTabs(); !refreshed) return Fail(refreshed.error());
    }
    if (!session.Active() || !session.Tabs().Has(tab)) {
      if (session.EndedWithASession(tab)) {
        return Fail("no such tab: " + tab +
                    " (the browser session it was in has ended; every tab of it is gone)");
      }
      return Fail("no such tab: " + tab);
    }
    claimTab(tab);
    return tab;
  }
  if (auto started = ensureSession(); !started) return Fail(started.error());
  TabRegistry& tabs = session.Tabs();
  if (tabs.Current().empty()) {
    if (auto refreshed = refreshTabs(); !refreshed) return Fail(refreshed.error());
  }
  if (tabs.Current().empty()) {
    // Every window has closed (by its page, or as unresponsive), and a session without one
    // cannot open another: a new session brings its first tab.
    endSession("its last tab was closed");
    if (auto started = ensureSession(); !started) return Fail(started.error());
  }
  if (tabs.Current().empty()) return Fail("no tab is open");
  claimTab(tabs.Current());
  return tabs.Current();
}

Status Browser::enterTab(const std::string& tab, bool mayReuse) {
  commandTab = tab;
  if (session.Crashed(tab)) return Fail(crashMessage(tab));
  if (auto set = setTimeouts(callBudget); !set) return Fail(set.error());
  TabRegistry& tabs = session.Tabs();
  const std::vector<std::string> frames = tabs.FramePath(tab);
  const FocusRoute route = mayReuse ? focus.Route(tab, frames) : FocusRoute::Switch;
  if (route == FocusRoute::Skip) {
    tabs.Use(tab);
    return {};
  }
  if (route == FocusRoute::Verify) {
    Json check = {{"script", focus.MarkCheckScript()}, {"args", Json::array()}};
    auto still = call("POST", "/execute/sync", &check);
    if (still && *still == Json(true)) {
      tabs.Use(tab);
      return {};
    }
    // A dialog stops the switch as it stops the check; anything else (a closed window, say) is
    // the switch's to report.
    if (!still && (stalled || !session.Active() || still.error().code == "unexpected alert open")) {
      return Fail(wireToError(still.error()));
    }
  }
  Json window = {{"handle", session.WindowOf(tab)}};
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
    // A frame entered by its handle is entered by its reference, never looked for again.
    const auto byHandle = EnteredFrameOf(selector);
    auto frame = byHandle ? Result<std::string>(byHandle->reference)
                          : findElement(selector, kFrameReentryTimeout);
    WireResult<Json> entered = tl::unexpected(WireError{});
    if (frame) {
      Json body = {{"id", {{kElementKey, *frame}}}};
      entered = call("POST", "/frame", &body);
    }
    if (!frame || !entered) {
      if (!session.Active()) return Fail(frame ? wireToError(entered.error()) : frame.error());
      tabs.LeaveFrames(tab);
      (void)call("POST", "/frame", &top);
      return Fail("the iframe \"" + (byHandle ? byHandle->handle : selector) +
                  "\" that this tab's commands were in is gone; the tab's commands now go to "
                  "the page itself");
    }
  }
  noteEntered(tab, frames);
  return {};
}

void Browser::noteEntered(const std::string& tab, const std::vector<std::string>& frames) {
  focus.Entered(tab, frames);
  if (frames.empty() || !session.Active() || !client) return;
  // Sent past call(), which would dismiss a dialog it met: whatever the mark meets, the command's
  // own first call meets as it would have. Unmarked, the next command switches again.
  Json mark = {{"script", focus.MarkScript()}, {"args", Json::array()}};
  (void)client->Call("POST", "/session/" + session.Id() + "/execute/sync", &mark, callDeadline);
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

Result<std::string> Browser::commandElement(const ElementCommand& command) {
  if (!command.element.empty()) return command.element;
  return findElement(command.selector, command.selection);
}

Result<Json> Browser::actOnElement(const ElementCommand& command,
                                   const std::function<WireResult<Json>(const std::string&)>& act) {
  auto element = commandElement(command);
  if (!element) return Fail(element.error());
  auto deadline = std::chrono::steady_clock::now() + command.action;
  for (;;) {
    auto done = act(*element);
    if (done) return *done;
    const std::string& code = done.error().code;
    // A handle's element is the one element it was given for: once gone, it is gone for good.
    if (!command.element.empty() &&
        (code == "stale element reference" || code == "no such element")) {
      return Fail(GoneHandleMessage(command.selector));
    }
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
  std::unique_lock lock(mutex, kStatusWait);
  if (!lock.owns_lock()) {
    std::lock_guard published(publishedMutex);
    return publishedStatus;
  }
  callBudget = std::chrono::duration_cast<Seconds>(kStatusTimeout);
  callDeadline = Clock::now() + kStatusTimeout;
  stalled = false;
  if (devtoolsUsable()) devtools->CloseExcessPopups();
  if (!untouchedSinceStart) visitTabs();
  if (stalled && !recoverFromStall().empty() && session.Active()) {
    // The page that held the browser up is gone: one brief visit for what the others show.
    callDeadline = Clock::now() + kRecoveryProbe;
    stalled = false;
    visitTabs();
  }
  session.ClearLostReason();
  return publishStatus();
}

void Browser::visitTabs() {
  commandTab.clear();
  // WebDriver's next request, whatever its tab, would accept a leave-site question that DevTools
  // holds open: the last known URLs and titles stand.
  if (!session.Active() || !heldDialogTab().empty() || !refreshTabs()) return;
  for (const auto& tab : session.Tabs().Tabs()) {
    // A crashed page answers nothing; its last known URL and title stand.
    if (session.Crashed(tab)) continue;
    commandTab = tab;
    Json window = {{"handle", session.WindowOf(tab)}};
    auto switched = call("POST", "/window", &window);
    if (!switched) {
      if (!session.Active() || stalled) return;
      if (switched.error().code == "no such window") session.Tabs().Remove(tab);
      continue;
    }
    auto url = call("GET", "/url");
    if (url && url->is_string()) knownUrls[tab] = url->get<std::string>();
    auto title = call("GET", "/title");
    if (title && title->is_string()) knownTitles[tab] = title->get<std::string>();
    if (!session.Active() || stalled) return;
  }
}

bool Browser::listPagesOverDevtools() {
  if (!session.Active() || !devtoolsUsable()) return false;
  auto pages = devtools->Pages(callDeadline);
  if (!pages) return false;
  std::vector<std::string> open;
  for (const CdpPage& page : *pages) open.push_back(session.TabOf(page.target));
  capPageWindows(open);
  for (const CdpPage& page : *pages) {
    const std::string tab = session.TabOf(page.target);
    if (session.Crashed(tab) || std::ranges::find(open, tab) == open.end()) continue;
    knownUrls[tab] = page.url;
    knownTitles[tab] = DocumentTitle(page);
  }
  session.Tabs().Reconcile(open);
  return true;
}

Result<Json> Browser::tabListing(const CommandParams& params) {
  commandTab.clear();
  if (!listPagesOverDevtools()) visitTabs();
  if (stalled) return Fail(stallMessage());
  // Back in the tab the client is in, so that what the reply says of dialogs is about it; not
  // while a leave-site question is held, which any WebDriver request would answer.
  if (auto tab = params.find("tab");
      tab != params.end() && session.Tabs().Has(tab->second) && heldDialogTab().empty()) {
    // The DevTools channel sees every tab's dialogs from where it is: no switch for it.
    if (devtoolsUsable()) {
      session.Tabs().Use(tab->second);
    } else {
      (void)enterTab(tab->second, true);
    }
  }
  auto listing = DecodeJson(publishStatus(), JsonInput::WholeText);
  if (!listing || !listing->is_object() || !listing->contains("data")) {
    return Fail("the tab listing could not be read back");
  }
  Json data = std::move((*listing)["data"]);
  // Files that pages downloaded since the last listing: news for the client, told once.
  if (downloads) {
    DownloadNews news = downloads->Collect();
    if (!news.finished.empty()) data["downloads"] = news.finished;
    if (news.inProgress > 0) data["downloads_in_progress"] = news.inProgress;
  }
  return data;
}

std::string Browser::publishStatus() {
  std::string reply = BuildStatusReply(session.Tabs(), knownUrls, knownTitles);
  std::lock_guard published(publishedMutex);
  publishedStatus = reply;
  return reply;
}

CommandReply Browser::Execute(const std::string& action, const CommandParams& params) {
  std::lock_guard lock(mutex);
  callBudget = commandTimeout(action, params);
  callDeadline = Clock::now() + callBudget + kCallMargin;
  stalled = false;
  commandTab.clear();
  silentFrames.clear();
  session.ClearLostReason();
  focus.ResetEntry();
  if (devtoolsUsable()) devtools->CloseExcessPopups();
  auto extension = params.find("extended");
  extended = extension != params.end() && extension->second == "true";
  auto result = dispatch(action, params);
  if (!result && focus.MustRerun() && !stalled) {
    // The window was closed before the command began (by its page, say): nothing was done in
    // it, and with the switch the command fails as a command for a closed tab does.
    focus.ResetEntry();
    result = dispatch(action, params);
  }
  focus.ResetEntry();
  // Even a command that started a new session has used it.
  untouchedSinceStart = false;
  CommandReply reply;
  if (stalled) {
    // Whatever the action made of it, a request was abandoned and the browser's state is not
    // known until it answers again.
    std::string failure = result ? stallMessage() : result.error().Text();
    std::string recovery = recoverFromStall();
    reply.error = recovery.empty() ? failure : failure + "; " + recovery;
  } else if (result) {
    reply.success = true;
    reply.data = std::move(*result);
  } else if (!session.LostReason().empty()) {
    reply.error = "the browser session ended (" + session.LostReason() +
                  "); every tab is gone, and the next command starts a new session";
  } else if (!commandTab.empty() && session.Crashed(commandTab)) {
    reply.error = crashMessage(commandTab);
  } else {
    reply.error = result.error().Text();
  }
  // Addresses and ids in failures (chromedriver's URL, a session id) are the daemon's own.
  if (!reply.success) reply.error = internalNames.Scrub(std::move(reply.error));
  if (extended) watchDialogs(reply);
  session.ClearLostReason();
  (void)publishStatus();
  return reply;
}

std::string Browser::unresponsivePagesMessage(const std::string& names) {
  return "the page did not respond and its tab was closed: " + names;
}

std::string Browser::crashMessage(const std::string& tab) {
  return "the page in tab " + tab + " has crashed; close the tab or load a page in it";
}

}  // namespace solvane::daemon
