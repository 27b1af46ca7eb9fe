// Tool-call dispatch: takes the tool name and arguments out of a tools/call request, runs the
// tool's handler, and turns its outcome into the response. The stdio programs report a failed
// tool as a JSON-RPC error; mcp-http reports it inside the result.
#include "mcp/debug_logger.h"
#include "mcp/server.h"

namespace solvane::mcp {
std::optional<MCPServer::Handler> MCPServer::findHandler(std::string_view name) {
  static constexpr std::pair<std::string_view, Handler> kTools[] = {
      {"web_navigate", &MCPServer::handleNavigate},
      {"web_interact", &MCPServer::handleInteract},
      {"web_extract", &MCPServer::handleExtract},
      {"web_screenshot", &MCPServer::handleScreenshot},
      {"web_manage_tabs", &MCPServer::handleManageTabs},
      {"web_iframe", &MCPServer::handleIframe},
  };
  for (const auto& [toolName, handler] : kTools) {
    if (toolName == name) return handler;
  }
  return std::nullopt;
}

void MCPServer::copyStateInto(ToolResult& result) const {
  result.CurrentTab = currentTab;
  result.TabHistory = tabHistory;
  result.IframeMode = iframeMode;
}

MCPResponse MCPServer::handleToolCall(const MCPRequest& req) {
  debugLogger.Log("handleToolCall: Processing tool call request");
  debugLogger.LogJSON("Tool call request params", req.Params);

  const Json* name = FindMember(req.Params, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    debugLogger.Log("handleToolCall: Tool name missing or invalid");
    return ErrorResponse(req.ID, ErrorCode::InvalidParams, "Missing tool name");
  }
  const std::string& toolName = name->get_ref<const std::string&>();
  debugLogger.Log("handleToolCall: Tool name extracted: %s", toolName);

  static const Json kNoArguments = Json::object();
  const Json* arguments = FindMember(req.Params, "arguments");
  if (arguments != nullptr && arguments->is_object()) {
    debugLogger.LogJSON("Tool arguments", *arguments);
  } else {
    debugLogger.Log("handleToolCall: No arguments provided, using empty map");
    arguments = &kNoArguments;
  }
  debugLogger.Log("handleToolCall: Dispatching to tool handler: %s", toolName);

  const auto handler = findHandler(toolName);
  if (!handler) {
    debugLogger.Log("handleToolCall: Unknown tool: %s", toolName);
    return ErrorResponse(req.ID, ErrorCode::MethodNotFound, "Unknown tool: " + toolName);
  }
  Outcome outcome = (this->**handler)(*arguments);
  debugLogger.LogJSON("Tool execution result", outcome.result);
  if (outcome.error) {
    debugLogger.Log("handleToolCall: Tool execution error: %v", *outcome.error);
    return ErrorResponse(req.ID, ErrorCode::InternalError, outcome.error->Text());
  }
  copyStateInto(outcome.result);
  MCPResponse response = ResultResponse(req.ID, EncodeToolResult(outcome.result));
  debugLogger.LogJSON("Final tool call response", response);
  debugLogger.Log("handleToolCall: Completed successfully for tool: %s", toolName);
  return response;
}

MCPResponse MCPServer::handleToolCallHttp(const MCPRequest& req) {
  const Json* arguments = FindMember(req.Params, "arguments");
  if (arguments == nullptr || !arguments->is_object()) {
    return ErrorResponse(req.ID, ErrorCode::InvalidParams, "Invalid parameters");
  }
  const Json* name = FindMember(req.Params, "name");
  if (name == nullptr || !name->is_string()) {
    return ErrorResponse(req.ID, ErrorCode::InvalidParams, "Tool name required");
  }
  const std::string& toolName = name->get_ref<const std::string&>();
  const auto handler = findHandler(toolName);
  if (!handler) {
    return ErrorResponse(req.ID, ErrorCode::MethodNotFound, "Unknown tool: " + toolName);
  }
  Outcome outcome = (this->**handler)(*arguments);
  if (outcome.error) {
    outcome.result.Success = false;
    outcome.result.Error = outcome.error->Text();
  }
  copyStateInto(outcome.result);
  return ResultResponse(req.ID, EncodeToolResult(outcome.result));
}

}  // namespace solvane::mcp
