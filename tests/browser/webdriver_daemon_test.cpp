// solvane-webdriver end to end: every action driven through POST /command against headless
// Chromium, on pages served from 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "daemon/png_file.h"
#include "tests/browser/browser_fixture.h"

namespace solvane::testing {
namespace {

using Params = std::map<std::string, std::string>;

// The value of a result, or a test failure that shows the error.
Json valueOf(const Result<Json>& result) {
  if (!result) {
    ADD_FAILURE() << result.error().Text();
    return Json();
  }
  return *result;
}

// The error of a result that must have failed.
std::string errorOf(const Result<Json>& result) {
  if (result) {
    ADD_FAILURE() << "expected a failure, got " << result->dump();
    return {};
  }
  return result.error().Text();
}

// The profile directories that the daemon's log names ("Browser profile <path>").
std::vector<std::string> profileDirs(const std::string& log) {
  std::vector<std::string> dirs;
  const std::string prefix = "Browser profile ";
  for (auto at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
    auto start = at + prefix.size();
    dirs.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return dirs;
}

// The word that follows `prefix` in the daemon's log, or empty.
std::string wordAfter(const std::string& log, const std::string& prefix) {
  auto at = log.find(prefix);
  if (at == std::string::npos) return {};
  at += prefix.size();
  return log.substr(at, log.find_first_of(" \n", at) - at);
}

// A daemon on fresh test pages. By default it starts its own chromedriver and browser.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = StartTestPages();
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    pages = std::move(*server);
    auto started = DaemonUnderTest::Start(daemonArgs());
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon = std::move(*started);
  }

  void TearDown() override {
    if (daemon) {
      EXPECT_EQ(daemon->Stop(), 0) << daemon->Log();
      if (HasFailure()) std::cerr << "solvane-webdriver log:\n" << daemon->Log();
      // Every profile directory of this run is gone.
      for (const auto& dir : profileDirs(daemon->Log())) {
        EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
      }
    }
    endpoint.process.Stop();
  }

  virtual std::vector<std::string> daemonArgs() { return {}; }

  // A chromedriver of the test's own, which the daemon uses as it would a grid's endpoint.
  std::vector<std::string> externalEndpointArgs() {
    auto driver = daemon::StartChromedriver("/usr/bin/chromedriver");
    if (!driver) {
      ADD_FAILURE() << driver.error().Text();
      return {};
    }
    endpoint = std::move(*driver);
    return {"--webdriver", endpoint.url, "--browser", "/usr/bin/chromium"};
  }

  std::string load(const std::string& path, const std::string& tab = "") {
    Params params = {{"url", pages->Url(path)}, {"timeout", "10"}};
    if (!tab.empty()) params["tab"] = tab;
    valueOf(daemon->Data("load-url", params));
    return pages->Url(path);
  }

  Json eval(const std::string& code, const std::string& tab = "") {
    Params params = {{"code", code}};
    if (!tab.empty()) params["tab"] = tab;
    return valueOf(daemon->Data("eval-js", params));
  }

  std::unique_ptr<TestPageServer> pages;
  std::unique_ptr<DaemonUnderTest> daemon;
  daemon::EmbeddedDriver endpoint;
};

// The way the daemon reaches the browser: the DevTools channel beside WebDriver, or WebDriver
// alone on an endpoint that it did not start, as a grid is used.
enum class Channel { DevTools, WebDriverOnly };

// Every action is checked over both channels, with the same expected results.
class WebDriverDaemonTest : public DaemonTest, public ::testing::WithParamInterface<Channel> {
 protected:
  std::vector<std::string> daemonArgs() override {
    if (GetParam() == Channel::DevTools) return {};
    auto args = externalEndpointArgs();
    args.emplace_back("--no-devtools");
    return args;
  }
};

INSTANTIATE_TEST_SUITE_P(Channels, WebDriverDaemonTest,
                         ::testing::Values(Channel::DevTools, Channel::WebDriverOnly),
                         [](const ::testing::TestParamInfo<Channel>& channel) {
                           return channel.param == Channel::DevTools ? "DevTools" : "WebDriverOnly";
                         });

TEST_P(WebDriverDaemonTest, StatusListsTheFirstWindowAsTheCurrentTab) {
  Json status = valueOf(daemon->Status());
  ASSERT_TRUE(status["tabs"].is_object());
  ASSERT_EQ(status["tabs"].size(), 1u);
  std::string tab = status["tabs"].begin().key();
  EXPECT_TRUE(status["tabs"][tab].is_string());
  EXPECT_EQ(status["current_tab"], tab);
  EXPECT_EQ(status["tab_history"], Json::array({tab}));
  // The first answer, which a daemon that started the browser gives without visiting the tab,
  // is what a visit reads.
  ASSERT_TRUE(daemon->Data("eval-js", {{"tab", tab}, {"code", "1"}}));
  EXPECT_EQ(valueOf(daemon->Status()), status);
  // A fresh profile while the browser runs (removed at the end, see TearDown); a browser on
  // an endpoint of the test's own has the endpoint's.
  if (GetParam() == Channel::WebDriverOnly) return;
  auto dirs = profileDirs(daemon->Log());
  ASSERT_EQ(dirs.size(), 1u) << daemon->Log();
  EXPECT_TRUE(std::filesystem::is_directory(dirs[0])) << dirs[0];
}

TEST_P(WebDriverDaemonTest, FormFieldsAreFilledUploadedAndSubmitted) {
  std::string upload = "/tmp/solvane-upload-" + std::to_string(::getpid()) + ".txt";
  {
    std::ofstream file(upload);
    file << "file body 42";
  }
  load("/form.html");
  const std::pair<const char*, const char*> fields[] = {{"#name", "Ada Lovelace"},
                                                        {"#email", "ada@example.org"},
                                                        {"#bio", "line one\nline two"},
                                                        {"#color", "Green"},
                                                        {"#agree", "true"}};
  for (const auto& [selector, value] : fields) {
    SCOPED_TRACE(selector);
    valueOf(daemon->Data("fill-form", {{"selector", selector},
                                       {"value", value},
                                       {"selection-timeout", "2"},
                                       {"action-timeout", "2"}}));
  }
  valueOf(daemon->Data("upload-file", {{"selector", "#upload"}, {"file", upload}}));
  // (Elements by id, as window.name shadows the field called name.)
  EXPECT_EQ(eval("const f = document.forms.signup.elements; return [f.name.value, f.email.value, "
                 "f.bio.value, f.color.value, f.agree.checked, f.upload.files[0].name]"),
            Json::array({"Ada Lovelace", "ada@example.org", "line one\nline two", "g", true,
                         std::filesystem::path(upload).filename().string()}));
  // A select also takes the option's value, and a checkbox is cleared by "false".
  valueOf(daemon->Data("fill-form", {{"selector", "#color"}, {"value", "b"}}));
  valueOf(daemon->Data("fill-form", {{"selector", "#agree"}, {"value", "false"}}));
  EXPECT_EQ(eval("[color.value, agree.checked]"), Json::array({"b", false}));
  // (The page's HTML parser turns the form data's CR LF into LF.)
  valueOf(daemon->Data("fill-form", {{"selector", "#agree"}, {"value", "on"}}));

  // Submitting through a field submits its form.
  valueOf(daemon->Data("submit-form", {{"selector", "#name"}}));
  Json echo =
      valueOf(daemon->Data("get-element", {{"selector", "#echo"}, {"selection-timeout", "5"}}));
  ASSERT_TRUE(echo.is_string());
  std::string text = echo.get<std::string>();
  for (const char* part : {"Ada Lovelace", "ada@example.org", "name=\"color\"\n\nb",
                           "name=\"agree\"\n\nyes", "file body 42"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
  std::filesystem::remove(upload);
}

TEST_P(WebDriverDaemonTest, FormElementItselfCanBeSubmitted) {
  load("/form.html");
  valueOf(daemon->Data("fill-form", {{"selector", "#name"}, {"value", "via form"}}));
  valueOf(daemon->Data("submit-form", {{"selector", "form#signup"}}));
  Json source = valueOf(daemon->Data("get-source"));
  ASSERT_TRUE(source.is_string());
  EXPECT_NE(source.get<std::string>().find("via form"), std::string::npos);
  EXPECT_NE(source.get<std::string>().find("<title>Echo</title>"), std::string::npos);
}

TEST_P(WebDriverDaemonTest, ClickChangesThePageAndHtmlIsRead) {
  load("/form.html");
  EXPECT_EQ(valueOf(daemon->Data("get-element", {{"selector", "#status"}})),
            "<p id=\"status\">waiting</p>");
  valueOf(daemon->Data("click-element", {{"selector", "#change"}}));
  EXPECT_EQ(valueOf(daemon->Data("get-element", {{"selector", "#status"}})),
            "<p id=\"status\">changed</p>");
  Json source = valueOf(daemon->Data("get-source"));
  ASSERT_TRUE(source.is_string());
  EXPECT_NE(source.get<std::string>().find("<title>Changed</title>"), std::string::npos);
}

TEST_P(WebDriverDaemonTest, ScriptsAnswerTheirValueAsJson) {
  load("/form.html");
  struct Case {
    std::string code;
    Json value;
  };
  const Case cases[] = {
      {"document.title", "Form page"},
      {"document.title;", "Form page"},
      {"return document.querySelectorAll('input').length", 4},
      {"const a = 20; return a + 22;", 42},
      {"({b: 2, a: 'x', list: [1, null, 'y']})",
       {{"b", 2}, {"a", "x"}, {"list", {1, nullptr, "y"}}}},
      {"[1, 2, 3].map(x => { return x * 2; })", {2, 4, 6}},
      {"Promise.resolve(7).then(v => v * 6)", 42},
      {"1.5", 1.5},
      {"true", true},
      {"undefined", nullptr},
      {"document.body.dataset.seen = 'yes'; document.body.dataset.seen", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto reply = daemon->Command("eval-js", {{"code", c.code}});
    ASSERT_TRUE(reply.has_value()) << reply.error().Text();
    EXPECT_EQ((*reply)["success"], true) << reply->dump();
    const Json* data = FindMember(*reply, "data");
    EXPECT_EQ(data ? *data : Json(), c.value);
  }
  // The statement list above ran exactly once.
  EXPECT_EQ(eval("document.body.dataset.seen"), "yes");
  // Values that only chromedriver's serialiser shapes.
  struct Shaped {
    std::string code;
    Json value;  // null: check `key` instead
    std::string key;
  };
  const Shaped shaped[] = {
      {"({a: undefined, b: [undefined, () => 1]})",
       {{"a", nullptr}, {"b", {nullptr, Json::object()}}},
       ""},
      {"new Uint8Array(2)", {0, 0}, ""},
      {"({toJSON() { return 5; }})", 5, ""},
      {"[NaN, Infinity, -0, 123456789012345678]", {nullptr, nullptr, 0, 123456789012345680.0}, ""},
      {"document.body", nullptr, "element-6066-11e4-a52e-4f735466cecf"},
      {"window", nullptr, "window-fcc6-11e5-b4f8-330a88ab9d7f"},
  };
  for (const auto& c : shaped) {
    SCOPED_TRACE(c.code);
    Json value = eval(c.code);
    if (c.key.empty()) {
      EXPECT_EQ(value, c.value);
    } else {
      EXPECT_TRUE(value.is_object() && value.contains(c.key)) << value.dump();
    }
  }
  const std::pair<std::string, std::string> failures[] = {
      {"x", "javascript error: x is not defined"},
      {"throw 'str'", "javascript error: str"},
      {"throw 42", "javascript error: "},
      {"Promise.reject(new Error('rej'))", "javascript error: rej"},
      {"syntax error here(", "javascript error: Unexpected identifier 'error'"},
      {"throw null",
       "unknown error: Runtime.callFunctionOn threw exception: TypeError: Cannot read properties "
       "of null (reading 'code')"},
      {"document.querySelector('[[')",
       "invalid element state: Failed to execute 'querySelector' on 'Document': '[[' is not a "
       "valid selector."},
  };
  for (const auto& [code, error] : failures) {
    SCOPED_TRACE(code);
    EXPECT_EQ(errorOf(daemon->Data("eval-js", {{"code", code}})), error);
  }
  // A dialog ends its script without a value; the next command reports it, dismissed.
  EXPECT_EQ(eval("alert('hi'); return 1"), Json());
  EXPECT_EQ(errorOf(daemon->Data("eval-js", {{"code", "1"}})),
            "unexpected alert open: {Alert text : hi}");
  std::string thrown = errorOf(daemon->Data("eval-js", {{"code", "throw new Error('boom')"}}));
  EXPECT_NE(thrown.find("boom"), std::string::npos) << thrown;
  EXPECT_EQ(errorOf(daemon->Data("eval-js", {{"code", "new Promise(() => {})"}, {"timeout", "1"}})),
            "script did not finish within 1 s");
}

TEST_P(WebDriverDaemonTest, FailuresAreClearRepliesNotHangs) {
  load("/form.html");
  auto closedPort = daemon::FreeLoopbackPort();
  ASSERT_TRUE(closedPort.has_value());
  std::string unreachable = "http://127.0.0.1:" + std::to_string(*closedPort) + "/";
  struct Case {
    std::string action;
    Params params;
    std::string error;
  };
  const Case cases[] = {
      {"click-element",
       {{"selector", "#missing"}, {"selection-timeout", "1"}},
       "no element matches \"#missing\" within 1 s"},
      {"get-element",
       {{"selector", "p[[["}, {"selection-timeout", "1"}},
       "invalid selector \"p[[[\""},
      {"get-source", {{"tab", "no-such-tab"}}, "no such tab: no-such-tab"},
      {"upload-file",
       {{"selector", "#upload"}, {"file", "/nonexistent/file.txt"}},
       "file not found: /nonexistent/file.txt"},
      {"upload-file",
       {{"selector", "#name"}, {"file", "/etc/hostname"}},
       "\"#name\" is not a file input"},
      {"fill-form",
       {{"selector", "#color"}, {"value", "Purple"}},
       "no option of \"#color\" has the value or text \"Purple\""},
      {"fill-form", {{"selector", "#name"}}, "missing parameter \"value\""},
      {"submit-form", {{"selector", "#change"}}, "\"#change\" is not a form and is in no form"},
      {"switch-iframe", {{"selector", "#heading"}}, "\"#heading\" is not an iframe"},
      {"screenshot",
       {{"output", "/nonexistent-dir/x.png"}, {"full-page", "false"}},
       "failed to write /nonexistent-dir/x.png: No such file or directory"},
      {"click-element",
       {{"selector", "#name"}, {"selection-timeout", "soon"}},
       "invalid \"selection-timeout\" \"soon\": expected whole seconds"},
      {"load-url", {{"url", unreachable}}, unreachable + ": net::ERR_CONNECTION_REFUSED"},
      {"load-url", {{"url", "http://127.0.0.1:1/"}}, "http://127.0.0.1:1/: ERR_UNSAFE_PORT"},
      {"fly", {}, "unknown action \"fly\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.error);
    EXPECT_EQ(errorOf(daemon->Data(c.action, c.params)), c.error);
  }
  // Nothing of the above broke the tab.
  load("/form.html");
  EXPECT_EQ(eval("document.title"), "Form page");
}

// The session's first window is the first tab handed out, and every tab shows the configured
// viewport.
TEST_P(WebDriverDaemonTest, OpenedTabsAreExactlyTheListedTabsAndHaveTheViewport) {
  std::string first = valueOf(daemon->Data("open-tab")).get<std::string>();
  EXPECT_EQ(valueOf(daemon->Status())["tabs"].size(), 1u);
  EXPECT_TRUE(valueOf(daemon->Status())["tabs"].contains(first));
  std::string second = valueOf(daemon->Data("open-tab")).get<std::string>();
  Json tabs = valueOf(daemon->Status())["tabs"];
  EXPECT_EQ(tabs.size(), 2u) << tabs.dump();
  for (const auto& tab : {first, second}) {
    SCOPED_TRACE(tab);
    EXPECT_TRUE(tabs.contains(tab));
    load("/form.html", tab);
    EXPECT_EQ(eval("[innerWidth, innerHeight]", tab), Json::array({1280, 720}));
  }
}

// The listing that standard hosts ask for after every call is the status listing, titles too.
TEST_P(WebDriverDaemonTest, TabsCommandListsWhatStatusLists) {
  std::string first = valueOf(daemon->Status())["current_tab"].get<std::string>();
  load("/form.html", first);
  std::string second = valueOf(daemon->Data("open-tab")).get<std::string>();
  load("/inner.html", second);
  valueOf(daemon->Data("eval-js", {{"tab", first}, {"code", "1"}}));
  Json listed = valueOf(daemon->Data("tabs", {{"tab", first}, {"extended", "true"}}));
  EXPECT_EQ(listed["titles"], Json({{first, "Form page"}, {second, "Inner page"}}));
  EXPECT_EQ(listed, valueOf(daemon->Status()));
  // An untitled page has no title, whatever the browser shows for it.
  pages->AddPage("/untitled.html", "<!doctype html><p>No title here</p>");
  load("/untitled.html", second);
  listed = valueOf(daemon->Data("tabs", {{"extended", "true"}}));
  EXPECT_EQ(listed["titles"][second], "");
  EXPECT_EQ(listed, valueOf(daemon->Status()));
}

// Downloads of a browser that the daemon started, with and without the DevTools channel (an
// endpoint of --webdriver keeps its own download folder).
class DownloadTest : public DaemonTest, public ::testing::WithParamInterface<Channel> {
 protected:
  std::vector<std::string> daemonArgs() override {
    if (GetParam() == Channel::DevTools) return {};
    return {"--no-devtools"};
  }
};

INSTANTIATE_TEST_SUITE_P(Channels, DownloadTest,
                         ::testing::Values(Channel::DevTools, Channel::WebDriverOnly),
                         [](const ::testing::TestParamInfo<Channel>& channel) {
                           return channel.param == Channel::DevTools ? "DevTools" : "WebDriverOnly";
                         });

// A page's download lands in the daemon's own download folder (under the temporary folder, never
// ~/Downloads), and the next extended listing names it, once; the status stays as it was.
TEST_P(DownloadTest, ADownloadLandsInTheDownloadFolderAndTheListingNamesIt) {
  const std::string name = "report-" + std::to_string(::getpid()) + ".txt";
  pages->AddPage("/report.txt", "quarterly numbers\n");
  pages->AddPage("/download.html",
                 "<!doctype html><title>Download</title><a id=\"get\" href=\"/report.txt\" "
                 "download=\"" +
                     name + "\">Get the report</a>");
  load("/download.html");
  (void)valueOf(daemon->Data("tabs", {{"extended", "true"}}));
  valueOf(daemon->Data("click-element", {{"selector", "#get"}}));
  // The download finishes a moment after the click: at most 100 listings, 50 ms apart.
  Json downloads;
  for (int i = 0; i < 100 && downloads.is_null(); ++i) {
    Json listed = valueOf(daemon->Data("tabs", {{"extended", "true"}}));
    if (listed.contains("downloads")) {
      downloads = listed["downloads"];
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ASSERT_TRUE(downloads.is_array()) << "no download was reported";
  ASSERT_EQ(downloads.size(), 1u) << downloads.dump();
  const std::filesystem::path path = downloads[0].get<std::string>();
  EXPECT_EQ(path.filename(), name);
  EXPECT_EQ(path.parent_path().parent_path(), std::filesystem::temp_directory_path());
  EXPECT_EQ(path.parent_path().filename().string().rfind("solvane-downloads-", 0), 0u) << path;
  EXPECT_EQ(ReadWholeFile(path.string()), "quarterly numbers\n");
  const char* home = std::getenv("HOME");
  EXPECT_FALSE(home && std::filesystem::exists(std::string(home) + "/Downloads/" + name));
  // Told once; the status and the commands without the extensions never carry it.
  EXPECT_FALSE(valueOf(daemon->Data("tabs", {{"extended", "true"}})).contains("downloads"));
  EXPECT_FALSE(valueOf(daemon->Status()).contains("downloads"));
  std::filesystem::remove(path);
}

TEST_P(WebDriverDaemonTest, TabsAreOpenedUsedAndClosed) {
  Json first = valueOf(daemon->Status())["current_tab"];
  std::string tabA = first.get<std::string>();
  std::string formUrl = load("/form.html");
  Json opened = valueOf(daemon->Data("open-tab", {{"timeout", "5"}}));
  ASSERT_TRUE(opened.is_string());
  std::string tabB = opened.get<std::string>();
  EXPECT_NE(tabB, tabA);
  // Without "tab", commands go to the tab opened last.
  std::string longUrl = load("/long.html");
  EXPECT_EQ(eval("document.title"), "Long page");
  EXPECT_EQ(eval("document.title", tabA), "Form page");
  Json status = valueOf(daemon->Status());
  EXPECT_EQ(status["tabs"], Json({{tabA, formUrl}, {tabB, longUrl}}));
  EXPECT_EQ(status["titles"], Json({{tabA, "Form page"}, {tabB, "Long page"}}));
  EXPECT_EQ(status["current_tab"], tabA);
  EXPECT_EQ(status["tab_history"], Json::array({tabB, tabA}));

  valueOf(daemon->Data("close-tab", {{"tab", tabA}}));
  status = valueOf(daemon->Status());
  EXPECT_EQ(status["tabs"], Json({{tabB, longUrl}}));
  EXPECT_EQ(status["current_tab"], tabB);
  EXPECT_EQ(errorOf(daemon->Data("get-source", {{"tab", tabA}})), "no such tab: " + tabA);

  // A tab that a page opened is found when a command names it.
  load("/form.html");
  valueOf(daemon->Data("click-element", {{"selector", "#popup"}}));
  status = valueOf(daemon->Status());
  ASSERT_EQ(status["tabs"].size(), 2u);
}

// Consecutive commands for one tab skip the switch to its window; whatever else moved the
// session (status, another tab, the page closing its own window) must still be noticed.
TEST_P(WebDriverDaemonTest, CommandsLandInTheirTabWhateverMovedTheSessionBetweenThem) {
  std::string first = valueOf(daemon->Status())["current_tab"].get<std::string>();
  load("/form.html", first);
  valueOf(daemon->Data("eval-js", {{"tab", first}, {"code", "void window.open('/inner.html')"}}));
  Json tabs = valueOf(daemon->Status())["tabs"];
  ASSERT_EQ(tabs.size(), 2u) << tabs.dump();
  std::string popup =
      tabs.begin().key() == first ? std::next(tabs.begin()).key() : tabs.begin().key();
  // The popup loads on its own; bounded wait for its title.
  Json title;
  for (int i = 0; i < 100 && title != "Inner page"; ++i) {
    title = eval("document.readyState === 'complete' ? document.title : ''", popup);
  }
  ASSERT_EQ(title, "Inner page");

  // /status visits every window; the next command must go back to its own.
  const std::pair<std::string, std::string> sequence[] = {
      {first, "Form page"},  {first, "Form page"}, {popup, "Inner page"},
      {popup, "Inner page"}, {first, "Form page"}, {popup, "Inner page"}};
  for (const auto& [tab, expected] : sequence) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(eval("document.title", tab), expected);
    ASSERT_TRUE(daemon->Status().has_value());
    EXPECT_EQ(eval("document.title", tab), expected);
    EXPECT_EQ(valueOf(daemon->Data("get-element", {{"tab", tab}, {"selector", "title"}})),
              "<title>" + expected + "</title>");
  }

  // The popup closes itself (it was opened by a script, so it may) while the session is in it.
  // The daemon's chromedriver is asked directly, without moving the session, when it is gone.
  valueOf(
      daemon->Data("eval-js", {{"tab", popup}, {"code", "setTimeout(() => window.close(), 50)"}}));
  std::string log = daemon->Log();
  // The daemon's own chromedriver serves under a secret path, which its command line shows.
  const long driverPid = std::atol(wordAfter(log, "Started chromedriver (pid ").c_str());
  std::string driverUrl = endpoint.url.empty() ? ChromedriverUrlOf(driverPid) : endpoint.url;
  std::string handles =
      driverUrl + "/session/" + wordAfter(log, "Started browser session ") + "/window/handles";
  HttpConnection driver;
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    auto reply = driver.Perform({"GET", handles, "", ""});
    ASSERT_TRUE(reply.has_value()) << handles;
    ASSERT_EQ(reply->status, 200) << handles << " " << reply->body;
    closed = reply->body.find(popup) == std::string::npos;
    if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(closed);
  EXPECT_EQ(errorOf(daemon->Data("get-source", {{"tab", popup}})),
            "no such tab: " + popup + " (it has been closed)");
  EXPECT_EQ(errorOf(daemon->Data("get-source", {{"tab", popup}})), "no such tab: " + popup);
  // Commands without a tab now go to the remaining one.
  EXPECT_EQ(eval("document.title"), "Form page");
  EXPECT_EQ(valueOf(daemon->Status())["tabs"], Json({{first, pages->Url("/form.html")}}));
}

TEST_P(WebDriverDaemonTest, ClosingTheLastTabLetsTheNextCommandStartAFreshBrowser) {
  valueOf(daemon->Data("close-tab"));
  Json status = valueOf(daemon->Status());
  EXPECT_EQ(status["tabs"], Json::object());
  EXPECT_EQ(FindMember(status, "current_tab"), nullptr);
  load("/form.html");
  status = valueOf(daemon->Status());
  ASSERT_EQ(status["tabs"].size(), 1u);
  EXPECT_EQ(status["tabs"].begin().value(), pages->Url("/form.html"));
}

TEST_P(WebDriverDaemonTest, IframeContextIsRememberedPerTab) {
  std::string tabA = valueOf(daemon->Status())["current_tab"].get<std::string>();
  load("/frame.html");
  valueOf(daemon->Data("switch-iframe", {{"selector", "#inner"}}));
  EXPECT_EQ(valueOf(daemon->Data("get-element", {{"selector", "#inner-marker"}})),
            "<p id=\"inner-marker\">inside</p>");
  valueOf(daemon->Data("fill-form", {{"selector", "#inner-text"}, {"value", "typed inside"}}));

  // Another tab works at its page's top level meanwhile.
  std::string tabB = valueOf(daemon->Data("open-tab")).get<std::string>();
  load("/form.html", tabB);
  EXPECT_EQ(eval("document.title", tabB), "Form page");

  // Back in the first tab, commands land in its iframe again.
  EXPECT_EQ(eval("document.querySelector('#inner-text').value", tabA), "typed inside");
  valueOf(daemon->Data("submit-form", {{"tab", tabA}, {"selector", "#inner-form"}}));
  Json echo = valueOf(daemon->Data("get-element", {{"tab", tabA}, {"selector", "#echo"}}));
  EXPECT_EQ(echo, "<pre id=\"echo\">inner=typed+inside</pre>");
  EXPECT_EQ(eval("document.title", tabB), "Form page");

  valueOf(daemon->Data("switch-main", {{"tab", tabA}}));
  EXPECT_EQ(eval("document.title", tabA), "Outer page");
  EXPECT_EQ(errorOf(daemon->Data(
                "get-element",
                {{"tab", tabA}, {"selector", "#inner-marker"}, {"selection-timeout", "1"}})),
            "no element matches \"#inner-marker\" within 1 s");
  // Loading a page leaves any iframe the tab was in.
  valueOf(daemon->Data("switch-iframe", {{"tab", tabA}, {"selector", "#inner"}}));
  load("/form.html", tabA);
  EXPECT_EQ(eval("document.title", tabA), "Form page");
}

// Consecutive commands in an iframe skip the switches into it; they must still land in the
// iframe the selector finds now, never silently in the page around it.
TEST_P(WebDriverDaemonTest, IframeCommandsFollowTheIframeThatIsThereNow) {
  load("/frame.html");
  valueOf(daemon->Data("switch-iframe", {{"selector", "#inner"}}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(valueOf(daemon->Data("get-element", {{"selector", "#inner-marker"}})),
              "<p id=\"inner-marker\">inside</p>");
  }
  // The page replaces the iframe with a new one that the same selector finds.
  valueOf(
      daemon->Data("eval-js", {{"code",
                                "setTimeout(() => frameElement.replaceWith(Object.assign("
                                "parent.document.createElement('iframe'), {id: 'inner', srcdoc: "
                                "'<p id=\"inner-marker\">replaced</p>'})), 0)"}}));
  Json marker;
  for (int i = 0; i < 20 && marker != "<p id=\"inner-marker\">replaced</p>"; ++i) {
    marker =
        daemon->Data("get-element", {{"selector", "#inner-marker"}, {"selection-timeout", "1"}})
            .value_or(Json());
  }
  EXPECT_EQ(marker, "<p id=\"inner-marker\">replaced</p>");
  EXPECT_EQ(eval("document.body.textContent"), "replaced");

  // The page removes it: the tab's commands go back to the page, as the failure says.
  valueOf(daemon->Data("eval-js", {{"code", "setTimeout(() => frameElement.remove(), 0)"}}));
  std::string failure;
  for (int i = 0; i < 20 && failure.empty(); ++i) {
    auto reply = daemon->Data("eval-js", {{"code", "document.body.textContent"}});
    if (!reply) failure = reply.error().Text();
  }
  EXPECT_EQ(failure,
            "the iframe \"#inner\" that this tab's commands were in is gone; the tab's commands "
            "now go to the page itself");
  EXPECT_EQ(eval("document.title"), "Outer page");
}

TEST_P(WebDriverDaemonTest, ScreenshotsArePngsOfTheViewportAndOfTheWholePage) {
  load("/long.html");
  Json viewport = eval("[window.innerWidth, window.innerHeight]");
  Json page = eval("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]");
  ASSERT_EQ(page[1], 3000);
  struct Case {
    std::string fullPage;
    Json size;
  };
  EXPECT_EQ(viewport, Json::array({1280, 720}));
  // The whole page has the viewport's width every time, scroll bar or not.
  const Case cases[] = {{"false", viewport},
                        {"true", Json::array({viewport[0], page[1]})},
                        {"true", Json::array({viewport[0], page[1]})}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullPage);
    std::string output = "/tmp/solvane-shot-" + std::to_string(::getpid()) + ".png";
    EXPECT_EQ(valueOf(daemon->Data("screenshot", {{"output", output}, {"full-page", c.fullPage}})),
              Json({{"path", output}}));
    auto size = daemon::ReadPngSize(ReadWholeFile(output));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(Json::array({size->width, size->height}), c.size);
    std::filesystem::remove(output);
  }
}

// A page taller than the capture limit is captured down to the limit; a client that asks for the
// extensions is told what was left out, and the others get the reply they always got.
TEST_P(WebDriverDaemonTest, AFullPageScreenshotStopsAtTheCaptureLimitAndSaysSo) {
  pages->AddPage("/tall.html",
                 "<!doctype html><title>Tall</title><body style=\"margin:0\">"
                 "<div style=\"height:20000px;background:linear-gradient(#fff,#88f)\"></div>");
  load("/tall.html");
  const std::string output = "/tmp/solvane-tall-" + std::to_string(::getpid()) + ".png";
  EXPECT_EQ(valueOf(daemon->Data("screenshot", {{"output", output}, {"full-page", "true"}})),
            Json({{"path", output}}));
  auto size = daemon::ReadPngSize(ReadWholeFile(output));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1280u);
  EXPECT_EQ(size->height, 16384u);
  Json extended = valueOf(daemon->Data(
      "screenshot", {{"output", output}, {"full-page", "true"}, {"extended", "true"}}));
  EXPECT_EQ(
      extended["clipped"],
      Json({{"width", 1280}, {"height", 16384}, {"page_width", 1280}, {"page_height", 20000}}));
  std::filesystem::remove(output);
}

// Screenshot files go only below the output folders: the screenshot folder, the temporary
// folder and those that --output-dir adds (here one outside the temporary folder).
class OutputFolderTest : public DaemonTest {
 protected:
  std::vector<std::string> daemonArgs() override {
    base = std::filesystem::current_path() / ("solvane-output-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base / "added");
    std::filesystem::create_directories(base / "other");
    return {"--output-dir", (base / "added").string()};
  }
  void TearDown() override {
    DaemonTest::TearDown();
    std::filesystem::remove_all(base);
  }

  std::filesystem::path base;
};

TEST_F(OutputFolderTest, AScreenshotIsWrittenOnlyBelowAnOutputFolder) {
  load("/form.html");
  const std::string added = (base / "added" / "shot.png").string();
  EXPECT_EQ(valueOf(daemon->Data("screenshot", {{"output", added}, {"full-page", "false"}})),
            Json({{"path", added}}));
  EXPECT_TRUE(daemon::ReadPngSize(ReadWholeFile(added)).has_value());

  const std::string other = (base / "other" / "shot.png").string();
  const std::string escape = (base / "added" / ".." / "other" / "escape.png").string();
  // The folders listed are /tmp, $TMPDIR when it is another, and the one added.
  const std::string refused =
      errorOf(daemon->Data("screenshot", {{"output", other}, {"full-page", "false"}}));
  EXPECT_EQ(
      refused.rfind("failed to write " + other + ": it is outside the output folders (/tmp", 0), 0u)
      << refused;
  EXPECT_NE(refused.find(", " + (base / "added").string() +
                         "); the daemon's --output-dir option adds one"),
            std::string::npos)
      << refused;
  EXPECT_NE(errorOf(daemon->Data("screenshot", {{"output", escape}, {"full-page", "false"}}))
                .find("it is outside the output folders"),
            std::string::npos);
  EXPECT_EQ(errorOf(daemon->Data("screenshot", {{"output", std::string("/tmp/nul\0.png", 13)},
                                                {"full-page", "false"}})),
            "failed to write /tmp/nul\\0.png: the path contains a NUL character");
  EXPECT_FALSE(std::filesystem::exists("/tmp/nul"));
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(base / "other" / "escape.png"));
}

// A relative output lands in --screenshot-dir, and the reply can carry the picture itself.
class ScreenshotDirectoryTest : public DaemonTest {
 protected:
  std::vector<std::string> daemonArgs() override {
    auto created = daemon::TempDir::Create("solvane-shots-");
    if (!created) {
      ADD_FAILURE() << created.error().Text();
      return {};
    }
    directory = std::move(*created);
    return {"--screenshot-dir", directory.Path()};
  }

  daemon::TempDir directory;
};

TEST_F(ScreenshotDirectoryTest, RelativeOutputIsResolvedAndTheImageReturned) {
  load("/form.html");
  Json data = valueOf(daemon->Data(
      "screenshot",
      {{"output", "sub/../shot.png"}, {"full-page", "false"}, {"return-image", "true"}}));
  const std::string written = directory.Path() + "/shot.png";
  EXPECT_EQ(data["path"], written);
  ASSERT_TRUE(data["png"].is_string());
  auto png = daemon::DecodeBase64(data["png"].get<std::string>());
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(*png, ReadWholeFile(written));
  EXPECT_TRUE(daemon::ReadPngSize(*png).has_value());
}

TEST_P(WebDriverDaemonTest, PageLoadTimeoutIsReportedAndTheTabStaysUsable) {
  std::string slow = pages->Url("/slow");
  EXPECT_EQ(errorOf(daemon->Data("load-url", {{"url", slow}, {"timeout", "1"}})),
            "page load did not finish within 1 s: " + slow);
  pages->ReleaseSlowPages();
  load("/form.html");
  EXPECT_EQ(eval("document.title"), "Form page");
}

TEST_P(WebDriverDaemonTest, ConcurrentClientsEachGetTheirOwnTabsAnswers) {
  // Three tabs, one of them with its commands inside an iframe.
  std::string first = valueOf(daemon->Status())["current_tab"].get<std::string>();
  load("/form.html", first);
  std::string second = valueOf(daemon->Data("open-tab")).get<std::string>();
  load("/frame.html", second);
  valueOf(daemon->Data("switch-iframe", {{"tab", second}, {"selector", "#inner"}}));
  std::string third = valueOf(daemon->Data("open-tab")).get<std::string>();
  load("/long.html", third);

  const std::pair<std::string, std::string> expected[] = {
      {first, "Form page"}, {second, "Inner page"}, {third, "Long page"}};
  constexpr int kRounds = 4;
  std::vector<std::vector<std::string>> answers(std::size(expected));
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    clients.emplace_back([&, i] {
      HttpConnection own;
      for (int round = 0; round < kRounds; ++round) {
        auto title =
            daemon->Data(own, "eval-js", {{"tab", expected[i].first}, {"code", "document.title"}});
        answers[i].push_back(title ? title->dump() : title.error().Text());
      }
    });
  }
  // Status requests in between must not disturb the tabs' contexts.
  HttpConnection statusConnection;
  for (int round = 0; round < kRounds; ++round) {
    auto status = statusConnection.Perform({"GET", daemon->BaseUrl() + "/status", "", ""});
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status, 200);
  }
  for (auto& client : clients) client.join();
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(answers[i], std::vector<std::string>(kRounds, Json(expected[i].second).dump()));
  }
}

TEST_F(DaemonTest, RequestsThatAWebPageCouldSendAreRefused) {
  std::string command = R"({"action":"eval-js","params":{"code":"1"}})";
  auto plain = daemon->Raw({"POST", daemon->BaseUrl() + "/command", command, "text/plain"});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 415);
  auto status = daemon->Raw({"GET", daemon->BaseUrl() + "/nothing", "", ""});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, 404);
}

TEST_F(DaemonTest, LocalFilesAndTheBrowsersOwnPagesAreRefused) {
  const std::string form = load("/form.html");
  const std::pair<const char*, const char*> cases[] = {
      {"file:///etc/hostname", "file"},   {"  FILE:///etc/hostname", "file"},
      {"fi\tle:///etc/hostname", "file"}, {"view-source:file:///etc/hostname", "view-source"},
      {"chrome://version", "chrome"},
  };
  for (const auto& [url, scheme] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(errorOf(daemon->Data("load-url", {{"url", url}})),
              std::string("refused to load a \"") + scheme +
                  ":\" URL: local files and the browser's own pages are not loaded unless "
                  "solvane-webdriver runs with --allow-local-urls");
  }
  // Nothing was loaded: the tab keeps its page.
  EXPECT_EQ(eval("location.href"), form);
}

class LocalUrlsAllowedTest : public DaemonTest {
 protected:
  std::vector<std::string> daemonArgs() override { return {"--allow-local-urls"}; }
};

TEST_F(LocalUrlsAllowedTest, TheOptionLoadsLocalFiles) {
  valueOf(daemon->Data("load-url", {{"url", "file:///etc/hostname"}}));
  EXPECT_EQ(eval("location.href"), "file:///etc/hostname");
  const std::string hostname = ReadWholeFile("/etc/hostname");
  EXPECT_EQ(eval("document.body.innerText.trim()"),
            hostname.substr(0, hostname.find_last_not_of('\n') + 1));
}

// The number after `prefix` in the daemon's log, or -1.
long numberAfter(const std::string& log, const std::string& prefix) {
  auto at = log.find(prefix);
  if (at == std::string::npos) return -1;
  return std::strtol(log.c_str() + at + prefix.size(), nullptr, 10);
}

// Whether the process is gone (or only a zombie that no one has reaped yet).
bool processEnded(long pid) {
  std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// Whether `pid` ends within a few seconds.
bool endsSoon(long pid) {
  for (int i = 0; i < 100; ++i) {
    if (processEnded(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return processEnded(pid);
}

TEST_F(DaemonTest, DeadChromedriverIsReplacedAndItsBrowserEnded) {
  load("/form.html");
  std::string log = daemon->Log();
  long driverPid = numberAfter(log, "Started chromedriver (pid ");
  long browserPid = numberAfter(log, "(browser pid ");
  ASSERT_GT(driverPid, 0) << log;
  ASSERT_GT(browserPid, 0) << log;
  // The daemon's own chromedriver, a process of this test's tree, ended by its PID.
  ASSERT_EQ(::kill(static_cast<pid_t>(driverPid), SIGKILL), 0);

  // The next command that needs chromedriver finds it gone (the DevTools channel would carry a
  // page source without it).
  std::string error = errorOf(daemon->Data("click-element", {{"selector", "#change"}}));
  EXPECT_EQ(error.rfind("the browser session ended (", 0), 0u) << error;
  // Said without chromedriver's address or the session's id, which the daemon's log keeps.
  const std::string driverAt =
      wordAfter(log, "Started chromedriver (pid " + std::to_string(driverPid) + ") at http://");
  ASSERT_FALSE(driverAt.empty()) << log;
  EXPECT_EQ(error.find(driverAt), std::string::npos) << error;
  EXPECT_EQ(error.find("/session"), std::string::npos) << error;
  // (The session may not have been created yet when chromedriver ended.)
  const std::string session = wordAfter(daemon->Log(), "Started browser session ");
  if (!session.empty()) {
    EXPECT_EQ(error.find(session), std::string::npos) << error;
  }
  // The orphaned browser was ended by the daemon, not left running.
  EXPECT_TRUE(endsSoon(browserPid)) << "browser pid " << browserPid;
  load("/form.html");
  EXPECT_EQ(eval("document.title"), "Form page");
  EXPECT_NE(daemon->Log().find("chromedriver has ended; starting a new one"), std::string::npos);
}

TEST_F(DaemonTest, TheBrowserEndsWithItsSessionAndWithTheDaemon) {
  long first = numberAfter(daemon->Log(), "(browser pid ");
  ASSERT_GT(first, 0) << daemon->Log();
  // Closing the last tab ends the session; the next command starts another browser.
  valueOf(daemon->Data("close-tab"));
  load("/form.html");
  EXPECT_TRUE(endsSoon(first)) << "browser pid " << first;
  const std::string log = daemon->Log();
  long second = numberAfter(log.substr(log.rfind("(browser pid ")), "(browser pid ");
  ASSERT_GT(second, 0) << log;
  ASSERT_NE(second, first);
  EXPECT_FALSE(processEnded(second));
  EXPECT_EQ(daemon->Stop(), 0);
  EXPECT_TRUE(endsSoon(second)) << "browser pid " << second;
}

// Against a WebDriver endpoint that the test runs itself, whose session it can end from outside.
class RemoteEndpointTest : public DaemonTest {
 protected:
  std::vector<std::string> daemonArgs() override { return externalEndpointArgs(); }
};

TEST_F(RemoteEndpointTest, LostSessionIsReportedAndTheNextCommandStartsAFreshOne) {
  load("/form.html");
  HttpConnection connection;
  auto sessions = connection.Perform({"GET", endpoint.url + "/sessions", "", ""});
  ASSERT_TRUE(sessions.has_value());
  auto decoded = DecodeJson(sessions->body, JsonInput::WholeText);
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ((*decoded)["value"].size(), 1u) << sessions->body;
  std::string id = (*decoded)["value"][0]["id"].get<std::string>();
  auto deleted = connection.Perform({"DELETE", endpoint.url + "/session/" + id, "", ""});
  ASSERT_TRUE(deleted.has_value());

  std::string error = errorOf(daemon->Data("get-source"));
  EXPECT_EQ(error.rfind("the browser session ended (", 0), 0u) << error;
  // Neither the endpoint's address nor the session's id reaches the client.
  EXPECT_EQ(error.find(endpoint.url.substr(endpoint.url.find("://") + 3)), std::string::npos)
      << error;
  EXPECT_EQ(error.find(id), std::string::npos) << error;
  EXPECT_NE(error.find("every tab is gone, and the next command starts a new session"),
            std::string::npos)
      << error;
  load("/form.html");
  EXPECT_EQ(eval("document.title"), "Form page");
  EXPECT_NE(daemon->Log().find("(the previous session had ended)"), std::string::npos);
}

}  // namespace
}  // namespace solvane::testing
