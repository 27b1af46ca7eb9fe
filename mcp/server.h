// The MCP server: method dispatch, the tool catalogue, tool-call dispatch, and the browsing state
// (current tab, tab history, iframe flag) that the six browser tools read and change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "common/error.h"
#include "common/json.h"
#include "mcp/protocol.h"
#include "mcp/tool_result.h"

namespace solvane::mcp {

// The stdio programs and mcp-http differ in their records, some error texts, tool-call
// reporting and three tools. The variant is chosen once, when the program creates its server.
enum class Variant { Stdio, Http };

// Arguments of a tool call: a JSON object (an empty one when the call had none usable).
using ToolArguments = Json;

// Not thread-safe where the browsing state is concerned: HandleRequest reads and changes it
// without a lock, so calls for methods that use it (UsesBrowsingState) must not overlap. The
// stdio programs call it from one thread; mcp-http serialises those calls and lets the others
// (initialize, tools/list, ...) run alongside, since they read nothing that changes.
class MCPServer {
 public:
  MCPServer(client::Client daemonClient, Variant programVariant);

  // Whether handling `method` reads or changes the browsing state or talks to the daemon: only
  // tools/call does.
  [[nodiscard]] static bool UsesBrowsingState(std::string_view method) {
    return method == "tools/call";
  }

  // Answers one request. Never fails: every problem becomes a JSON-RPC error or a failed tool
  // result. JSONRPC of the response is left empty for the transport to set; whether a response
  // is sent at all (standard notifications get none) is the transport's business too.
  [[nodiscard]] MCPResponse HandleRequest(MCPRequest req, Dialect dialect = Dialect::Solvane);

  // The browsing state, for tests and diagnostics.
  [[nodiscard]] const std::string& CurrentTab() const { return currentTab; }
  [[nodiscard]] const std::vector<std::string>& TabHistory() const { return tabHistory; }
  [[nodiscard]] bool IframeMode() const { return iframeMode; }

 private:
  MCPResponse handleInitialize(const MCPRequest& req);
  MCPResponse handleToolsList(const MCPRequest& req);
  MCPResponse handleToolCall(const MCPRequest& req, Dialect dialect);
  MCPResponse handleToolCallHttp(const MCPRequest& req, Dialect dialect);

  // Tool handlers: on failure they return an empty ToolResult and the error.
  struct Outcome {
    ToolResult result;
    std::optional<Error> error;
  };
  Outcome handleNavigate(const ToolArguments& args);
  Outcome handleInteract(const ToolArguments& args);
  Outcome handleExtract(const ToolArguments& args);
  Outcome handleScreenshot(const ToolArguments& args);
  Outcome handleManageTabs(const ToolArguments& args);
  Outcome handleIframe(const ToolArguments& args);

  using Handler = Outcome (MCPServer::*)(const ToolArguments&);
  static std::optional<Handler> findHandler(std::string_view name);
  void copyStateInto(ToolResult& result) const;
  MCPResponse standardToolResponse(const Json& id, Outcome outcome) const;

  // State operations.
  [[nodiscard]] std::string resolveTabID(const std::string& tabID) const;
  void removeTabFromHistory(const std::string& tabID);
  void activateTab(const std::string& tabID);
  void recordOpenedTab(const std::string& tabID);

  client::Client client;
  std::string currentTab;
  std::vector<std::string> tabHistory;
  bool iframeMode = false;
  Variant variant;
};

// A server with a client for the daemon at host:port and an empty browsing state. Nothing is
// sent to the daemon.
[[nodiscard]] MCPServer NewMCPServer(std::string_view host, std::int64_t port,
                                     Variant variant = Variant::Stdio);

// Argument readers. A value of any other JSON kind than the reader's, or a missing key, yields
// the default; nothing is converted between kinds.
[[nodiscard]] std::string getStringParam(const ToolArguments& params, std::string_view key,
                                         std::string_view defaultValue);
// Truncates toward zero; a magnitude beyond the signed 64-bit range gives INT64_MIN.
[[nodiscard]] std::int64_t getIntParam(const ToolArguments& params, std::string_view key,
                                       std::int64_t defaultValue);
[[nodiscard]] bool getBoolParam(const ToolArguments& params, std::string_view key,
                                bool defaultValue);

}  // namespace solvane::mcp
