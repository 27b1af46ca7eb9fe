// Who may reach /mcp: loopback and listed origins, loopback and listed Host names, and the
// Forbidden reply that refuses the others, while /health and the description stay open.
#include <gtest/gtest.h>

#include "mcp/server/access_policy.h"
#include "mcp/server/http_routes.h"
#include "tests/http/route_fixtures.h"

namespace solvane::mcp {
namespace {

// Every page is refused unless its origin is listed, loopback pages included.
TEST(AccessPolicy, OriginAllowedOnlyWhenListed) {
  const AccessPolicy policy({"https://app.example.com", "null"}, {}, true);
  // The refused rows include names that only begin with a loopback name, a loopback name in the
  // user part before "@", and malformed or empty text. A loopback row would pass only if its exact
  // text were added to the list above.
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://localhost", false},
      {"http://localhost:3000", false},
      {"https://127.0.0.1:8443", false},
      {"http://[::1]:8990", false},
      {"HTTP://LOCALHOST", false},
      {"https://app.example.com", true},
      {"null", true},
      {"https://app.example.com:443", false},
      {"https://APP.example.com", false},
      {"http://evil.com", false},
      {"http://localhost.evil.com", false},
      {"http://localhost@evil.com", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://localhost:80/path", false},
      {"http://localhost:", false},
      {"http://[::1", false},
      {"ftp://localhost", false},
      {"file://", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(policy.OriginAllowed(c.origin), c.allowed);
  }
}

// Runs the same Host values through two policies that differ in listen address, so a row that
// fails on loopback must still pass on 0.0.0.0.
TEST(AccessPolicy, HostCheckedOnlyOnLoopbackListener) {
  // An entry without a port matches with or without one, so "mcp.internal" admits
  // "mcp.internal:8990". An entry with a port is bound to it: "box:9000" admits "box:9000" but not
  // "box:9001".
  const AccessPolicy loopback =
      AccessPolicy::ForListenHost("127.0.0.1", {}, {"mcp.internal", "box:9000"});
  const AccessPolicy open = AccessPolicy::ForListenHost("0.0.0.0", {}, {});
  const struct {
    const char* host;
    bool onLoopback;
  } cases[] = {
      {"localhost:8990", true},    {"127.0.0.1", true},    {"[::1]:8990", true},
      {"mcp.internal:8990", true}, {"mcp.internal", true}, {"box:9000", true},
      {"box:9001", false},         {"evil.com", false},    {"evil.com:8990", false},
      {"localhost:x", false},      {"[::1]x", false},      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(loopback.HostAllowed(c.host), c.onLoopback);
    // Even the malformed and empty Host values must pass here, since this listener has no Host
    // rule at all.
    EXPECT_TRUE(open.HostAllowed(c.host));
  }
}

// The body is a valid ping, so a request that gets past the access check ends in 200 and not in a
// decoding error.
HttpRequest postWith(HeaderList headers, std::string target = "/mcp") {
  return testing::MakeRequest("POST", std::move(target), "{\"method\":\"ping\",\"id\":1}",
                              std::move(headers));
}

// The listen host stays at its loopback default, so both the Origin and the Host check are active
// in this test.
TEST(AccessRoutes, RefusesForeignOriginsAndRebindingHosts) {
  HttpConfig config;
  config.allowedOrigins = {"https://app.example.com"};
  MCPServer server = NewMCPServer("localhost", 8989, kHttpRules);
  HttpRoutes routes(server, config);
  // Compared as a whole with the reply's headers, so an extra or a missing header fails the test
  // too.
  const HeaderList forbiddenHeaders = {{"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                                       {"Access-Control-Allow-Headers", "Content-Type"},
                                       {"Content-Type", "text/plain; charset=utf-8"},
                                       {"X-Content-Type-Options", "nosniff"}};
  // The spellings "origin" and "HOST" check that header lookup ignores case. The foreign GET to
  // /mcp expects 403, not 405, so access must be decided before the method. Only "/mcp" is
  // guarded: "/mcp/" is the open description.
  const struct {
    const char* name;
    HeaderList headers;
    const char* method;
    const char* target;
    unsigned status;
    const char* logLine;  // empty: nothing logged about access
  } cases[] = {
      {"no origin, no host", {}, "POST", "/mcp", 200, ""},
      {"curl", {{"Host", "localhost:8990"}, {"User-Agent", "curl/7.88"}}, "POST", "/mcp", 200, ""},
      {"loopback page",
       {{"Host", "127.0.0.1:8990"}, {"Origin", "http://localhost:3000"}},
       "POST",
       "/mcp",
       403,
       "Refused request from origin http://localhost:3000"},
      {"listed origin", {{"origin", "https://app.example.com"}}, "POST", "/mcp", 200, ""},
      {"foreign page",
       {{"Host", "localhost:8990"}, {"Origin", "https://evil.com"}},
       "POST",
       "/mcp",
       403,
       "Refused request from origin https://evil.com"},
      {"foreign preflight",
       {{"Origin", "https://evil.com"}},
       "OPTIONS",
       "/mcp",
       403,
       "Refused request from origin https://evil.com"},
      {"foreign page, wrong method",
       {{"Origin", "https://evil.com"}},
       "GET",
       "/mcp",
       403,
       "Refused request from origin https://evil.com"},
      {"rebound name",
       {{"HOST", "evil.com:8990"}},
       "POST",
       "/mcp",
       403,
       "Refused request for host evil.com:8990"},
      {"health from anywhere",
       {{"Host", "evil.com"}, {"Origin", "https://evil.com"}},
       "GET",
       "/health",
       200,
       ""},
      {"description from anywhere",
       {{"Host", "evil.com"}, {"Origin", "https://evil.com"}},
       "POST",
       "/mcp/",
       200,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest request = postWith(c.headers, c.target);
    // The helper builds a POST, so the row's method is put in afterwards; GET and OPTIONS rows
    // therefore carry the ping body as well.
    request.method = c.method;
    ::testing::internal::CaptureStderr();
    const HttpResponse reply = routes.Handle(request);
    // This also ends the capture, which has to happen in every round because GoogleTest allows
    // only one stderr capture at a time.
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.headers, forbiddenHeaders);
      EXPECT_EQ(reply.body, "Forbidden\n");
      // The space before and the newline after tie the match to the end of a log line, so trailing
      // text after the origin or host would fail.
      EXPECT_NE(log.find(std::string(" ") + c.logLine + "\n"), std::string::npos) << log;
      // A refused request must stop before its method is dispatched, so no processing line may
      // appear.
      EXPECT_EQ(log.find("Processing HTTP request"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Refused"), std::string::npos) << log;
    }
  }
}

// The second request carries no Host header, so its 403 can only come from the origin check.
TEST(AccessRoutes, NoHostCheckWhenListeningOnAllInterfaces) {
  HttpConfig config;
  config.httpHost = "0.0.0.0";
  MCPServer server = NewMCPServer("localhost", 8989, kHttpRules);
  HttpRoutes routes(server, config);
  EXPECT_EQ(routes.Handle(postWith({{"Host", "mcp.example.com:8990"}})).status, 200u);
  // Browsers are still held to loopback or listed origins.
  EXPECT_EQ(routes.Handle(postWith({{"Origin", "http://mcp.example.com:8990"}})).status, 403u);
}

}  // namespace
}  // namespace solvane::mcp
