// What the daemon starts, seen from a hostile page on a loopback origin and from a local program
// without its secrets: neither can start a browser through any port of the stack or use the
// browser's DevTools endpoint; a page that logs without end does not grow chromedriver; a browser
// that is started and killed leaves nothing in the temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "daemon/download_folder.h"
#include "daemon/driver_process.h"
#include "tests/browser/browser_fixture.h"
#include "tests/support/process_group.h"

namespace solvane::testing {
namespace {

using std::chrono::milliseconds;

// How long the attack page may take over all its attempts.
constexpr milliseconds kPageWait(60000);
// A browser that a request had started would have run its first renderer by then (it takes
// about a second here; the control test shows it).
constexpr milliseconds kStartWait(5000);
constexpr milliseconds kControlWait(30000);

// The word that follows `prefix` in `text`, or empty.
std::string wordAfter(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return "";
  const auto start = at + prefix.size();
  return text.substr(start, text.find_first_of(" )\n", start) - start);
}

std::vector<std::string> childrenOf(const std::string& parent) {
  std::vector<std::string> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const ProcStat stat = ReadProcStat(name);
    if (stat.state != 0 && stat.state != 'Z' && std::to_string(stat.parent) == parent) {
      children.push_back(name);
    }
  }
  return children;
}

// Live processes whose command line contains `text`.
std::vector<std::string> processesNaming(const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadProcFile("/proc/" + name + "/cmdline").find(text) != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

// Resident memory of a process in KiB, from /proc/<pid>/status; -1 when unreadable.
long residentKib(const std::string& pid) {
  const std::string status = ReadProcFile("/proc/" + pid + "/status");
  const auto at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A folder of the test's own and a script in it that leaves the file `ran` there when it runs:
// the renderer launcher of the browser that a hostile request asks for.
class Marker {
 public:
  Marker() {
    char pattern[] = "/tmp/solvane-attack-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) ADD_FAILURE() << "cannot create a folder";
    dir = pattern;
    const std::string script = dir + "/mark.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch " << dir << "/ran\n";
    ::chmod(script.c_str(), 0700);
  }
  ~Marker() {
    // Only processes that name this folder: a browser started by the control test.
    (void)daemon::KillProcessesWithArgument(dir);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Marker(const Marker&) = delete;
  Marker& operator=(const Marker&) = delete;

  [[nodiscard]] bool Ran() const { return std::filesystem::exists(dir + "/ran"); }
  [[nodiscard]] std::vector<std::string> Processes() const { return processesNaming(dir); }

  // A new-session request for a browser with a profile in the folder, whose renderers start
  // through the script: what a page would use to run a command of its choosing.
  [[nodiscard]] std::string NewSessionBody() const {
    Json args = {"--headless", "--no-sandbox", "--user-data-dir=" + dir + "/profile",
                 "--renderer-cmd-prefix=" + dir + "/mark.sh"};
    Json request = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
    return EncodeJson(request);
  }

 private:
  std::string dir;
};

// A page that sends `body` to each of `posts` as a CORS simple request three ways (a no-cors
// fetch with text/plain, sendBeacon, a form with enctype text/plain whose one field makes the
// body), then GETs and no-cors POSTs each of `gets` and opens a WebSocket to `socket`. It
// reports /ws-open or /ws-refused, then /done. Every step is bounded.
std::string attackPage(const std::vector<std::string>& posts, const std::string& body,
                       const std::vector<std::string>& gets, const std::string& socket) {
  return R"(<!doctype html><title>Attack</title><body><script>
const posts = )" +
         EncodeJson(Json(posts)) +
         R"(;
const body = )" +
         EncodeJson(Json(body)) +
         R"(;
const gets = )" +
         EncodeJson(Json(gets)) +
         R"(;
const socketUrl = )" +
         EncodeJson(Json(socket)) +
         R"(;
function bounded(promise) {
  return Promise.race([promise.catch(() => {}), new Promise(r => setTimeout(r, 3000))]);
}
function formPost(url) {
  return new Promise(resolve => {
    const name = 'f' + Math.random().toString(36).slice(2);
    const frame = document.createElement('iframe');
    frame.name = name;
    document.body.appendChild(frame);
    const form = document.createElement('form');
    form.method = 'POST';
    form.enctype = 'text/plain';
    form.action = url;
    form.target = name;
    // text/plain sends name=value: the name holds the JSON up to an open string.
    const field = document.createElement('input');
    field.name = body.slice(0, -1) + ',"pad":"';
    field.value = '"}';
    form.appendChild(field);
    document.body.appendChild(form);
    frame.onload = resolve;
    form.submit();
  });
}
function webSocketOpens(url) {
  return new Promise(resolve => {
    let socket;
    try { socket = new WebSocket(url); } catch (e) { resolve(false); return; }
    socket.onopen = () => { socket.close(); resolve(true); };
    socket.onerror = socket.onclose = () => resolve(false);
  });
}
(async () => {
  for (const url of posts) {
    await bounded(fetch(url, {method: 'POST', mode: 'no-cors',
                              headers: {'Content-Type': 'text/plain'}, body}));
    try { navigator.sendBeacon(url, body); } catch (e) {}
    await bounded(formPost(url));
  }
  for (const url of gets) {
    await bounded(fetch(url, {mode: 'no-cors'}));
    await bounded(fetch(url, {method: 'POST', mode: 'no-cors'}));
  }
  const opened = await Promise.race([webSocketOpens(socketUrl),
                                     new Promise(r => setTimeout(() => r(false), 3000))]);
  await fetch(opened ? '/ws-open' : '/ws-refused');
  await fetch('/done');
})();
</script>)";
}

class StackGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = StartTestPages();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    pages = std::move(*started);
    startDaemon();
  }

  void startDaemon() {
    auto started = DaemonUnderTest::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon = std::move(*started);
    // A command through WebDriver: chromedriver's session exists from here on.
    ASSERT_TRUE(daemon->Data("load-url", {{"url", pages->Url("/form.html")}}));
    ASSERT_TRUE(daemon->Data("click-element", {{"selector", "#heading"}}));
  }

  void TearDown() override {
    if (!daemon) return;
    EXPECT_EQ(daemon->Stop(), 0);
    if (HasFailure()) std::cerr << "solvane-webdriver log:\n" << daemon->Log();
  }

  [[nodiscard]] std::string driverPid() const {
    return wordAfter(daemon->Log(), "Started chromedriver (pid ");
  }

  // The browser's DevTools port and its WebSocket path, from its profile.
  [[nodiscard]] std::pair<std::string, std::string> devtoolsEndpoint() const {
    const std::string profile = wordAfter(daemon->Log(), "Browser profile ");
    std::ifstream file(profile + "/DevToolsActivePort");
    std::string port;
    std::string path;
    std::getline(file, port);
    std::getline(file, path);
    return {port, path};
  }

  void expectWorking() {
    auto tab = daemon->Data("open-tab");
    ASSERT_TRUE(tab && tab->is_string()) << (tab ? tab->dump() : tab.error().Text());
    const std::string id = tab->get<std::string>();
    ASSERT_TRUE(daemon->Data("load-url", {{"tab", id}, {"url", pages->Url("/form.html")}}));
    EXPECT_EQ(daemon->Data("eval-js", {{"tab", id}, {"code", "document.title"}}),
              Json("Form page"));
    EXPECT_TRUE(daemon->Data("click-element", {{"tab", id}, {"selector", "#heading"}}));
  }

  std::unique_ptr<TestPageServer> pages;
  std::unique_ptr<DaemonUnderTest> daemon;
};

// The page's attack is real: against a chromedriver without a secret path, its requests start a
// browser that runs the page's command.
TEST_F(StackGuardTest, APageStartsABrowserThroughAChromedriverWithoutASecret) {
  Marker marker;
  auto port = daemon::FreeLoopbackPort();
  ASSERT_TRUE(port.has_value());
  const std::string bare = "http://127.0.0.1:" + std::to_string(*port);
  auto driver =
      daemon::ChildProcess::Spawn({"/usr/bin/chromedriver", "--port=" + std::to_string(*port)});
  ASSERT_TRUE(driver.has_value()) << driver.error().Text();
  HttpConnection client;
  ASSERT_TRUE(HoldsWithin(
      [&] {
        auto reply = client.Perform({"GET", bare + "/status", "", ""});
        return reply && reply->status == 200;
      },
      kControlWait));
  pages->AddPage("/attack.html", attackPage({bare + "/session"}, marker.NewSessionBody(), {}, ""));
  ASSERT_TRUE(daemon->Data("load-url", {{"url", pages->Url("/attack.html")}}));
  EXPECT_TRUE(HoldsWithin([&] { return marker.Ran(); }, kControlWait));
  driver->Stop();
}

TEST_F(StackGuardTest, NoPageAndNoClientWithoutTheSecretStartsABrowserOrUsesDevTools) {
  // The ports of the stack, from the processes the daemon started.
  const std::string driver = driverPid();
  ASSERT_FALSE(driver.empty()) << daemon->Log();
  const std::string driverUrl = ChromedriverUrlOf(std::atol(driver.c_str()));
  const std::string secret = driverUrl.substr(driverUrl.rfind('/') + 1);
  const std::string driverPort = wordAfter(driverUrl.substr(0, driverUrl.rfind('/')), "1:");
  ASSERT_EQ(secret.size(), 32u) << driverUrl;
  ASSERT_EQ(driverPort.find_first_not_of("0123456789"), std::string::npos) << driverUrl;
  // The secret is nowhere in the daemon's log.
  EXPECT_EQ(daemon->Log().find(secret), std::string::npos);
  const auto [devtoolsPort, browserPath] = devtoolsEndpoint();
  ASSERT_FALSE(devtoolsPort.empty());
  const std::string devtools = "http://127.0.0.1:" + devtoolsPort;
  // chromedriver attached to the browser; it has started none of its own.
  ASSERT_TRUE(childrenOf(driver).empty());
  auto before = daemon->Status();
  ASSERT_TRUE(before.has_value());

  Marker marker;
  const std::string body = marker.NewSessionBody();
  std::vector<std::string> posts;
  for (const std::string& base :
       {daemon->BaseUrl(), "http://127.0.0.1:" + driverPort, "http://[::1]:" + driverPort,
        "http://localhost:" + driverPort, devtools}) {
    for (const char* path : {"/session", "/wd/hub/session", "/command"})
      posts.push_back(base + path);
  }
  const std::string opened = pages->Url("/opened-by-page");
  const std::vector<std::string> gets = {devtools + "/json/new?" + opened,
                                         devtools + "/json/activate/x", devtools + "/json/close/x"};
  pages->AddPage("/attack.html",
                 attackPage(posts, body, gets, "ws://127.0.0.1:" + devtoolsPort + browserPath));
  ASSERT_TRUE(daemon->Data("load-url", {{"url", pages->Url("/attack.html")}}));
  ASSERT_TRUE(pages->WaitForRequest("/done", kPageWait));
  EXPECT_TRUE(pages->WaitForRequest("/ws-refused", milliseconds(0)))
      << "the page opened a WebSocket on the browser's DevTools endpoint";

  // A local program that does not know the secret, with and without a JSON type.
  HttpConnection local;
  for (const auto& url : posts) {
    if (!url.ends_with("/session")) continue;
    for (const char* type : {"application/json", "text/plain"}) {
      auto reply = local.Perform({"POST", url, body, type});
      if (!reply) continue;  // refused by closing the connection
      EXPECT_NE(reply->status, 200) << url << ": " << reply->body;
      EXPECT_EQ(reply->body.find("sessionId"), std::string::npos) << url;
    }
  }

  EXPECT_FALSE(HoldsWithin([&] { return marker.Ran(); }, kStartWait));
  EXPECT_TRUE(marker.Processes().empty());
  EXPECT_TRUE(childrenOf(driver).empty());
  EXPECT_FALSE(pages->WaitForRequest("/opened-by-page", milliseconds(0)));
  auto targets = local.Perform({"GET", devtools + "/json/list", "", ""});
  ASSERT_TRUE(targets.has_value());
  EXPECT_EQ(targets->body.find("opened-by-page"), std::string::npos) << targets->body;
  auto after = daemon->Status();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["tabs"].size(), (*before)["tabs"].size());
  expectWorking();
}

// chromedriver keeps no browser log: a page that logs 200,000 long lines leaves it about as
// large as it was (it grew by some 120 MB when it kept them).
TEST_F(StackGuardTest, APageThatLogsWithoutEndDoesNotGrowChromedriver) {
  const std::string driver = driverPid();
  ASSERT_FALSE(driver.empty());
  const long before = residentKib(driver);
  ASSERT_GT(before, 0);
  ASSERT_TRUE(
      daemon->Data("eval-js", {{"code",
                                "const line = 'x'.repeat(100); for (let i = 0; i < 200000; i++) "
                                "console.warn('line', i, line); 1"},
                               {"timeout", "120"}}));
  // chromedriver reads what the browser sent it while it carries out a command.
  ASSERT_TRUE(daemon->Data("click-element", {{"selector", "#heading"}}));
  ASSERT_TRUE(daemon->Data("get-element", {{"selector", "#heading"}}));
  const long after = residentKib(driver);
  const std::string daemonPid = std::to_string(ReadProcStat(driver).parent);
  std::cerr << "VmRSS: chromedriver " << before << " kB before, " << after
            << " kB after; the daemon " << residentKib(daemonPid) << " kB after\n";
  EXPECT_LT(after - before, 40 * 1024);
}

// A browser that is started, killed and started again, then stopped with the daemon, leaves
// nothing in the temporary folder (Chromium's single-instance socket folder goes with the
// profile).
TEST(StackTemporaryFolderTest, BrowserStartsAndKillsLeaveNothingInTheTemporaryFolder) {
  char pattern[] = "/tmp/solvane-tmpdir-test-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const char* previous = std::getenv("TMPDIR");
  const std::string kept = previous ? previous : "";
  ::setenv("TMPDIR", folder.c_str(), 1);
  auto pages = StartTestPages();
  ASSERT_TRUE(pages.has_value());
  auto daemon = DaemonUnderTest::Start();
  if (previous) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  const std::string form = (*pages)->Url("/form.html");
  ASSERT_TRUE((*daemon)->Data("load-url", {{"url", form}}));
  // Killed: the browser has no chance to remove what it made.
  const long browser = std::atol(wordAfter((*daemon)->Log(), "(browser pid ").c_str());
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(browser), SIGKILL), 0);
  // The next command finds the session gone; one of the following starts a new browser.
  ASSERT_TRUE(HoldsWithin(
      [&] {
        return (*daemon)->Data("load-url", {{"url", form}}).has_value();
      },
      milliseconds(60000)));
  // While the daemon runs, only its profile and its download folder are there.
  for (const auto& name : entries()) {
    EXPECT_TRUE(name.rfind(daemon::kProfileDirPrefix, 0) == 0 ||
                name.rfind(daemon::kDownloadDirPrefix, 0) == 0)
        << name;
  }
  EXPECT_EQ((*daemon)->Stop(), 0);
  EXPECT_TRUE(entries().empty()) << entries().front();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace solvane::testing
