// web_interact and web_extract in both programs: argument checks in their order, the one command
// each sends, the data they return and how a failure is reported. Neither changes the browsing
// state.
#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;

// Runs tables of calls against two programs, stdio and http, each with a fake daemon of its own. A
// case holds the arguments, the answer expected from stdio, the one expected from http, and the
// commands sent; the helpers here build the expected records. ElementToolTest opens a tab first,
// so its records carry this state, while the plain ToolTest cases start without one. One-time
// replies are used up in call order, so the rows of a table and the replies scripted for it must
// stay in step.
constexpr const char* kState = R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false)";

// The data is inserted as it stands, so a caller passes finished JSON: a string comes with its
// quotes and escapes.
std::string record(std::string_view data) {
  return R"({"success":true,"data":)" + std::string(data) + "," + kState + "}";
}

// mcp-http's record of a successful extraction: the data, the state and the metadata.
std::string extracted(std::string_view data, std::string_view selector, std::string_view type) {
  // Selector and type are put between quotes without escaping, so they must not contain characters
  // that JSON escapes.
  return R"({"success":true,"data":)" + std::string(data) + "," + kState +
         R"(,"metadata":{"selector":")" + std::string(selector) + R"(","type":")" +
         std::string(type) + R"("}})";
}

// mcp-http's record of a failed tool, with the state left as it was.
Expected failedRecord(std::string_view message) {
  // The message is escaped, unlike the data in the helpers above, so callers pass it as plain
  // text. The error comes after the state.
  std::string out = R"({"success":false,)" + std::string(kState) + R"(,"error":)";
  AppendJsonString(out, message);
  return Record(out + "}");
}

// A failure both programs report with the same message, each in its own way.
ToolCase failsInBoth(const char* args, const char* message) {
  // The list of commands stays empty, which suits a failed argument check. Where the daemon itself
  // refuses, the caller has to fill in commands afterwards.
  return {args, Fails(message), failedRecord(message)};
}

// Starts both programs with T1 open and checks after every test that it is still the only tab
// known, even where a call named another one.
class ElementToolTest : public ToolTest {
 protected:
  void SetUp() override { setUpBoth("web_manage_tabs", R"({"action":"open"})"); }

  void TearDown() override {
    // T7 and T3, named by some rows, must appear neither as the current tab nor in the history.
    for (ProgramUnderTest* program : {&stdio, &http}) {
      EXPECT_EQ(program->server.CurrentTab(), "T1");
      EXPECT_THAT(program->server.TabHistory(), ElementsAre("T1"));
    }
  }
};

// A timeout becomes whole seconds, 7.8 giving "7", and fills both action-timeout and
// selection-timeout. Left out it is "5", and 0 drops both parameters. Naming T7 changes the
// command's tab only; the record still shows T1.
TEST_F(ElementToolTest, InteractActions) {
  // The refused rows fix the order of the checks: an unknown action without a selector is reported
  // as a missing selector. Action names are matched by case, so "Click" is unknown, and an empty
  // value counts as a missing one.
  run("web_interact",
      {
          SameRecord(
              R"({"action":"click","selector":"#go","value":"ignored"})",
              record(R"({"action":"clicked","selector":"#go"})"),
              {R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#go","tab":"T1"}})"}),
          SameRecord(
              R"({"action":"fill","selector":"#q","value":"a<b","timeout":7.8})",
              record(R"({"action":"filled","selector":"#q","value":"a\u003cb"})"),
              {R"({"action":"fill-form","params":{"action-timeout":"7","selection-timeout":"7","selector":"#q","tab":"T1","value":"a\u003cb"}})"}),
          SameRecord(R"({"action":"submit","selector":"form","timeout":0})",
                     record(R"({"action":"submitted","selector":"form"})"),
                     {R"({"action":"submit-form","params":{"selector":"form","tab":"T1"}})"}),
          SameRecord(
              R"({"action":"upload","selector":"#f","value":"/tmp/f.txt"})",
              record(R"({"action":"uploaded","file":"/tmp/f.txt","selector":"#f"})"),
              {R"({"action":"upload-file","params":{"action-timeout":"5","file":"/tmp/f.txt","selection-timeout":"5","selector":"#f","tab":"T1"}})"}),
          SameRecord(
              R"({"action":"click","selector":"#go","tab":"T7"})",
              record(R"({"action":"clicked","selector":"#go"})"),
              {R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#go","tab":"T7"}})"}),
          {R"({"selector":"#go"})", Fails("action parameter is required"),
           failedRecord("action and selector parameters are required")},
          {R"({"action":"nope"})", Fails("selector parameter is required"),
           failedRecord("action and selector parameters are required")},
          failsInBoth(R"({"action":"fill","selector":"#q","value":""})",
                      "value parameter is required for fill action"),
          {R"({"action":"upload","selector":"#f"})",
           Fails("value parameter is required for upload action"),
           failedRecord("value parameter (file path) is required for upload action")},
          failsInBoth(R"({"action":"Click","selector":"#go"})", "unknown action: Click"),
      });
}

TEST_F(ElementToolTest, InteractRefusalNamesTheActionTwice) {
  // Replies are queued by action. The two click refusals go to the first and third rows and the
  // fill refusal to the second; the last click finds its queue empty and gets the daemon's
  // ordinary success.
  onBothDaemons([](fakes::FakeDaemon& d) {
    d.ScriptOnce("click-element", Reply::Refuse("element not found: #gone"));
    d.ScriptOnce("fill-form", Reply::Refuse(""));
    d.ScriptOnce("click-element", Reply::Refuse("not found"));
  });
  // The prefix appears twice because two layers each add it before the daemon's own words.
  ToolCase clickGone =
      failsInBoth(R"({"action":"click","selector":"#gone"})",
                  "failed to click element: failed to click element: element not found: #gone");
  // The refusal came from the daemon, so a command was sent and has to be listed.
  clickGone.commands = {
      R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#gone","tab":"T1"}})"};
  // An empty refusal still leaves the prefixes, so the expected message ends in a colon and a
  // space.
  ToolCase fill = failsInBoth(R"({"action":"fill","selector":"#q","value":"v","timeout":0})",
                              "failed to fill element: failed to fill form field: ");
  fill.commands = {R"({"action":"fill-form","params":{"selector":"#q","tab":"T1","value":"v"}})"};
  const std::string clickGo =
      R"({"action":"click-element","params":{"action-timeout":"5","selection-timeout":"5","selector":"#go","tab":"T1"}})";
  // The last two rows spell out their records in full, so a mistake in the helpers cannot hide in
  // both. The final row repeats the refused call and succeeds, with no error left over from
  // before.
  run("web_interact",
      {
          clickGone,
          fill,
          {R"({"action":"click","selector":"#go"})",
           Fails("failed to click element: failed to click element: not found"),
           Record(
               R"({"success":false,"current_tab":"T1","tab_history":["T1"],)"
               R"("iframe_mode":false,"error":"failed to click element: failed to click element: )"
               R"(not found"})"),
           {clickGo}},
          SameRecord(R"({"action":"click","selector":"#go"})",
                     R"({"success":true,"data":{"action":"clicked","selector":"#go"},)"
                     R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})",
                     {clickGo}),
      });
}

TEST_F(ElementToolTest, ExtractTypes) {
  // The three eval-js replies serve the javascript rows in order: a number, no data at all, and an
  // object.
  onBothDaemons([](fakes::FakeDaemon& d) {
    d.ScriptOnce("get-source", Reply::Data(R"("<html>&</html>")"));
    d.ScriptOnce("get-element", Reply::Data(R"("<p>x</p>")"));
    d.ScriptOnce("eval-js", Reply::Data("3.0"));
    d.ScriptOnce("eval-js", Reply::Ok());
    d.ScriptOnce("eval-js", Reply::Data(R"({"b":2,"a":"x"})"));
  });
  const char* source = R"("\u003chtml\u003e\u0026\u003c/html\u003e")";
  const char* element = R"("\u003cp\u003ex\u003c/p\u003e")";
  // Script results come back as text: 3.0 as "3", no data as an empty string, and an object as
  // "map[a:x b:2]" with its keys sorted. The element row's 12.5 becomes a selection-timeout of
  // "12", with no other timeout. The metadata repeats a selector even for a source, which makes no
  // use of it.
  run("web_extract",
      {
          {R"({"type":"source","selector":"ignored","code":"ignored"})",
           Record(record(source)),
           Record(extracted(source, "ignored", "source")),
           {R"({"action":"get-source","params":{"tab":"T1","timeout":"5"}})"}},
          {R"({"type":"element","selector":"p","timeout":12.5})",
           Record(record(element)),
           Record(extracted(element, "p", "element")),
           {R"({"action":"get-element","params":{"selection-timeout":"12","selector":"p","tab":"T1"}})"}},
          {R"({"type":"javascript","code":"1+2","timeout":0})",
           Record(record(R"("3")")),
           Record(extracted(R"("3")", "", "javascript")),
           {R"({"action":"eval-js","params":{"code":"1+2","tab":"T1"}})"}},
          {R"({"type":"javascript","code":"void 0"})",
           Record(record(R"("")")),
           Record(extracted(R"("")", "", "javascript")),
           {R"({"action":"eval-js","params":{"code":"void 0","tab":"T1","timeout":"5"}})"}},
          {R"({"type":"javascript","code":"o","tab":"T3"})",
           Record(record(R"("map[a:x b:2]")")),
           Record(extracted(R"("map[a:x b:2]")", "", "javascript")),
           {R"({"action":"eval-js","params":{"code":"o","tab":"T3","timeout":"5"}})"}},
          failsInBoth(R"({})", "type parameter is required"),
          {R"({"type":"element"})", Fails("selector parameter is required for element type"),
           failedRecord("selector parameter is required for element extraction")},
          {R"({"type":"javascript","selector":"p"})",
           Fails("code parameter is required for javascript type"),
           failedRecord("code parameter is required for javascript extraction")},
          {R"({"type":"Source"})", Fails("unknown extract type: Source"),
           failedRecord("unknown extraction type: Source")},
      });

  // The table used up the earlier get-source reply, so this one is next in the queue.
  onBothDaemons([](fakes::FakeDaemon& d) { d.ScriptOnce("get-source", Reply::Data("42")); });
  // A page source must be a string. The number 42 is an error here and is not turned into text as
  // a script's result is.
  ToolCase wrongKind = failsInBoth(R"({"type":"source"})",
                                   "failed to extract source: unexpected response data type");
  wrongKind.commands = {R"({"action":"get-source","params":{"tab":"T1","timeout":"5"}})"};
  both("web_extract", wrongKind);
}

// Without any current tab: a named tab is used, and the results carry no tab state.
TEST_F(ToolTest, ExtractReportsSelectorAndTypeAsMetadataOnlyInMcpHttp) {
  // Standing replies this time: every call to one of these actions gets the same data.
  onBothDaemons([](fakes::FakeDaemon& d) {
    d.Script("get-source", Reply::Data(R"("<html></html>")"));
    d.Script("get-element", Reply::Data(R"("<a>x</a>")"));
    d.Script("eval-js", Reply::Data("2.5"));
  });
  // T9 is used for the command but does not become current, so current_tab and tab_history are
  // absent and only iframe_mode remains. A selector that was not given is an empty string in the
  // metadata.
  run("web_extract",
      {
          {R"({"type":"source","tab":"T9"})",
           Record(
               R"({"success":true,"data":"\u003chtml\u003e\u003c/html\u003e","iframe_mode":false})"),
           Record(
               R"({"success":true,"data":"\u003chtml\u003e\u003c/html\u003e","iframe_mode":false,)"
               R"("metadata":{"selector":"","type":"source"}})"),
           {R"({"action":"get-source","params":{"tab":"T9","timeout":"5"}})"}},
          {R"({"type":"element","selector":"a","tab":"T9"})",
           Record(R"({"success":true,"data":"\u003ca\u003ex\u003c/a\u003e","iframe_mode":false})"),
           Record(R"({"success":true,"data":"\u003ca\u003ex\u003c/a\u003e","iframe_mode":false,)"
                  R"("metadata":{"selector":"a","type":"element"}})"),
           {R"({"action":"get-element","params":{"selection-timeout":"5","selector":"a","tab":"T9"}})"}},
          {R"({"type":"javascript","code":"1+1.5","selector":"ignored","tab":"T9"})",
           Record(R"({"success":true,"data":"2.5","iframe_mode":false})"),
           Record(R"({"success":true,"data":"2.5","iframe_mode":false,)"
                  R"("metadata":{"selector":"ignored","type":"javascript"}})"),
           {R"({"action":"eval-js","params":{"code":"1+1.5","tab":"T9","timeout":"5"}})"}},
      });
  // The one-time refusal goes ahead of the standing get-source reply scripted above.
  onBothDaemons([](fakes::FakeDaemon& d) { d.ScriptOnce("get-source", Reply::Refuse("gone")); });
  // A failure carries no metadata, in mcp-http either.
  both("web_extract",
       {R"({"type":"source","tab":"T9"})",
        Fails("failed to extract source: failed to get page source: gone"),
        Record(R"({"success":false,"iframe_mode":false,)"
               R"("error":"failed to extract source: failed to get page source: gone"})"),
        {R"({"action":"get-source","params":{"tab":"T9","timeout":"5"}})"}});
}

TEST_F(ToolTest, ElementToolsNeedATab) {
  // The tab fields are left out altogether when there is no tab; they are not sent empty.
  const Expected noTab =
      Record(R"({"success":false,"iframe_mode":false,"error":"no active tab available"})");
  // The action is unknown too, but the missing tab is what gets reported, so the tab is looked for
  // before the action is judged.
  both("web_interact",
       {R"({"action":"nope","selector":"x"})", Fails("no active tab available"), noTab});
  // The same order holds for an unknown extraction type.
  both("web_extract", {R"({"type":"nope"})", Fails("no active tab available"), noTab});
  // Neither tool opens a tab on its own to carry out a call.
  EXPECT_TRUE(stdio.server.CurrentTab().empty());
  EXPECT_TRUE(http.server.CurrentTab().empty());
}

}  // namespace
}  // namespace solvane::mcp
