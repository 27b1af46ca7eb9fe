// What ServeHTTP writes to the debug log for each way a /mcp request can go, and that the
// credentials of a request never reach the log file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/debug_logger.h"
#include "mcp/server/http_routes.h"
#include "tests/debuglog/log_test_support.h"
#include "tests/http/route_fixtures.h"

namespace solvane::mcp {
namespace {

using solvane::testing::MakeRequest;

using Lines = std::vector<std::string>;

// Points the process-wide debug log at a scratch directory for one test.
class ServeHttpLogTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so anything logged while building server and routes is not
  // in the file. If the ASSERT fails, gtest skips the test body.
  void SetUp() override {
    auto opened = NewDebugLogger(DebugLogProgram::Http, scratch.path);
    ASSERT_TRUE(opened) << opened.error().Text();
    debugLogger = std::move(*opened);
  }
  // The logger is shared by the whole process, so it is closed and replaced while scratch still
  // exists: the fixture's members are destroyed after TearDown.
  void TearDown() override {
    debugLogger.Close();
    debugLogger = DebugLogger();
  }

  // The first line of every entry after the opening banner; the file's whole text in `text`.
  Lines entries(std::string& text) {
    // Read while the logger is still open, so the entries must already have reached the file by
    // now.
    text = testing::ReadFile(testing::OnlyFile(scratch.path));
    Lines lines;
    for (const auto& message : testing::Messages(testing::ParseEntries(text))) {
      // An entry such as "HTTP Request:" with JSON below it is cut to its first line. Without a
      // newline, find gives npos and substr keeps the whole message.
      lines.push_back(message.substr(0, message.find('\n')));
    }
    // Erasing from an empty vector is undefined, hence the check.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  testing::ScratchDir scratch;
  MCPServer server = NewMCPServer("localhost", 8989, kHttpRules);
  HttpRoutes routes{server, HttpConfig{}};
};

TEST_F(ServeHttpLogTest, AnsweredRequestIsTracedWithCredentialsMasked) {
  (void)routes.Handle(MakeRequest("POST", "/mcp?trace=1", R"({"method":"ping","id":7})",
                                  {{"Content-Type", "application/json"},
                                   {"Authorization", "Bearer secret-token"},
                                   {"cookie", "session=secret-cookie"},
                                   {"Proxy-Authorization", "Basic secret-proxy"}}));
  std::string text;
  // The header names are logged in sorted order, and "cookie" comes out as "Cookie". This call
  // also fills text, so it has to run before the searches below.
  EXPECT_EQ(entries(text),
            (Lines{"ServeHTTP: Received POST request from 127.0.0.1:50000",
                   "ServeHTTP: Request URL: /mcp?trace=1",
                   "ServeHTTP: Request headers: map[Authorization:[***] "
                   "Content-Type:[application/json] Cookie:[***] Proxy-Authorization:[***]]",
                   "HTTP Request:", "HandleRequest called with method: ping, ID: 7",
                   "Incoming Request:", "Unknown method: ping",
                   "Response:", "HandleRequest completed for method: ping",
                   "HTTP Response:", "ServeHTTP: Response sent successfully for request: ping"}));
  // Each of the three credentials contains the word "secret", so one search of the whole file,
  // JSON dumps included, covers them.
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // The dump shows the decoded request, not the raw body: params appears as null though the client
  // sent none.
  EXPECT_NE(text.find(": HTTP Request:\n{\n  \"method\": \"ping\",\n  \"params\": null,\n"
                      "  \"id\": 7\n}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(": HTTP Response:\n{\n  \"error\": {\n    \"code\": -32601,\n"
                      "    \"message\": \"Method not found\"\n  },\n  \"id\": 7\n}\n"),
            std::string::npos)
      << text;
}

TEST_F(ServeHttpLogTest, EachUnansweredRequestSaysWhy) {
  // The requests are kept whole because the expected lines are built from their method and
  // headers.
  const struct {
    HttpRequest in;
    const char* last;
  } cases[] = {
      {MakeRequest("OPTIONS", "/mcp", ""), "ServeHTTP: Handling OPTIONS preflight request"},
      {MakeRequest("GET", "/mcp", ""), "ServeHTTP: Method not allowed: GET"},
      {MakeRequest("POST", "/mcp", "[]"),
       "ServeHTTP: Error decoding request: cannot decode array into a request object"},
      {MakeRequest("POST", "/mcp", "{}", {{"Origin", "https://evil.example"}}),
       "ServeHTTP: Refused request from origin https://evil.example"},
      {MakeRequest("POST", "/mcp", "{}", {{"Host", "evil.example"}}),
       "ServeHTTP: Refused request for host evil.example"},
  };
  // The five requests share one log file, so their lines add up, four for each, and are compared
  // once at the end.
  Lines expected;
  for (const auto& c : cases) {
    (void)routes.Handle(c.in);
    expected.push_back("ServeHTTP: Received " + c.in.method + " request from 127.0.0.1:50000");
    expected.push_back("ServeHTTP: Request URL: /mcp");
    // The first header is enough to rebuild the logged map, as no case has more than one. Without
    // headers the line ends in "map[]".
    std::string headers = "ServeHTTP: Request headers: map[";
    if (!c.in.headers.empty()) {
      headers += c.in.headers.front().first + ":[" + c.in.headers.front().second + "]";
    }
    expected.push_back(headers + "]");
    expected.emplace_back(c.last);
  }
  // Routes other than /mcp write nothing.
  (void)routes.Handle(MakeRequest("GET", "/health", ""));
  (void)routes.Handle(MakeRequest("GET", "/", ""));
  std::string text;
  // Comparing the full list also proves that the two requests just above added no entry.
  EXPECT_EQ(entries(text), expected);
}

TEST_F(ServeHttpLogTest, EncodingFailureIsLogged) {
  HttpRoutes failing(server, HttpConfig{},
                     [](const MCPResponse&) -> Result<std::string> { return Fail("boom"); });
  (void)failing.Handle(MakeRequest("POST", "/mcp", R"({"method":"initialize","id":1})"));
  std::string text;
  const Lines lines = entries(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ServeHTTP: Error encoding response: boom");
  // The response is dumped before it is encoded for the client, so its entry stands in front of
  // the error.
  EXPECT_EQ(lines[lines.size() - 2], "HTTP Response:");
}

}  // namespace
}  // namespace solvane::mcp
