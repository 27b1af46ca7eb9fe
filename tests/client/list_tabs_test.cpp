// ListTabs against the fake daemon's status endpoint: the list it builds from each payload and
// the error it gives for each broken one; and the JSON form of a TabInfo.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/client.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/support/closed_port.h"

namespace solvane::client {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;

// The list as one line of JSON, sorted by id, since the daemon's order is not kept.
std::string listed(const Result<std::vector<TabInfo>>& tabs) {
  // A failure becomes a line starting with "error: ", while a list starts with "[", so one string
  // comparison can check both outcomes and neither can pass for the other.
  if (!tabs) return "error: " + tabs.error().Text();
  std::vector<TabInfo> sorted = *tabs;
  // IDs compare by byte value, so "A" sorts before "a". The expected strings in the table below
  // must list their rows in that order.
  std::sort(sorted.begin(), sorted.end(),
            [](const TabInfo& a, const TabInfo& b) { return a.ID < b.ID; });
  std::string out;
  // Rows are written into out, which is complete only after EndArray. A list without tabs still
  // gives "[]", not an empty string.
  JsonWriter writer(out);
  writer.BeginArray();
  for (const TabInfo& tab : sorted) WriteTabInfo(writer, tab);
  writer.EndArray();
  return out;
}

// The data is spliced in unescaped, so it must already be JSON: payload("[]") gives
// {"success":true,"data":[]}.
std::string payload(std::string_view data) {
  return R"({"success":true,"data":)" + std::string(data) + "}";
}

TEST(ListTabsTest, BuildsTheList) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;
  };
  const Case cases[] = {
      {"no tabs", Reply::Json(payload(R"({"tabs":{}})")), "[]"},
      {"history with a repeat and a non-string",
       Reply::Json(payload(R"({"tabs":{"A":"https://a.test/","B":null,"C":5},"current_tab":"A",)"
                           R"("tab_history":["A",1,"B","A"]})")),
       R"([{"id":"A","url":"https://a.test/","is_current":true,"history_index":3},)"
       R"({"id":"B","url":"\u003cunknown\u003e","is_current":false,"history_index":2},)"
       R"({"id":"C","url":"\u003cunknown\u003e","is_current":false,"history_index":-1}])"},
      {"no history, no current tab", Reply::Json(payload(R"({"tabs":{"A":"a","B":"b"}})")),
       R"([{"id":"A","url":"a","is_current":false,"history_index":-1},)"
       R"({"id":"B","url":"b","is_current":false,"history_index":-1}])"},
      {"current tab not listed, history not an array",
       Reply::Json(payload(R"({"tabs":{"A":"a"},"current_tab":"Z","tab_history":{"A":0}})")),
       R"([{"id":"A","url":"a","is_current":false,"history_index":-1}])"},
      {"current tab compared byte for byte",
       Reply::Json(payload(R"({"tabs":{"A":"a","a":"b"},"current_tab":"a","tab_history":["a"]})")),
       R"([{"id":"A","url":"a","is_current":false,"history_index":-1},)"
       R"({"id":"a","url":"b","is_current":true,"history_index":0}])"},
      {"current tab of another kind", Reply::Json(payload(R"({"tabs":{"1":"a"},"current_tab":1})")),
       R"([{"id":"1","url":"a","is_current":false,"history_index":-1}])"},
      {"trailing text after the reply",
       Reply::Json(payload(R"({"tabs":{"A":"a"}})") + "\nnot read"),
       R"([{"id":"A","url":"a","is_current":false,"history_index":-1}])"},
      {"status 503", Reply::Status(503, payload(R"({"tabs":{}})")),
       "error: unexpected status code: 503"},
      {"empty body", Reply::Json(""),
       "error: failed to parse response: " + DecodeJson("", JsonInput::FirstValue).error().Text()},
      {"success as a string", Reply::Json(R"({"success":"yes","data":{"tabs":{}}})"),
       "error: failed to parse response: cannot read a JSON string as the boolean \"success\""},
      {"refused", Reply::Refuse("browser gone"), "error: daemon returned error: browser gone"},
      {"refused without text", Reply::Json(R"({"success":false})"),
       "error: daemon returned error: "},
      {"data missing", Reply::Ok(), "error: unexpected response format"},
      {"data an array", Reply::Json(payload("[]")), "error: unexpected response format"},
      {"tabs missing", Reply::Json(payload("{}")), "error: unexpected tabs format"},
      {"tabs an array", Reply::Json(payload(R"({"tabs":["A"]})")), "error: unexpected tabs format"},
  };
  FakeDaemon daemon;
  const Client client(daemon.BaseURL());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply has to be in place before ListTabs runs, as the request is made during that call.
    daemon.ScriptStatus(c.reply);
    EXPECT_EQ(listed(client.ListTabs()), c.expected);
  }
  const auto requests = daemon.Requests();
  // Calling back() on an empty vector is undefined, so the test stops here if no request arrived.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/status");
  // Listing tabs is a plain GET and must not show up as a command, whatever the reply was.
  EXPECT_TRUE(daemon.Commands().empty());
}

TEST(ListTabsTest, UnreachableDaemonGivesTheTransportError) {
  auto closed = testing::ClosedPort::Reserve();
  ASSERT_TRUE(closed) << closed.error().Text();
  const std::string base = "http://127.0.0.1:" + std::to_string(closed->Port());
  const std::string url = base + "/status";
  const Client client(base);
  auto tabs = client.ListTabs();
  // Reading error() below makes sense only for a failed result, hence the fatal check.
  ASSERT_FALSE(tabs);
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test. Whatever the transport adds after its "Couldn't connect to server" text is left open.
  EXPECT_EQ(tabs.error().Text().rfind("Get \"" + url + "\": Couldn't connect to server", 0), 0u)
      << tabs.error().Text();
}

}  // namespace
}  // namespace solvane::client
