// The routes of mcp-http driven as a function, without sockets: exact statuses, headers and
// bodies for every route, and the JSON-RPC answers that need no daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/server/http_routes.h"
#include "tests/http/route_fixtures.h"
#include "tests/support/log_lines.h"

namespace solvane::mcp {
namespace {

using testing::kMcpHeaders;
using testing::kPlainTextHeaders;
using testing::MakeRequest;

// The health and description replies carry this one header, without the cross-origin set of the
// /mcp replies. Whole lists are compared, so a header added to either route fails the tests.
const HeaderList kJsonHeaders = {{"Content-Type", "application/json"}};

// The port is a JSON string here, not a number. The keys stand in alphabetical order, and the
// closing newline belongs to the body.
const char* const kHealth =
    "{\"solvane_host\":\"localhost\",\"solvane_port\":\"8989\",\"status\":\"healthy\"}\n";
// The reply to each path in the cases other than /mcp and /health. Host and port are joined into
// one string.
const char* const kDescription =
    "{\"endpoints\":{\"health\":\"/health\",\"mcp\":\"/mcp\"},\"service\":\"Solvane MCP "
    "Server\",\"solvane_daemon\":\"localhost:8989\",\"version\":\"1.0.0\"}\n";

// The daemon address is never contacted by these cases.
class RoutesTest : public ::testing::Test {
 protected:
  // Declared before routes because members are initialised in this order and routes takes the
  // server. Both must work on the same object: a later test makes a tool call through routes and
  // reads the new tab from server.
  MCPServer server = NewMCPServer("localhost", 8989, kHttpRules);
  HttpRoutes routes{server, HttpConfig{}};
};

// One row of the table: a request and the exact reply it must get. The headers field points at a
// shared list and is compared through the pointer, so it is the contents that must match.
struct RouteCase {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  unsigned status;
  const HeaderList* headers;
  const char* replyBody;
};

// Pins how a request finds its route. The query is left out of the match and the rest of the path
// must fit in full, so /mcp?session=1 reaches the JSON-RPC handler, while /mcp/ and /mcpx get the
// description with status 200 and not a 404. In these rows the method matters on /mcp alone, where
// it is case-sensitive: "post" gets 405 although its body is well-formed.
TEST_F(RoutesTest, AnswersEachRouteWithExactReply) {
  // The decoding rows separate two outcomes. A body of the wrong kind, or one with a wrongly typed
  // method or params, gets 400. A body that decodes gets 200 even when its method is unknown, with
  // error -32601 inside. Reading stops after the first value, so {"method":"ping","id":3}]]] is
  // answered with id 3. A null body counts as an empty request, and a missing id comes back as
  // null instead of silencing the reply.
  const RouteCase cases[] = {
      {"preflight", "OPTIONS", "/mcp", "", 200, &kMcpHeaders, ""},
      {"get on mcp", "GET", "/mcp", "", 405, &kPlainTextHeaders, "Method not allowed\n"},
      {"lower-case post", "post", "/mcp", "{}", 405, &kPlainTextHeaders, "Method not allowed\n"},
      {"delete", "DELETE", "/mcp", "", 405, &kPlainTextHeaders, "Method not allowed\n"},
      {"empty body", "POST", "/mcp", "", 400, &kPlainTextHeaders, "Invalid JSON\n"},
      {"malformed", "POST", "/mcp", "{\"method\":", 400, &kPlainTextHeaders, "Invalid JSON\n"},
      {"batch", "POST", "/mcp", "[{\"method\":\"initialize\"}]", 400, &kPlainTextHeaders,
       "Invalid JSON\n"},
      {"string", "POST", "/mcp", "\"initialize\"", 400, &kPlainTextHeaders, "Invalid JSON\n"},
      {"numeric method", "POST", "/mcp", "{\"method\":1}", 400, &kPlainTextHeaders,
       "Invalid JSON\n"},
      {"array params", "POST", "/mcp", "{\"method\":\"tools/list\",\"params\":[]}", 400,
       &kPlainTextHeaders, "Invalid JSON\n"},
      {"unknown method", "POST", "/mcp", "{\"method\":\"ping\",\"id\":7}", 200, &kMcpHeaders,
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":7}\n"},
      {"notification", "POST", "/mcp", "{\"method\":\"ping\"}", 200, &kMcpHeaders,
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":null}\n"},
      {"null body", "POST", "/mcp", "null", 200, &kMcpHeaders,
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":null}\n"},
      {"initialize with jsonrpc", "POST", "/mcp",
       "{\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"id\":1}", 200, &kMcpHeaders,
       "{\"result\":{\"capabilities\":{\"tools\":{\"listChanged\":true}},\"protocolVersion\":"
       "\"2024-11-05\",\"serverInfo\":{\"name\":\"solvane-mcp\",\"version\":\"1.0.0\"}},\"id\":1}"
       "\n"},
      {"jsonrpc of another kind is ignored", "POST", "/mcp",
       "{\"jsonrpc\":2,\"method\":\"ping\",\"id\":\"a\"}", 200, &kMcpHeaders,
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":\"a\"}\n"},
      {"two values, first answered", "POST", "/mcp",
       "{\"method\":\"ping\",\"id\":1} {\"method\":\"initialize\",\"id\":2}", 200, &kMcpHeaders,
       "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":1}\n"},
      {"garbage after first value", "POST", "/mcp", "{\"method\":\"ping\",\"id\":3}]]]", 200,
       &kMcpHeaders, "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":3}\n"},
      {"query ignored for matching", "POST", "/mcp?session=1", "{\"method\":\"x\",\"id\":2}", 200,
       &kMcpHeaders, "{\"error\":{\"code\":-32601,\"message\":\"Method not found\"},\"id\":2}\n"},
      {"health", "GET", "/health", "", 200, &kJsonHeaders, kHealth},
      {"health by post", "POST", "/health", "{\"method\":\"initialize\"}", 200, &kJsonHeaders,
       kHealth},
      {"health with query", "GET", "/health?verbose=1", "", 200, &kJsonHeaders, kHealth},
      {"root", "GET", "/", "", 200, &kJsonHeaders, kDescription},
      {"mcp with trailing slash", "POST", "/mcp/", "{\"method\":\"initialize\"}", 200,
       &kJsonHeaders, kDescription},
      {"health with trailing slash", "GET", "/health/", "", 200, &kJsonHeaders, kDescription},
      {"other path", "PUT", "/anything/else?x=1", "", 200, &kJsonHeaders, kDescription},
      {"prefix of mcp", "POST", "/mcpx", "", 200, &kJsonHeaders, kDescription},
  };
  // One routes object serves the whole table, and a failed EXPECT does not end the loop. The trace
  // adds the row's name to each failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResponse reply = routes.Handle(MakeRequest(c.method, c.target, c.body));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.headers, *c.headers);
    EXPECT_EQ(reply.body, c.replyBody);
  }
}

TEST(RoutesConfig, HealthAndDescriptionShowConfiguredDaemon) {
  HttpConfig config;
  config.solvaneHost = "daemon.internal<&>";
  config.solvanePort = -7;
  // The server and the routes each receive the address separately, so both are set from the one
  // config here.
  MCPServer server = NewMCPServer(config.solvaneHost, config.solvanePort, kHttpRules);
  HttpRoutes routes(server, config);
  EXPECT_EQ(routes.Handle(MakeRequest("GET", "/health")).body,
            "{\"solvane_host\":\"daemon.internal\\u003c\\u0026\\u003e\",\"solvane_port\":\"-7\","
            "\"status\":\"healthy\"}\n");
  EXPECT_EQ(routes.Handle(MakeRequest("GET", "/")).body,
            "{\"endpoints\":{\"health\":\"/health\",\"mcp\":\"/mcp\"},\"service\":\"Solvane MCP "
            "Server\",\"solvane_daemon\":\"daemon.internal\\u003c\\u0026\\u003e:-7\",\"version\":"
            "\"1.0.0\"}\n");
}

// Tool calls whose outcome is decided before any daemon command is sent.
TEST_F(RoutesTest, ToolCallDispatchWithoutDaemon) {
  // The rows show the order of the checks. Missing or non-object arguments are found first, so {}
  // gives "Invalid parameters", while {"arguments":{}} gets as far as "Tool name required". An
  // empty string still counts as a name and fails at the lookup instead. Once a tool is found, its
  // failure moves from the error member into a result with success false.
  const struct {
    const char* name;
    // JSON text pasted into the request as it is, so "null" means a params member that is null,
    // not a missing one.
    const char* params;
    // The reply up to its id, hence one closing brace short; the loop appends the rest.
    const char* result;
  } cases[] = {
      {"no params", "null", "{\"error\":{\"code\":-32602,\"message\":\"Invalid parameters\"}"},
      {"no arguments", "{\"name\":\"web_screenshot\"}",
       "{\"error\":{\"code\":-32602,\"message\":\"Invalid parameters\"}"},
      {"arguments not an object", "{\"name\":\"web_screenshot\",\"arguments\":[]}",
       "{\"error\":{\"code\":-32602,\"message\":\"Invalid parameters\"}"},
      {"neither name nor arguments", "{}",
       "{\"error\":{\"code\":-32602,\"message\":\"Invalid parameters\"}"},
      {"no name", "{\"arguments\":{}}",
       "{\"error\":{\"code\":-32602,\"message\":\"Tool name required\"}"},
      {"numeric name", "{\"name\":3,\"arguments\":{}}",
       "{\"error\":{\"code\":-32602,\"message\":\"Tool name required\"}"},
      {"empty name", "{\"name\":\"\",\"arguments\":{}}",
       "{\"error\":{\"code\":-32601,\"message\":\"Unknown tool: \"}"},
      {"name in capitals", "{\"name\":\"WEB_NAVIGATE\",\"arguments\":{}}",
       "{\"error\":{\"code\":-32601,\"message\":\"Unknown tool: WEB_NAVIGATE\"}"},
      {"navigate without url", "{\"name\":\"web_navigate\",\"arguments\":{}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"url parameter is "
       "required\"}"},
      {"interact without selector",
       "{\"name\":\"web_interact\",\"arguments\":{\"action\":\"click\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"action and selector "
       "parameters are required\"}"},
      {"interact without action", "{\"name\":\"web_interact\",\"arguments\":{\"selector\":\"a\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"action and selector "
       "parameters are required\"}"},
      {"interact without tab",
       "{\"name\":\"web_interact\",\"arguments\":{\"action\":\"click\",\"selector\":\"a\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"no active tab "
       "available\"}"},
      {"upload without value",
       "{\"name\":\"web_interact\",\"arguments\":{\"action\":\"upload\",\"selector\":\"input\","
       "\"tab\":\"T\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"value parameter (file "
       "path) is required for upload action\"}"},
      {"element without selector",
       "{\"name\":\"web_extract\",\"arguments\":{\"type\":\"element\",\"tab\":\"T\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"selector parameter is "
       "required for element extraction\"}"},
      {"javascript without code",
       "{\"name\":\"web_extract\",\"arguments\":{\"type\":\"javascript\",\"tab\":\"T\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"code parameter is "
       "required for javascript extraction\"}"},
      {"unknown extraction type",
       "{\"name\":\"web_extract\",\"arguments\":{\"type\":\"pdf\",\"tab\":\"T\"}}",
       "{\"result\":{\"success\":false,\"iframe_mode\":false,\"error\":\"unknown extraction "
       "type: pdf\"}"},
  };
  // The rows share one server, and none may leave a current tab behind, because "interact without
  // tab" relies on there being none. That tool checks its parameters before the tab: the row
  // without a selector has no tab either, yet hears about the selector. The upload and extract
  // rows name tab T, so a missing tab cannot be what stops them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body =
        std::string("{\"method\":\"tools/call\",\"id\":4,\"params\":") + c.params + "}";
    const HttpResponse reply = routes.Handle(MakeRequest("POST", "/mcp", body));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, std::string(c.result) + ",\"id\":4}\n");
  }
}

// A switch needs no daemon, so it shows that the state carries over from request to request.
TEST_F(RoutesTest, BrowsingStateCarriesOverBetweenRequests) {
  // Asks for a switch to the given tab and returns the whole reply body. The name is pasted into
  // the JSON unescaped, so it must not hold quotes or backslashes.
  const auto call = [this](const char* tab) {
    return routes
        .Handle(MakeRequest("POST", "/mcp",
                            std::string("{\"method\":\"tools/call\",\"id\":1,\"params\":{\"name\":"
                                        "\"web_manage_tabs\",\"arguments\":{\"action\":\"switch\","
                                        "\"tab\":\"") +
                                tab + "\"}}}"))
        .body;
  };
  // The replies to these two calls are dropped; they build up the history, first [A], then [A, B].
  call("A");
  call("B");
  // Switching back to A moves it to the end instead of listing it twice: [A, B] becomes [B, A],
  // with the current tab last.
  EXPECT_EQ(call("A"),
            "{\"result\":{\"success\":true,\"data\":{\"action\":\"switched\",\"tab\":\"A\"},"
            "\"current_tab\":\"A\",\"tab_history\":[\"B\",\"A\"],\"iframe_mode\":false},\"id\":1}"
            "\n");
  EXPECT_EQ(server.CurrentTab(), "A");
}

// A response that cannot be encoded turns into a plain-text 500 with a fixed body. The cause,
// "boom", goes to the log and not to the client.
TEST(RoutesEncoding, FailingEncoderGivesInternalServerError) {
  MCPServer server = NewMCPServer("localhost", 8989, kHttpRules);
  // The optional third argument takes the place of the encoder for MCP responses; this one fails
  // whatever it is given.
  HttpRoutes routes(server, HttpConfig{},
                    [](const MCPResponse&) -> Result<std::string> { return Fail("boom"); });
  ::testing::internal::CaptureStderr();
  const HttpResponse reply =
      routes.Handle(MakeRequest("POST", "/mcp", "{\"method\":\"initialize\",\"id\":1}"));
  // Fetching the text also ends the capture, so it is done once and kept for both searches below.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.headers, kPlainTextHeaders);
  EXPECT_EQ(reply.body, "Internal server error\n");
  // The leading space leaves room for a prefix before the message, and the newline pins the
  // message's end.
  EXPECT_NE(log.find(" Error encoding response: boom\n"), std::string::npos) << log;
  // A request whose response could not be encoded must not be logged as completed.
  EXPECT_EQ(log.find("Completed HTTP request"), std::string::npos) << log;
}

TEST_F(RoutesTest, OperationalLogNamesEachRequest) {
  // A large numeric id is logged in exponent form, so 1000000 shows as 1e+06, and a missing one
  // shows as <nil>. A body that does not decode leaves a single line, as there is no method to
  // name.
  const struct {
    const char* name;
    const char* body;
    std::vector<std::string> lines;
  } cases[] = {
      {"answered",
       "{\"method\":\"ping\",\"id\":1000000}",
       {"Processing HTTP request: ping (ID: 1e+06)", "Completed HTTP request: ping"}},
      {"notification",
       "{\"method\":\"initialize\"}",
       {"Processing HTTP request: initialize (ID: <nil>)", "Completed HTTP request: initialize"}},
      {"undecodable", "[1]", {"Error decoding request: cannot decode array into a request object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    (void)routes.Handle(MakeRequest("POST", "/mcp", c.body));
    // The capture starts and ends within each pass, so the lines belong to one request. Comparing
    // the whole list also catches extra lines and a changed order.
    EXPECT_EQ(solvane::testing::LogMessages(::testing::internal::GetCapturedStderr()), c.lines);
  }
}

}  // namespace
}  // namespace solvane::mcp
