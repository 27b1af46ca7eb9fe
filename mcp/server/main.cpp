// mcp-http: the MCP server over HTTP. Reads its configuration, opens the debug log, and serves
// the routes until listening fails; it has no shutdown of its own (a signal ends it).
#include <string>

#include "common/format.h"
#include "common/op_log.h"
#include "mcp/debug_logger.h"
#include "mcp/server.h"
#include "mcp/server/http_config.h"
#include "mcp/server/http_routes.h"
#include "net/http_server.h"

using namespace solvane;
using namespace solvane::mcp;

int main() {
  if (auto opened = NewDebugLogger(DebugLogProgram::Http); opened) {
    debugLogger = std::move(*opened);
    debugLogger.Log("MCP HTTP Server starting up");
  } else {
    LogLine(Format("Warning: Failed to initialize debug logger: %v", opened.error()));
  }

  const HttpConfig config = ReadHttpConfig();
  debugLogger.Log("HTTP server will listen on %s:%d", config.httpHost, config.httpPort);
  debugLogger.Log("Connecting to solvane daemon at %s:%d", config.solvaneHost, config.solvanePort);
  LogLine(Format("Starting MCP HTTP server on %s:%d", config.httpHost, config.httpPort));
  LogLine(Format("Connecting to solvane daemon at %s:%d", config.solvaneHost, config.solvanePort));

  MCPServer mcpServer = NewMCPServer(config.solvaneHost, config.solvanePort, kHttpRules);
  HttpRoutes routes(mcpServer, config);

  // Written before listening, so that they also precede a failure to listen.
  const std::string addr = ListenAddress(config);
  LogLine(Format("MCP HTTP server listening on http://%s", addr));
  LogLine(Format("MCP endpoint: http://%s/mcp", addr));
  LogLine(Format("Health check: http://%s/health", addr));

  auto listener =
      HttpServer::Listen(config.httpHost, std::to_string(config.httpPort), routes.Service());
  if (!listener) LogFatal(Format("HTTP server failed: %v", listener.error()));
  Status served = (*listener)->Serve();
  LogFatal(Format("HTTP server failed: %v", served ? Error("server closed") : served.error()));
}
