// Method dispatch and the answer to initialize.
#include "mcp/server.h"

#include "common/format.h"
#include "common/json_writer.h"
#include "mcp/debug_logger.h"
#include "mcp/tool_call.h"

namespace solvane::mcp {

// Only a reference to the rules is kept, so the object passed in must outlive the server; the
// client is moved in and owned.
MCPServer::MCPServer(client::Client daemonClient, const ProgramRules& programRules)
    : client(std::move(daemonClient)), rules(programRules) {}

MCPServer NewMCPServer(std::string_view host, std::int64_t port, const ProgramRules& rules) {
  return MCPServer(client::NewClient(host, port), rules);
}

// Method names are compared exactly, letter case included, so "Initialize" would end in the
// unknown-method branch.
MCPResponse MCPServer::HandleRequest(MCPRequest req, Dialect dialect) {
  debugLogger.Log("HandleRequest called with method: %s, ID: %v", req.Method, req.ID);
  debugLogger.LogJSON("Incoming Request", req);
  MCPResponse response;
  if (req.Method == "initialize") {
    debugLogger.Log("Handling initialize request");
    response = handleInitialize(req);
  } else if (req.Method == "tools/call") {
    debugLogger.Log("Handling tools/call request");
    response = handleToolCall(req, dialect);
  } else if (req.Method == "tools/list") {
    debugLogger.Log("Handling tools/list request");
    // In the Solvane dialect "ping" fails this test and gets MethodNotFound, like an unknown name.
    response = handleToolsList(req, dialect);
  } else if (dialect == Dialect::Standard && req.Method == "ping") {
    debugLogger.Log("Handling ping request");
    response = ResultResponse(req.ID, "{}");
  } else {
    debugLogger.Log("Unknown method: %s", req.Method);
    response =
        ErrorResponse(req.ID, ErrorCode::MethodNotFound, Format(rules.methodNotFound, req.Method));
  }
  debugLogger.LogJSON("Response", response);
  debugLogger.Log("HandleRequest completed for method: %s", req.Method);
  return response;
}

MCPResponse MCPServer::handleInitialize(const MCPRequest& req) const {
  // Both statics are built on the first call and only read afterwards; C++ makes that first
  // initialization thread-safe, so concurrent requests can share them without a lock. Nothing
  // taken from a request may go into them.
  static const Json result = {
      {"protocolVersion", "2024-11-05"},
      {"capabilities", {{"tools", {{"listChanged", true}}}}},
      {"serverInfo", {{"name", "solvane-mcp"}, {"version", "1.0.0"}}},
  };
  static const std::string encoded = EncodeJson(result);
  if (rules.logsInitializeDetails) {
    debugLogger.Log("handleInitialize: Processing initialize request");
    debugLogger.LogJSON("Initialize request params", req.Params);
    debugLogger.LogJSON("Initialize response result", result);
  }
  return ResultResponse(req.ID, encoded);
}

MCPResponse MCPServer::handleToolCall(const MCPRequest& req, Dialect dialect) {
  // No lock is taken here: the guarded state itself is handed on, so sole use of it and of the
  // client has to begin inside RunToolCall.
  return ToolCallResponse(req.ID, RunToolCall(req, client, state, rules, dialect), rules, dialect);
}

std::size_t MCPServer::CloseTabsOpenedHere() {
  // Held until the function returns, so no tool call can use the client or open another tab during
  // the loop.
  auto held = state.Take();
  const std::vector<std::string> tabs = held->tabsOpenedHere();
  std::size_t closed = 0;
  for (const std::string& tab : tabs) {
    // A tab that will not close is left to the daemon; the others still go.
    if (client.CloseTab(tab, 0)) ++closed;
    // Runs after a failed close too, so a later call does not try that tab again. With three tabs
    // and one failure, all three are forgotten and the result is 2.
    held->removeTabFromHistory(tab);
  }
  return closed;
}

}  // namespace solvane::mcp
