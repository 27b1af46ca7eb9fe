#include "mcp/server/http_config.h"

#include "common/env.h"

namespace solvane::mcp {

HttpConfig ReadHttpConfig() {
  HttpConfig config;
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

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    entries.emplace_back(entry);
  }
  return entries;
}

}  // namespace solvane::mcp
