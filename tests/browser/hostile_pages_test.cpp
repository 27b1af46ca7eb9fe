// solvane-webdriver against pages that try to stall or break the browser: every answer comes
// within the command's timeout plus the daemon's answer margin, and the daemon keeps working.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "daemon/browser.h"
#include "tests/browser/ability_fixture.h"

namespace solvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Params = std::map<std::string, std::string>;
using std::chrono::seconds;

constexpr auto kRequestWait = std::chrono::milliseconds(20000);

// A loopback port whose connections the kernel accepts and nobody ever answers.
class SilentListener {
 public:
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (fd < 0 || ::bind(fd, raw, length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, raw, &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port = ntohs(address.sin_port);
  }
  ~SilentListener() {
    if (fd >= 0) ::close(fd);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  [[nodiscard]] std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(port) + "/never";
  }

 private:
  int fd = -1;
  std::uint16_t port = 0;
};

constexpr const char* kAlertPage =
    "<!doctype html><title>Alert</title><script>alert('loaded')</script><p>after</p>";
constexpr const char* kOpenerPage =
    "<!doctype html><title>Opener</title>"
    "<a id=\"to-alert\" href=\"/alert.html\" target=\"_blank\">alert in a new tab</a>";
// Holds up its own closing too, so that its tab is still closing for a while after it was told
// to close.
constexpr const char* kStubbornPage =
    "<!doctype html><title>Stubborn</title>"
    "<script>addEventListener('pagehide', () => { for (;;) {} })</script>";

// A frame whose script never yields once it has loaded (its parent's load waits for its own).
constexpr const char* kLoopingFramePage =
    "<!doctype html><p>looping frame</p>"
    "<script>onload = () => setTimeout(() => { for (;;) {} })</script>";

constexpr const char* kHangingPage =
    "<!doctype html><title>Hang</title><script>while (true) {}</script><p>never parsed</p>";

// What a command answered and how long it took.
struct Timed {
  Result<Json> reply;
  Clock::duration took;
};

class HostilePageTest : public AbilityPagesTest {
 protected:
  void SetUp() override {
    AbilityPagesTest::SetUp();
    if (!pages) return;
    pages->AddPage("/alert.html", kAlertPage);
    pages->AddPage("/opener.html", kOpenerPage);
    pages->AddPage("/stubborn.html", kStubbornPage);
    pages->AddPage("/hang.html", kHangingPage);
  }

  // chrome://crash, the browser's own page that crashes its tab, loads only with this option.
  [[nodiscard]] std::vector<std::string> daemonArgs() const override {
    return {"--allow-local-urls"};
  }

  Timed timed(const std::string& action, const Params& params) {
    auto start = Clock::now();
    auto reply = daemon->Data(action, params);
    return {std::move(reply), Clock::now() - start};
  }

  std::string newTab() {
    auto tab = daemon->Data("open-tab");
    EXPECT_TRUE(tab && tab->is_string()) << (tab ? tab->dump() : tab.error().Text());
    return tab && tab->is_string() ? tab->get<std::string>() : std::string();
  }

  // A fresh tab loads a page and runs a script: the daemon works.
  void expectWorking() {
    std::string tab = newTab();
    auto loaded = daemon->Data("load-url", {{"tab", tab}, {"url", pages->Url("/form.html")}});
    EXPECT_TRUE(loaded.has_value()) << loaded.error().Text();
    auto title = daemon->Data("eval-js", {{"tab", tab}, {"code", "document.title"}});
    ASSERT_TRUE(title.has_value()) << title.error().Text();
    EXPECT_EQ(*title, "Form page");
  }
};

TEST_F(HostilePageTest, EveryAnswerMeetsItsBoundAndTheNextCallWorks) {
  SilentListener silent;
  struct Case {
    std::string name;
    // Prepares the page in `tab` and gives the provoking command.
    std::function<std::pair<std::string, Params>(const std::string& tab)> provoke;
    std::string errorStart;  // empty: the command succeeds
    seconds timeout;
  };
  const Case cases[] = {
      {"endless script",
       [](const std::string& tab) {
         return std::pair{std::string("eval-js"),
                          Params{{"tab", tab}, {"code", "while (true) {}"}, {"timeout", "2"}}};
       },
       // Over the DevTools channel the script is ended and the tab kept; over WebDriver alone
       // the tab is closed (and the reply goes on to say so).
       "script did not finish within 2 s", seconds(2)},
      {"endless load",
       [&](const std::string& tab) {
         return std::pair{std::string("load-url"),
                          Params{{"tab", tab}, {"url", silent.Url()}, {"timeout", "2"}}};
       },
       "page load did not finish within 2 s: " + silent.Url(), seconds(2)},
      {"alert on load",
       [&](const std::string& tab) {
         return std::pair{
             std::string("load-url"),
             Params{{"tab", tab}, {"url", pages->Url("/alert.html")}, {"timeout", "5"}}};
       },
       // The dialog stops the load and is dismissed (as for every command that does not ask to
       // keep dialogs open).
       "unexpected alert open: {Alert text : loaded}", seconds(5)},
      {"popup whose load an alert blocks",
       [&](const std::string& tab) {
         EXPECT_TRUE(daemon->Data("load-url", {{"tab", tab}, {"url", pages->Url("/opener.html")}}));
         EXPECT_TRUE(daemon->Data("click-element", {{"tab", tab}, {"selector", "#to-alert"}}));
         return std::pair{std::string("eval-js"),
                          Params{{"tab", tab}, {"code", "document.title"}, {"timeout", "5"}}};
       },
       "", seconds(5)},
      {"window closed by its page",
       [&](const std::string& tab) {
         // (A tab with one page in its history may be closed by its script.) Whether this
         // command still sees the window is a race; the next one does not.
         (void)daemon->Data("eval-js", {{"tab", tab}, {"code", "window.close()"}});
         return std::pair{std::string("eval-js"), Params{{"tab", tab}, {"code", "1"}}};
       },
       "no such tab: ", seconds(30)},
      {"crashed tab",
       [](const std::string& tab) {
         return std::pair{std::string("load-url"),
                          Params{{"tab", tab}, {"url", "chrome://crash"}, {"timeout", "5"}}};
       },
       "the page in tab ", seconds(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tab = newTab();
    auto [action, params] = c.provoke(tab);
    Timed answer = timed(action, params);
    EXPECT_LE(answer.took, c.timeout + daemon::kAnswerMargin);
    if (c.errorStart.empty()) {
      EXPECT_TRUE(answer.reply.has_value()) << answer.reply.error().Text();
    } else {
      ASSERT_FALSE(answer.reply.has_value()) << answer.reply->dump();
      EXPECT_EQ(answer.reply.error().Text().rfind(c.errorStart, 0), 0u)
          << answer.reply.error().Text();
    }
    auto start = Clock::now();
    auto status = daemon->Status();
    EXPECT_TRUE(status.has_value()) << status.error().Text();
    EXPECT_LE(Clock::now() - start, seconds(5) + daemon::kAnswerMargin);
    expectWorking();
  }
}

// The way the daemon reaches the browser: the DevTools channel beside WebDriver, or WebDriver
// alone, where a script cannot be ended from outside its page.
enum class Channel { DevTools, WebDriverOnly };

class HostileChannelTest : public HostilePageTest, public ::testing::WithParamInterface<Channel> {
 protected:
  [[nodiscard]] std::vector<std::string> daemonArgs() const override {
    if (GetParam() == Channel::DevTools) return {};
    return {"--no-devtools"};
  }
};

INSTANTIATE_TEST_SUITE_P(Channels, HostileChannelTest,
                         ::testing::Values(Channel::DevTools, Channel::WebDriverOnly),
                         [](const ::testing::TestParamInfo<Channel>& channel) {
                           return channel.param == Channel::DevTools ? "DevTools" : "WebDriverOnly";
                         });

TEST_P(HostileChannelTest, AScriptThatNeverYieldsIsStoppedOrItsTabClosedAndSaysSo) {
  struct Case {
    std::string name;
    std::string url;  // loaded first; its document loops when `code` is empty
    std::string code;
    std::string failure;  // over DevTools; over WebDriver alone, see below
  };
  const Case cases[] = {
      {"endless script", pages->Url("/stubborn.html"), "while (true) {}",
       "script did not finish within 2 s and was stopped"},
      // A page that hangs its renderer as it loads (what chrome://hang does).
      {"endless script at load", pages->Url("/hang.html"), "",
       "page load did not finish within 2 s: " + pages->Url("/hang.html") +
           "; a script that held up the page was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tab = newTab();
    Timed answer;
    if (c.code.empty()) {
      answer = timed("load-url", {{"tab", tab}, {"url", c.url}, {"timeout", "2"}});
    } else {
      ASSERT_TRUE(daemon->Data("load-url", {{"tab", tab}, {"url", c.url}}));
      answer = timed("eval-js", {{"tab", tab}, {"code", c.code}, {"timeout", "2"}});
    }
    EXPECT_LE(answer.took, seconds(2) + daemon::kAnswerMargin);
    ASSERT_FALSE(answer.reply.has_value()) << answer.reply->dump();
    auto status = daemon->Status();
    ASSERT_TRUE(status.has_value()) << status.error().Text();
    if (GetParam() == Channel::DevTools) {
      // The page is kept, and answers the next command at once; a hung load holds up no later
      // one. (The page of the first case loops as it is left: it stays.)
      EXPECT_EQ(answer.reply.error().Text(), c.failure);
      EXPECT_NE(FindMember((*status)["tabs"], tab), nullptr);
      EXPECT_EQ(daemon->Data("eval-js", {{"tab", tab}, {"code", "1+1"}, {"timeout", "5"}}),
                Json(2));
      if (!c.code.empty()) continue;
      ASSERT_TRUE(daemon->Data("load-url", {{"tab", tab}, {"url", pages->Url("/form.html")}}));
      EXPECT_EQ(daemon->Data("eval-js", {{"tab", tab}, {"code", "document.title"}}),
                Json("Form page"));
      continue;
    }
    // Nothing can end the script: the page does not answer, and its tab is closed by the time
    // the command answers, which says so.
    const std::string closed = "the page did not respond and its tab was closed: " + tab;
    EXPECT_NE(answer.reply.error().Text().find(closed), std::string::npos)
        << answer.reply.error().Text();
    EXPECT_EQ(FindMember((*status)["tabs"], tab), nullptr);
    EXPECT_EQ(daemon->Data("eval-js", {{"tab", tab}, {"code", "1+1"}}).error().Text(),
              "no such tab: " + tab);
    expectWorking();
  }
}

TEST_F(HostilePageTest, AFrameOfAnotherSiteThatNeverYieldsCostsNeitherItsParentNorTheTab) {
  // Another site (localhost beside 127.0.0.1): the frame runs in a renderer of its own.
  std::string frameUrl = otherPages->Url("/loop.html");
  frameUrl.replace(frameUrl.find("127.0.0.1"), 9, "localhost");
  otherPages->AddPage("/loop.html", kLoopingFramePage);
  pages->AddPage("/looping-outer.html", OuterPage(frameUrl));
  struct Case {
    std::string action;
    Params params;
    std::string shows;  // what the answer has in it
  };
  const Case cases[] = {
      {"snapshot", {}, "outside text"},
      {"wait-for", {{"text", "outside text"}, {"timeout", "5"}}, "outside text"},
      {"eval-js", {{"code", "document.title"}, {"timeout", "5"}}, "Outer"},
  };
  std::string tab = newTab();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // A frame that has just begun to loop, for each.
    ASSERT_TRUE(
        daemon->Data("load-url", {{"tab", tab}, {"url", pages->Url("/looping-outer.html")}}));
    Params params = c.params;
    params["tab"] = tab;
    Timed answer = timed(c.action, params);
    seconds timeout(30);
    if (auto given = params.find("timeout"); given != params.end()) {
      timeout = seconds(std::stoi(given->second));
    }
    EXPECT_LE(answer.took, timeout + daemon::kAnswerMargin);
    ASSERT_TRUE(answer.reply.has_value()) << answer.reply.error().Text();
    ASSERT_TRUE(answer.reply->is_string()) << answer.reply->dump();
    EXPECT_NE(answer.reply->get<std::string>().find(c.shows), std::string::npos)
        << answer.reply->dump();
    auto status = daemon->Status();
    ASSERT_TRUE(status.has_value()) << status.error().Text();
    EXPECT_NE(FindMember((*status)["tabs"], tab), nullptr);
    EXPECT_EQ(daemon->Data("eval-js", {{"tab", tab}, {"code", "1+1"}}), Json(2));
  }
}

TEST_F(HostilePageTest, APageThatOpensWindowsWithoutEndCostsNeitherTheSessionNorTheListing) {
  pages->AddPage("/popups.html",
                 "<!doctype html><title>Popups</title><script>"
                 "for (let i = 0; i < 500; i++) window.open('/form.html?' + i);</script>");
  std::string tab = newTab();
  // The opening takes the browser a while: the load may end at its timeout, when the script is
  // stopped, and a page that does not answer even then loses its tab, which the failure says.
  Timed load =
      timed("load-url", {{"tab", tab}, {"url", pages->Url("/popups.html")}, {"timeout", "10"}});
  EXPECT_LE(load.took, seconds(10) + daemon::kAnswerMargin);
  const bool closed =
      !load.reply &&
      load.reply.error().Text().find("the page did not respond and its tab was closed: " + tab) !=
          std::string::npos;
  if (!load.reply) {
    EXPECT_EQ(load.reply.error().Text().rfind("page load did not finish within 10 s", 0), 0u)
        << load.reply.error().Text();
  }
  auto start = Clock::now();
  auto status = daemon->Status();
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_LE(Clock::now() - start, seconds(5) + daemon::kAnswerMargin);
  EXPECT_EQ(FindMember((*status)["tabs"], tab) == nullptr, closed);
  EXPECT_LE((*status)["tabs"].size(), daemon::kMaxTabs + 1);
  if (!closed) {
    EXPECT_EQ(daemon->Data("eval-js", {{"tab", tab}, {"code", "document.title"}}), Json("Popups"));
  }
  expectWorking();
  EXPECT_EQ(daemon->Log().find("every tab is gone"), std::string::npos);
}

TEST_F(HostilePageTest, ALoadPastItsTimeoutIsStoppedAndTheTabKeepsItsPage) {
  SilentListener silent;
  std::string tab = newTab();
  const std::string form = pages->Url("/form.html");
  ASSERT_TRUE(daemon->Data("load-url", {{"tab", tab}, {"url", form}}));
  auto load = daemon->Data("load-url", {{"tab", tab}, {"url", silent.Url()}, {"timeout", "2"}});
  ASSERT_FALSE(load.has_value());
  EXPECT_EQ(load.error().Text(), "page load did not finish within 2 s: " + silent.Url());
  // As over WebDriver: neither the listing nor the next command waits for the abandoned load,
  // and both find the page that the tab showed.
  auto status = daemon->Status();
  ASSERT_TRUE(status.has_value()) << status.error().Text();
  EXPECT_EQ((*status)["tabs"][tab], form);
  EXPECT_EQ(daemon->Data("eval-js", {{"tab", tab}, {"code", "location.href"}}), Json(form));
}

TEST_F(HostilePageTest, AClosedOrCrashedTabSaysSoAndTheOthersKeepWorking) {
  // The command in which the page closes its window, or else the next one, says so; never
  // does a command in the closed window answer as if it had run.
  std::string closing = newTab();
  const std::string closed = "no such tab: " + closing + " (it has been closed)";
  auto closer = daemon->Data("eval-js", {{"tab", closing}, {"code", "window.close()"}});
  auto next = daemon->Data("eval-js", {{"tab", closing}, {"code", "1"}, {"timeout", "5"}});
  ASSERT_FALSE(next.has_value());
  if (closer) {
    EXPECT_EQ(*closer, Json());
    EXPECT_EQ(next.error().Text(), closed);
  } else {
    EXPECT_EQ(closer.error().Text(), closed);
    EXPECT_EQ(next.error().Text(), "no such tab: " + closing);
  }

  std::string crashed = newTab();
  auto crash = daemon->Data("load-url", {{"tab", crashed}, {"url", "chrome://crash"}});
  const std::string message =
      "the page in tab " + crashed + " has crashed; close the tab or load a page in it";
  ASSERT_FALSE(crash.has_value());
  EXPECT_EQ(crash.error().Text(), message);
  EXPECT_EQ(daemon->Data("get-source", {{"tab", crashed}}).error().Text(), message);
  // The session's window is the crashed one: opening a tab still works.
  expectWorking();
  // A page loads in it again, under the same id; and it can be closed.
  ASSERT_TRUE(daemon->Data("load-url", {{"tab", crashed}, {"url", pages->Url("/form.html")}}));
  EXPECT_EQ(daemon->Data("eval-js", {{"tab", crashed}, {"code", "document.title"}}),
            Json("Form page"));
  auto status = daemon->Status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ((*status)["titles"][crashed], "Form page");
  EXPECT_TRUE(daemon->Data("close-tab", {{"tab", crashed}}));
  status = daemon->Status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(FindMember((*status)["tabs"], crashed), nullptr);
  EXPECT_EQ((*status)["tabs"].size(), (*status)["titles"].size());
}

// The number after the last `prefix` in the daemon's log, or -1.
long lastNumberAfter(const std::string& log, const std::string& prefix) {
  auto at = log.rfind(prefix);
  if (at == std::string::npos) return -1;
  return std::strtol(log.c_str() + at + prefix.size(), nullptr, 10);
}

TEST_F(HostilePageTest, AKilledBrowserOrChromedriverEndsTheCallAndANewSessionStarts) {
  const std::string processes[] = {"(browser pid ", "Started chromedriver (pid "};
  int round = 0;
  for (const auto& process : processes) {
    SCOPED_TRACE(process);
    std::string tab = newTab();
    ASSERT_TRUE(daemon->Data("load-url", {{"tab", tab}, {"url", pages->Url("/form.html")}}));
    // The call is under way once its page has asked for the mark.
    const std::string mark = "/mark-" + std::to_string(++round);
    std::thread killer([&] {
      if (!pages->WaitForRequest(mark, kRequestWait)) return;
      long pid = lastNumberAfter(daemon->Log(), process);
      // A process that this test's daemon started, ended by its PID.
      if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
    Timed answer = timed("eval-js", {{"tab", tab},
                                     {"code", "const x = new XMLHttpRequest(); x.open('GET', '" +
                                                  mark + "', false); x.send(); while (true) {}"},
                                     {"timeout", "20"}});
    killer.join();
    EXPECT_LE(answer.took, seconds(20) + daemon::kAnswerMargin);
    ASSERT_FALSE(answer.reply.has_value());
    EXPECT_NE(answer.reply.error().Text().find("every tab is gone"), std::string::npos)
        << answer.reply.error().Text();
    expectWorking();
    EXPECT_EQ(daemon->Data("get-source", {{"tab", tab}}).error().Text(),
              "no such tab: " + tab +
                  " (the browser session it was in has ended; every tab of it is gone)");
  }
}

TEST_F(HostilePageTest, SigtermDuringAStalledCallEndsTheDaemonWithinTwoSeconds) {
  ASSERT_TRUE(daemon->Data("load-url", {{"url", pages->Url("/form.html")}}));
  std::thread stalled([&] {
    HttpConnection own;
    (void)daemon->Data(own, "eval-js",
                       {{"code",
                         "const x = new XMLHttpRequest(); x.open('GET', '/mark', false); "
                         "x.send(); while (true) {}"},
                        {"timeout", "60"}});
  });
  ASSERT_TRUE(pages->WaitForRequest("/mark", kRequestWait));
  // /status answers meanwhile, from what the daemon last knew.
  auto status = daemon->Status();
  EXPECT_TRUE(status.has_value()) << status.error().Text();
  // Ended with SIGKILL (status 137) when SIGTERM took longer.
  EXPECT_EQ(daemon->Stop(std::chrono::milliseconds(2000)), 0);
  stalled.join();
  daemon.reset();
}

}  // namespace
}  // namespace solvane::testing
