// The DevTools channel against a real headless Chromium started with its own DevTools endpoint
// (--remote-debugging-port=0; the port is read from DevToolsActivePort) and loopback test pages.
#include "daemon/cdp_browser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "daemon/driver_process.h"
#include "daemon/options.h"
#include "daemon/png_file.h"
#include "tests/browser/browser_fixture.h"
#include "tests/browser/test_pages.h"
#include "tests/support/closed_port.h"

namespace solvane::daemon {
namespace {

using std::chrono::seconds;

// The wait for the port and the connection each get this much time, counted from their own start.
constexpr auto kStartTimeout = seconds(20);

// Turns a span into a fixed point in time, counted from this call. A deadline kept and reused
// would already be partly spent, so each operation makes its own.
CdpDeadline in(seconds span) { return CdpClock::now() + span; }

// Chromium with its DevTools endpoint on a port of its own choosing, and the channel to it.
class CdpBrowserTest : public ::testing::Test {
 protected:
  // Starts one browser and one tab for the whole suite, so page and viewport state carries over
  // from test to test, and each test loads the page it needs. A failed ASSERT returns at once and
  // leaves the later pointers null, which TearDownTestSuite can still delete.
  static void SetUpTestSuite() {
    auto pages = testing::StartTestPages();
    ASSERT_TRUE(pages) << pages.error().Text();
    // The static pointer takes over ownership here; TearDownTestSuite deletes the server.
    server = std::move(*pages).release();
    server->AddPage("/source.html",
                    "<!DOCTYPE html><html><head><title>t</title></head>"
                    "<body><p>a<br>b</p><svg><circle r=\"1\"/></svg></body></html>");
    auto dir = TempDir::Create("solvane-cdp-test-");
    ASSERT_TRUE(dir) << dir.error().Text();
    profile = new TempDir(std::move(*dir));
    DaemonOptions options;
    std::vector<std::string> argv = {kDefaultBrowser};
    for (auto& arg : BrowserArguments(options, profile->Path())) argv.push_back(arg);
    // Port 0 lets Chromium pick a free port, so parallel runs do not collide. It writes its choice
    // to DevToolsActivePort in the profile folder.
    argv.emplace_back("--remote-debugging-port=0");
    // Opens a page at start-up, so that the list of pages read below has an entry to use as the
    // tab.
    argv.emplace_back("about:blank");
    auto process = ChildProcess::Spawn(argv);
    ASSERT_TRUE(process) << process.error().Text();
    chromium = new ChildProcess(std::move(*process));
    std::string port;
    auto deadline = in(kStartTimeout);
    // Ends when the port is read, when Chromium exits or at the deadline, so an early exit does
    // not cost the full twenty seconds.
    while (port.empty() && chromium->Running() && CdpClock::now() < deadline) {
      // Opened anew each round, because the file may not exist yet. The port is on its first line;
      // a missing or still empty file leaves the string empty and leads to another try.
      std::ifstream active(profile->Path() + "/DevToolsActivePort");
      std::getline(active, port);
      if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(port.empty()) << "Chromium wrote no DevToolsActivePort";
    auto connected = CdpBrowser::Connect("127.0.0.1:" + port, in(kStartTimeout));
    ASSERT_TRUE(connected) << connected.error().message;
    browser = connected->release();
    auto pagesOpen = browser->Pages(in(seconds(5)));
    ASSERT_TRUE(pagesOpen && !pagesOpen->empty());
    tab = new std::string(pagesOpen->front().target);
  }

  static void TearDownTestSuite() {
    // The channel goes before the process it talks to, and the process before the profile folder
    // it was started with.
    delete browser;
    delete chromium;
    delete profile;
    delete server;
    delete tab;
  }

  // Both checks are needed: a navigation that fails on the network still returns a result, with
  // the reason in errorText. A failed ASSERT leaves only this helper, and the calling test runs
  // on.
  static void load(const std::string& path) {
    auto loaded = browser->Navigate(*tab, server->Url(path), in(seconds(10)));
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->errorText, "");
  }

  // The frames are CSS selectors for the frame to run in; an empty list means the top document.
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded and a
  // default Evaluation returned.
  static Evaluation evaluate(const std::string& body, const std::vector<std::string>& frames = {}) {
    auto done = browser->Evaluate(*tab, frames, body, in(seconds(10)));
    EXPECT_TRUE(done) << done.error().message;
    return done ? *done : Evaluation{};
  }

  static inline testing::TestPageServer* server = nullptr;
  static inline TempDir* profile = nullptr;
  static inline ChildProcess* chromium = nullptr;
  static inline CdpBrowser* browser = nullptr;
  static inline std::string* tab = nullptr;
};

// One script and its expected outcome. For every kind but Value the value is null, and the text is
// empty for every kind but ScriptError.
struct EvaluateCase {
  const char* body;
  EvaluationKind kind;
  const char* value;  // JSON for Value
  const char* text;   // for ScriptError
};

// Values and error texts as chromedriver's Execute Script gives them.
TEST_F(CdpBrowserTest, EvaluatesAsWebDriverDoes) {
  load("/form.html");
  // Inside an array, NaN, undefined and Infinity become null and -0 becomes 0. Promises are
  // awaited, and a body without a return gives null. A thrown Error or string supplies its
  // message, while a thrown 42 leaves the message empty. A DOM node or an object with an undefined
  // member is reported as KeptValue and not as a value.
  const EvaluateCase cases[] = {
      {"return 1 + 1", EvaluationKind::Value, "2", ""},
      {"return document.title", EvaluationKind::Value, R"("Form page")", ""},
      {"return {b: [1, 'x', null], a: true}", EvaluationKind::Value,
       R"({"a":true,"b":[1,"x",null]})", ""},
      {"return [1, NaN, undefined, Infinity, -0]", EvaluationKind::Value, "[1,null,null,null,0]",
       ""},
      {"return new Promise(r => setTimeout(() => r(7), 10))", EvaluationKind::Value, "7", ""},
      {"return this === window && arguments.length === 0", EvaluationKind::Value, "true", ""},
      {"const a = 1;", EvaluationKind::Value, "null", ""},
      {"return x", EvaluationKind::ScriptError, "null", "javascript error: x is not defined"},
      {"throw new Error('boom')", EvaluationKind::ScriptError, "null", "javascript error: boom"},
      {"throw 'str'", EvaluationKind::ScriptError, "null", "javascript error: str"},
      {"throw 42", EvaluationKind::ScriptError, "null", "javascript error: "},
      {"return Promise.reject(new Error('rej'))", EvaluationKind::ScriptError, "null",
       "javascript error: rej"},
      {"syntax error here(", EvaluationKind::ScriptError, "null",
       "javascript error: Unexpected identifier 'error'"},
      {"return document.body", EvaluationKind::KeptValue, "null", ""},
      {"return {a: undefined}", EvaluationKind::KeptValue, "null", ""},
      {"throw null", EvaluationKind::KeptException, "null", ""},
      {"document.querySelector('[[')", EvaluationKind::KeptException, "null", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Evaluation evaluation = evaluate(c.body);
    EXPECT_EQ(evaluation.kind, c.kind);
    EXPECT_EQ(evaluation.value, *DecodeJson(c.value, JsonInput::WholeText));
    EXPECT_EQ(evaluation.text, c.text);
  }
  // What the page keeps for WebDriver to collect.
  EXPECT_EQ(evaluate("return 5 + 0;").value, Json(5));
}

TEST_F(CdpBrowserTest, PageSourceIsTheRootElementsHtml) {
  load("/source.html");
  auto source = browser->PageSource(*tab, {}, in(seconds(10)));
  ASSERT_TRUE(source) << source.error().message;
  // The doctype is gone because it lies outside the root element. The markup is the page's own
  // serialization, so the self-closed circle gains an end tag while br stays single.
  EXPECT_EQ(*source,
            "<html><head><title>t</title></head><body><p>a<br>b</p><svg><circle r=\"1\">"
            "</circle></svg></body></html>");
}

TEST_F(CdpBrowserTest, EvaluatesAndReadsSourceInAFrame) {
  load("/frame.html");
  EXPECT_EQ(evaluate("return document.title", {"#inner"}).value, Json("Inner page"));
  // The frame applies to one call only: without selectors the next script runs in the outer page
  // again.
  EXPECT_EQ(evaluate("return document.title").value, Json("Outer page"));
  auto source = browser->PageSource(*tab, {"iframe"}, in(seconds(10)));
  ASSERT_TRUE(source) << source.error().message;
  EXPECT_NE(source->find("inner-marker"), std::string::npos);
  auto missing = browser->Evaluate(*tab, {"#nothing"}, "return 1", in(seconds(10)));
  ASSERT_FALSE(missing);
  // A selector that matches nothing makes the call itself fail as Unavailable; it does not count
  // as an error of the script.
  EXPECT_EQ(missing.error().kind, CdpErrorKind::Unavailable);
}

TEST_F(CdpBrowserTest, NavigationReportsNetworkErrorsAndTimeouts) {
  auto closed = testing::ClosedPort::Reserve();
  ASSERT_TRUE(closed);
  auto refused = browser->Navigate(*tab, "http://127.0.0.1:" + std::to_string(closed->Port()) + "/",
                                   in(seconds(10)));
  // A refused connection is still a successful call, with the network error in its result. The
  // deadline that passes below is an error of the call.
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->errorText, "net::ERR_CONNECTION_REFUSED");

  auto slow = browser->Navigate(*tab, server->Url("/slow"), in(seconds(1)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, CdpErrorKind::Timeout);
  server->ReleaseSlowPages();
  // The connection carries on after a deadline passed.
  load("/form.html");
  EXPECT_EQ(evaluate("return document.title").value, Json("Form page"));
}

TEST_F(CdpBrowserTest, AScriptPastItsDeadlineIsStopped) {
  load("/form.html");
  auto endless = browser->Evaluate(*tab, {}, "while (true) {}", in(seconds(1)));
  ASSERT_FALSE(endless);
  // The timeout ends only the wait for an answer; the loop is still running in the page.
  EXPECT_EQ(endless.error().kind, CdpErrorKind::Timeout);
  // The page's thread is still held; whether to end the script is the caller's decision.
  auto stop = browser->StopRunawayScripts(*tab, std::chrono::milliseconds(500), in(seconds(2)));
  ASSERT_TRUE(stop) << stop.error().message;
  // The two flags are separate: here a script was stopped and the page answers, while the idle
  // page below answers with nothing stopped.
  EXPECT_TRUE(stop->stopped);
  EXPECT_TRUE(stop->pageAnswers);
  EXPECT_EQ(evaluate("return 3").value, Json(3));
  // An idle page has nothing to stop, and its next script is not ended.
  stop = browser->StopRunawayScripts(*tab, std::chrono::milliseconds(500), in(seconds(2)));
  ASSERT_TRUE(stop) << stop.error().message;
  EXPECT_FALSE(stop->stopped);
  EXPECT_TRUE(stop->pageAnswers);
  EXPECT_EQ(evaluate("return 4").value, Json(4));
}

TEST_F(CdpBrowserTest, ADialogEndsTheScriptAndIsLeftToWebDriver) {
  load("/form.html");
  // The alert blocks the script before its return, so the call gives null instead of 1 and does
  // not wait for the dialog to close.
  Evaluation evaluation = evaluate("alert('hi'); return 1");
  EXPECT_EQ(evaluation.kind, EvaluationKind::Value);
  EXPECT_EQ(evaluation.value, Json());
  // While the dialog is open, further scripts are refused as Unavailable. They work again once it
  // has been answered.
  auto next = browser->Evaluate(*tab, {}, "return 2", in(seconds(10)));
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().kind, CdpErrorKind::Unavailable);
  ASSERT_TRUE(browser->AnswerDialog(*tab, false, in(seconds(5))));
  EXPECT_EQ(evaluate("return 3").value, Json(3));
}

TEST_F(CdpBrowserTest, ScreenshotsHaveTheViewportAndThePageSize) {
  ASSERT_TRUE(browser->SetViewport(*tab, 1280, 720, in(seconds(5))));
  load("/long.html");
  // Gives 0 by 0 when the shot, the Base64 or the PNG header cannot be read. That equals no
  // expected size, so the comparison fails without reading an empty result.
  auto size = [](const CdpResult<std::string>& shot) {
    EXPECT_TRUE(shot) << shot.error().message;
    auto png = DecodeBase64(shot ? *shot : "");
    auto read = png ? ReadPngSize(*png) : std::nullopt;
    return read ? std::pair(read->width, read->height) : std::pair(0U, 0U);
  };
  EXPECT_EQ(size(browser->Screenshot(*tab, false, in(seconds(10)))), std::pair(1280U, 720U));
  // The second round would show a full-page shot that left the page or viewport changed. The
  // height of 3000 is the page's, well past the 720 of the viewport.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(size(browser->Screenshot(*tab, true, in(seconds(10)))), std::pair(1280U, 3000U));
  }
  // After the full-page shots the page must see its 1280 by 720 viewport again.
  EXPECT_EQ(evaluate("return [innerWidth, innerHeight]").value, Json::array({1280, 720}));
}

}  // namespace
}  // namespace solvane::daemon
