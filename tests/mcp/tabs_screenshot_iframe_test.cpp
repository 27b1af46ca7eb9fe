// web_manage_tabs, web_screenshot and web_iframe, and how the browsing state evolves across
// calls, failures included.
#include <ctime>

#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(ToolTest, TabsOpenSwitchCloseAndList) {
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"open","timeout":0})"),
            result(R"({"success":true,"data":{"action":"opened","tab":"T1"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_THAT(newCommands(), ElementsAre(R"({"action":"open-tab","params":{}})"));
  call("web_manage_tabs", R"({"action":"open"})");
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"switch","tab":"T1"})"),
            result(R"({"success":true,"data":{"action":"switched","tab":"T1"},"current_tab":"T1",)"
                   R"("tab_history":["T2","T1"],"iframe_mode":false})"));
  EXPECT_EQ(
      call("web_manage_tabs", R"({"action":"switch","tab":"NEW"})"),
      result(R"({"success":true,"data":{"action":"switched","tab":"NEW"},"current_tab":"NEW",)"
             R"("tab_history":["T2","T1","NEW"],"iframe_mode":false})"));
  newCommands();
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"close"})"),
            result(R"({"success":true,"data":{"action":"closed","tab":"NEW"},"current_tab":"T1",)"
                   R"("tab_history":["T2","T1"],"iframe_mode":false})"));
  EXPECT_THAT(newCommands(),
              ElementsAre(R"({"action":"close-tab","params":{"tab":"NEW","timeout":"5"}})"));
  // Closing a tab that is not current leaves the current tab alone.
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"close","tab":"T2"})"),
            result(R"({"success":true,"data":{"action":"closed","tab":"T2"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":false})"));

  daemon.ScriptStatus(Reply::Data(
      R"({"tabs":{"T1":"http://a/","T9":null},"current_tab":"T9","tab_history":["T9",1,"T1"]})"));
  const std::string listed = call("web_manage_tabs", R"({"action":"list"})");
  EXPECT_TRUE(
      listed ==
          result(
              R"({"success":true,"data":[{"id":"T1","url":"http://a/","is_current":false,"history_index":2},)"
              R"({"id":"T9","url":"\u003cunknown\u003e","is_current":true,"history_index":0}],)"
              R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})") ||
      listed ==
          result(
              R"({"success":true,"data":[{"id":"T9","url":"\u003cunknown\u003e","is_current":true,"history_index":0},)"
              R"({"id":"T1","url":"http://a/","is_current":false,"history_index":2}],)"
              R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})"))
      << listed;

  // Closing the only tab leaves neither a current tab nor a history.
  EXPECT_EQ(
      call("web_manage_tabs", R"({"action":"close"})"),
      result(R"({"success":true,"data":{"action":"closed","tab":"T1"},"iframe_mode":false})"));
  daemon.ScriptStatus(Reply::Data(R"({"tabs":{}})"));
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"list"})"),
            result(R"({"success":true,"data":[],"iframe_mode":false})"));
}

TEST_F(ToolTest, TabFailuresLeaveTheStateAsItWas) {
  call("web_manage_tabs", R"({"action":"open"})");
  newCommands();
  daemon.ScriptOnce("close-tab", Reply::Refuse("cannot close"));
  daemon.ScriptOnce("open-tab", Reply::Ok());
  daemon.ScriptStatus(Reply::Status(503, "busy"));
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {R"({"action":"close"})", "failed to close tab: failed to close tab: cannot close"},
      {R"({"action":"open"})", "failed to open tab: unexpected response data type"},
      {R"({"action":"list"})", "failed to list tabs: unexpected status code: 503"},
      {R"({"action":"switch"})", "tab parameter is required for switch action"},
      {R"({"action":"Open"})", "unknown tab action: Open"},
      {R"({"tab":"T1"})", "action parameter is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("web_manage_tabs", c.args), error(-32603, c.message));
    EXPECT_EQ(server.CurrentTab(), "T1");
    EXPECT_THAT(server.TabHistory(), ElementsAre("T1"));
  }
}

TEST_F(ToolTest, CloseWithoutAnyTabAsksNobody) {
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"close"})"), error(-32603, "no tab to close"));
  EXPECT_THAT(newCommands(), IsEmpty());
}

TEST_F(ToolTest, ScreenshotPathsAndFlags) {
  EXPECT_EQ(call("web_screenshot", R"({})"), error(-32603, "no active tab available"));
  call("web_manage_tabs", R"({"action":"open"})");
  newCommands();
  EXPECT_EQ(
      call("web_screenshot",
           R"({"output":"shots/a.jpg","full_page":true,"tab":"T5","timeout":30.9})"),
      result(
          R"({"success":true,"data":{"full_page":true,"output":"shots/a.jpg","tab":"T5"},)"
          R"("screenshot":"shots/a.jpg","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_THAT(
      newCommands(),
      ElementsAre(
          R"({"action":"screenshot","params":{"full-page":"true","output":"shots/a.jpg","tab":"T5","timeout":"30"}})"));

  const std::time_t before = std::time(nullptr);
  const std::string response =
      call("web_screenshot", R"({"output":7,"full_page":"true","timeout":0})");
  const auto [path, seconds] = findTimedPath(response, "/tmp/screenshot-");
  ASSERT_NE(seconds, -1) << response;
  EXPECT_GE(seconds, before);
  EXPECT_EQ(response, result(R"({"success":true,"data":{"full_page":false,"output":")" + path +
                             R"(","tab":"T1"},"screenshot":")" + path +
                             R"(","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_THAT(newCommands(),
              ElementsAre(R"({"action":"screenshot","params":{"full-page":"false","output":")" +
                          path + R"(","tab":"T1"}})"));

  daemon.ScriptOnce("screenshot", Reply::Refuse("bad path"));
  EXPECT_EQ(call("web_screenshot", R"({"output":"/x.png"})"),
            error(-32603, "failed to take screenshot: failed to take screenshot: bad path"));
}

TEST_F(ToolTest, IframeFlagFollowsTheRequestEvenWhenRefused) {
  EXPECT_EQ(call("web_iframe", R"({"action":"bogus"})"), error(-32603, "no active tab available"));
  call("web_manage_tabs", R"({"action":"open"})");
  newCommands();
  EXPECT_EQ(
      call("web_iframe", R"({"action":"enter","selector":"#frame"})"),
      result(
          R"({"success":true,"data":{"action":"entered","selector":"#frame"},"current_tab":"T1",)"
          R"("tab_history":["T1"],"iframe_mode":true})"));
  EXPECT_EQ(call("web_iframe", R"({"action":"exit","selector":"ignored"})"),
            result(R"({"success":true,"data":{"action":"exited"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":false})"));
  EXPECT_THAT(newCommands(),
              ElementsAre(R"({"action":"switch-iframe","params":{"selector":"#frame","tab":"T1"}})",
                          R"({"action":"switch-main","params":{"tab":"T1"}})"));

  daemon.ScriptOnce("switch-iframe", Reply::Refuse("no such frame"));
  EXPECT_EQ(call("web_iframe", R"({"action":"enter","selector":"#none","tab":"T4"})"),
            error(-32603, "failed to enter iframe: failed to switch to iframe: no such frame"));
  EXPECT_TRUE(server.IframeMode());
  EXPECT_EQ(server.CurrentTab(), "T1");

  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {R"({})", "action parameter is required"},
      {R"({"action":"enter"})", "selector parameter is required for enter action"},
      {R"({"action":"Enter","selector":"x"})", "unknown iframe action: Enter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("web_iframe", c.args), error(-32603, c.message));
  }
  EXPECT_TRUE(server.IframeMode());
  EXPECT_EQ(call("web_manage_tabs", R"({"action":"switch","tab":"T1"})"),
            result(R"({"success":true,"data":{"action":"switched","tab":"T1"},"current_tab":"T1",)"
                   R"("tab_history":["T1"],"iframe_mode":true})"));
}

TEST_F(ToolTest, DispatchErrors) {
  const struct {
    const char* body;
    std::string expected;
  } cases[] = {
      {R"({"id":1,"method":"tools/call"})", error(-32602, "Missing tool name")},
      {R"({"id":1,"method":"tools/call","params":{"name":5}})", error(-32602, "Missing tool name")},
      {R"({"id":1,"method":"tools/call","params":{"name":""}})",
       error(-32602, "Missing tool name")},
      {R"({"id":1,"method":"tools/call","params":{"Name":"web_navigate"}})",
       error(-32602, "Missing tool name")},
      {R"({"id":1,"method":"tools/call","params":{"name":"WEB_NAVIGATE"}})",
       error(-32601, "Unknown tool: WEB_NAVIGATE")},
      {R"({"id":1,"method":"tools/call","params":{"name":"web_navigate","arguments":"url"}})",
       error(-32603, "url parameter is required")},
      {R"({"id":1,"method":"tools/call","params":{"name":"web_navigate","arguments":["u"]}})",
       error(-32603, "url parameter is required")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(request(c.body), c.expected);
  }
  EXPECT_THAT(newCommands(), IsEmpty());
}

}  // namespace
}  // namespace solvane::mcp
