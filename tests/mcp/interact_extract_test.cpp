// web_interact and web_extract: argument checks in their order, the one command each sends, and
// the data they return. Neither changes the browsing state.
#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Case {
  const char* args;
  const char* command;   // the body the daemon receives, or "" for none
  const char* expected;  // record of a successful result, or the error message
  bool fails = false;
};

class ElementToolTest : public ToolTest {
 protected:
  void SetUp() override {
    ASSERT_NE(call("web_manage_tabs", R"({"action":"open"})"), "");
    newCommands();
  }

  void run(std::string_view tool, const Case& c) {
    SCOPED_TRACE(c.args);
    const std::string response = call(tool, c.args);
    if (c.fails) {
      EXPECT_EQ(response, error(-32603, c.expected));
    } else {
      EXPECT_EQ(response, result(c.expected));
    }
    const auto commands = newCommands();
    if (std::string_view(c.command).empty()) {
      EXPECT_THAT(commands, IsEmpty());
    } else {
      EXPECT_THAT(commands, ElementsAre(c.command));
    }
    EXPECT_EQ(server.CurrentTab(), "T1");
    EXPECT_THAT(server.TabHistory(), ElementsAre("T1"));
  }
};

constexpr const char* kState = R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})";

std::string record(std::string_view data) {
  return R"({"success":true,"data":)" + std::string(data) + "," + kState;
}

TEST_F(ElementToolTest, InteractActions) {
  const std::string clicked = record(R"({"action":"clicked","selector":"#go"})");
  const std::string filled = record(R"({"action":"filled","selector":"#q","value":"a\u003cb"})");
  const std::string submitted = record(R"({"action":"submitted","selector":"form"})");
  const std::string uploaded =
      record(R"({"action":"uploaded","file":"/tmp/f.txt","selector":"#f"})");
  const std::string onOtherTab = record(R"({"action":"clicked","selector":"#go"})");
  const Case cases[] = {
      {R"({"action":"click","selector":"#go","value":"ignored"})",
       R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#go","tab":"T1"}})",
       clicked.c_str()},
      {R"({"action":"fill","selector":"#q","value":"a<b","timeout":7.8})",
       R"({"action":"fill-form","params":{"action-timeout":"7","selection-timeout":"7","selector":"#q","tab":"T1","value":"a\u003cb"}})",
       filled.c_str()},
      {R"({"action":"submit","selector":"form","timeout":0})",
       R"({"action":"submit-form","params":{"selector":"form","tab":"T1"}})", submitted.c_str()},
      {R"({"action":"upload","selector":"#f","value":"/tmp/f.txt"})",
       R"({"action":"upload-file","params":{"action-timeout":"5","file":"/tmp/f.txt","selection-timeout":"5","selector":"#f","tab":"T1"}})",
       uploaded.c_str()},
      {R"({"action":"click","selector":"#go","tab":"T7"})",
       R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#go","tab":"T7"}})",
       onOtherTab.c_str()},
      {R"({"selector":"#go"})", "", "action parameter is required", true},
      {R"({"action":"nope"})", "", "selector parameter is required", true},
      {R"({"action":"fill","selector":"#q","value":""})", "",
       "value parameter is required for fill action", true},
      {R"({"action":"upload","selector":"#f"})", "",
       "value parameter is required for upload action", true},
      {R"({"action":"Click","selector":"#go"})", "", "unknown action: Click", true},
  };
  for (const Case& c : cases) run("web_interact", c);
}

TEST_F(ElementToolTest, InteractRefusalNamesTheActionTwice) {
  daemon.ScriptOnce("click-element", Reply::Refuse("element not found: #gone"));
  run("web_interact",
      {R"({"action":"click","selector":"#gone"})",
       R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#gone","tab":"T1"}})",
       "failed to click element: failed to click element: element not found: #gone", true});
  daemon.ScriptOnce("fill-form", Reply::Refuse(""));
  run("web_interact",
      {R"({"action":"fill","selector":"#q","value":"v","timeout":0})",
       R"({"action":"fill-form","params":{"selector":"#q","tab":"T1","value":"v"}})",
       "failed to fill element: failed to fill form field: ", true});
}

TEST_F(ElementToolTest, ExtractTypes) {
  daemon.ScriptOnce("get-source", Reply::Data(R"("<html>&</html>")"));
  daemon.ScriptOnce("get-element", Reply::Data(R"("<p>x</p>")"));
  daemon.ScriptOnce("eval-js", Reply::Data("3.0"));
  daemon.ScriptOnce("eval-js", Reply::Ok());
  daemon.ScriptOnce("eval-js", Reply::Data(R"({"b":2,"a":"x"})"));
  const std::string source = record(R"("\u003chtml\u003e\u0026\u003c/html\u003e")");
  const std::string element = record(R"("\u003cp\u003ex\u003c/p\u003e")");
  const std::string three = record(R"("3")");
  const std::string empty = record(R"("")");
  const std::string map = record(R"("map[a:x b:2]")");
  const Case cases[] = {
      {R"({"type":"source","selector":"ignored","code":"ignored"})",
       R"({"action":"get-source","params":{"tab":"T1","timeout":"5"}})", source.c_str()},
      {R"({"type":"element","selector":"p","timeout":12.5})",
       R"({"action":"get-element","params":{"selection-timeout":"12","selector":"p","tab":"T1"}})",
       element.c_str()},
      {R"({"type":"javascript","code":"1+2","timeout":0})",
       R"({"action":"eval-js","params":{"code":"1+2","tab":"T1"}})", three.c_str()},
      {R"({"type":"javascript","code":"void 0"})",
       R"({"action":"eval-js","params":{"code":"void 0","tab":"T1","timeout":"5"}})",
       empty.c_str()},
      {R"({"type":"javascript","code":"o","tab":"T3"})",
       R"({"action":"eval-js","params":{"code":"o","tab":"T3","timeout":"5"}})", map.c_str()},
      {R"({})", "", "type parameter is required", true},
      {R"({"type":"element"})", "", "selector parameter is required for element type", true},
      {R"({"type":"javascript","selector":"p"})", "",
       "code parameter is required for javascript type", true},
      {R"({"type":"Source"})", "", "unknown extract type: Source", true},
  };
  for (const Case& c : cases) run("web_extract", c);

  daemon.ScriptOnce("get-source", Reply::Data("42"));
  run("web_extract",
      {R"({"type":"source"})", R"({"action":"get-source","params":{"tab":"T1","timeout":"5"}})",
       "failed to extract source: unexpected response data type", true});
}

TEST_F(ToolTest, ElementToolsNeedATab) {
  EXPECT_EQ(call("web_interact", R"({"action":"nope","selector":"x"})"),
            error(-32603, "no active tab available"));
  EXPECT_EQ(call("web_extract", R"({"type":"nope"})"), error(-32603, "no active tab available"));
  EXPECT_THAT(newCommands(), IsEmpty());
  EXPECT_TRUE(server.CurrentTab().empty());
}

}  // namespace
}  // namespace solvane::mcp
