// mcp-http's configuration: the daemon's address, its own listen address and the browser origins
// and host names it accepts besides loopback ones. Read once from the environment at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace solvane::mcp {

struct HttpConfig {
  std::string solvaneHost = "localhost";
  std::int64_t solvanePort = 8989;
  std::string httpHost = "localhost";
  std::int64_t httpPort = 8990;
  // Origins (exact "scheme://host[:port]") and Host-header hosts accepted on /mcp in addition
  // to loopback ones.
  std::vector<std::string> allowedOrigins;
  std::vector<std::string> allowedHosts;
};

// SOLVANE_HOST, SOLVANE_PORT, MCP_HOST, MCP_PORT, MCP_ALLOWED_ORIGINS and MCP_ALLOWED_HOSTS; an
// unset or empty variable, or a port that is not a decimal integer, gives the default silently.
[[nodiscard]] HttpConfig ReadHttpConfig();

// "host:port", the address the server listens on and names in its start-up lines.
[[nodiscard]] std::string ListenAddress(const HttpConfig& config);

}  // namespace solvane::mcp
