// Which Host names count as this machine, and which requests a browser made: one table each,
// checked over real loopback connections against both HTTP servers (mcp-http's routes and the
// daemon's front), so that the two servers cannot drift apart again.
#include "net/loopback_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemon/command_service.h"
#include "mcp/server.h"
#include "mcp/server/http_config.h"
#include "mcp/server/http_routes.h"
#include "net/http_server.h"
#include "tests/http/http_exchange.h"

namespace solvane {
namespace {

constexpr std::chrono::milliseconds kTimeout{10000};

struct HostCase {
  const char* host;
  bool loopback;
};

// Host names are case-insensitive, so "LOCALHOST" is loopback. IPv4 counts only as a dotted quad
// of decimal parts: the short and hexadecimal forms that some resolvers accept are names here.
constexpr HostCase kHosts[] = {
    {"localhost", true},
    {"LOCALHOST", true},
    {"LocalHost", true},
    {"127.0.0.1", true},
    {"127.255.3.4", true},
    {"[::1]", true},
    {"127.attacker.example", false},
    {"127.0.0.1.nip.example", false},
    {"localhost.example", false},
    {"localhost.", false},
    {"0x7f.1", false},
    {"0x7f000001", false},
    {"127.1", false},
    {"2130706433", false},
    {"127.0.0.256", false},
    {"127.0.0.0001", false},
    {"127..0.1", false},
    {"128.0.0.1", false},
    {"0.0.0.0", false},
    {"[::2]", false},
    {"[::1", false},
    {"evil.example", false},
    {"", false},
};

TEST(LoopbackHost, NamesOfThisMachineOnly) {
  for (const HostCase& c : kHosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
  }
  // A listen address names IPv6 loopback without brackets.
  EXPECT_TRUE(IsLoopbackHost("::1"));
}

TEST(LoopbackHost, HostOfAuthority) {
  const struct {
    const char* authority;
    const char* host;
  } cases[] = {
      {"localhost", "localhost"},
      {"localhost:8990", "localhost"},
      {"[::1]:8990", "[::1]"},
      {"[::1]", "[::1]"},
      {"localhost:x", ""},
      {"[::1]x", ""},
      {"[::1", ""},
      {"::1", ""},
      {"a:1:2", ""},
      {"127.0.0.1:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authority);
    EXPECT_EQ(HostOfAuthority(c.authority), std::string_view(c.host));
  }
}

// Carries out nothing: the Host check comes before any command.
class IdleExecutor : public daemon::CommandExecutor {
 public:
  daemon::CommandReply Execute(const std::string& /*action*/,
                               const daemon::CommandParams& /*params*/) override {
    return {true, Json(), ""};
  }
  std::string StatusReply() override { return R"({"success":true,"data":{"tabs":{}}})"; }
};

// The status code of one request with the given Host header.
unsigned statusFor(std::uint16_t port, const std::string& request) {
  auto reply = testing::Exchange(port, request, kTimeout);
  if (!reply) {
    ADD_FAILURE() << reply.error().Text();
    return 0;
  }
  // "HTTP/1.1 200 OK"
  return static_cast<unsigned>(std::stoul(reply->substr(9, 3)));
}

std::unique_ptr<HttpServer> serve(HttpService service) {
  auto server = HttpServer::Listen("127.0.0.1", "0", std::move(service));
  if (!server) {
    ADD_FAILURE() << server.error().Text();
    return nullptr;
  }
  (*server)->Start();
  return std::move(*server);
}

TEST(LoopbackHost, BothServersRefuseTheSameHostsOverHttp) {
  mcp::HttpConfig config;
  config.httpHost = "127.0.0.1";
  mcp::MCPServer mcpServer = mcp::NewMCPServer("127.0.0.1", 1, mcp::kHttpRules);
  mcp::HttpRoutes routes(mcpServer, config);
  auto mcpHttp = serve(routes.Service());
  IdleExecutor executor;
  auto daemon = serve(daemon::DaemonHttpService(executor, true));
  ASSERT_TRUE(mcpHttp && daemon);

  for (const HostCase& c : kHosts) {
    SCOPED_TRACE(c.host);
    const std::string host = std::string(c.host) + ":8990";
    const unsigned expected = c.loopback ? 200 : 403;
    const std::string ping = R"({"method":"ping","id":1})";
    EXPECT_EQ(statusFor(mcpHttp->Port(), "POST /mcp HTTP/1.1\r\nHost: " + host +
                                             "\r\nContent-Length: " + std::to_string(ping.size()) +
                                             "\r\nConnection: close\r\n\r\n" + ping),
              expected)
        << "mcp-http";
    EXPECT_EQ(statusFor(daemon->Port(),
                        "GET /status HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"),
              expected)
        << "daemon";
  }
}

constexpr const char* kAllowedOrigin = "http://localhost:5173";

struct BrowserCase {
  const char* name;
  const char* headers;  // each line ends with CRLF
  unsigned mcpHttp;     // status on mcp-http (every path the same)
  unsigned daemon;      // status on the daemon (every path the same)
};

// Browsers add Sec-Fetch-Site and Sec-Fetch-Mode to every request, Origin only to some (never to
// a page's no-cors GET, nor to the user's own navigation). mcp-http lets a listed origin's pages
// through, preflight included; the daemon lets no browser through. Node's fetch sends
// "Sec-Fetch-Mode: cors" alone, and passes.
constexpr BrowserCase kBrowserCases[] = {
    {"a tool of ours", "", 200, 200},
    {"a page's no-cors fetch", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n", 403,
     403},
    {"a same-site page", "Sec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n", 403, 403},
    {"the user typing the address", "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n", 403,
     403},
    {"the mode alone", "Sec-Fetch-Mode: no-cors\r\n", 403, 403},
    // What Node's fetch adds to every request, standard MCP clients' included.
    {"node's fetch", "Sec-Fetch-Mode: cors\r\n", 200, 200},
    {"the site alone, lower case", "sec-fetch-site: cross-site\r\n", 403, 403},
    {"an empty value", "Sec-Fetch-Site: \r\n", 403, 403},
    {"a page of an origin not listed",
     "Origin: http://localhost:3000\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n", 403,
     403},
    {"a page of the listed origin",
     "Origin: http://localhost:5173\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: cors\r\n", 200,
     403},
};

// The status of a request, and its body.
std::pair<unsigned, std::string> statusAndBody(std::uint16_t port, const std::string& request) {
  auto reply = testing::Exchange(port, request, kTimeout);
  if (!reply) {
    ADD_FAILURE() << reply.error().Text();
    return {0, ""};
  }
  return {static_cast<unsigned>(std::stoul(reply->substr(9, 3))), testing::BodyOf(*reply)};
}

TEST(FetchMetadata, BothServersRefuseWhatABrowserSendsOnEveryPath) {
  mcp::HttpConfig config;
  config.httpHost = "127.0.0.1";
  config.allowedOrigins = {kAllowedOrigin};
  mcp::MCPServer mcpServer = mcp::NewMCPServer("127.0.0.1", 1, mcp::kHttpRules);
  mcp::HttpRoutes routes(mcpServer, config);
  auto mcpHttp = serve(routes.Service());
  IdleExecutor executor;
  auto daemon = serve(daemon::DaemonHttpService(executor, true));
  ASSERT_TRUE(mcpHttp && daemon);

  const std::string ping = R"({"method":"ping","id":1})";
  const auto request = [](const std::string& line, const std::string& headers,
                          const std::string& body) {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  for (const BrowserCase& c : kBrowserCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::pair<std::string, std::string>> mcpRequests = {
        {"POST /mcp", ping}, {"OPTIONS /mcp", ""}, {"GET /health", ""}, {"GET /", ""}};
    for (const auto& [line, body] : mcpRequests) {
      const auto [status, text] = statusAndBody(mcpHttp->Port(), request(line, c.headers, body));
      EXPECT_EQ(status, c.mcpHttp) << "mcp-http " << line;
      if (status == 403) {
        EXPECT_NE(text.find("Sec-Fetch"), std::string::npos) << text;
      }
    }
    const std::vector<std::pair<std::string, std::string>> daemonRequests = {
        {"GET /status", ""}, {"POST /command", R"({"action":"list-tabs"})"}};
    for (const auto& [line, body] : daemonRequests) {
      const auto [status, text] = statusAndBody(daemon->Port(), request(line, c.headers, body));
      // A request with an Origin is refused for it before its Sec-Fetch headers are looked at.
      EXPECT_EQ(status, c.daemon) << "daemon " << line;
      if (status == 403) {
        EXPECT_NE(text.find("are refused"), std::string::npos) << text;
      }
    }
  }
}

// The refusal comes as soon as the header is in: the body, announced and never sent, is not
// waited for.
TEST(FetchMetadata, RefusedBeforeTheBodyIsRead) {
  mcp::HttpConfig config;
  config.httpHost = "127.0.0.1";
  mcp::MCPServer mcpServer = mcp::NewMCPServer("127.0.0.1", 1, mcp::kHttpRules);
  mcp::HttpRoutes routes(mcpServer, config);
  auto mcpHttp = serve(routes.Service());
  IdleExecutor executor;
  auto daemon = serve(daemon::DaemonHttpService(executor, true));
  ASSERT_TRUE(mcpHttp && daemon);
  for (const std::uint16_t port : {mcpHttp->Port(), daemon->Port()}) {
    const std::string path = port == daemon->Port() ? "/command" : "/mcp";
    const auto [status, text] =
        statusAndBody(port, "POST " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nSec-Fetch-Site: cross-site\r\n"
                                "Sec-Fetch-Mode: no-cors\r\nContent-Type: text/plain\r\n"
                                "Content-Length: 1000000\r\n\r\n{");
    EXPECT_EQ(status, 403u) << path;
  }
}

}  // namespace
}  // namespace solvane
