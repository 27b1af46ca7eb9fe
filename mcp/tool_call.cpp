// Tool-call dispatch: takes the tool name and arguments out of a tools/call request, runs the
// tool's handler, and turns its outcome into the response. The stdio programs report a failed
// tool as a JSON-RPC error; mcp-http reports it inside the result.
#include "common/json_writer.h"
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

// Standard MCP clients expect a tool's outcome as content: the result record as text (and as
// structured content), or the failure's message with "isError" set. A failed call still carries
// its record, with "success" false, the message and the browsing state, as structured content.
MCPResponse MCPServer::standardToolResponse(const Json& id, Outcome outcome) const {
  const bool failed = outcome.error.has_value();
  if (failed) {
    outcome.result.Success = false;
    outcome.result.Error = outcome.error->Text();
  }
  copyStateInto(outcome.result);
  const std::string record = EncodeToolResult(outcome.result);
  std::string out;
  out.reserve(record.size() * 2 + 96);
  JsonWriter writer(out);
  writer.BeginObject();
  writer.Key("content");
  writer.BeginArray();
  writer.BeginObject();
  writer.Key("type");
  writer.String("text");
  writer.Key("text");
  writer.String(failed ? outcome.result.Error : record);
  writer.EndObject();
  writer.EndArray();
  writer.Key("structuredContent");
  writer.Raw(record);
  writer.Key("isError");
  writer.Bool(failed);
  writer.EndObject();
  return ResultResponse(id, std::move(out));
}

MCPResponse MCPServer::handleToolCall(const MCPRequest& req, Dialect dialect) {
  debugLogger.Log("handleToolCall: Processing tool call request");
  debugLogger.LogJSON("Tool call request params", req.Params);

  const Json* name = FindKey(req.Params, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    debugLogger.Log("handleToolCall: Tool name missing or invalid");
    return ErrorResponse(req.ID, ErrorCode::InvalidParams, "Missing tool name");
  }
  const std::string& toolName = name->get_ref<const std::string&>();
  debugLogger.Log("handleToolCall: Tool name extracted: %s", toolName);

  static const Json kNoArguments = Json::object();
  const Json* arguments = FindKey(req.Params, "arguments");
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
    if (dialect == Dialect::Standard) return standardToolResponse(req.ID, std::move(outcome));
    return ErrorResponse(req.ID, ErrorCode::InternalError, outcome.error->Text());
  }
  MCPResponse response;
  if (dialect == Dialect::Standard) {
    response = standardToolResponse(req.ID, std::move(outcome));
  } else {
    copyStateInto(outcome.result);
    response = ResultResponse(req.ID, EncodeToolResult(outcome.result));
  }
  debugLogger.LogJSON("Final tool call response", response);
  debugLogger.Log("handleToolCall: Completed successfully for tool: %s", toolName);
  return response;
}

MCPResponse MCPServer::handleToolCallHttp(const MCPRequest& req, Dialect dialect) {
  const Json* arguments = FindKey(req.Params, "arguments");
  if (arguments == nullptr || !arguments->is_object()) {
    return ErrorResponse(req.ID, ErrorCode::InvalidParams, "Invalid parameters");
  }
  const Json* name = FindKey(req.Params, "name");
  if (name == nullptr || !name->is_string()) {
    return ErrorResponse(req.ID, ErrorCode::InvalidParams, "Tool name required");
  }
  const std::string& toolName = name->get_ref<const std::string&>();
  const auto handler = findHandler(toolName);
  if (!handler) {
    return ErrorResponse(req.ID, ErrorCode::MethodNotFound, "Unknown tool: " + toolName);
  }
  Outcome outcome = (this->**handler)(*arguments);
  if (dialect == Dialect::Standard) return standardToolResponse(req.ID, std::move(outcome));
  if (outcome.error) {
    outcome.result.Success = false;
    outcome.result.Error = outcome.error->Text();
  }
  copyStateInto(outcome.result);
  return ResultResponse(req.ID, EncodeToolResult(outcome.result));
}

}  // namespace solvane::mcp
