// The thirteen browser operations against the fake daemon: the exact command each one sends,
// what it makes of the daemon's answer, and how it words a refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "client/client.h"
#include "tests/fakes/fake_daemon.h"

namespace solvane::client {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;

// Every operation's outcome as text: its result, "" for operations without one, or
// "error: <message>".
using Call = std::function<Result<std::string>(const Client&)>;

// Lets operations that return only a Status share the Call type with those that return a string.
// Success becomes an empty string, and an error is passed on unchanged, so its wording can still
// be checked.
Result<std::string> noResult(const Status& status) {
  if (!status) return Fail(status.error());
  return std::string();
}

// Flattens success and failure into one string, so that a table needs a single expected column. An
// operation without a result shows up as "", which differs from a refusal with no text, since that
// still carries "error: " and the prefix.
std::string outcome(const Result<std::string>& result) {
  return result ? *result : "error: " + result.error().Text();
}

// One call with its arguments bound in, and the command it must produce. The params are compared
// as a whole map, so a parameter that should have been left out fails the case just as a missing
// one does.
struct SentCase {
  const char* name;
  Call call;
  std::string action;
  ParamMap params;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its rows pin down when a parameter is left out: an empty tab and a timeout of zero
// or less are dropped, while other strings are sent even when empty. FillFormField("", "", "", -1,
// 7) thus sends selector "", value "" and action-timeout "7" only. Numbers and booleans travel as
// strings.
const std::vector<SentCase>& sentCases() {
  static const std::vector<SentCase> cases = {
      {"open-tab without timeout", [](const Client& c) { return c.OpenTab(0); }, "open-tab", {}},
      {"open-tab with timeout",
       [](const Client& c) { return c.OpenTab(30); },
       "open-tab",
       {{"timeout", "30"}}},
      {"open-tab negative timeout", [](const Client& c) { return c.OpenTab(-4); }, "open-tab", {}},
      {"load-url empty tab and url",
       [](const Client& c) { return noResult(c.LoadURL("", "", 0)); },
       "load-url",
       {{"url", ""}}},
      {"load-url all set",
       [](const Client& c) { return noResult(c.LoadURL("T1", "https://a.test/?q=1", 10)); },
       "load-url",
       {{"tab", "T1"}, {"url", "https://a.test/?q=1"}, {"timeout", "10"}}},
      {"fill-form selection timeout only",
       [](const Client& c) { return noResult(c.FillFormField("T1", "#q", "text", 5, 0)); },
       "fill-form",
       {{"tab", "T1"}, {"selector", "#q"}, {"value", "text"}, {"selection-timeout", "5"}}},
      {"fill-form empty strings, action timeout only",
       [](const Client& c) { return noResult(c.FillFormField("", "", "", -1, 7)); },
       "fill-form",
       {{"selector", ""}, {"value", ""}, {"action-timeout", "7"}}},
      {"upload-file",
       [](const Client& c) {
         // The last two arguments are the selection and action timeouts, in that order: 0 is
         // dropped and 3 is sent as "3". The space in the path must arrive unescaped.
         return noResult(c.UploadFile("T2", "input[type=file]", "/tmp/a b", 0, 3));
       },
       "upload-file",
       {{"tab", "T2"},
        {"selector", "input[type=file]"},
        {"file", "/tmp/a b"},
        {"action-timeout", "3"}}},
      {"submit-form both timeouts",
       [](const Client& c) { return noResult(c.SubmitForm("", "form", 2, 9)); },
       "submit-form",
       {{"selector", "form"}, {"selection-timeout", "2"}, {"action-timeout", "9"}}},
      {"get-source",
       [](const Client& c) { return c.GetPageSource("T1", 0); },
       "get-source",
       {{"tab", "T1"}}},
      {"get-element",
       [](const Client& c) { return c.GetElementHTML("", "div > p", 4); },
       "get-element",
       {{"selector", "div > p"}, {"selection-timeout", "4"}}},
      {"close-tab",
       [](const Client& c) { return noResult(c.CloseTab("T3", 9)); },
       "close-tab",
       {{"tab", "T3"}, {"timeout", "9"}}},
      {"eval-js",
       [](const Client& c) { return c.EvalJS("T1", "", 0); },
       "eval-js",
       {{"tab", "T1"}, {"code", ""}}},
      {"screenshot not full page",
       [](const Client& c) { return noResult(c.TakeScreenshot("", "/tmp/s.png", false, 0)); },
       "screenshot",
       {{"output", "/tmp/s.png"}, {"full-page", "false"}}},
      {"screenshot full page, empty output",
       [](const Client& c) { return noResult(c.TakeScreenshot("T1", "", true, 15)); },
       "screenshot",
       {{"tab", "T1"}, {"output", ""}, {"full-page", "true"}, {"timeout", "15"}}},
      {"switch-iframe",
       [](const Client& c) { return noResult(c.SwitchToIframe("T1", "#f")); },
       "switch-iframe",
       {{"tab", "T1"}, {"selector", "#f"}}},
      {"switch-iframe empty",
       [](const Client& c) { return noResult(c.SwitchToIframe("", "")); },
       "switch-iframe",
       {{"selector", ""}}},
      {"switch-main",
       [](const Client& c) { return noResult(c.SwitchToMain("")); },
       "switch-main",
       {}},
      {"click-element no action timeout",
       [](const Client& c) { return noResult(c.ClickElement("T1", "#b", 5, 0)); },
       "click-element",
       {{"tab", "T1"}, {"selector", "#b"}, {"selection-timeout", "5"}}},
  };
  return cases;
}

TEST(OperationsTest, SendExactCommands) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  for (const SentCase& c : sentCases()) {
    SCOPED_TRACE(c.name);
    // The data is a JSON string because the operations that return text, such as OpenTab, reject
    // other kinds. Those without a result ignore it, so one reply suits the whole table.
    daemon.ScriptOnce(c.action, Reply::Data(R"("ok")"));
    // One daemon serves all the cases and its command log keeps growing, so each case measures
    // from the length before its own call.
    const std::size_t before = daemon.Commands().size();
    EXPECT_TRUE(c.call(client));
    const auto commands = daemon.Commands();
    // Exactly one more entry is allowed, which also catches a command sent twice. The check is
    // fatal because back() would otherwise read an earlier case's command, or an empty log.
    ASSERT_EQ(commands.size(), before + 1);
    EXPECT_EQ(commands.back().action, c.action);
    // Checked apart from the map, because an empty expected map, as for switch-main, says nothing
    // about the JSON form in which the params were sent.
    EXPECT_TRUE(commands.back().paramsIsObject);
    EXPECT_EQ(commands.back().params, c.params);
  }
}

// Compares the raw request text, which the map comparison above cannot do: "action" comes before
// "params", the parameter names are in sorted order, and there is no white space.
TEST(OperationsTest, BodyOfACommandWithEmptyValues) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  ASSERT_TRUE(client.FillFormField("", "", "", 0, 7));
  ASSERT_TRUE(client.OpenTab(0));
  const auto commands = daemon.Commands();
  // Guards the two indexed reads below.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].body,
            R"({"action":"fill-form","params":{"action-timeout":"7","selector":"","value":""}})");
  // A command without parameters still carries an empty object; the "params" key is not dropped.
  EXPECT_EQ(commands[1].body, R"({"action":"open-tab","params":{}})");
}

// One call per action, with the message that a refusal turns into.
struct RefusalCase {
  Call call;
  std::string action;
  // Ends in a colon and a space, and the daemon's text is appended directly. With an empty text
  // the message is the prefix alone, trailing space included.
  std::string prefix;
};

// Each action gets four replies queued up front, and the four calls after them use them up in the
// same order. Adding or moving a reply means moving its expectation too.
TEST(OperationsTest, RefusalsCarryTheDaemonsText) {
  const RefusalCase cases[] = {
      {[](const Client& c) { return c.OpenTab(0); }, "open-tab", "failed to open tab: "},
      {[](const Client& c) { return noResult(c.LoadURL("", "u", 0)); }, "load-url",
       "failed to load URL: "},
      {[](const Client& c) { return noResult(c.FillFormField("", "s", "v", 0, 0)); }, "fill-form",
       "failed to fill form field: "},
      {[](const Client& c) { return noResult(c.UploadFile("", "s", "f", 0, 0)); }, "upload-file",
       "failed to upload file: "},
      {[](const Client& c) { return noResult(c.SubmitForm("", "s", 0, 0)); }, "submit-form",
       "failed to submit form: "},
      {[](const Client& c) { return c.GetPageSource("", 0); }, "get-source",
       "failed to get page source: "},
      {[](const Client& c) { return c.GetElementHTML("", "s", 0); }, "get-element",
       "failed to get element HTML: "},
      {[](const Client& c) { return noResult(c.CloseTab("", 0)); }, "close-tab",
       "failed to close tab: "},
      {[](const Client& c) { return c.EvalJS("", "1", 0); }, "eval-js",
       "failed to execute JavaScript: "},
      {[](const Client& c) { return noResult(c.TakeScreenshot("", "o", true, 0)); }, "screenshot",
       "failed to take screenshot: "},
      {[](const Client& c) { return noResult(c.SwitchToIframe("", "s")); }, "switch-iframe",
       "failed to switch to iframe: "},
      {[](const Client& c) { return noResult(c.SwitchToMain("")); }, "switch-main",
       "failed to switch to main context: "},
      {[](const Client& c) { return noResult(c.ClickElement("", "s", 0, 0)); }, "click-element",
       "failed to click element: "},
  };
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.action);
    // "data" of a refusal is not looked at.
    daemon.ScriptOnce(
        c.action, Reply::Json(R"({"success":false,"error":"no such element: #x","data":"T9"})"));
    daemon.ScriptOnce(c.action, Reply::Refuse(""));
    // Without a "success" field the reply counts as a refusal, even though it holds data that
    // would be a valid tab ID. With no "error" field either, nothing follows the prefix.
    daemon.ScriptOnce(c.action, Reply::Json(R"({"data":"T9"})"));
    // For a command the status error includes the response body, whereas the one from ListTabs
    // gives only the code.
    daemon.ScriptOnce(c.action, Reply::Status(502, "bad gateway"));
    EXPECT_EQ(outcome(c.call(client)), "error: " + c.prefix + "no such element: #x");
    EXPECT_EQ(outcome(c.call(client)), "error: " + c.prefix);
    EXPECT_EQ(outcome(c.call(client)), "error: " + c.prefix);
    // Failed exchanges pass through without the operation's prefix.
    EXPECT_EQ(outcome(c.call(client)), "error: unexpected status code: 502, body: bad gateway");
  }
}

TEST(OperationsTest, StringResults) {
  struct Case {
    const char* name;
    Call call;
    std::string action;
  };
  const Case calls[] = {
      {"OpenTab", [](const Client& c) { return c.OpenTab(0); }, "open-tab"},
      {"GetPageSource", [](const Client& c) { return c.GetPageSource("T1", 0); }, "get-source"},
      {"GetElementHTML", [](const Client& c) { return c.GetElementHTML("T1", "p", 0); },
       "get-element"},
  };
  // Only a JSON string is accepted, and an empty one is a valid result. The number 42 is not
  // turned into text, and a null and a missing "data" give the same error. Page text is handed
  // back as received, so "&amp;" is not decoded.
  const std::pair<const char*, std::string> replies[] = {
      {R"({"success":true,"data":"<p>a &amp; b</p>"})", "<p>a &amp; b</p>"},
      {R"({"success":true,"data":""})", ""},
      {R"({"success":true,"data":42})", "error: unexpected response data type"},
      {R"({"success":true,"data":null})", "error: unexpected response data type"},
      {R"({"success":true})", "error: unexpected response data type"},
      {R"({"success":true,"data":["x"]})", "error: unexpected response data type"},
  };
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  for (const Case& c : calls) {
    for (const auto& [body, expected] : replies) {
      SCOPED_TRACE(std::string(c.name) + " " + body);
      // One reply is queued for one call, so nothing is left over to upset the next combination.
      daemon.ScriptOnce(c.action, Reply::Json(body));
      EXPECT_EQ(outcome(c.call(client)), expected);
    }
  }
}

TEST(OperationsTest, OperationsWithoutResultIgnoreData) {
  FakeDaemon daemon;
  // An object here would make OpenTab fail with a type error. CloseTab returns no value, so
  // success alone decides its outcome.
  daemon.Script("close-tab", Reply::Json(R"({"success":true,"data":{"odd":[1]}})"));
  const Client client(daemon.BaseURL());
  EXPECT_TRUE(client.CloseTab("T1", 0));
}

// Nothing is scripted, so the fake's own answers are used. Numbering starts at T1 for a new daemon
// and goes up with each opened tab, so the two calls depend on their order; the timeout plays no
// part.
TEST(OperationsTest, DefaultFakeDaemonHandsOutFreshTabIds) {
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  EXPECT_EQ(outcome(client.OpenTab(0)), "T1");
  EXPECT_EQ(outcome(client.OpenTab(5)), "T2");
}

// Numbers lose a needless fraction (3.0 gives 3) and switch to an exponent of at least two digits
// when large or small: 100000 stays plain, but 1e6 gives 1e+06 and 0.00001 gives 1e-05. Object
// keys are sorted, so {"b":2,"a":"x"} gives map[a:x b:2]. A null inside an array prints as <nil>,
// while a null or missing result as a whole gives an empty string. A top-level string keeps its
// spaces and quotes.
TEST(OperationsTest, EvalJSRendersTheValue) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"success":true,"data":true})", "true"},
      {R"({"success":true,"data":false})", "false"},
      {R"({"success":true,"data":3.0})", "3"},
      {R"({"success":true,"data":-0.5})", "-0.5"},
      {R"({"success":true,"data":100000})", "100000"},
      {R"({"success":true,"data":1e6})", "1e+06"},
      {R"({"success":true,"data":2500000})", "2.5e+06"},
      {R"({"success":true,"data":0.00001})", "1e-05"},
      {R"({"success":true,"data":{"b":2,"a":"x"}})", "map[a:x b:2]"},
      {R"({"success":true,"data":[1,null,"y"]})", "[1 <nil> y]"},
      {R"({"success":true,"data":{"a":{"b":[1,{}]},"c":[]}})", "map[a:map[b:[1 map[]]] c:[]]"},
      {R"({"success":true,"data":"  text \"quoted\" "})", "  text \"quoted\" "},
      {R"({"success":true,"data":""})", ""},
      {R"({"success":true,"data":null})", ""},
      {R"({"success":true})", ""},
  };
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    daemon.ScriptOnce("eval-js", Reply::Json(body));
    // Unlike the operations in StringResults, EvalJS accepts data of every kind listed here, so no
    // case expects an error.
    EXPECT_EQ(outcome(client.EvalJS("T1", "x", 0)), expected);
  }
}

}  // namespace
}  // namespace solvane::client
