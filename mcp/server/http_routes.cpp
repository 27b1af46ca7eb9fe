#include "mcp/server/http_routes.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "common/format.h"
#include "common/json_writer.h"
#include "common/op_log.h"
#include "common/streamed_json.h"
#include "common/text.h"
#include "mcp/debug_logger.h"
#include "mcp/server/header_dump.h"
#include "net/fetch_metadata.h"

namespace solvane::mcp {
namespace {

constexpr const char* kJsonType = "application/json";

HeaderList mcpHeaders() {
  return {{"Access-Control-Allow-Origin", "*"},
          {"Access-Control-Allow-Methods", "POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type"},
          {"Content-Type", kJsonType}};
}

// Keeps the access-control headers of /mcp; the body is the message and a line feed.
HttpResponse plainTextError(unsigned status, std::string_view message) {
  HttpResponse response;
  response.status = status;
  response.headers = mcpHeaders();
  response.headers.back().second = "text/plain; charset=utf-8";
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.body = std::string(message) + "\n";
  return response;
}

HttpResponse jsonReply(std::string body) {
  HttpResponse response;
  response.headers = {{"Content-Type", kJsonType}};
  response.body = std::move(body);
  return response;
}

std::string healthObject(const HttpConfig& config) {
  const Json health = {
      {"solvane_host", config.solvaneHost},
      {"solvane_port", std::to_string(config.solvanePort)},
      {"status", "healthy"},
  };
  return EncodeJson(health) + "\n";
}

std::string serviceDescription(const HttpConfig& config) {
  const Json description = {
      {"service", "Solvane MCP Server"},
      {"version", "1.0.0"},
      {"solvane_daemon", config.solvaneHost + ":" + std::to_string(config.solvanePort)},
      {"endpoints", {{"mcp", "/mcp"}, {"health", "/health"}}},
  };
  return EncodeJson(description) + "\n";
}

// Whether an Accept value lists the event-stream type, among others, parameters allowed.
bool acceptsEventStream(std::string_view accept) {
  const std::vector<std::string> items = SplitList(accept);
  return std::any_of(items.begin(), items.end(), [](std::string_view item) {
    return EqualsIgnoringCase(TrimBlanks(item.substr(0, item.find(';'))), "text/event-stream");
  });
}

// Standard MCP clients (Streamable HTTP) accept an event stream and name their protocol version
// in a header; the system's own clients do neither, so every other request keeps its answer.
Dialect requestDialect(const HttpRequest& request) {
  if (!request.Header("MCP-Protocol-Version").empty()) return Dialect::Standard;
  for (const auto& [name, value] : request.headers) {
    if (EqualsIgnoringCase(name, "Accept") && acceptsEventStream(value)) return Dialect::Standard;
  }
  return Dialect::Solvane;
}

// The body of a large reply (the response and a line feed), encoded a part at a time as Beast
// writes it, so that the encoded response never exists whole. Must not move once made.
class StreamedResponseBody final : public HttpBodySource {
 public:
  explicit StreamedResponseBody(MCPResponse response)
      : held(std::move(response)), wire(ResponseWire(held)), cursor(wire) {
    wire.Text() += "\n";
  }
  StreamedResponseBody(const StreamedResponseBody&) = delete;
  StreamedResponseBody& operator=(const StreamedResponseBody&) = delete;

  [[nodiscard]] std::uint64_t Size() const override { return wire.Size(); }

  [[nodiscard]] std::string_view Next() override {
    part.clear();
    cursor.Fill(part, StreamedJson::kWriteBytes);
    return part;
  }

 private:
  MCPResponse held;
  StreamedJson wire;  // refers to `held`
  StreamedJson::Cursor cursor;
  std::string part;
};

}  // namespace

Result<std::string> EncodeResponseBody(const MCPResponse& response) {
  try {
    return EncodeResponse(response) + "\n";
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

HttpRoutes::HttpRoutes(MCPServer& server, const HttpConfig& config, ResponseEncoder encoder)
    : mcpServer(server),
      policy(
          AccessPolicy::ForListenHost(config.httpHost, config.allowedOrigins, config.allowedHosts)),
      encode(std::move(encoder)),
      healthBody(healthObject(config)),
      descriptionBody(serviceDescription(config)) {}

HttpResponse HttpRoutes::Handle(const HttpRequest& request) {
  if (auto refused = Screen(request)) return std::move(*refused);
  const std::string path = request.Path();
  if (path == "/mcp") return ServeHTTP(request);
  if (path == "/health") return jsonReply(healthBody);
  return jsonReply(descriptionBody);
}

std::optional<HttpResponse> HttpRoutes::Screen(const HttpRequest& request) const {
  if (!MadeByBrowser(request.headers)) return std::nullopt;
  if (const std::string origin = request.Header("Origin");
      !origin.empty() && policy.OriginAllowed(origin)) {
    return std::nullopt;
  }
  debugLogger.Log("ServeHTTP: Refused request made by a browser for %s", request.target);
  // No access-control headers: the page that sent it has no business reading the reply.
  HttpResponse response;
  response.status = 403;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body =
      "requests made by a browser (with Sec-Fetch headers) are refused unless their "
      "origin is listed in MCP_ALLOWED_ORIGINS\n";
  return response;
}

HttpService HttpRoutes::Service() {
  HttpService service;
  service.handler = [this](const HttpRequest& request) { return Handle(request); };
  service.screen = [this](const HttpRequest& request) { return Screen(request); };
  // The request decoded, and (measured on a tool call with one large argument) four more
  // copies of its strings on their way to the daemon: the arguments, the command made of them,
  // its encoding and the request that carries it.
  service.bodyCost = [](const std::string& body) { return JsonDecodeMemory(body, 4); };
  return service;
}

// An empty header counts as absent: no browser sends one, so it cannot carry an attack.
bool HttpRoutes::refused(const HttpRequest& request) const {
  if (const std::string origin = request.Header("Origin");
      !origin.empty() && !policy.OriginAllowed(origin)) {
    debugLogger.Log("ServeHTTP: Refused request from origin %s", origin);
    LogLine(Format("Refused request from origin %s", origin));
    return true;
  }
  // A request without Host (HTTP/1.0) does not come from a browser, so it cannot be rebound.
  if (const std::string host = request.Header("Host"); !host.empty() && !policy.HostAllowed(host)) {
    debugLogger.Log("ServeHTTP: Refused request for host %s", host);
    LogLine(Format("Refused request for host %s", host));
    return true;
  }
  return false;
}

HttpResponse HttpRoutes::ServeHTTP(const HttpRequest& request) {
  debugLogger.Log("ServeHTTP: Received %s request from %s", request.method, request.peer);
  debugLogger.Log("ServeHTTP: Request URL: %s", request.target);
  if (debugLogger.Present()) {
    debugLogger.Log("ServeHTTP: Request headers: %v", DumpHeaders(request.headers));
  }

  if (refused(request)) return plainTextError(403, "Forbidden");
  if (request.method == "OPTIONS") {
    debugLogger.Log("ServeHTTP: Handling OPTIONS preflight request");
    HttpResponse response;
    response.headers = mcpHeaders();
    return response;
  }
  if (request.method != "POST") {
    debugLogger.Log("ServeHTTP: Method not allowed: %s", request.method);
    return plainTextError(405, "Method not allowed");
  }

  auto decoded =
      DecodeRequestBuffer(request.body, JsonInput::FirstValue, mcpServer.Rules().requestLayout);
  if (!decoded) {
    debugLogger.Log("ServeHTTP: Error decoding request: %v", decoded.error());
    LogLine(Format("Error decoding request: %v", decoded.error()));
    return plainTextError(400, "Invalid JSON");
  }
  MCPRequest& mcpRequest = *decoded;
  debugLogger.LogJSON("HTTP Request", mcpRequest);
  LogLine(Format("Processing HTTP request: %s (ID: %v)", mcpRequest.Method, mcpRequest.ID));
  // HandleRequest takes the request by value; the method is still needed for the log lines.
  const std::string method = mcpRequest.Method;
  const Dialect dialect = requestDialect(request);
  const bool notification = dialect == Dialect::Standard && mcpRequest.ID.is_null();

  MCPResponse mcpResponse = mcpServer.HandleRequest(std::move(mcpRequest), dialect);
  if (dialect == Dialect::Standard) mcpResponse.JSONRPC = "2.0";
  debugLogger.LogJSON("HTTP Response", mcpResponse);
  if (notification) {
    // Accepted, never answered: a standard client expects no body for a notification.
    debugLogger.Log("ServeHTTP: Notification accepted: %s", method);
    LogLine(Format("Completed HTTP request: %s", method));
    HttpResponse accepted;
    accepted.status = 202;
    accepted.headers = mcpHeaders();
    return accepted;
  }

  HttpResponse response;
  response.headers = mcpHeaders();
  // A large result is encoded while it is written, instead of whole into the body first.
  if (mcpResponse.Result && mcpResponse.Result->Size() >= StreamedJson::kReferencedFrom) {
    response.bodySource = std::make_shared<StreamedResponseBody>(std::move(mcpResponse));
  } else {
    auto body = encode(mcpResponse);
    if (!body) {
      debugLogger.Log("ServeHTTP: Error encoding response: %v", body.error());
      LogLine(Format("Error encoding response: %v", body.error()));
      return plainTextError(500, "Internal server error");
    }
    response.body = std::move(*body);
  }
  debugLogger.Log("ServeHTTP: Response sent successfully for request: %s", method);
  LogLine(Format("Completed HTTP request: %s", method));
  return response;
}

}  // namespace solvane::mcp
