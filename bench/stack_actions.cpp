/*
 * Times five browser actions through the daemon and its MCP program, then does the same with one
 * raw DevTools client and with W3C calls, and prints the medians beside targets. Pages come from a
 * local HTTP server, and each side drives its own browser. An action is prepared on the three
 * sides, run once untimed, then sampled with the sides taking turns. The sides are shut down
 * before start-up is measured, so their browsers do not compete with it. A missed target is
 * printed but is not an error; an error means that something could not be run.
 */
#include "bench/stack_actions.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_child.h"
#include "bench/program.h"
#include "bench/raw_webdriver.h"
#include "bench/wire.h"
#include "common/json_writer.h"
#include "daemon/cdp_connection.h"
#include "daemon/driver_process.h"
#include "daemon/options.h"
#include "daemon/png_file.h"
#include "net/http_server.h"

namespace solvane::bench {

namespace {

using Clock = std::chrono::steady_clock;
using daemon::CdpConnection;

// Limits a single DevTools call or a single wait for a load, since soon() starts it afresh each
// time.
constexpr auto kCallTimeout = std::chrono::seconds(60);
// Limits just the wait for the port file after Chromium is spawned, not the DevTools calls that
// follow.
constexpr auto kLaunchTimeout = std::chrono::seconds(30);
// How often a start-up is checked for, finely enough not to blur the figure.
constexpr auto kStartPoll = std::chrono::milliseconds(2);
// A lower bound for the page, 5,242,880 bytes; bigPage() goes slightly past it.
constexpr std::size_t kBigPageBytes = std::size_t{5} * 1024 * 1024;

constexpr const char* kSmallPage =
    "<!doctype html><html><head><title>Bench page</title></head><body><h1>Actions</h1>"
    "<p>A small page.</p></body></html>";
// At 3000 px it is far taller than the 720 px viewport, so a full-page capture has to reach beyond
// what a viewport capture shows.
constexpr const char* kLongPage =
    "<!doctype html><html><head><title>Long page</title><style>body{margin:0}"
    "#tall{height:3000px;background:linear-gradient(red,blue)}</style></head>"
    "<body><div id=\"tall\"></div></body></html>";

// Appends whole paragraphs until the size is reached, so the page overshoots by less than one
// paragraph plus the closing tags and its markup is never cut in the middle.
std::string bigPage() {
  std::string page = "<!doctype html><html><head><title>Big page</title></head><body>";
  const std::string paragraph =
      "<p class=\"row\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
      "tempor incididunt ut labore et dolore magna aliqua &amp; more.</p>\n";
  while (page.size() < kBigPageBytes) page += paragraph;
  return page + "</body></html>";
}

// The deadline is a point in time, not a duration, so call this anew for each operation; a stored
// result would run out while later calls still use it.
daemon::CdpDeadline soon() { return Clock::now() + kCallTimeout; }

// Returns the bare unexpected value, so the same line serves functions that return Status and
// those that return a Result of some type.
tl::unexpected<Error> cdpStatus(const daemon::CdpError& error) {
  return Fail("DevTools: " + error.message);
}

// Chromium started with its own DevTools endpoint, one flattened session on its first tab, and
// the load events of that tab: the least that a DevTools client can do.
class RawDevTools {
 public:
  // Goes from spawn to a tab ready for navigate(): port file, browser connection, event handler,
  // attach, then page set-up. On an early return the half-built object is destroyed, which stops a
  // Chromium already started.
  [[nodiscard]] static Result<std::unique_ptr<RawDevTools>> Launch() {
    // The constructor is private, so std::make_unique cannot reach it. The object lives on the
    // heap because the event handler below keeps its address.
    auto raw = std::unique_ptr<RawDevTools>(new RawDevTools());
    auto dir = daemon::TempDir::Create("solvane-bench-cdp-");
    if (!dir) return Fail(dir.error());
    raw->profile = std::move(*dir);
    std::vector<std::string> argv = {daemon::kDefaultBrowser};
    for (auto& arg : daemon::BrowserArguments(daemon::DaemonOptions{}, raw->profile.Path())) {
      argv.push_back(arg);
    }
    // Port 0 lets Chromium choose a free port, which it writes to DevToolsActivePort in its
    // profile directory; that is why the loop below reads the file.
    argv.emplace_back("--remote-debugging-port=0");
    argv.emplace_back("about:blank");
    auto process = daemon::ChildProcess::Spawn(argv);
    if (!process) return Fail(process.error());
    raw->chromium = std::move(*process);
    std::string port;
    const auto deadline = Clock::now() + kLaunchTimeout;
    // Ends when a port is read, when the browser exits or at the deadline. Until the file exists
    // the open fails and the port stays empty, which simply means another try.
    while (port.empty() && raw->chromium.Running() && Clock::now() < deadline) {
      std::ifstream active(raw->profile.Path() + "/DevToolsActivePort");
      // The first line holds the port; the rest of the file is not needed.
      std::getline(active, port);
      if (port.empty()) std::this_thread::sleep_for(kStartPoll);
    }
    if (port.empty()) return Fail("Chromium wrote no DevToolsActivePort");
    auto connected = CdpConnection::ConnectToBrowser("127.0.0.1:" + port, soon());
    if (!connected) return cdpStatus(connected.error());
    raw->connection.emplace(std::move(*connected));
    // A plain pointer stays valid when the unique_ptr is moved to the caller, because the object
    // itself does not move.
    RawDevTools* self = raw.get();
    // Installed before the lifecycle events are switched on below, so no load event arrives
    // without a handler. It records which document loaded by its loader id, which navigate() then
    // looks for.
    raw->connection->SetEventHandler([self](const daemon::CdpEvent& event) {
      if (event.method != "Page.lifecycleEvent") return;
      const Json* name = FindMember(event.params, "name");
      const Json* loader = FindMember(event.params, "loaderId");
      if (name && *name == Json("load") && loader && loader->is_string()) {
        self->loaded.insert(loader->get<std::string>());
      }
    });
    auto targets = raw->connection->Call("Target.getTargets", Json::object(), "", soon());
    if (!targets) return cdpStatus(targets.error());
    std::string page;
    for (const auto& info : (*targets)["targetInfos"]) {
      // If several targets are pages, the last one listed is taken.
      if (info.value("type", "") == "page") page = info.value("targetId", "");
    }
    // With flatten, the tab's messages share the browser connection and are told apart by session
    // id, which call() passes along.
    auto attached = raw->connection->Call("Target.attachToTarget",
                                          {{"targetId", page}, {"flatten", true}}, "", soon());
    if (!attached) return cdpStatus(attached.error());
    raw->session = attached->value("sessionId", "");
    // Lifecycle events must be enabled or navigate() would wait until its deadline. The metrics
    // fix the viewport at 1280 by 720; a deviceScaleFactor of 0 leaves the browser's own scale in
    // force.
    for (const auto& [method, params] : std::vector<std::pair<std::string, Json>>{
             {"Page.enable", Json::object()},
             {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
             {"Emulation.setDeviceMetricsOverride",
              {{"width", 1280}, {"height", 720}, {"deviceScaleFactor", 0}, {"mobile", false}}}}) {
      if (auto done = raw->call(method, params); !done) return Fail(done.error());
    }
    return raw;
  }

  // The connection goes first: members are destroyed in reverse order, so without the reset
  // `loaded` would be gone before the connection whose handler writes to it. The browser is
  // stopped while its profile directory still exists.
  ~RawDevTools() {
    connection.reset();
    chromium.Stop();
  }

  // Sends the method to the attached tab's session, unlike the calls in Launch() that pass an
  // empty session to reach the browser itself. It needs the connection and session that Launch()
  // sets up.
  Result<Json> call(const std::string& method, const Json& params) {
    auto reply = connection->Call(method, params, session, soon());
    if (!reply) return cdpStatus(reply.error());
    return std::move(*reply);
  }

  // Returns once the load event of this very navigation has been seen, not at the reply to
  // Page.navigate. The event may come before the wait begins; it is then already in `loaded` and
  // the wait ends at once.
  Status navigate(const std::string& url) {
    // Keeps the set from growing over hundreds of navigations; it must come before the call, or an
    // event arriving early would be wiped out.
    loaded.clear();
    auto started = call("Page.navigate", {{"url", url}});
    if (!started) return Fail(started.error());
    std::string loader = started->value("loaderId", "");
    // Matching on the loader id keeps a late event of the previous page from ending the wait.
    auto done = connection->WaitUntil([&] { return loaded.contains(loader); }, soon(), "load");
    if (!done) return cdpStatus(done.error());
    return {};
  }

 private:
  RawDevTools() = default;
  // Declared before the process, so it is destroyed after it.
  daemon::TempDir profile;
  daemon::ChildProcess chromium;
  // Empty until Chromium has reported its port.
  std::optional<CdpConnection> connection;
  std::string session;
  // Loader ids whose load event has come since the last navigate() began.
  std::set<std::string> loaded;
};

// Base64 PNG to a file, as every side of a screenshot ends.
Status writeShot(const std::string& encoded, const std::string& path) {
  // Decoding and writing fall inside the timed sample, because the stack side is likewise asked to
  // leave its screenshot in a file.
  auto png = daemon::DecodeBase64(encoded);
  if (!png) return Fail(png.error());
  return daemon::WriteFileBytes(path, *png);
}

// Ids count up from 11, so they differ from each other and from the 0 of the initialize request.
// The counter is a plain static: call this from one thread at a time.
std::string toolCall(const std::string& name, const Json& arguments) {
  static int id = 10;
  return EncodeJson({{"jsonrpc", "2.0"},
                     {"id", ++id},
                     {"method", "tools/call"},
                     {"params", {{"name", name}, {"arguments", arguments}}}});
}

// One action on three sides; `prepare` puts every side on the action's page first.
struct Action {
  // Printed in the table and also matched against SOLVANE_BENCH_STACK_ROW.
  std::string name;
  // Samples for each side in one round; 100 over 5 rounds gives 500 per side.
  int count;
  // Runs once, untimed, before the warm-up and the samples.
  std::function<Status()> prepare;
  std::function<Status()> stack;
  std::function<Status()> devtools;
  std::function<Status()> webdriver;
  double target;      // stack / devtools at most this much; 0: `absoluteMs` instead
  double absoluteMs;  // the stack's figure at most this many milliseconds
  // A capture waits for the browser's next frame, which its 60 Hz clock paces: at a steady call
  // rhythm a side locks to one phase of that clock, and its median moves by up to a frame from
  // run to run. A random pause before each such sample spreads the samples over the phases.
  bool framePaced = false;
  // Milliseconds, indexed 0 for the stack, 1 for DevTools and 2 for WebDriver, with the rounds
  // pooled together.
  std::array<std::vector<double>, 3> samples{};
};

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A failed run returns its error instead of a time, so a quick failure cannot pass as a fast
// sample.
Result<double> millisOnce(const std::function<Status()>& once) {
  const auto start = Clock::now();
  if (auto done = once(); !done) return Fail(done.error());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr const char* kStartUpRow = "spawn -> first load";

// Spawn of the daemon until its first navigation is done, in milliseconds.
Result<double> daemonToFirstNavigate(const std::string& url) {
  const auto start = Clock::now();
  DaemonChild child;
  // Polls at the fine interval in place of StartDaemon's default, since the polling delay is part
  // of the figure.
  if (auto started = StartDaemon(child, {}, kStartPoll); !started) return Fail(started.error());
  auto peer = HttpPeer::Connect(child.port);
  if (!peer) return Fail(peer.error());
  auto reply = peer->Exchange(peer->PostRequest(
      "/command", EncodeJson({{"action", "load-url"}, {"params", {{"url", url}}}})));
  // A reply alone is not enough: its body must begin with the success field, so this depends on
  // that field being written first.
  if (!reply || !reply->starts_with(R"({"success":true)")) return Fail("first load-url failed");
  // Worked out before the locals are destroyed, so the cost of ending them is not counted.
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Result<double> rawLaunchToFirstNavigate(const std::string& url) {
  const auto start = Clock::now();
  auto raw = RawDevTools::Launch();
  if (!raw) return Fail(raw.error());
  if (auto loaded = (*raw)->navigate(url); !loaded) return Fail(loaded.error());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The column widths must match those in printRow().
void printRowHeader() {
  std::printf("%-22s %10s %12s %9s %9s %9s  %s\n", "action", "stack ms", "devtools ms", "w3c ms",
              "/devtools", "/w3c", "target");
}

// One action's figures beside its target; whether the target is met.
bool printRow(const std::string& name, double stackMs, double devtoolsMs, double w3cMs,
              double target, double absoluteMs) {
  // A positive target is a ratio: at 1.10 with DevTools at 20 ms the limit is 22 ms, so 21.5 ms
  // meets it. With a target of 0 the fixed limit in milliseconds decides.
  const bool met = target > 0 ? stackMs <= target * devtoolsMs : stackMs <= absoluteMs;
  char goal[64];
  if (target > 0) {
    std::snprintf(goal, sizeof goal, "<= %.2fx devtools: %s", target, met ? "met" : "MISSED");
  } else {
    std::snprintf(goal, sizeof goal, "<= %.1f ms: %s", absoluteMs, met ? "met" : "MISSED");
  }
  // A W3C figure of 0 means there is none and prints as a dash. Its texts are cut, not rounded:
  // 12.345678 becomes 12.34, and a ratio keeps four characters, such as 0.53 or 12.3. The
  // temporary strings live until printf returns, so their c_str() pointers hold.
  std::printf("%-22s %10.2f %12.2f %9s %8.2fx %9s  %s\n", name.c_str(), stackMs, devtoolsMs,
              w3cMs > 0
                  ? std::to_string(w3cMs).substr(0, std::to_string(w3cMs).find('.') + 3).c_str()
                  : "-",
              stackMs / devtoolsMs,
              w3cMs > 0 ? (std::to_string(stackMs / w3cMs).substr(0, 4) + "x").c_str() : "-", goal);
  return met;
}

// Start-up: each side from nothing to its first page loaded, in turn; a start varies by tens of
// milliseconds with what else the machine does, so the median is of nine.
Result<bool> startUpRow(const std::string& url, bool quick) {
  std::vector<double> daemonStarts;
  std::vector<double> rawStarts;
  for (int round = 0; round < (quick ? 1 : 9); ++round) {
    auto daemonMs = daemonToFirstNavigate(url);
    if (!daemonMs) return Fail("daemon start: " + daemonMs.error().Text());
    auto rawMs = rawLaunchToFirstNavigate(url);
    if (!rawMs) return Fail("raw launch: " + rawMs.error().Text());
    daemonStarts.push_back(*daemonMs);
    rawStarts.push_back(*rawMs);
  }
  // There is no W3C side here, hence the 0 for it; the last 0 is the fixed limit, unused because a
  // ratio is given.
  return printRow(kStartUpRow, median(daemonStarts), median(rawStarts), 0, 1.10, 0);
}

}  // namespace

Status MeasureStackActions(bool quick) {
  for (const char* binary : {daemon::kDefaultBrowser, daemon::kDefaultChromedriver}) {
    // Both programs are checked before anything is started, and a missing one counts as a skip,
    // not a failure.
    if (::access(binary, X_OK) != 0) {
      std::printf("\n== f. hot actions through the whole stack: skipped (no %s)\n", binary);
      return {};
    }
  }
  const int rounds = quick ? 1 : 5;
  // The request handler holds this by reference, so it is declared before the server and outlives
  // it.
  const std::string big = bigPage();
  auto server = HttpServer::Listen("127.0.0.1", "0", [&big](const HttpRequest& request) {
    HttpResponse response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    if (request.target == "/small.html") {
      response.body = kSmallPage;
    } else if (request.target == "/long.html") {
      response.body = kLongPage;
    } else if (request.target == "/big.html") {
      response.body = big;
    } else {
      // Answers other requests a browser may make by itself, such as for a favicon.
      response.status = 404;
    }
    return response;
  });
  if (!server) return Fail(server.error());
  (*server)->Start();
  const std::string base = "http://127.0.0.1:" + std::to_string((*server)->Port());
  const std::string small = base + "/small.html";

  // SOLVANE_BENCH_STACK_ROW keeps only the rows whose name holds it, so that one action can be
  // measured or profiled again and again quickly.
  const char* onlyRowSetting = std::getenv("SOLVANE_BENCH_STACK_ROW");
  // Unset and empty mean the same: no filter.
  const std::string onlyRow = onlyRowSetting != nullptr ? onlyRowSetting : "";
  // This test comes first, so a text found in the start-up name runs start-up alone even if other
  // rows hold it too; "a" is one, being in "spawn". Leaving here avoids launching the three sides.
  if (!onlyRow.empty() && std::string(kStartUpRow).find(onlyRow) != std::string::npos) {
    std::printf("\n== f. start-up alone: spawn to first page loaded, median of %d\n",
                quick ? 1 : 9);
    printRowHeader();
    auto startUp = startUpRow(small, quick);
    (*server)->Stop();
    if (!startUp) return Fail(startUp.error());
    return {};
  }

  // The whole stack: the daemon as it normally runs, and the lean MCP program in front of it.
  DaemonChild daemonChild;
  if (auto started = StartDaemon(daemonChild); !started) return Fail(started.error());
  // Needs the daemon's port, so the daemon must be started before it.
  auto lean = Program::Spawn(MCP_STDIO_LEAN_PATH, daemonChild.port);
  if (!lean) return Fail(lean.error());
  // MCP opens with initialize, so this precedes the first tool call and stays out of the timings.
  if (auto hello = lean->Call(R"({"jsonrpc":"2.0","id":0,"method":"initialize"})"); !hello) {
    return Fail(hello.error());
  }
  // The raw DevTools side, and the W3C side on a chromedriver of the bench's own.
  auto raw = RawDevTools::Launch();
  if (!raw) return Fail(raw.error());
  auto driver = daemon::StartChromedriver(daemon::kDefaultChromedriver);
  if (!driver) return Fail(driver.error());
  auto profile = daemon::TempDir::Create("solvane-bench-profile-");
  if (!profile) return Fail(profile.error());
  daemon::DaemonOptions w3cWindow;
  w3cWindow.windowHeight = 720 + 137;  // about the viewport of the other two sides
  Json capabilities = {{"capabilities",
                        {{"alwaysMatch",
                          {{"browserName", "chrome"},
                           {"goog:chromeOptions",
                            {{"args", daemon::BrowserArguments(w3cWindow, profile->Path())},
                             {"binary", daemon::kDefaultBrowser}}}}}}}};
  // The driver's secret is the first part of the path its requests go to.
  auto opened = RawWebDriver::Open(driver->port, "/" + driver->secret, capabilities);
  if (!opened) return Fail(opened.error());
  RawWebDriver w3c = std::move(*opened);

  // The process id keeps two runs at the same time from overwriting each other's files.
  const std::string shotBase = "/tmp/solvane-bench-stack-" + std::to_string(::getpid());
  const std::string shots[3] = {shotBase + "-stack.png", shotBase + "-devtools.png",
                                shotBase + "-w3c.png"};
  // A failed tool call still arrives as an ordinary reply, marked with isError, so it has to be
  // looked for or a failure would be timed as a success. The search runs inside the sample, over
  // the whole 5 MB reply in the page source row.
  auto mcp = [&](const std::string& request) -> Status {
    auto reply = lean->Call(request);
    if (!reply) return Fail(reply.error());
    if (reply->find(R"("isError":true)") != std::string::npos) {
      return Fail("mcp-stdio-lean answered " + reply->substr(0, 300));
    }
    return {};
  };
  auto w3cSend = [&](const std::string& request) -> Result<Json> { return w3c.Send(request); };
  // Builds the prepare step for one page. The url is captured by copy because the closure is
  // stored in an Action and outlives this call; the rest refers to locals of MeasureStackActions.
  auto everyOn = [&](const std::string& url) {
    return [&, url]() -> Status {
      if (auto done = mcp(toolCall("web_navigate", {{"url", url}})); !done) return done;
      if (auto done = (*raw)->navigate(url); !done) return done;
      if (auto done = w3cSend(w3c.Post("/url", {{"url", url}})); !done) return Fail(done.error());
      return {};
    };
  };
  // returnByValue puts the value itself in the reply, so the page source really crosses the
  // connection instead of being left in the browser behind a handle.
  auto rawValue = [&](const std::string& expression) -> Status {
    auto value =
        (*raw)->call("Runtime.evaluate",
                     {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!value) return Fail(value.error());
    return {};
  };
  auto rawShot = [&](bool whole) -> Status {
    Json params = {{"format", "png"}};
    // A full-page shot takes two calls, one for the content size and one to capture that area;
    // captureBeyondViewport lets the clip extend below the visible 720 px.
    if (whole) {
      auto metrics = (*raw)->call("Page.getLayoutMetrics", Json::object());
      if (!metrics) return Fail(metrics.error());
      params["captureBeyondViewport"] = true;
      // The clip is at least as wide as the viewport: content 900 px wide still gives 1280.
      params["clip"] = {
          {"x", 0},
          {"y", 0},
          {"width", std::max(1280.0, (*metrics)["cssContentSize"]["width"].get<double>())},
          {"height", (*metrics)["cssContentSize"]["height"]},
          {"scale", 1}};
    }
    auto shot = (*raw)->call("Page.captureScreenshot", params);
    if (!shot) return Fail(shot.error());
    return writeShot((*shot)["data"].get<std::string>(), shots[1]);
  };
  // The W3C screenshot command covers the viewport, so the full page goes through chromedriver's
  // DevTools passthrough with the same two commands as rawShot().
  auto w3cShot = [&](bool whole) -> Status {
    std::string encoded;
    if (whole) {
      auto metrics = w3cSend(w3c.Post(
          "/goog/cdp/execute", {{"cmd", "Page.getLayoutMetrics"}, {"params", Json::object()}}));
      if (!metrics) return Fail(metrics.error());
      Json clip = {{"x", 0},
                   {"y", 0},
                   {"width", (*metrics)["cssContentSize"]["width"]},
                   {"height", (*metrics)["cssContentSize"]["height"]},
                   {"scale", 1}};
      auto shot = w3cSend(w3c.Post(
          "/goog/cdp/execute",
          {{"cmd", "Page.captureScreenshot"},
           {"params", {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", clip}}}}));
      if (!shot) return Fail(shot.error());
      encoded = (*shot)["data"].get<std::string>();
    } else {
      auto shot = w3cSend(w3c.Get("/screenshot"));
      if (!shot) return Fail(shot.error());
      encoded = shot->get<std::string>();
    }
    return writeShot(encoded, shots[2]);
  };
  // Drops the value, since the functions in an Action return a plain Status.
  auto ok = [](const Result<Json>& done) -> Status {
    if (!done) return Fail(done.error());
    return {};
  };
  // These requests are built once here, so building them is not timed; the stack's requests are
  // built by toolCall() within each sample.
  const std::string w3cEval =
      w3c.Post("/execute/sync", {{"script", "return 1+1"}, {"args", Json::array()}});
  const std::string w3cSource = w3c.Get("/source");
  const std::string w3cNavigate = w3c.Post("/url", {{"url", small}});

  // The closures refer to locals of this function, so the actions must not outlive it. The two
  // numbers after the closures are the ratio and the fixed limit, one of which is 0.
  std::vector<Action> actions;
  // The one row held to a fixed limit, 2 ms, instead of a ratio to DevTools.
  actions.push_back(
      {"evaluate 1+1", quick ? 5 : 100, everyOn(small),
       [&] {
         return mcp(toolCall("web_extract", {{"type", "javascript"}, {"code", "1+1"}}));
       },
       [&] { return rawValue("1+1"); }, [&] { return ok(w3cSend(w3cEval)); }, 0, 2.0});
  actions.push_back({"5 MB page source", quick ? 1 : 5, everyOn(base + "/big.html"),
                     [&] {
                       return mcp(toolCall("web_extract", {{"type", "source"}}));
                     },
                     [&] { return rawValue("document.documentElement.outerHTML"); },
                     [&] { return ok(w3cSend(w3cSource)); }, 1.10, 0});
  actions.push_back({"warm navigate", quick ? 2 : 20, everyOn(small),
                     [&] {
                       return mcp(toolCall("web_navigate", {{"url", small}}));
                     },
                     [&] { return (*raw)->navigate(small); },
                     [&] { return ok(w3cSend(w3cNavigate)); }, 1.10, 0});
  actions.push_back({"viewport screenshot", quick ? 2 : 40, everyOn(base + "/long.html"),
                     [&] {
                       return mcp(toolCall("web_screenshot", {{"output", shots[0]}}));
                     },
                     [&] { return rawShot(false); }, [&] { return w3cShot(false); }, 1.05, 0,
                     true});
  actions.push_back(
      {"full-page screenshot", quick ? 2 : 10, everyOn(base + "/long.html"),
       [&] {
         return mcp(toolCall("web_screenshot", {{"output", shots[0]}, {"full_page", true}}));
       },
       [&] { return rawShot(true); }, [&] { return w3cShot(true); }, 1.05, 0, true});

  if (!onlyRow.empty()) {
    // "screenshot" keeps both capture rows; a text that matches no row leaves just the table's
    // header.
    std::erase_if(actions, [&onlyRow](const Action& action) {
      return action.name.find(onlyRow) == std::string::npos;
    });
  }
  std::printf(
      "\n== f. hot actions through the whole stack (mcp-stdio-lean + solvane-webdriver + "
      "Chromium) against one raw DevTools call and the W3C call, each with a browser of its own; "
      "median of %d rounds, sides in turn\n",
      rounds);
  for (Action& action : actions) {
    if (auto ready = action.prepare(); !ready)
      return Fail(action.name + ": " + ready.error().Text());
    const std::function<Status()>* sides[3] = {&action.stack, &action.devtools, &action.webdriver};
    // One untimed run on each side keeps first-use costs out of the samples and brings out a
    // broken side early.
    for (const auto* side : sides) {
      if (auto done = (*side)(); !done) return Fail(action.name + ": " + done.error().Text());
    }
    // The fixed seed, set again for each action, repeats the same pauses from run to run. The
    // range of 0 to 16,667 microseconds covers one frame at 60 Hz.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phaseUs(0, 16'667);
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < action.count; ++i) {
        for (std::size_t s = 0; s < 3; ++s) {
          // Shifts the starting side with each sample: 0 1 2, then 1 2 0, then 2 0 1, so no side
          // always goes first.
          const std::size_t side = (s + static_cast<std::size_t>(i)) % 3;
          // The pause lies outside millisOnce(), so it is not counted.
          if (action.framePaced)
            std::this_thread::sleep_for(std::chrono::microseconds(phaseUs(random)));
          auto ms = millisOnce(*sides[side]);
          if (!ms) return Fail(action.name + ": " + ms.error().Text());
          action.samples[side].push_back(*ms);
        }
      }
    }
  }
  printRowHeader();
  bool allMet = true;
  auto row = [&allMet](const std::string& name, double stackMs, double devtoolsMs, double w3cMs,
                       double target, double absoluteMs) {
    // printRow() must stay on the left of the &&: on the right, it would be skipped after the
    // first missed target and the later rows would not be printed.
    allMet = printRow(name, stackMs, devtoolsMs, w3cMs, target, absoluteMs) && allMet;
  };
  for (const Action& action : actions) {
    row(action.name, median(action.samples[0]), median(action.samples[1]),
        median(action.samples[2]), action.target, action.absoluteMs);
  }

  // Clients end before what they talk to: the W3C session before its chromedriver, the MCP program
  // before the daemon.
  w3c.Close();
  driver->process.Stop();
  lean->Stop();
  daemonChild.process.Stop(kDaemonStopGrace);
  // Destroys the RawDevTools object, which closes its connection and stops its Chromium.
  raw->reset();
  for (const auto& path : shots) {
    std::error_code ec;
    // The error_code form does not throw when a file is absent, as when the filter left out the
    // screenshot rows.
    std::filesystem::remove(path, ec);
  }
  // With a filter, start-up and the overall verdict are left out, since not every target was
  // measured.
  if (!onlyRow.empty()) {
    (*server)->Stop();
    return {};
  }

  // The HTTP server has to be running still, because both sides load their first page from it.
  auto startUp = startUpRow(small, quick);
  if (!startUp) return Fail(startUp.error());
  allMet = allMet && *startUp;
  std::printf("target: every action at its target: %s\n", allMet ? "met" : "MISSED");
  (*server)->Stop();
  return {};
}

}  // namespace solvane::bench
