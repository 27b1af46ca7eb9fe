/*
 * Times four browser actions through the daemon and straight against a chromedriver session of its
 * own, then prints the ratio of the median times. Each Action pairs one closure per side with the
 * samples taken from it, and the closures send requests that are mostly encoded before timing
 * starts. The order is fixed: start both sides, load the same page, warm up, time in alternation,
 * then check the press counter and the screenshot files before any ratio is printed. An error at
 * any step returns early, and locals such as DaemonChild and TempFiles then clean up in their
 * destructors.
 */
#include "bench/daemon_actions.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_child.h"
#include "bench/raw_webdriver.h"
#include "bench/wire.h"
#include "common/json_writer.h"
#include "daemon/driver_process.h"
#include "daemon/options.h"
#include "daemon/png_file.h"
#include "daemon/script_wrap.h"
#include "daemon/webdriver_client.h"

namespace solvane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Highest ratio of medians, daemon over chromedriver, that still counts as met: 5400 us against
// 5000 us is 1.08 and passes, 5600 us is 1.12 and does not.
constexpr double kTarget = 1.10;

// A button that counts its presses, so that both sides can be checked to have clicked.
constexpr std::string_view kPage =
    "<!doctype html><html><head><title>Bench page</title></head><body>"
    "<h1>Actions</h1><p id=\"count\">0</p>"
    "<button id=\"press\" type=\"button\" "
    "onclick=\"count.textContent = +count.textContent + 1\">Press</button>"
    "</body></html>";
// A bare expression without "return": the daemon is sent it as it stands, while the raw side puts
// "return " in front because /execute/sync runs its text as a function body.
constexpr std::string_view kCountScript = "document.getElementById('count').textContent";

// Percent-encodes each byte other than ASCII letters, digits and - . _ ~ so that no character of
// the markup can act as URL syntax; a '#', for instance, would start a fragment and cut the page
// short.
std::string dataUrl(std::string_view html) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "data:text/html;charset=utf-8,";
  for (char c : html) {
    // Unsigned, because std::isalnum is undefined for negative values and because byte >> 4 must
    // stay within 0 to 15 to index kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      // High half first: '<' is 0x3C, so 3 and then 12 give "%3C".
      url += kHex[byte >> 4];
      url += kHex[byte & 15];
    }
  }
  return url;
}

// The bytes of a POST /command for `action` with `params`.
std::string command(const HttpPeer& peer, std::string_view action,
                    const std::vector<std::pair<std::string, std::string>>& params) {
  // "params" starts as an explicit object, so an action without parameters still sends an empty
  // object. The values are strings, so each one goes out as a JSON string.
  Json body = {{"action", action}, {"params", Json::object()}};
  for (const auto& [key, value] : params) body["params"][key] = value;
  return peer.PostRequest("/command", EncodeJson(body));
}

// The "data" of a successful daemon reply.
Result<Json> daemonData(HttpPeer& peer, const std::string& request) {
  auto reply = peer.Exchange(request);
  if (!reply) return Fail(reply.error());
  auto decoded = DecodeJson(*reply, JsonInput::WholeText);
  // A reply that does not decode, one without "success" and one where it is not true all end in
  // the same error, which quotes at most 300 characters so that a page source or screenshot cannot
  // flood the output.
  const Json* success = decoded ? FindMember(*decoded, "success") : nullptr;
  if (success == nullptr || *success != Json(true)) {
    return Fail("solvane-webdriver answered " + reply->substr(0, 300));
  }
  // A successful reply need not carry "data"; the caller then gets a null value, not an error.
  const Json* data = FindMember(*decoded, "data");
  return data ? *data : Json();
}

// Works on a copy, so the caller's samples keep their order. An even count takes the upper of the
// two middle values (index 2 of 4), and the list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One action done `count` times a round on each side, and the time of each.
struct Action {
  Action(std::string actionName, int perRound, std::function<Status()> throughDaemon,
         std::function<Status()> straight)
      : name(std::move(actionName)),
        count(perRound),
        daemonSide(std::move(throughDaemon)),
        rawSide(std::move(straight)) {}
  // Also the key by which the press count is worked out after the timing, and the prefix of error
  // messages.
  std::string name;
  int count;
  std::function<Status()> daemonSide;
  std::function<Status()> rawSide;
  // Microseconds of each timed call; warm-up calls are not stored.
  std::vector<double> daemonUs;
  std::vector<double> rawUs;
};

// Removes the files it names when it goes, however the section ends.
struct TempFiles {
  std::vector<std::string> paths;
  ~TempFiles() {
    // The error_code form of remove keeps a file that was never written from throwing out of a
    // destructor.
    std::error_code ec;
    for (const auto& path : paths) std::filesystem::remove(path, ec);
  }
};

// Times the whole closure, so the checks on the reply count too, as do decoding and writing the
// PNG on the raw side. A failed call yields its error and no sample.
Result<double> microsOnce(const std::function<Status()>& once) {
  const auto start = Clock::now();
  if (auto done = once(); !done) return Fail(done.error());
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

Status MeasureDaemonActions(bool quick) {
  // Both binaries are probed before any process starts, so a skip has nothing to undo.
  for (const char* binary : {daemon::kDefaultBrowser, daemon::kDefaultChromedriver}) {
    if (::access(binary, X_OK) != 0) {
      std::printf("\n== e. daemon actions against chromedriver: skipped (no %s)\n", binary);
      return {};
    }
  }
  // Samples per side are rounds times the action's count: a full run takes 10 * 100 = 1000 evals,
  // but only 10 * 6 = 60 screenshots.
  const int rounds = quick ? 1 : 10;
  // Calls per side and action before timing. They press the button too, so the expected press
  // count below starts from this number.
  const int warmUp = quick ? 1 : 5;

  // The daemon as it normally runs: it starts its own chromedriver and browser.
  DaemonChild daemonChild;
  if (auto started = StartDaemon(daemonChild); !started) return Fail(started.error());
  // One connection serves all daemon requests from here on, which keeps connection set-up out of
  // the samples.
  auto connected = HttpPeer::Connect(daemonChild.port);
  if (!connected) return Fail(connected.error());
  HttpPeer daemonPeer = std::move(*connected);

  // The floor: chromedriver of the bench's own, a browser with the daemon's flags.
  auto driver = daemon::StartChromedriver(daemon::kDefaultChromedriver);
  if (!driver) return Fail(driver.error());
  auto profile = daemon::TempDir::Create("solvane-bench-profile-");
  if (!profile) return Fail(profile.error());
  // Default options correspond to StartDaemon being called above without extra arguments. Flags
  // given to only one of the two browsers would make the comparison unequal.
  Json chromeOptions = {
      {"args", daemon::BrowserArguments(daemon::DaemonOptions{}, profile->Path())},
      {"binary", daemon::kDefaultBrowser}};
  Json capabilities = {
      {"capabilities",
       {{"alwaysMatch", {{"browserName", "chrome"}, {"goog:chromeOptions", chromeOptions}}}}}};
  auto opened = RawWebDriver::Open(driver->port, "/" + driver->secret, capabilities);
  if (!opened) return Fail(opened.error());
  RawWebDriver raw = std::move(*opened);

  // The same page in both, and commands that name the daemon's tab as the MCP programs do.
  const std::string url = dataUrl(kPage);
  if (auto loaded = daemonData(daemonPeer, command(daemonPeer, "load-url", {{"url", url}}));
      !loaded) {
    return Fail(loaded.error());
  }
  if (auto loaded = raw.Send(raw.Post("/url", {{"url", url}})); !loaded) {
    return Fail(loaded.error());
  }
  auto status = daemonPeer.Exchange(daemonPeer.GetRequest("/status"));
  auto decodedStatus = status ? DecodeJson(*status, JsonInput::WholeText) : Result<Json>(Json());
  // Each lookup passes a null pointer on when the one before it failed, so the single test of
  // `tabId` covers an undecodable reply, a missing member and an id that is not a string.
  const Json* statusData = decodedStatus ? FindMember(*decodedStatus, "data") : nullptr;
  const Json* tabId = statusData ? FindMember(*statusData, "current_tab") : nullptr;
  if (tabId == nullptr || !tabId->is_string()) return Fail("solvane-webdriver has no current tab");
  const std::string tab = tabId->get<std::string>();

  // The process id keeps two benches running at once from writing to the same files.
  const std::string shotBase = "/tmp/solvane-bench-shot-" + std::to_string(::getpid());
  const std::string daemonShot = shotBase + "-daemon.png";
  const std::string rawShot = shotBase + "-chromedriver.png";
  // Set up before the first screenshot is requested, so an early return also removes whichever of
  // the two files exists by then.
  const TempFiles shots{{daemonShot, rawShot}};

  // The fixed requests are encoded once here, so building them is not part of the measured time.
  const std::string daemonEval = command(daemonPeer, "eval-js", {{"tab", tab}, {"code", "1"}});
  const std::string daemonSource = command(daemonPeer, "get-source", {{"tab", tab}});
  const std::string daemonClick =
      command(daemonPeer, "click-element", {{"tab", tab}, {"selector", "#press"}});
  const std::string daemonScreenshot =
      command(daemonPeer, "screenshot", {{"tab", tab}, {"output", daemonShot}});
  // The daemon runs "1" as this script body.
  const std::string rawEval = raw.Post(
      "/execute/sync", {{"script", daemon::WrapScript("1").body}, {"args", Json::array()}});
  const std::string rawSource = raw.Get("/source");
  const std::string rawFind =
      raw.Post("/element", {{"using", "css selector"}, {"value", "#press"}});
  const std::string rawScreenshot = raw.Get("/screenshot");

  // Builds the daemon side of an action. The closure holds a reference to the request, not a copy,
  // so it must be given a named string that outlives `actions`; a temporary would dangle by the
  // time the closure runs.
  auto daemonCall = [&daemonPeer](const std::string& request) {
    return [&daemonPeer, &request]() -> Status {
      auto reply = daemonPeer.Exchange(request);
      if (!reply) return Fail(reply.error());
      // A prefix test instead of decoding keeps the client's own work in the timed call small. It
      // needs "success" to be the first member, written without spaces.
      if (!reply->starts_with(R"({"success":true)")) {
        return Fail("solvane-webdriver answered " + reply->substr(0, 300));
      }
      return {};
    };
  };
  std::vector<Action> actions;
  actions.emplace_back("eval-js", quick ? 5 : 100, daemonCall(daemonEval), [&]() -> Status {
    auto value = raw.Send(rawEval);
    if (!value) return Fail(value.error());
    // Checking the value keeps a quick wrong answer from being timed as a good one.
    if (*value != Json(1)) return Fail("unexpected value " + value->dump());
    return {};
  });
  actions.emplace_back("get-source", quick ? 5 : 100, daemonCall(daemonSource), [&]() -> Status {
    auto source = raw.Send(rawSource);
    if (!source) return Fail(source.error());
    if (!source->is_string()) return Fail("no page source");
    return {};
  });
  // The daemon takes a selector in one request, whereas WebDriver clicks by element reference. The
  // raw side therefore needs two exchanges, and its second request can only be built inside the
  // timed call, once the reference is known.
  actions.emplace_back("click-element", quick ? 3 : 10, daemonCall(daemonClick), [&]() -> Status {
    auto found = raw.Send(rawFind);
    if (!found) return Fail(found.error());
    const Json* element = FindMember(*found, daemon::kElementKey);
    if (element == nullptr || !element->is_string()) {
      return Fail("no element reference");
    }
    auto clicked =
        raw.Send(raw.Post("/element/" + element->get<std::string>() + "/click", Json::object()));
    if (!clicked) return Fail(clicked.error());
    return {};
  });
  actions.emplace_back("screenshot", quick ? 2 : 6, daemonCall(daemonScreenshot), [&]() -> Status {
    auto shot = raw.Send(rawScreenshot);
    if (!shot) return Fail(shot.error());
    if (!shot->is_string()) return Fail("no screenshot");
    // The daemon is given an output path and leaves a file there, so the raw side has to decode
    // and write its PNG within the timed call to end at the same point.
    auto png = daemon::DecodeBase64(shot->get_ref<const std::string&>());
    if (!png) return Fail(png.error());
    return daemon::WriteFileBytes(rawShot, *png);
  });

  std::printf("\n== e. daemon actions against chromedriver: median of");
  for (const Action& action : actions) {
    // Comparing addresses with the last element leaves the comma off after the final action.
    std::printf(" %d %s%s", rounds * action.count, action.name.c_str(),
                &action == &actions.back() ? "" : ",");
  }
  std::printf(" on each side, one by one in turn\n");
  for (Action& action : actions) {
    for (int i = 0; i < warmUp; ++i) {
      for (const auto* side : {&action.daemonSide, &action.rawSide}) {
        // Warm-up times are dropped, but an error still ends the section before any sample is
        // taken.
        if (auto done = (*side)(); !done) return Fail(action.name + ": " + done.error().Text());
      }
    }
  }
  // The two browsers share the machine, whose load changes from one moment to the next, so the
  // sides take turns action by action (which one goes first alternates too), and the rounds
  // spread each action's samples over the whole run.
  for (int round = 0; round < rounds; ++round) {
    for (Action& action : actions) {
      for (int i = 0; i < action.count; ++i) {
        for (int side = 0; side < 2; ++side) {
          // For even i the daemon goes first; for odd i, side 0 gives true == false, so
          // chromedriver goes first and the daemon follows as side 1.
          const bool daemonTurn = (side == 0) == (i % 2 == 0);
          auto us = microsOnce(daemonTurn ? action.daemonSide : action.rawSide);
          if (!us) return Fail(action.name + ": " + us.error().Text());
          (daemonTurn ? action.daemonUs : action.rawUs).push_back(*us);
        }
      }
    }
  }

  // Both sides clicked every time, and both wrote a PNG.
  int clicks = warmUp;  // on each side
  // A full run expects 5 + 10 * 10 = 105 presses on each side, a quick one 1 + 1 * 3 = 4.
  for (const Action& action : actions) {
    if (action.name == "click-element") clicks += rounds * action.count;
  }
  auto daemonCount = daemonData(
      daemonPeer,
      command(daemonPeer, "eval-js", {{"tab", tab}, {"code", std::string(kCountScript)}}));
  auto rawCount =
      raw.Send(raw.Post("/execute/sync", {{"script", "return " + std::string(kCountScript)},
                                          {"args", Json::array()}}));
  // Kept as a JSON string, because textContent is text: "105" would not compare equal to the
  // number 105.
  const Json expected = std::to_string(clicks);
  // This catches clicks that were answered with success but never reached the button, which would
  // make the click times meaningless.
  if (!daemonCount || !rawCount || *daemonCount != expected || *rawCount != expected) {
    return Fail("the button was not pressed " + expected.get<std::string>() +
                " times on both sides");
  }
  for (const std::string* path : {&daemonShot, &rawShot}) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) return Fail("no screenshot at " + *path);
  }

  bool allMet = true;
  std::printf("%-14s %12s %18s %7s  %s\n", "action", "daemon us", "chromedriver us", "ratio",
              "target");
  for (const Action& action : actions) {
    const double daemonUs = median(action.daemonUs);
    const double rawUs = median(action.rawUs);
    const double ratio = daemonUs / rawUs;
    // A missed target changes only the printed verdict; the section still returns success.
    allMet = allMet && ratio <= kTarget;
    std::printf("%-14s %12.1f %18.1f %6.2fx  <= %.2fx: %s\n", action.name.c_str(), daemonUs, rawUs,
                ratio, kTarget, ratio <= kTarget ? "met" : "MISSED");
  }
  std::printf("target: every action <= %.2fx chromedriver: %s\n", kTarget,
              allMet ? "met" : "MISSED");

  // The session is closed while its chromedriver is still running to take the request; only then
  // are the processes stopped.
  raw.Close();
  driver->process.Stop();
  daemonChild.process.Stop(kDaemonStopGrace);
  // Stopping the daemon explicitly makes its exit status available, which the destructor could not
  // report. The log is read while building the error, before the destructor of `daemonChild`
  // deletes it.
  if (daemonChild.process.ExitStatus() != 0) {
    return Fail("solvane-webdriver ended with status " +
                std::to_string(daemonChild.process.ExitStatus()) + "; its log:\n" +
                daemonChild.Log());
  }
  return {};
}

}  // namespace solvane::bench
