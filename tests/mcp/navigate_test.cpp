// web_navigate: which tab is used or opened, what the daemon receives, and what stays in the
// browsing state when a later step fails.
#include <ctime>

#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;
using NavigateTest = ToolTest;

TEST_F(NavigateTest, OpensATabWhenNoneIsCurrentThenReusesIt) {
  EXPECT_EQ(call("web_navigate", R"({"url":"http://a/"})"),
            result(R"({"success":true,"data":{"tab":"T1","url":"http://a/"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_THAT(
      newCommands(),
      ElementsAre(
          R"({"action":"open-tab","params":{"timeout":"5"}})",
          R"({"action":"load-url","params":{"tab":"T1","timeout":"5","url":"http://a/"}})"));
  EXPECT_EQ(call("web_navigate", R"({"url":"http://b/","tab":""})"),
            result(R"({"success":true,"data":{"tab":"T1","url":"http://b/"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_THAT(
      newCommands(),
      ElementsAre(
          R"({"action":"load-url","params":{"tab":"T1","timeout":"5","url":"http://b/"}})"));
}

TEST_F(NavigateTest, MissingUrlFailsBeforeAnythingHappens) {
  for (const char* args : {R"({})", R"({"url":""})", R"({"url":5})", R"({"URL":"http://a/"})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call("web_navigate", args), error(-32603, "url parameter is required"));
  }
  EXPECT_TRUE(newCommands().empty());
}

TEST_F(NavigateTest, FailuresWrapTheDaemonsMessage) {
  daemon.ScriptOnce("open-tab", Reply::Refuse("no browser"));
  EXPECT_EQ(call("web_navigate", R"({"url":"http://a/"})"),
            error(-32603, "failed to open new tab: failed to open tab: no browser"));
  EXPECT_TRUE(server.CurrentTab().empty());

  daemon.ScriptOnce("load-url", Reply::Refuse("net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_EQ(call("web_navigate", R"({"url":"http://nowhere/"})"),
            error(-32603,
                  "failed to navigate to http://nowhere/: failed to load URL: "
                  "net::ERR_NAME_NOT_RESOLVED"));
  // The tab opened before the failed load stays open and current.
  EXPECT_EQ(server.CurrentTab(), "T1");
  EXPECT_THAT(server.TabHistory(), ElementsAre("T1"));

  daemon.ScriptOnce("load-url", Reply::Status(500, "daemon crashed"));
  EXPECT_EQ(call("web_navigate", R"({"url":"http://a/"})"),
            error(-32603,
                  "failed to navigate to http://a/: unexpected status code: 500, body: "
                  "daemon crashed"));
}

TEST_F(NavigateTest, NamedTabBecomesCurrentAndLastEvenWhenLoadingFails) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(call("web_manage_tabs", R"({"action":"open"})"), "");
  newCommands();
  EXPECT_EQ(call("web_navigate", R"({"url":"http://a/","tab":"T1"})"),
            result(R"({"success":true,"data":{"tab":"T1","url":"http://a/"},"current_tab":"T1",)"
                   R"("tab_history":["T2","T3","T1"],"iframe_mode":false})"));
  daemon.ScriptOnce("load-url", Reply::Refuse("no such window"));
  EXPECT_EQ(call("web_navigate", R"({"url":"http://a/","tab":"X9"})"),
            error(-32603, "failed to navigate to http://a/: failed to load URL: no such window"));
  EXPECT_EQ(server.CurrentTab(), "X9");
  EXPECT_THAT(server.TabHistory(), ElementsAre("T2", "T3", "T1", "X9"));
}

TEST_F(NavigateTest, TimeoutIsTruncatedAndZeroOrLessSendsNone) {
  const struct {
    const char* args;
    const char* load;
  } cases[] = {
      {R"({"url":"u","timeout":2.9})",
       R"({"action":"load-url","params":{"tab":"T1","timeout":"2","url":"u"}})"},
      {R"({"url":"u","timeout":0})", R"({"action":"load-url","params":{"tab":"T1","url":"u"}})"},
      {R"({"url":"u","timeout":-3})", R"({"action":"load-url","params":{"tab":"T1","url":"u"}})"},
      {R"({"url":"u","timeout":"10"})",
       R"({"action":"load-url","params":{"tab":"T1","timeout":"5","url":"u"}})"},
  };
  ASSERT_NE(call("web_manage_tabs", R"({"action":"open"})"), "");
  newCommands();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    call("web_navigate", c.args);
    EXPECT_THAT(newCommands(), ElementsAre(c.load));
  }
}

TEST_F(NavigateTest, ScreenshotPathComesFromTheClockAndAFailureIsOnlyReported) {
  const std::time_t before = std::time(nullptr);
  const std::string response = call("web_navigate", R"({"url":"u","screenshot":true})");
  const std::time_t after = std::time(nullptr);
  const auto [path, seconds] = findTimedPath(response, "/tmp/navigate-");
  ASSERT_NE(seconds, -1) << response;
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(response,
            result(R"({"success":true,"data":{"tab":"T1","url":"u"},"screenshot":")" + path +
                   R"(","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_EQ(newCommands().back(),
            R"({"action":"screenshot","params":{"full-page":"false","output":")" + path +
                R"(","tab":"T1","timeout":"5"}})");

  daemon.ScriptOnce("screenshot", Reply::Refuse("disk full"));
  EXPECT_EQ(call("web_navigate", R"({"url":"u","screenshot":true})"),
            result(R"({"success":true,"data":{"tab":"T1","url":"u"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":false,)"
                   R"("metadata":{"screenshot_error":"failed to take screenshot: disk full"}})"));

  newCommands();
  call("web_navigate", R"({"url":"u","screenshot":"true"})");
  EXPECT_EQ(newCommands().size(), 1U);  // the load only
}

}  // namespace
}  // namespace solvane::mcp
