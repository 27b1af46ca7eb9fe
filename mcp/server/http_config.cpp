/*
 * Builds the configuration by laying environment values over the defaults already set in the
 * struct, and joins host and port into the listen address.
 */
#include "mcp/server/http_config.h"

#include "common/env.h"
#include "common/text.h"

namespace solvane::mcp {

HttpConfig ReadHttpConfig() {
  HttpConfig config;
  // The field's initial value doubles as the fallback, so defaults are stated only in the struct.
  config.solvaneHost = EnvOr("SOLVANE_HOST", config.solvaneHost);
  config.solvanePort = EnvPortOr("SOLVANE_PORT", config.solvanePort);
  config.httpHost = EnvOr("MCP_HOST", config.httpHost);
  config.httpPort = EnvPortOr("MCP_PORT", config.httpPort);
  config.allowedOrigins = SplitList(EnvOr("MCP_ALLOWED_ORIGINS", ""));
  config.allowedHosts = SplitList(EnvOr("MCP_ALLOWED_HOSTS", ""));
  return config;
}

std::string ListenAddress(const HttpConfig& config) {
  return config.httpHost + ":" + std::to_string(config.httpPort);
}

}  // namespace solvane::mcp
