// Which Host names count as this machine: one table of names, checked by IsLoopbackHost and by
// both HTTP servers (mcp-http's routes and the daemon's front) over real loopback connections,
// so that the two servers cannot drift apart again.
#include "net/loopback_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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

std::unique_ptr<HttpServer> serve(HttpHandler handler) {
  auto server = HttpServer::Listen("127.0.0.1", "0", std::move(handler));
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
  auto mcpHttp = serve([&routes](const HttpRequest& request) { return routes.Handle(request); });
  IdleExecutor executor;
  auto daemon = serve([&executor](const HttpRequest& request) {
    return daemon::HandleDaemonRequest(request, executor, true);
  });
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

}  // namespace
}  // namespace solvane
