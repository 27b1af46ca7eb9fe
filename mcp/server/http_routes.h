// The routes of mcp-http as one function from request to response, so that every reply can be
// produced and checked without a socket: /mcp carries JSON-RPC, /health reports the daemon
// address, and every other path describes the service.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/error.h"
#include "mcp/protocol.h"
#include "mcp/server.h"
#include "mcp/server/access_policy.h"
#include "mcp/server/http_config.h"
#include "net/http_server.h"

namespace solvane::mcp {

// Produces the whole body of a 200 reply to /mcp from the response.
using ResponseEncoder = std::function<Result<std::string>(const MCPResponse&)>;

// The response as compact JSON and a line feed; an exception of the encoder becomes the error.
[[nodiscard]] Result<std::string> EncodeResponseBody(const MCPResponse& response);

// Handle() may be called from any number of threads at once, as MCPServer::HandleRequest may. The
// health and description replies are fixed at construction. The server must outlive this object.
class HttpRoutes {
 public:
  HttpRoutes(MCPServer& server, const HttpConfig& config,
             ResponseEncoder encoder = EncodeResponseBody);

  // Route by path alone (the query is ignored): exactly "/mcp", exactly "/health", or anything
  // else. No route restricts the method. Screen() comes first on every path.
  [[nodiscard]] HttpResponse Handle(const HttpRequest& request);

  // The refusal that needs only the header, on every path: 403 for a request that a browser made
  // (MadeByBrowser: its Sec-Fetch headers) unless its Origin is one of the allowed origins,
  // whose pages send those headers with every request, preflight included.
  [[nodiscard]] std::optional<HttpResponse> Screen(const HttpRequest& request) const;

  // Handle() for HttpServer, with Screen() run as soon as a header is in and a body counted
  // with the memory that decoding and forwarding it take.
  [[nodiscard]] HttpService Service();

  // The /mcp endpoint: CORS preflight, JSON-RPC over POST, and the origin and host checks.
  [[nodiscard]] HttpResponse ServeHTTP(const HttpRequest& request);

 private:
  [[nodiscard]] bool refused(const HttpRequest& request) const;

  MCPServer& mcpServer;
  AccessPolicy policy;
  ResponseEncoder encode;
  std::string healthBody;
  std::string descriptionBody;
};

}  // namespace solvane::mcp
