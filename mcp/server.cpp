// Method dispatch, the answer to initialize, the browsing-state operations and the argument
// readers that every tool handler uses.
#include "mcp/server.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/json_writer.h"
#include "mcp/debug_logger.h"

namespace solvane::mcp {

MCPServer::MCPServer(client::Client daemonClient, Variant programVariant)
    : client(std::move(daemonClient)), variant(programVariant) {}

MCPServer NewMCPServer(std::string_view host, std::int64_t port, Variant variant) {
  return MCPServer(client::NewClient(host, port), variant);
}

MCPResponse MCPServer::HandleRequest(MCPRequest req, Dialect dialect) {
  debugLogger.Log("HandleRequest called with method: %s, ID: %v", req.Method, req.ID);
  debugLogger.LogJSON("Incoming Request", req);
  MCPResponse response;
  if (req.Method == "initialize") {
    debugLogger.Log("Handling initialize request");
    response = handleInitialize(req);
  } else if (req.Method == "tools/call") {
    debugLogger.Log("Handling tools/call request");
    response =
        variant == Variant::Http ? handleToolCallHttp(req, dialect) : handleToolCall(req, dialect);
  } else if (req.Method == "tools/list") {
    debugLogger.Log("Handling tools/list request");
    response = handleToolsList(req);
  } else if (dialect == Dialect::Standard && req.Method == "ping") {
    debugLogger.Log("Handling ping request");
    response = ResultResponse(req.ID, "{}");
  } else {
    debugLogger.Log("Unknown method: %s", req.Method);
    response = ErrorResponse(req.ID, ErrorCode::MethodNotFound,
                             variant == Variant::Http ? std::string("Method not found")
                                                      : "Method not found: " + req.Method);
  }
  debugLogger.LogJSON("Response", response);
  debugLogger.Log("HandleRequest completed for method: %s", req.Method);
  return response;
}

MCPResponse MCPServer::handleInitialize(const MCPRequest& req) {
  static const Json result = {
      {"protocolVersion", "2024-11-05"},
      {"capabilities", {{"tools", {{"listChanged", true}}}}},
      {"serverInfo", {{"name", "solvane-mcp"}, {"version", "1.0.0"}}},
  };
  static const std::string encoded = EncodeJson(result);
  if (variant == Variant::Stdio) {
    debugLogger.Log("handleInitialize: Processing initialize request");
    debugLogger.LogJSON("Initialize request params", req.Params);
    debugLogger.LogJSON("Initialize response result", result);
  }
  return ResultResponse(req.ID, encoded);
}

std::string MCPServer::resolveTabID(const std::string& tabID) const {
  return tabID.empty() ? currentTab : tabID;
}

void MCPServer::removeTabFromHistory(const std::string& tabID) {
  if (auto it = std::find(tabHistory.begin(), tabHistory.end(), tabID); it != tabHistory.end()) {
    tabHistory.erase(it);
  }
  if (currentTab == tabID) currentTab = tabHistory.empty() ? std::string() : tabHistory.back();
}

void MCPServer::activateTab(const std::string& tabID) {
  if (auto it = std::find(tabHistory.begin(), tabHistory.end(), tabID); it != tabHistory.end()) {
    tabHistory.erase(it);
  }
  tabHistory.push_back(tabID);
  currentTab = tabID;
}

void MCPServer::recordOpenedTab(const std::string& tabID) {
  currentTab = tabID;
  tabHistory.push_back(tabID);
}

std::string getStringParam(const ToolArguments& params, std::string_view key,
                           std::string_view defaultValue) {
  const Json* value = FindKey(params, key);
  if (value == nullptr || !value->is_string()) return std::string(defaultValue);
  return value->get<std::string>();
}

std::int64_t getIntParam(const ToolArguments& params, std::string_view key,
                         std::int64_t defaultValue) {
  const Json* value = FindKey(params, key);
  if (value == nullptr || !value->is_number()) return defaultValue;
  const double number = std::trunc(value->get<double>());
  // 2^63 is exactly representable; anything at or beyond it (either sign) has no int64 value.
  constexpr double kLimit = 9223372036854775808.0;
  if (number < -kLimit || number >= kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

bool getBoolParam(const ToolArguments& params, std::string_view key, bool defaultValue) {
  const Json* value = FindKey(params, key);
  if (value == nullptr || !value->is_boolean()) return defaultValue;
  return value->get<bool>();
}

}  // namespace solvane::mcp
