// web_manage_tabs, web_screenshot and web_iframe in both programs, how the browsing state evolves
// across calls, failures included, and tool-call dispatch errors.
#include <ctime>

#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;

// A failure both programs report with the same message: the stdio programs as a JSON-RPC error,
// mcp-http in a record carrying `state` (the members between "success" and "error").
ToolCase failsInBoth(const char* args, const char* message, std::string_view state) {
  // The state is placed between two commas, so it must be non-empty and have no comma at either
  // end. With kNoTab the record starts {"success":false,"iframe_mode":false,"error": and the
  // quoted message follows. No daemon commands are set here; a caller that expects some fills them
  // in afterwards.
  std::string record = R"({"success":false,)" + std::string(state) + R"(,"error":)";
  AppendJsonString(record, message);
  return {args, Fails(message), Record(record + "}")};
}

// Bare members without braces, so they can be spliced into success and failure records alike.
constexpr const char* kT1 = R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false)";
// With no tab open, current_tab and tab_history are left out of the record rather than sent empty.
constexpr const char* kNoTab = R"("iframe_mode":false)";

// The cases share one browsing state, so their order matters. Switching moves a tab to the end of
// the history: [T1,T2] becomes [T2,T1]. A tab that was never opened, NEW, is accepted and
// appended. Closing without a tab name closes the current one, and the last remaining history
// entry, T1, takes over. A timeout of 0 drops the parameter from the command, while a missing one
// is sent as "5".
TEST_F(ToolTest, TabsOpenSwitchCloseAndList) {
  run("web_manage_tabs",
      {
          SameRecord(R"({"action":"open","timeout":0})",
                     R"({"success":true,"data":{"action":"opened","tab":"T1"},"current_tab":"T1",)"
                     R"("tab_history":["T1"],"iframe_mode":false})",
                     {R"({"action":"open-tab","params":{}})"}),
          SameRecord(R"({"action":"open"})",
                     R"({"success":true,"data":{"action":"opened","tab":"T2"},"current_tab":"T2",)"
                     R"("tab_history":["T1","T2"],"iframe_mode":false})",
                     {R"({"action":"open-tab","params":{"timeout":"5"}})"}),
          SameRecord(
              R"({"action":"switch","tab":"T1"})",
              R"({"success":true,"data":{"action":"switched","tab":"T1"},"current_tab":"T1",)"
              R"("tab_history":["T2","T1"],"iframe_mode":false})"),
          SameRecord(
              R"({"action":"switch","tab":"NEW"})",
              R"({"success":true,"data":{"action":"switched","tab":"NEW"},"current_tab":"NEW",)"
              R"("tab_history":["T2","T1","NEW"],"iframe_mode":false})"),
          SameRecord(R"({"action":"close"})",
                     R"({"success":true,"data":{"action":"closed","tab":"NEW"},"current_tab":"T1",)"
                     R"("tab_history":["T2","T1"],"iframe_mode":false})",
                     {R"({"action":"close-tab","params":{"tab":"NEW","timeout":"5"}})"}),
          // Closing a tab that is not current leaves the current tab alone.
          SameRecord(R"({"action":"close","tab":"T2"})",
                     R"({"success":true,"data":{"action":"closed","tab":"T2"},"current_tab":"T1",)"
                     R"("tab_history":["T1"],"iframe_mode":false})",
                     {R"({"action":"close-tab","params":{"tab":"T2","timeout":"5"}})"}),
      });

  // The status is deliberately uneven: T9 has a null URL and the history holds a number. The URL
  // is listed as <unknown>, and the number still takes up a position, so T1 gets history_index 2.
  onBothDaemons([](fakes::FakeDaemon& d) {
    d.ScriptStatus(Reply::Data(
        R"({"tabs":{"T1":"http://a/","T9":null},"current_tab":"T9","tab_history":["T9",1,"T1"]})"));
  });
  // The is_current values follow the daemon's status, which names T9, although the state in the
  // same reply still names T1 as current.
  const std::string t1 = R"({"id":"T1","url":"http://a/","is_current":false,"history_index":2})";
  const std::string t9 =
      R"({"id":"T9","url":"\u003cunknown\u003e","is_current":true,"history_index":0})";
  // Checked by hand instead of through a case, because a case holds one fixed reply and here two
  // are acceptable.
  for (ProgramUnderTest* program : {&stdio, &http}) {
    SCOPED_TRACE(program->name());
    const std::string listed = program->call("web_manage_tabs", R"({"action":"list"})");
    auto listing = [&](const std::string& first, const std::string& second) {
      return program->wire(
          Record(R"({"success":true,"data":[)" + first + "," + second + "]," + kT1 + "}"));
    };
    // The two tabs may be listed in either order.
    EXPECT_TRUE(listed == listing(t1, t9) || listed == listing(t9, t1)) << listed;
    // The result is dropped on purpose: commands recorded so far must not be counted against the
    // close that follows.
    program->newCommands();
  }

  // Closing the only tab leaves neither a current tab nor a history.
  both("web_manage_tabs",
       SameRecord(R"({"action":"close"})",
                  R"({"success":true,"data":{"action":"closed","tab":"T1"},"iframe_mode":false})",
                  {R"({"action":"close-tab","params":{"tab":"T1","timeout":"5"}})"}));
  // A status with no tabs, current tab or history must give an empty array, not null.
  onBothDaemons([](fakes::FakeDaemon& d) { d.ScriptStatus(Reply::Data(R"({"tabs":{}})")); });
  both("web_manage_tabs",
       SameRecord(R"({"action":"list"})", R"({"success":true,"data":[],"iframe_mode":false})"));
}

TEST_F(ToolTest, TabFailuresLeaveTheStateAsItWas) {
  setUpBoth("web_manage_tabs", R"({"action":"open"})");
  onBothDaemons([](fakes::FakeDaemon& d) {
    d.ScriptOnce("close-tab", Reply::Refuse("cannot close"));
    // The daemon reports success but sends no tab id, so opening fails on the reply's type and no
    // tab may be added to the state.
    d.ScriptOnce("open-tab", Reply::Ok());
    d.ScriptStatus(Reply::Status(503, "busy"));
  });
  // The first three cases fail on the daemon's answer, the last three on their arguments. Action
  // names are case-sensitive, so Open is unknown.
  ToolCase cases[] = {
      failsInBoth(R"({"action":"close"})", "failed to close tab: failed to close tab: cannot close",
                  kT1),
      failsInBoth(R"({"action":"open"})", "failed to open tab: unexpected response data type", kT1),
      failsInBoth(R"({"action":"list"})", "failed to list tabs: unexpected status code: 503", kT1),
      failsInBoth(R"({"action":"switch"})", "tab parameter is required for switch action", kT1),
      failsInBoth(R"({"action":"Open"})", "unknown tab action: Open", kT1),
      failsInBoth(R"({"tab":"T1"})", "action parameter is required", kT1),
  };
  // Close and open send a command before they fail, so their expected commands are added here; the
  // other cases list none.
  cases[0].commands = {R"({"action":"close-tab","params":{"tab":"T1","timeout":"5"}})"};
  cases[1].commands = {R"({"action":"open-tab","params":{"timeout":"5"}})"};
  for (const ToolCase& c : cases) {
    both("web_manage_tabs", c);
    for (ProgramUnderTest* program : {&stdio, &http}) {
      // The stdio form of a failure is a JSON-RPC error that carries no state, so the server is
      // asked directly after each case.
      EXPECT_EQ(program->server.CurrentTab(), "T1");
      EXPECT_THAT(program->server.TabHistory(), ElementsAre("T1"));
    }
  }
}

// Where the daemon says tabs no longer exist, the state stops naming them: a tab its page
// closed, or every tab of a browser session that ended.
TEST_F(ToolTest, TabsTheDaemonCallsGoneAreForgotten) {
  // The history runs from oldest to newest, and its last entry is the tab expected to be current.
  struct Case {
    const char* refusal;
    std::vector<std::string> historyAfter;
  };
  // The wording of the refusal decides how much is forgotten. The first two begin alike with "no
  // such tab: T2", yet the first drops T2 and the second drops everything. The third names no tab
  // and also drops everything.
  const Case cases[] = {
      {"no such tab: T2 (it has been closed)", {"T1"}},
      {"no such tab: T2 (the browser session it was in has ended; every tab of it is gone)", {}},
      {"script did not finish within 5 s; the browser did not respond and its session was "
       "ended: every tab is gone, and the next command starts a new session",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    for (ProgramUnderTest* program : {&stdio, &http}) {
      // Each case changes the state, so it gets its own server and daemon; the fixture's programs
      // supply just the rules.
      ProgramUnderTest fresh(program->rules);
      // Two replies scripted for the same action are used in order, so the first open returns T1
      // and the second T2.
      fresh.daemon.ScriptOnce("open-tab", Reply::Data(R"("T1")"));
      fresh.daemon.ScriptOnce("open-tab", Reply::Data(R"("T2")"));
      fresh.daemon.ScriptOnce("eval-js", Reply::Refuse(c.refusal));
      (void)fresh.call("web_manage_tabs", R"({"action":"open"})");
      (void)fresh.call("web_manage_tabs", R"({"action":"open"})");
      // The extract call names no tab and so depends on the current one; unless that is T2, the
      // refusal would not match the state being tested.
      ASSERT_EQ(fresh.server.CurrentTab(), "T2");
      (void)fresh.call("web_extract", R"({"type":"javascript","code":"1"})");
      EXPECT_EQ(fresh.server.TabHistory(), c.historyAfter);
      // The empty case is tested first because calling back() on an empty vector is undefined. An
      // empty string stands for no current tab.
      EXPECT_EQ(fresh.server.CurrentTab(), c.historyAfter.empty() ? "" : c.historyAfter.back());
    }
  }
}

// With no tab in the state and none in the arguments, the failure is decided before any command is
// sent.
TEST_F(ToolTest, CloseWithoutAnyTabAsksNobody) {
  both("web_manage_tabs", failsInBoth(R"({"action":"close"})", "no tab to close", kNoTab));
}

TEST_F(ToolTest, ScreenshotPathsAndFlags) {
  both("web_screenshot", failsInBoth(R"({})", "no active tab available", kNoTab));
  setUpBoth("web_manage_tabs", R"({"action":"open"})");
  // An explicit tab applies to this call alone: T5 goes to the daemon and into the data, while T1
  // stays current. The timeout 30.9 is cut to whole seconds and sent as the string "30".
  both(
      "web_screenshot",
      SameRecord(
          R"({"output":"shots/a.jpg","full_page":true,"tab":"T5","timeout":30.9})",
          R"({"success":true,"data":{"full_page":true,"output":"shots/a.jpg","tab":"T5"},)"
          R"("screenshot":"shots/a.jpg","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})",
          {R"({"action":"screenshot","params":{"full-page":"true","output":"shots/a.jpg","tab":"T5","timeout":"30"}})"}));

  // The default path contains the time of the call, so the expected reply can't be written in
  // advance. The arguments have the wrong types on purpose: output 7 is ignored in favour of the
  // default path, and the string "true" does not count as a true full_page.
  for (ProgramUnderTest* program : {&stdio, &http}) {
    SCOPED_TRACE(program->name());
    // Taken before the call, so the time in the path can't be earlier. Both are whole seconds and
    // may be equal, hence the greater-or-equal check below.
    const std::time_t before = std::time(nullptr);
    const std::string response =
        program->call("web_screenshot", R"({"output":7,"full_page":"true","timeout":0})");
    const auto [path, seconds] = findTimedPath(response, "/tmp/screenshot-");
    // A value of -1 means no timed path was found, and the checks below would have nothing to
    // build on.
    ASSERT_NE(seconds, -1) << response;
    EXPECT_GE(seconds, before);
    // The path found in the reply is spliced back in, so both places in the record, and the
    // command checked next, must hold the very same path.
    EXPECT_EQ(
        response,
        program->wire(Record(R"({"success":true,"data":{"full_page":false,"output":")" + path +
                             R"(","tab":"T1"},"screenshot":")" + path +
                             R"(","current_tab":"T1","tab_history":["T1"],"iframe_mode":false})")));
    EXPECT_THAT(program->newCommands(),
                ElementsAre(R"({"action":"screenshot","params":{"full-page":"false","output":")" +
                            path + R"(","tab":"T1"}})"));
  }

  onBothDaemons(
      [](fakes::FakeDaemon& d) { d.ScriptOnce("screenshot", Reply::Refuse("bad path")); });
  ToolCase refused =
      failsInBoth(R"({"output":"/x.png"})",
                  "failed to take screenshot: failed to take screenshot: bad path", kT1);
  refused.commands = {
      R"({"action":"screenshot","params":{"full-page":"false","output":"/x.png","tab":"T1","timeout":"5"}})"};
  both("web_screenshot", refused);
}

TEST_F(ToolTest, IframeFlagFollowsTheRequestEvenWhenRefused) {
  // The tab is looked up before the action is examined, so even an unknown action reports the
  // missing tab.
  both("web_iframe", failsInBoth(R"({"action":"bogus"})", "no active tab available", kNoTab));
  setUpBoth("web_manage_tabs", R"({"action":"open"})");
  onBothDaemons(
      [](fakes::FakeDaemon& d) { d.ScriptOnce("switch-iframe", Reply::Refuse("no such frame")); });
  // The same state as kT1 except that the iframe flag is on.
  const char* inFrame = R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":true)";
  // The daemon refuses, yet the record already shows iframe_mode true. T4 is passed on to the
  // daemon, but T1 stays the current tab.
  ToolCase refused =
      failsInBoth(R"({"action":"enter","selector":"#none","tab":"T4"})",
                  "failed to enter iframe: failed to switch to iframe: no such frame", inFrame);
  refused.commands = {R"({"action":"switch-iframe","params":{"selector":"#none","tab":"T4"}})"};
  // Order matters, as the flag carries over: the refused enter turns it on, exit turns it off, and
  // the next enter turns it on again. The three argument failures that follow must leave it on.
  // Exit sends switch-main with the tab and drops the selector.
  run("web_iframe",
      {
          refused,  // yet the flag is on
          SameRecord(R"({"action":"exit","selector":"ignored"})",
                     R"({"success":true,"data":{"action":"exited"},"current_tab":"T1",)"
                     R"("tab_history":["T1"],"iframe_mode":false})",
                     {R"({"action":"switch-main","params":{"tab":"T1"}})"}),
          SameRecord(R"({"action":"enter","selector":"#frame"})",
                     R"({"success":true,"data":{"action":"entered","selector":"#frame"},)"
                     R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":true})",
                     {R"({"action":"switch-iframe","params":{"selector":"#frame","tab":"T1"}})"}),
          failsInBoth(R"({})", "action parameter is required", inFrame),
          failsInBoth(R"({"action":"enter"})", "selector parameter is required for enter action",
                      inFrame),
          failsInBoth(R"({"action":"Enter","selector":"x"})", "unknown iframe action: Enter",
                      inFrame),
      });
  for (ProgramUnderTest* program : {&stdio, &http}) EXPECT_TRUE(program->server.IframeMode());
  // Switching tabs does not reset the iframe flag, even when a tab is named explicitly.
  both("web_manage_tabs",
       SameRecord(R"({"action":"switch","tab":"T1"})",
                  R"({"success":true,"data":{"action":"switched","tab":"T1"},"current_tab":"T1",)"
                  R"("tab_history":["T1"],"iframe_mode":true})"));
}

// The two programs check in a different order. The http one first requires arguments to be an
// object, so a missing, string or array value gives "Invalid parameters" whatever the name is. The
// stdio one looks at the name first and treats unusable arguments as if none were given, which
// leads to the tool's own complaint about a missing url or tab.
TEST_F(ToolTest, DispatchErrors) {
  const Expected missingName = Refused(-32602, "Missing tool name");
  const Expected invalid = Refused(-32602, "Invalid parameters");
  // For http, an absent or non-string name gets this error, while an empty string counts as a name
  // and is reported as an unknown tool. The stdio program calls all three a missing name.
  const Expected nameRequired = Refused(-32602, "Tool name required");
  // Once the tool is reached, http reports a missing url in a record with the state, where stdio
  // sends an error.
  const Expected noUrl =
      Record(R"({"success":false,"iframe_mode":false,"error":"url parameter is required"})");
  const struct {
    const char* body;
    Expected stdio;
    Expected http;
  } cases[] = {
      {R"({"id":1,"method":"tools/call"})", missingName, invalid},
      {R"({"id":1,"method":"tools/call","params":{"name":5}})", missingName, invalid},
      {R"({"id":1,"method":"tools/call","params":{"name":""}})", missingName, invalid},
      {R"({"id":1,"method":"tools/call","params":{"Name":"web_navigate"}})", missingName, invalid},
      {R"({"id":1,"method":"tools/call","params":{"name":"WEB_NAVIGATE"}})",
       Refused(-32601, "Unknown tool: WEB_NAVIGATE"), invalid},
      {R"({"id":1,"method":"tools/call","params":{"name":"web_navigate","arguments":"url"}})",
       Fails("url parameter is required"), invalid},
      {R"({"id":1,"method":"tools/call","params":{"name":"web_navigate","arguments":["u"]}})",
       Fails("url parameter is required"), invalid},
      {R"({"id":1,"method":"tools/call","params":{"name":"web_screenshot"}})",
       Fails("no active tab available"), invalid},
      {R"({"id":1,"method":"tools/call","params":{"arguments":{}}})", missingName, nameRequired},
      {R"({"id":1,"method":"tools/call","params":{"name":7,"arguments":{}}})", missingName,
       nameRequired},
      {R"({"id":1,"method":"tools/call","params":{"name":"","arguments":{}}})", missingName,
       Refused(-32601, "Unknown tool: ")},
      {R"({"id":1,"method":"tools/call","params":{"name":"WEB_NAVIGATE","arguments":{}}})",
       Refused(-32601, "Unknown tool: WEB_NAVIGATE"),
       Refused(-32601, "Unknown tool: WEB_NAVIGATE")},
      {R"({"id":1,"method":"tools/call","params":{"name":"web_navigate","arguments":{}}})",
       Fails("url parameter is required"), noUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(stdio.request(c.body), stdio.wire(c.stdio));
    EXPECT_EQ(http.request(c.body), http.wire(c.http));
  }
  // None of these requests, including those that reach a tool, may send the daemon a command.
  EXPECT_TRUE(stdio.newCommands().empty());
  EXPECT_TRUE(http.newCommands().empty());
}

// A port on which nothing listens: bound by a fake daemon that is then stopped.
TEST(UnreachableDaemon, FailureIsReportedAsEachProgramReportsFailures) {
  std::uint16_t port = 0;
  {
    // The port is copied out before the block ends, because leaving the block destroys the daemon.
    fakes::FakeDaemon gone;
    port = gone.Port();
  }
  const std::string body =
      R"({"jsonrpc":"2.0","method":"tools/call","id":2,"params":{"name":"web_manage_tabs",)"
      R"("arguments":{"action":"open"}}})";
  // The expected texts stop right after "failed to open tab: ", since the rest describes the
  // connection failure and is not pinned down here.
  const struct {
    const ProgramRules* rules;
    const char* prefix;
  } cases[] = {
      {&kStdioRules, R"({"error":{"code":-32603,"message":"failed to open tab: )"},
      {&kHttpRules,
       R"({"result":{"success":false,"iframe_mode":false,"error":"failed to open tab: )"},
  };
  for (const auto& c : cases) {
    MCPServer server = NewMCPServer("127.0.0.1", port, *c.rules);
    // Decoded anew for each program, because the request layout comes from its rules and the
    // request is moved into the server below.
    auto request = DecodeRequest(body, JsonInput::WholeText, c.rules->requestLayout);
    ASSERT_TRUE(request);
    const std::string reply = EncodeResponse(server.HandleRequest(std::move(*request)));
    // If the reply is shorter than the prefix, substr returns what there is, so the comparison
    // fails normally and prints the whole reply.
    EXPECT_EQ(reply.substr(0, std::string_view(c.prefix).size()), c.prefix) << reply;
  }
}

}  // namespace
}  // namespace solvane::mcp
