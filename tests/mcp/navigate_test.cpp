// web_navigate in both programs: which tab is used or opened, what the daemon receives, what
// stays in the browsing state when a later step fails, and how each program reports a failure.
#include <ctime>

#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;
using NavigateTest = ToolTest;

// The stdio and mcp-http programs are both expected to send this text exactly. The timeout travels
// as a string, and "5" is the value sent when the call names none.
constexpr const char* kOpenTab = R"({"action":"open-tab","params":{"timeout":"5"}})";

// Builds the load-url command as the daemon receives it, with the parameters in alphabetical
// order. The comparison is of text, so that order matters. An empty `timeout` drops the member
// instead of sending it empty. Nothing is escaped here, so the arguments must hold no quotes or
// backslashes.
std::string loadUrl(std::string_view tab, std::string_view url, std::string_view timeout = "5") {
  std::string body = R"({"action":"load-url","params":{"tab":")" + std::string(tab) + R"(",)";
  if (!timeout.empty()) body += R"("timeout":")" + std::string(timeout) + R"(",)";
  return body + R"("url":")" + std::string(url) + R"("}})";
}

// The calls share one browsing state, so their order is part of the test: the first opens T1 and
// the next two find it current and send load-url alone. An empty "tab" counts as none given.
TEST_F(NavigateTest, OpensATabWhenNoneIsCurrentThenReusesIt) {
  run("web_navigate",
      {
          SameRecord(R"({"url":"http://a/"})",
                     R"({"success":true,"data":{"tab":"T1","url":"http://a/"},"current_tab":"T1",)"
                     R"("tab_history":["T1"],"iframe_mode":false})",
                     {kOpenTab, loadUrl("T1", "http://a/")}),
          SameRecord(R"({"url":"http://b/","tab":""})",
                     R"({"success":true,"data":{"tab":"T1","url":"http://b/"},"current_tab":"T1",)"
                     R"("tab_history":["T1"],"iframe_mode":false})",
                     {loadUrl("T1", "http://b/")}),
          SameRecord(R"({"url":"https://c.example/","timeout":0})",
                     R"({"success":true,"data":{"tab":"T1","url":"https://c.example/"},)"
                     R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})",
                     {loadUrl("T1", "https://c.example/", "")}),
          // The stdio programs make a named tab current; mcp-http uses it for this call only.
          {R"({"url":"https://b.example/","tab":"X"})",
           Record(R"({"success":true,"data":{"tab":"X","url":"https://b.example/"},)"
                  R"("current_tab":"X","tab_history":["T1","X"],"iframe_mode":false})"),
           Record(R"({"success":true,"data":{"tab":"X","url":"https://b.example/"},)"
                  R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})"),
           {loadUrl("X", "https://b.example/")}},
      });
}

// An empty or non-string url counts as missing. Argument names are matched with their case, so
// "URL" does not stand in for "url", unlike the member names of the request itself. No tab appears
// in the mcp-http record, because the check comes before a tab is opened.
TEST_F(NavigateTest, MissingUrlFailsBeforeAnythingHappens) {
  for (const char* args : {R"({})", R"({"url":""})", R"({"url":5})", R"({"URL":"http://a/"})"}) {
    both("web_navigate",
         {args, Fails("url parameter is required"),
          Record(R"({"success":false,"iframe_mode":false,"error":"url parameter is required"})")});
  }
}

TEST_F(NavigateTest, FailuresWrapTheDaemonsMessage) {
  onBothDaemons([](fakes::FakeDaemon& d) {
    // Each scripted reply is used up by one command, in the order given. The first call takes the
    // open-tab refusal, so the second opens T1 normally and meets the first load-url refusal. The
    // third finds T1 current and gets the 500.
    d.ScriptOnce("open-tab", Reply::Refuse("no browser"));
    d.ScriptOnce("load-url", Reply::Refuse("net::ERR_NAME_NOT_RESOLVED"));
    d.ScriptOnce("load-url", Reply::Status(500, "daemon crashed"));
  });
  // In each case the stdio answer comes first, then the mcp-http one. A refused load shows "failed
  // to load URL" twice in the mcp-http record, once from the daemon call and once from the tool.
  // The 500 shows it once, because the inner message there is the status and body.
  run("web_navigate",
      {
          {R"({"url":"http://a/"})",
           Fails("failed to open new tab: failed to open tab: no browser"),
           Record(R"({"success":false,"iframe_mode":false,)"
                  R"("error":"failed to open new tab: failed to open tab: no browser"})"),
           {kOpenTab}},
          // The tab opened before the failed load stays open and current.
          {R"({"url":"http://nowhere/"})",
           Fails("failed to navigate to http://nowhere/: failed to load URL: "
                 "net::ERR_NAME_NOT_RESOLVED"),
           Record(
               R"({"success":false,"current_tab":"T1","tab_history":["T1"],"iframe_mode":false,)"
               R"("error":"failed to load URL: failed to load URL: net::ERR_NAME_NOT_RESOLVED"})"),
           {kOpenTab, loadUrl("T1", "http://nowhere/")}},
          {R"({"url":"http://a/"})",
           Fails("failed to navigate to http://a/: unexpected status code: 500, body: "
                 "daemon crashed"),
           Record(
               R"({"success":false,"current_tab":"T1","tab_history":["T1"],"iframe_mode":false,)"
               R"("error":"failed to load URL: unexpected status code: 500, body: daemon crashed"})"),
           {loadUrl("T1", "http://a/")}},
      });
  // Asks the servers directly, since a record only shows the state as it was when the reply was
  // made.
  for (ProgramUnderTest* program : {&stdio, &http}) {
    EXPECT_EQ(program->server.CurrentTab(), "T1");
    EXPECT_THAT(program->server.TabHistory(), ElementsAre("T1"));
  }
}

// The order of the cases matters. A refused open-tab leaves no current tab, so the load-url case
// still has to open T1 itself. The other way round, T1 would be current and the open-tab case
// would send no open-tab to refuse.
TEST_F(NavigateTest, RefusalsOfEachStep) {
  const struct {
    const char* action;  // scripted to refuse once
    ToolCase call;
  } cases[] = {
      {"open-tab",
       {R"({"url":"https://a.example/"})",
        Fails("failed to open new tab: failed to open tab: no browser"),
        Record(R"({"success":false,"iframe_mode":false,)"
               R"("error":"failed to open new tab: failed to open tab: no browser"})"),
        {kOpenTab}}},
      // The tab opened before the load failed stays current.
      {"load-url",
       {R"({"url":"https://a.example/"})",
        Fails("failed to navigate to https://a.example/: failed to load URL: no browser"),
        Record(R"({"success":false,"current_tab":"T1","tab_history":["T1"],"iframe_mode":false,)"
               R"("error":"failed to load URL: failed to load URL: no browser"})"),
        {kOpenTab, loadUrl("T1", "https://a.example/")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The refusal is good for one command, so just the named step fails and the steps before it
    // succeed.
    onBothDaemons(
        [&](fakes::FakeDaemon& d) { d.ScriptOnce(c.action, Reply::Refuse("no browser")); });
    both("web_navigate", c.call);
  }
}

// The stdio programs switch to the named tab even when loading in it then fails, while mcp-http
// leaves its state alone in both calls.
TEST_F(NavigateTest, NamedTabBecomesCurrentOnlyInTheStdioPrograms) {
  // Gives both programs the tabs T1, T2 and T3, with T3 current.
  for (int i = 0; i < 3; ++i) setUpBoth("web_manage_tabs", R"({"action":"open"})");
  onBothDaemons(
      [](fakes::FakeDaemon& d) { d.ScriptOnce("load-url", Reply::Refuse("no such window")); });
  // The second stdio history shows what the failed first call left behind. It goes from T1, T2, T3
  // to T1, T2, T3, X9, and then T1 moves from the front to the end, because a tab made current
  // again is listed once, as the latest.
  run("web_navigate",
      {
          {R"({"url":"http://a/","tab":"X9"})",
           Fails("failed to navigate to http://a/: failed to load URL: no such window"),
           Record(R"({"success":false,"current_tab":"T3","tab_history":["T1","T2","T3"],)"
                  R"("iframe_mode":false,"error":"failed to load URL: failed to load URL: )"
                  R"(no such window"})"),
           {loadUrl("X9", "http://a/")}},
          {R"({"url":"http://a/","tab":"T1"})",
           Record(R"({"success":true,"data":{"tab":"T1","url":"http://a/"},"current_tab":"T1",)"
                  R"("tab_history":["T2","T3","X9","T1"],"iframe_mode":false})"),
           Record(R"({"success":true,"data":{"tab":"T1","url":"http://a/"},"current_tab":"T3",)"
                  R"("tab_history":["T1","T2","T3"],"iframe_mode":false})"),
           {loadUrl("T1", "http://a/")}},
      });
}

// 2.9 is cut to "2" rather than rounded to 3. 0 and -3 leave the parameter out. The string "10" is
// not a number, so the default "5" is sent in its place.
TEST_F(NavigateTest, TimeoutIsTruncatedAndZeroOrLessSendsNone) {
  const std::string record = R"({"success":true,"data":{"tab":"T1","url":"u"},"current_tab":"T1",)"
                             R"("tab_history":["T1"],"iframe_mode":false})";
  // Without a tab opened beforehand, the first case would also send open-tab and its command list
  // would not match.
  setUpBoth("web_manage_tabs", R"({"action":"open"})");
  run("web_navigate",
      {
          SameRecord(R"({"url":"u","timeout":2.9})", record, {loadUrl("T1", "u", "2")}),
          SameRecord(R"({"url":"u","timeout":0})", record, {loadUrl("T1", "u", "")}),
          SameRecord(R"({"url":"u","timeout":-3})", record, {loadUrl("T1", "u", "")}),
          SameRecord(R"({"url":"u","timeout":"10"})", record, {loadUrl("T1", "u")}),
      });
}

TEST_F(NavigateTest, ScreenshotPathComesFromTheClockAndAFailureIsReportedOnlyByStdio) {
  for (ProgramUnderTest* program : {&stdio, &http}) {
    SCOPED_TRACE(program->name());
    // The file name holds the clock in whole seconds, which may tick over during the call. Reading
    // the clock on both sides gives a range that the number must fall in.
    const std::time_t before = std::time(nullptr);
    const std::string response = program->call("web_navigate", R"({"url":"u","screenshot":true})");
    const std::time_t after = std::time(nullptr);
    const auto [path, seconds] = findTimedPath(response, "/tmp/navigate-");
    // Without a path in the response, the comparisons below would have nothing to work with, so
    // the test stops here.
    ASSERT_NE(seconds, -1) << response;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    // The path found is put into the expected record and into the expected command below, so the
    // file reported must be the one the daemon was asked to write.
    EXPECT_EQ(response,
              program->wire(
                  Record(R"({"success":true,"data":{"tab":"T1","url":"u"},"screenshot":")" + path +
                         R"(","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})")));
    // Opening the tab and loading the page come first, so the screenshot is the last command.
    EXPECT_EQ(program->newCommands().back(),
              R"({"action":"screenshot","params":{"full-page":"false","output":")" + path +
                  R"(","tab":"T1","timeout":"5"}})");
  }

  onBothDaemons(
      [](fakes::FakeDaemon& d) { d.ScriptOnce("screenshot", Reply::Refuse("disk full")); });
  const std::string state = R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false)";
  const struct {
    ProgramUnderTest* program;
    std::string record;
  } refused[] = {
      {&stdio, R"({"success":true,"data":{"tab":"T1","url":"u"},)" + state +
                   R"(,"metadata":{"screenshot_error":"failed to take screenshot: disk full"}})"},
      {&http, R"({"success":true,"data":{"tab":"T1","url":"u"},)" + state + "}"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.program->name());
    // The page did load, so the call still succeeds. The stdio record gives the reason under
    // "metadata"; the mcp-http record has neither a path nor an error.
    EXPECT_EQ(c.program->call("web_navigate", R"({"url":"u","screenshot":true})"),
              c.program->wire(Record(c.record)));
    // T1 is still open from the first part, which leaves the load and the refused screenshot. Both
    // are sent even by the program that does not report the failure.
    EXPECT_EQ(c.program->newCommands().size(), 2U);
  }
  // Only a boolean asks for a screenshot.
  run("web_navigate", {SameRecord(R"({"url":"u","screenshot":"true"})",
                                  R"({"success":true,"data":{"tab":"T1","url":"u"},)" + state + "}",
                                  {loadUrl("T1", "u")})});
}

}  // namespace
}  // namespace solvane::mcp
