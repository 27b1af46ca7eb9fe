// mcp-http's tool-call reporting and its own versions of web_navigate, web_interact and
// web_extract, through the /mcp route against a fake daemon: a failed tool comes back inside
// the result with the browsing state, never as a JSON-RPC error.
#include <gtest/gtest.h>

#include <string>

#include "mcp/server/http_routes.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/http/route_fixtures.h"

namespace solvane::mcp {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;

// Members are built in the order they are declared, and each needs an earlier one: the daemon's
// port goes into config, config's address into server, and server into routes. Calls within one
// test share the browsing state, so their order matters.
class ToolVariantsTest : public ::testing::Test {
 protected:
  // The body of the reply to a tools/call of `tool` with `arguments` (JSON text), without the
  // trailing ",\"id\":1}\n" so that cases read as the result alone.
  std::string call(const char* tool, const char* arguments) {
    const HttpResponse reply = routes.Handle(testing::MakeRequest(
        "POST", "/mcp",
        std::string("{\"method\":\"tools/call\",\"id\":1,\"params\":{\"name\":\"") + tool +
            "\",\"arguments\":" + arguments + "}}"));
    EXPECT_EQ(reply.status, 200u);
    // Taking off this suffix also removes the closing brace of the outer object, which is why the
    // expected texts end one brace short.
    const std::string suffix = ",\"id\":1}\n";
    // The length is checked first because the subtraction is unsigned and would wrap round for a
    // body shorter than the suffix.
    if (reply.body.size() < suffix.size() ||
        reply.body.compare(reply.body.size() - suffix.size(), suffix.size(), suffix) != 0) {
      // The fatal ASSERT macros cannot be used in a function that returns a value, so the failure
      // is recorded and the whole body handed back for the caller's comparison to show.
      ADD_FAILURE() << "unexpected reply " << reply.body;
      return reply.body;
    }
    return reply.body.substr(0, reply.body.size() - suffix.size());
  }

  FakeDaemon daemon;
  HttpConfig config = [this] {
    HttpConfig c;
    c.solvaneHost = "127.0.0.1";
    c.solvanePort = daemon.Port();
    return c;
  }();
  MCPServer server = NewMCPServer(config.solvaneHost, config.solvanePort, Variant::Http);
  HttpRoutes routes{server, config};
};

TEST_F(ToolVariantsTest, NavigateOpensTabOnlyWhenNoneIsCurrent) {
  EXPECT_EQ(call("web_navigate", R"({"url":"https://a.example/"})"),
            R"({"result":{"success":true,"data":{"tab":"T1","url":"https://a.example/"},)"
            R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})");
  // A named tab is used for this call only: no switch, no history entry.
  EXPECT_EQ(call("web_navigate", R"({"url":"https://b.example/","tab":"X"})"),
            R"({"result":{"success":true,"data":{"tab":"X","url":"https://b.example/"},)"
            R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})");
  EXPECT_EQ(call("web_navigate", R"({"url":"https://c.example/","timeout":0})"),
            R"({"result":{"success":true,"data":{"tab":"T1","url":"https://c.example/"},)"
            R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})");

  // Three calls make four commands: the first opens a tab and then loads into it, the other two
  // just load, into X and into T1.
  const auto commands = daemon.Commands();
  // The indexes below are valid only if this holds, so a mismatch has to end the test here.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[0].action, "open-tab");
  EXPECT_EQ(commands[0].params, (std::map<std::string, std::string>{{"timeout", "5"}}));
  EXPECT_EQ(commands[2].params,
            (std::map<std::string, std::string>{
                {"tab", "X"}, {"timeout", "5"}, {"url", "https://b.example/"}}));
  // A timeout of 0 leaves the parameter out, whereas a call that gives no timeout sends the
  // default "5". Whole maps are compared, so an extra parameter fails too.
  EXPECT_EQ(commands[3].params,
            (std::map<std::string, std::string>{{"tab", "T1"}, {"url", "https://c.example/"}}));
}

TEST_F(ToolVariantsTest, NavigateFailuresComeBackInTheResult) {
  // The rows depend on one another through the shared state. The first leaves no tab, so the
  // second has one to open. The second leaves T1 current, so the third loads into it. A refused
  // screenshot does not fail the navigation: the result is a success that has no screenshot
  // member.
  const struct {
    const char* name;
    const char* action;  // scripted to refuse once; null for none
    const char* arguments;
    const char* result;
  } cases[] = {
      {"open refused", "open-tab", R"({"url":"https://a.example/"})",
       R"({"result":{"success":false,"iframe_mode":false,)"
       R"("error":"failed to open new tab: failed to open tab: no browser"})"},
      // The tab opened before the load failed stays current.
      {"load refused", "load-url", R"({"url":"https://a.example/"})",
       R"({"result":{"success":false,"current_tab":"T1","tab_history":["T1"],"iframe_mode":false,)"
       R"("error":"failed to load URL: failed to load URL: no browser"})"},
      {"screenshot refused", "screenshot", R"({"url":"https://b.example/","screenshot":true})",
       R"({"result":{"success":true,"data":{"tab":"T1","url":"https://b.example/"},)"
       R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal is used up by one command, so it does not spill over into a later row.
    daemon.ScriptOnce(c.action, Reply::Refuse("no browser"));
    EXPECT_EQ(call("web_navigate", c.arguments), c.result);
  }
}

TEST_F(ToolVariantsTest, NavigateScreenshotNamesItsFile) {
  const std::string body =
      call("web_navigate", R"({"url":"https://a.example/","screenshot":true})");
  const auto commands = daemon.Commands();
  // Opening, loading and the screenshot make one command each, with the screenshot last.
  ASSERT_EQ(commands.size(), 3u);
  ASSERT_EQ(commands[2].action, "screenshot");
  // The tool picks the file name, so the test takes it from the command and expects the same path
  // in the reply. If the parameter is missing, at throws and the test fails.
  const std::string path = commands[2].params.at("output");
  // Searching backwards from position 0 can match at the very start alone, which makes this a test
  // of the prefix.
  EXPECT_EQ(path.rfind("/tmp/navigate-", 0), 0u) << path;
  EXPECT_EQ(commands[2].params.at("full-page"), "false");
  EXPECT_EQ(body, R"({"result":{"success":true,"data":{"tab":"T1","url":"https://a.example/"},)"
                  R"("screenshot":")" +
                      path + R"(","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})");
}

TEST_F(ToolVariantsTest, ExtractReportsSelectorAndTypeAsMetadata) {
  // The scripted data is JSON text, so these strings bring their own quotes. The eval-js answer is
  // a number, yet it reaches the client as the string "2.5".
  daemon.Script("get-source", Reply::Data(R"("<html></html>")"));
  daemon.Script("get-element", Reply::Data(R"("<a>x</a>")"));
  daemon.Script("eval-js", Reply::Data("2.5"));
  // The selector is reported even where it plays no part: empty for source, echoed for javascript.
  // The results hold no current_tab, because naming T9 in a call does not make it current.
  const struct {
    const char* arguments;
    const char* result;
  } cases[] = {
      {R"({"type":"source","tab":"T9"})",
       R"({"result":{"success":true,"data":"\u003chtml\u003e\u003c/html\u003e","iframe_mode":false,)"
       R"("metadata":{"selector":"","type":"source"}})"},
      {R"({"type":"element","selector":"a","tab":"T9"})",
       R"({"result":{"success":true,"data":"\u003ca\u003ex\u003c/a\u003e","iframe_mode":false,)"
       R"("metadata":{"selector":"a","type":"element"}})"},
      {R"({"type":"javascript","code":"1+1.5","selector":"ignored","tab":"T9"})",
       R"({"result":{"success":true,"data":"2.5","iframe_mode":false,)"
       R"("metadata":{"selector":"ignored","type":"javascript"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(call("web_extract", c.arguments), c.result);
  }
  // This refusal goes ahead of the page scripted above for the same action. The failed result
  // carries no metadata.
  daemon.ScriptOnce("get-source", Reply::Refuse("gone"));
  EXPECT_EQ(call("web_extract", R"({"type":"source","tab":"T9"})"),
            R"({"result":{"success":false,"iframe_mode":false,)"
            R"("error":"failed to extract source: failed to get page source: gone"})");
}

TEST_F(ToolVariantsTest, InteractRefusalKeepsTheState) {
  (void)call("web_manage_tabs", R"({"action":"open"})");
  // The tab opened above is current, so the call needs no tab argument.
  EXPECT_EQ(call("web_interact", R"({"action":"click","selector":"#go"})"),
            R"({"result":{"success":true,"data":{"action":"clicked","selector":"#go"},)"
            R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})");
  daemon.ScriptOnce("click-element", Reply::Refuse("not found"));
  // The refusal takes nothing from the state: T1 stays current and in the history. The doubled
  // phrase in the error is part of the exact text.
  EXPECT_EQ(call("web_interact", R"({"action":"click","selector":"#go"})"),
            R"({"result":{"success":false,"current_tab":"T1","tab_history":["T1"],)"
            R"("iframe_mode":false,"error":"failed to click element: failed to click element: )"
            R"(not found"})");
}

TEST(ToolVariantsUnreachable, DaemonFailureIsReportedInTheResult) {
  // A port on which nothing listens: bound by a fake daemon that is then stopped.
  std::uint16_t port = 0;
  {
    // The inner scope ends the fake's life before the server is built, so its port has to be read
    // while it still exists.
    FakeDaemon gone;
    port = gone.Port();
  }
  MCPServer server = NewMCPServer("127.0.0.1", port, Variant::Http);
  HttpRoutes routes(server, HttpConfig{});
  const HttpResponse reply = routes.Handle(
      testing::MakeRequest("POST", "/mcp",
                           R"({"method":"tools/call","id":2,"params":{"name":"web_manage_tabs",)"
                           R"("arguments":{"action":"open"}}})"));
  // An unreachable daemon counts as a failed tool, not a failed request, so the HTTP status stays
  // 200.
  EXPECT_EQ(reply.status, 200u);
  // Just the start of the reply is compared, since the text after it describes the connection
  // failure and may differ between systems.
  const std::string prefix =
      R"({"result":{"success":false,"iframe_mode":false,"error":"failed to open tab: )";
  EXPECT_EQ(reply.body.substr(0, prefix.size()), prefix) << reply.body;
}

}  // namespace
}  // namespace solvane::mcp
