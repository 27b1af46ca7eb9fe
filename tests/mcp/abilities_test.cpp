// The standard catalogue's further tools and moves against a fake daemon: what they send, how an
// older daemon's refusal reads, how an open dialog is reported; and that the system's own
// dialect neither lists nor runs any of them.
#include <gtest/gtest.h>

#include "tests/mcp/tool_fixture.h"

namespace solvane::mcp {
namespace {

// Drives the tools through a program whose daemon is scripted, and compares both what the caller
// gets and what the daemon was sent. Script gives a standing reply for an action, while ScriptOnce
// queues replies that are used up in call order. newCommands() hands over the commands sent since
// it was last read, so a test reads it once to drop its preparations and again to see the call of
// interest. Tabs opened by one step stay open for the next, which makes the order of steps within
// a test matter.
class AbilitiesTest : public ::testing::Test {
 protected:
  // The parsed result of a standard-dialect call.
  Json standard(std::string_view tool, std::string_view args) {
    // An answer without "result", such as a protocol error, is returned whole, so the error itself
    // stays visible to the caller.
    Json response = Json::parse(program.call(tool, args, Dialect::Standard));
    return response.contains("result") ? response["result"] : response;
  }

  // GoogleTest builds a new fixture for each test, so tabs, scripted replies and recorded commands
  // never carry over from one test to another.
  ProgramUnderTest program{kStdioRules};
};

TEST_F(AbilitiesTest, TheOwnDialectNeitherListsNorRunsThem) {
  // The same list request is sent again below with the other dialect; only the dialect argument
  // differs between the two.
  Json listed = Json::parse(program.request(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})", Dialect::Solvane));
  EXPECT_EQ(listed["result"]["tools"].size(), 6u);
  // An unknown tool is a JSON-RPC error (Refused), whereas the unknown action below is a tool
  // result that reports failure (Fails).
  EXPECT_EQ(program.call("web_snapshot", "{}"),
            program.wire(Refused(-32601, "Unknown tool: web_snapshot")));
  // hover is no action of web_interact there, and nothing asks for the extensions.
  program.call("web_manage_tabs", R"({"action":"open"})");
  // Drops the command that opened the tab. Without this the empty list expected after the hover
  // would contain it.
  program.newCommands();
  EXPECT_EQ(program.call("web_interact", R"({"action":"hover","selector":"#m"})"),
            program.wire(Fails("unknown action: hover")));
  // Nothing reached the daemon, so the action was turned down inside the program.
  EXPECT_EQ(program.newCommands(), std::vector<std::string>{});

  Json standardList = Json::parse(program.request(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{}})", Dialect::Standard));
  std::vector<std::string> names;
  for (const auto& tool : standardList["result"]["tools"]) names.push_back(tool["name"]);
  // Names and order are both compared: the six tools of the own dialect's count come first here,
  // then three more. Adding, dropping or moving a tool has to be matched in this list.
  EXPECT_EQ(names, (std::vector<std::string>{"web_navigate", "web_interact", "web_extract",
                                             "web_screenshot", "web_manage_tabs", "web_iframe",
                                             "web_snapshot", "web_wait", "web_dialog"}));
}

TEST_F(AbilitiesTest, StandardCallsAskForTheExtensionsAndReportAnOpenDialog) {
  // Reply data is JSON text, so a string needs its own quotes inside the raw literal; the caller
  // sees it decoded.
  program.daemon.Script("snapshot", fakes::Reply::Data(R"("[button e1 \"Go\"]")"));
  // The tab listing that follows every call says which dialog is open.
  program.daemon.Script("tabs",
                        fakes::Reply::Json(R"({"success":true,"data":{"tabs":{}},)"
                                           R"("dialog":{"kind":"confirm","message":"Sure?"}})"));
  // The numeric max_bytes argument reaches the daemon as the string "500" under the name
  // max-bytes.
  Json outline = standard("web_snapshot", R"({"max_bytes":500})");
  EXPECT_EQ(outline["structuredContent"]["data"], "[button e1 \"Go\"]");
  EXPECT_EQ(outline["structuredContent"]["dialog"],
            "confirm \"Sure?\" is open; answer it with web_dialog before anything else");
  // One tool call makes two commands. The size limit belongs to the snapshot alone, while
  // "extended" goes with both; no tab is named because none has been opened.
  EXPECT_EQ(program.newCommands(),
            (std::vector<std::string>{
                R"({"action":"snapshot","params":{"extended":"true","max-bytes":"500"}})",
                R"({"action":"tabs","params":{"extended":"true"}})"}));

  // A daemon without the listing command is asked its status, and the dialog apart.
  program.daemon.Script("tabs", fakes::Reply::Refuse("unknown action: tabs"));
  // Standing replies, since the loop needs the dialog to be reported on both calls.
  program.daemon.Script("dialog", fakes::Reply::Data(R"({"kind":"alert","message":"Hi"})"));
  // Two rounds show that the refusal is remembered: the first tries tabs and falls back to dialog,
  // the second goes straight to dialog. That gives five commands in all, not six.
  for (int call = 0; call < 2; ++call) {
    outline = standard("web_snapshot", "{}");
    EXPECT_EQ(outline["structuredContent"]["dialog"],
              "alert \"Hi\" is open; answer it with web_dialog before anything else");
  }
  EXPECT_EQ(program.newCommands(),
            (std::vector<std::string>{R"({"action":"snapshot","params":{"extended":"true"}})",
                                      R"({"action":"tabs","params":{"extended":"true"}})",
                                      R"({"action":"dialog","params":{"extended":"true"}})",
                                      R"({"action":"snapshot","params":{"extended":"true"}})",
                                      R"({"action":"dialog","params":{"extended":"true"}})"}));
  // The standing parameter ends with the call.
  program.call("web_manage_tabs", R"({"action":"open"})");
  // The comparison is exact, so an "extended" left over from the standard calls before it would
  // fail here.
  EXPECT_EQ(program.newCommands(),
            std::vector<std::string>{R"({"action":"open-tab","params":{"timeout":"5"}})"});
}

TEST_F(AbilitiesTest, LoadingAPageOrClickingIntoAnotherAnswersWithItsOutline) {
  // The daemon's closing hint says only "offset 7"; the expected texts below name web_snapshot in
  // it, because the caller has to know which tool takes the offset.
  program.daemon.Script(
      "snapshot", fakes::Reply::Data(R"("# Echo\n[the outline goes on: read on with offset 7]")"));
  // No tab was opened beforehand, yet the answer reports T1 as current, and the steps below go on
  // using that tab.
  Json loaded = standard("web_navigate", R"({"url":"http://a/"})");
  EXPECT_EQ(loaded["content"][0]["text"],
            "{\"tab\":\"T1\",\"url\":\"http://a/\"}\n# Echo\n"
            "[the outline goes on: read on with web_snapshot offset 7]\n"
            "State: current tab T1; 0 open tabs");
  // The outline is added to the text only; the structured data keeps just the URL and the tab.
  EXPECT_EQ(loaded["structuredContent"]["data"], Json({{"url", "http://a/"}, {"tab", "T1"}}));
  const std::vector<std::string> commands = program.newCommands();
  // Stops the test before commands[2] is read from a list that may be too short.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[2],
            R"({"action":"snapshot","params":{"extended":"true","max-bytes":"10000","tab":"T1"}})");
  // Asked not to, it loads only.
  standard("web_navigate", R"({"url":"http://a/","outline":false})");
  // With the outline off, the load and the closing tab listing are all that is sent.
  EXPECT_EQ(
      program.newCommands(),
      (std::vector<std::string>{
          R"({"action":"load-url","params":{"extended":"true","tab":"T1","timeout":"5","url":"http://a/"}})",
          R"({"action":"tabs","params":{"extended":"true","tab":"T1"}})"}));

  // A click that leaves the document for another is told by the document's time origin and URL.
  struct Case {
    const char* before;
    const char* after;
    const char* text;
  };
  // The first case changes 1.5 to 2.5 and the URL with it, so new_page and the outline appear. In
  // the second both parts stay equal and the answer is a plain click.
  const Case cases[] = {
      {R"("1.5 http://a/")", R"("2.5 http://a/echo")",
       "{\"action\":\"clicked\",\"new_page\":true,\"selector\":\"e3\"}\n# Echo\n"
       "[the outline goes on: read on with web_snapshot offset 7]\n"
       "State: current tab T1; 0 open tabs"},
      {R"("1.5 http://a/")", R"("1.5 http://a/")",
       "{\"action\":\"clicked\",\"selector\":\"e3\"}\nState: current tab T1; 0 open tabs"},
      // A page that cannot say (a dialog opened) gives no outline.
      {R"("1.5 http://a/")", "null",
       "{\"action\":\"clicked\",\"selector\":\"e3\"}\nState: current tab T1; 0 open tabs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    // The page is asked for its identity once before the click and once after it, so the two
    // replies must be queued in this order.
    program.daemon.ScriptOnce("eval-js", fakes::Reply::Data(c.before));
    program.daemon.ScriptOnce("eval-js", fakes::Reply::Data(c.after));
    EXPECT_EQ(
        standard("web_interact", R"({"action":"click","selector":"e3"})")["content"][0]["text"],
        c.text);
  }
  // A click on an element inside a frame that loads another document in that frame only
  // answers with the frame's outline.
  program.newCommands();
  for (const char* identity : {R"("1.5 http://a/")", R"("1.7 http://b/")", R"("1.5 http://a/")",
                               R"("2.7 http://b/echo")"}) {
    program.daemon.ScriptOnce("eval-js", fakes::Reply::Data(identity));
  }
  EXPECT_EQ(
      standard("web_interact", R"({"action":"click","selector":"f1e2"})")["content"][0]["text"],
      "{\"action\":\"clicked\",\"new_frame_page\":\"f1\",\"selector\":\"f1e2\"}\n# Echo\n"
      "[the outline goes on: read on with web_snapshot offset 7]\n"
      "State: current tab T1; 0 open tabs");
  const std::vector<std::string> sent = program.newCommands();
  // Four identity questions, the click, the snapshot and the tab listing make seven. The indexes
  // used below depend on this order.
  ASSERT_EQ(sent.size(), 7u);
  // The second question is about the frame: document-of carries the clicked element's handle, so
  // the code runs in the document that holds it.
  EXPECT_EQ(
      sent[1],
      R"({"action":"eval-js","params":{"code":"performance.timeOrigin + ' ' + location.href","document-of":"f1e2","extended":"true","tab":"T1","timeout":"5"}})");
  // The outline is limited to the frame by root, which is f1, the front part of the handle f1e2.
  EXPECT_EQ(
      sent[5],
      R"({"action":"snapshot","params":{"extended":"true","max-bytes":"10000","root":"f1","tab":"T1"}})");
}

TEST_F(AbilitiesTest, FillTakesSeveralFieldsAtOnce) {
  // Opens T1 so that the fills have a tab to go to; the next line drops the commands this took.
  program.call("web_manage_tabs", R"({"action":"open"})", Dialect::Standard);
  program.newCommands();
  Json filled = standard("web_interact", R"({"action":"fill","fields":{"e3":"ada","e4":"pw"}})");
  // What was typed goes to the page only: the result counts it.
  EXPECT_EQ(
      filled["structuredContent"]["data"],
      Json::parse(R"({"action":"filled","fields":{"e3":{"characters":3},"e4":{"characters":2}}})"));
  const std::vector<std::string> commands = program.newCommands();
  // One fill-form for each field and the tab listing after them. A single listing serves the whole
  // call, however many fields it fills.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(
      commands[0],
      R"({"action":"fill-form","params":{"action-timeout":"5","extended":"true","selection-timeout":"5","selector":"e3","tab":"T1","value":"ada"}})");
  // Each field repeats the full set of parameters, timeouts included, and differs only in selector
  // and value.
  EXPECT_EQ(
      commands[1],
      R"({"action":"fill-form","params":{"action-timeout":"5","extended":"true","selection-timeout":"5","selector":"e4","tab":"T1","value":"pw"}})");

  // Both replies are used up by the first case below, which must therefore stay first: e3
  // succeeds, then e4 is refused.
  program.daemon.ScriptOnce("fill-form", fakes::Reply::Ok());
  program.daemon.ScriptOnce("fill-form", fakes::Reply::Refuse("no such element"));
  // The first message names the field that failed and those already filled, so a caller knows that
  // the form is half done. The other two concern the shape of the argument: a string in place of
  // the object, and a number in place of a text.
  const std::pair<const char*, const char*> failures[] = {
      {R"({"e3":"ada","e4":"pw"})",
       "failed to fill e4 (filled before it: e3): failed to fill form field: no such element"},
      {R"("e3")",
       "fields must be an object of selector or handle to text, such as {\"e3\": \"ada\", "
       "\"e4\": \"secret\"}"},
      {R"({"e3":7})", "fields: the text for \"e3\" must be a non-empty string"},
  };
  for (const auto& [fields, error] : failures) {
    SCOPED_TRACE(fields);
    // The fields value is pasted in as raw JSON, which lets a case pass something other than an
    // object.
    Json result =
        standard("web_interact", std::string(R"({"action":"fill","fields":)") + fields + "}");
    EXPECT_EQ(result["isError"], true);
    EXPECT_EQ(result["structuredContent"]["error"], error);
  }
}

TEST_F(AbilitiesTest, ResultsNeverRepeatWhatWasTypedOrTheCredentialsOfAUrl) {
  program.call("web_manage_tabs", R"({"action":"open"})", Dialect::Standard);
  // Eighteen characters, the count expected below. It is unusual enough that finding it in an
  // answer can only mean that the input was repeated.
  const std::string secret = "Tr0ub4dor-3-unique";
  struct Case {
    std::string args;
    std::string tool;
    std::string data;  // the record's data
  };
  // The key é is two bytes in UTF-8 but is expected as one, so characters are counted and not
  // bytes. In the URL the whole part before the @ is masked, the user name as well as the
  // password.
  const Case cases[] = {
      {R"({"action":"fill","selector":"#pw","value":")" + secret + R"("})", "web_interact",
       R"({"action":"filled","characters":18,"selector":"#pw"})"},
      {R"({"action":"fill","fields":{"#user":"ada","#pw":")" + secret + R"("}})", "web_interact",
       R"({"action":"filled","fields":{"#pw":{"characters":18},"#user":{"characters":3}}})"},
      // A key that types is counted; named keys and shortcuts are shown.
      {R"({"action":"press","key":"é","selector":"#pw"})", "web_interact",
       R"({"action":"pressed","characters":1,"selector":"#pw"})"},
      {R"({"action":"press","key":"Control+A"})", "web_interact",
       R"({"action":"pressed","key":"Control+A"})"},
      {R"({"url":"https://ada:)" + secret + R"(@a.test/in","outline":false})", "web_navigate",
       R"({"tab":"T1","url":"https://***@a.test/in"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The raw answer is kept as well as the parsed one, because the search for the secret has to
    // cover every part of it, not just the fields compared afterwards.
    const std::string answer = program.call(c.tool, c.args, Dialect::Standard);
    EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    Json result = Json::parse(answer)["result"];
    EXPECT_EQ(result["isError"], false) << answer;
    // Both sides are parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(result["structuredContent"]["data"], Json::parse(c.data));
  }
  // A failed load names the URL without its credentials too.
  program.daemon.ScriptOnce("load-url", fakes::Reply::Refuse("net::ERR_NAME_NOT_RESOLVED"));
  Json failed = standard("web_navigate", R"({"url":"https://ada:)" + secret + R"(@a.test/"})");
  EXPECT_EQ(failed["structuredContent"]["error"],
            "failed to navigate to https://***@a.test/: failed to load URL: "
            "net::ERR_NAME_NOT_RESOLVED");
  // The system's own clients get a fill's value back, as they always have.
  EXPECT_NE(
      program
          .call("web_interact", R"({"action":"fill","selector":"#pw","value":")" + secret + R"("})")
          .find(secret),
      std::string::npos);
}

TEST_F(AbilitiesTest, AFailedSnapshotIsAFailureThatNamesNoDriverAddress) {
  // The refusal carries a driver URL with port and session id in the middle of an otherwise useful
  // sentence.
  program.daemon.Script(
      "snapshot",
      fakes::Reply::Refuse("the browser session ended (Post "
                           "\"http://127.0.0.1:40123/session/4f2a9c0d1e8b7a6f5e4d3c2b1a0f9e8d/"
                           "execute/sync\": Couldn't connect to server); every tab is gone"));
  Json outline = standard("web_snapshot", "{}");
  EXPECT_EQ(outline["isError"], true);
  EXPECT_EQ(outline["structuredContent"]["success"], false);
  // Only the request with its URL gives way to "the browser driver"; the cause after it and the
  // rest of the sentence are kept.
  EXPECT_EQ(outline["structuredContent"]["error"],
            "the browser session ended (the browser driver: Couldn't connect to server); every "
            "tab is gone");
  // The text part repeats the error for the reader, so it is searched for the address and the
  // session id separately.
  const std::string text = outline["content"][0]["text"];
  EXPECT_EQ(text.find("127.0.0.1:40123"), std::string::npos) << text;
  EXPECT_EQ(text.find("4f2a9c0d"), std::string::npos) << text;
}

TEST_F(AbilitiesTest, AnOlderDaemonIsNamedWithItsAnswer) {
  const std::pair<const char*, const char*> cases[] = {
      {"web_snapshot", "{}"},
      {"web_wait", R"({"text":"Ready"})"},
      {"web_dialog", R"({"action":"accept"})"},
  };
  // These refusals quote the action's name, unlike the "unknown action: tabs" form used earlier in
  // these tests.
  program.daemon.Script("snapshot", fakes::Reply::Refuse("unknown action \"snapshot\""));
  program.daemon.Script("wait-for", fakes::Reply::Refuse("unknown action \"wait-for\""));
  program.daemon.Script("dialog", fakes::Reply::Refuse("unknown action \"dialog\""));
  // Runs parallel to cases: entry i is the daemon's action behind tool i, which for web_wait is
  // wait-for. A case added to one list needs its partner in the other.
  const char* actions[] = {"snapshot", "wait-for", "dialog"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    Json result = standard(cases[i].first, cases[i].second);
    EXPECT_EQ(result["isError"], true);
    // For web_snapshot this builds: the daemon does not support the "snapshot" action (it
    // answered: unknown action "snapshot").
    std::string expected = "the daemon does not support the \"";
    expected.append(actions[i]).append("\" action (it answered: unknown action \"");
    expected.append(actions[i]).append("\")");
    EXPECT_EQ(result["content"][0]["text"], expected + "\nState: no current tab; 0 open tabs");
  }
  // wait-for is still scripted to be refused, yet the message is about the arguments, so they are
  // checked before the daemon is asked.
  EXPECT_EQ(standard("web_wait", "{}")["content"][0]["text"],
            "one of text, text_gone, selector or selector_gone is required\n"
            "State: no current tab; 0 open tabs");
}

}  // namespace
}  // namespace solvane::mcp
