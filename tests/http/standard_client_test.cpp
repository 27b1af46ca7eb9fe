// /mcp with standard MCP clients (Streamable HTTP): recognised by their Accept or protocol-version
// header, answered in the standard dialect; every other request keeps its exact answer.
#include <gtest/gtest.h>

#include <string>

#include "mcp/server/http_routes.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/http/route_fixtures.h"

namespace solvane::mcp {
namespace {

using testing::kMcpHeaders;
using testing::kPlainTextHeaders;

// What the SDK's Streamable HTTP transport sends with every POST after initialize.
const HeaderList kStandardHeaders = {{"Content-Type", "application/json"},
                                     {"Accept", "application/json, text/event-stream"},
                                     {"mcp-protocol-version", "2024-11-05"}};

// Both arguments are taken by value, so a shared list such as kStandardHeaders is copied and stays
// whole for the next call.
HttpRequest post(std::string body, HeaderList headers) {
  return testing::MakeRequest("POST", "/mcp", std::move(body), std::move(headers));
}

// The daemon comes first because the server needs its port while being built. Routes gets a
// default config without that port; tool commands still reach the fake through the address given
// to the server.
class StandardClientTest : public ::testing::Test {
 protected:
  fakes::FakeDaemon daemon;
  MCPServer server = NewMCPServer("127.0.0.1", daemon.Port(), kHttpRules);
  HttpRoutes routes{server, HttpConfig{}};
};

TEST_F(StandardClientTest, HeadersThatMakeAStandardClient) {
  // A ping tells the two dialects apart: the standard one answers with an empty result, the other
  // says the method is not found. Status and headers are the same for both, so the body alone
  // shows which was chosen.
  const std::string ping = R"({"jsonrpc":"2.0","method":"ping","id":7})";
  const std::string standard = "{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":7}\n";
  const std::string solvane =
      "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":7}\n";
  struct Case {
    const char* name;
    HeaderList headers;
    std::string body;
  };
  // An Accept value counts when one of its comma-separated items, without parameters and
  // surrounding spaces, equals text/event-stream in any letter case. In "application/json;q=0.9,
  // TEXT/Event-Stream ;q=0.5" the second item qualifies. Wildcards and longer names do not, and a
  // second Accept header is looked at too. A protocol-version header is enough by itself unless it
  // is empty, even when it names another version than the one initialize answers with.
  const Case cases[] = {
      {"what the SDK sends", kStandardHeaders, standard},
      {"event stream alone", {{"Accept", "text/event-stream"}}, standard},
      {"event stream in other letter case, with a parameter",
       {{"accept", "application/json;q=0.9,  TEXT/Event-Stream ;q=0.5"}},
       standard},
      {"event stream in a second Accept header",
       {{"Accept", "application/json"}, {"Accept", "text/event-stream"}},
       standard},
      {"protocol version alone", {{"MCP-Protocol-Version", "2025-06-18"}}, standard},
      {"no headers", {}, solvane},
      {"json only", {{"Accept", "application/json"}}, solvane},
      {"anything", {{"Accept", "*/*"}}, solvane},
      {"text types", {{"Accept", "text/*"}}, solvane},
      {"a longer type name", {{"Accept", "text/event-streams"}}, solvane},
      {"event stream named in another header", {{"X-Accept", "text/event-stream"}}, solvane},
      {"empty protocol version", {{"MCP-Protocol-Version", ""}}, solvane},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse reply = routes.Handle(post(ping, c.headers));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.headers, kMcpHeaders);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(StandardClientTest, StandardAnswers) {
  struct Case {
    const char* name;
    std::string body;
    unsigned status;
    const HeaderList* headers;
    std::string reply;
  };
  // The newline is a separate ordinary literal because \n inside a raw string would be two
  // characters. The version is the server's own: the client asks for 2025-06-18 and is told
  // 2024-11-05.
  const std::string initialize =
      R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},)"
      R"("id":0})"
      "\n";
  // A message without an id, or with a null one, gets 202 and an empty body, whereas the 0 in the
  // initialize row is a real id and gets a reply. A call refused before a tool runs, for missing
  // arguments or an unknown name, is a JSON-RPC error. A tool that runs and fails gives a result
  // with isError true, its message followed by a line on the browsing state.
  const Case cases[] = {
      {"initialize",
       R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       200, &kMcpHeaders, initialize},
      {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202,
       &kMcpHeaders, ""},
      {"notification with a null id", R"({"jsonrpc":"2.0","method":"ping","id":null})", 202,
       &kMcpHeaders, ""},
      {"unknown method", R"({"jsonrpc":"2.0","method":"resources/list","id":"r"})", 200,
       &kMcpHeaders,
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not found\"},"
       "\"id\":\"r\"}\n"},
      {"tool call without arguments stays a JSON-RPC error",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"web_navigate"},"id":2})", 200,
       &kMcpHeaders,
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32602,\"message\":\"Invalid parameters\"},"
       "\"id\":2}\n"},
      {"unknown tool",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x","arguments":{}},"id":3})",
       200, &kMcpHeaders,
       "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Unknown tool: x\"},"
       "\"id\":3}\n"},
      {"failing tool",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"web_navigate","arguments":{}},"id":4})",
       200, &kMcpHeaders,
       "{\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"url parameter "
       "is required\\nState: no current tab; 0 open tabs\"}],\"structuredContent\":{\"success\":"
       "false,\"open_tabs\":0,\"iframe_mode\":false,\"error\":\"url parameter is required\"},"
       "\"isError\":true},\"id\":4}\n"},
      {"body that does not decode is refused as before", "{\"method\":", 400, &kPlainTextHeaders,
       "Invalid JSON\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse reply = routes.Handle(post(c.body, kStandardHeaders));
    EXPECT_EQ(reply.status, c.status);
    // Even the empty 202 replies carry the full /mcp header set, JSON content type included.
    EXPECT_EQ(reply.headers, *c.headers);
    EXPECT_EQ(reply.body, c.reply);
  }
}

// A notification is still handled: a tool called without an id changes the browsing state.
TEST_F(StandardClientTest, NotificationIsHandledThoughUnanswered) {
  // No tab is current beforehand, so the T1 read below comes from the tab this call opened.
  const HttpResponse reply = routes.Handle(post(
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"web_navigate","arguments":{"url":"http://a/"}}})",
      kStandardHeaders));
  EXPECT_EQ(reply.status, 202u);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(server.CurrentTab(), "T1");
}

// The same tool call from both kinds of client: the record itself, or a text for the model with
// a small record beside it. The daemon's listing gives the tab's title and URL.
TEST_F(StandardClientTest, ToolResultInBothDialects) {
  // T1 is listed as a record and T0 as a bare URL. Both count, which gives the 2 open tabs
  // expected below, and T1 supplies the title.
  daemon.ScriptStatus(fakes::Reply::Data(
      R"({"tabs":{"T1":{"url":"http://a/","title":"A & B"},"T0":"http://z/"},"current_tab":"T1"})"));
  // The same text is sent twice, so the headers alone pick the dialect.
  const std::string call =
      R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"web_navigate","arguments":{"url":"http://a/"}},"id":1})";
  // The plain dialect returns this record as the result itself, with the tab history and without
  // title or tab count.
  const std::string record =
      R"({"success":true,"data":{"tab":"T1","url":"http://a/"},"current_tab":"T1",)"
      R"("tab_history":["T1"],"iframe_mode":false})";
  // This call leaves T1 current, and the next one starts from that state.
  const HttpResponse own = routes.Handle(post(call, {{"Accept", "application/json"}}));
  EXPECT_EQ(own.body, "{\"result\":" + record + ",\"id\":1}\n");

  const HttpResponse standard = routes.Handle(post(call, kStandardHeaders));
  EXPECT_EQ(standard.body,
            R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"{\"tab\":\"T1\",)"
            R"(\"url\":\"http://a/\"}\nState: current tab T1 \"A & B\" http://a/; 2 open tabs"}],)"
            R"("structuredContent":{"success":true,"data":{"tab":"T1","url":"http://a/"},)"
            R"("current_tab":"T1","title":"A \u0026 B","url":"http://a/","open_tabs":2,)"
            R"("iframe_mode":false},"isError":false},"id":1})"
            "\n");
}

}  // namespace
}  // namespace solvane::mcp
