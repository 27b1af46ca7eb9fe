// The MCP server: method dispatch, the tool catalogue, tool-call dispatch, and the browsing state
// (current tab, tab history, iframe flag) that the six browser tools read and change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "common/json.h"
#include "mcp/browsing_state.h"
#include "mcp/program_rules.h"
#include "mcp/protocol.h"

namespace solvane::mcp {

// HandleRequest may be called from any number of threads at once. A tool call has sole use of the
// browsing state (and of the daemon client) from reading its arguments to copying the state into
// its result, so tool calls never overlap; initialize, tools/list and the rest read nothing that
// changes and run alongside them.
class MCPServer {
 public:
  // `rules` is one of the program rows of program_rules.h, which live for the whole run.
  MCPServer(client::Client daemonClient, const ProgramRules& rules);

  // Answers one request. Never fails: every problem becomes a JSON-RPC error or a failed tool
  // result. JSONRPC of the response is left empty for the transport to set; whether a response
  // is sent at all (standard notifications get none) is the transport's business too.
  [[nodiscard]] MCPResponse HandleRequest(MCPRequest req, Dialect dialect = Dialect::Solvane);

  [[nodiscard]] const ProgramRules& Rules() const { return rules; }

  // Asks the daemon to close every tab this server opened and has not closed, and forgets them;
  // returns how many it closed. Waits for any tool call in progress. For a session that ends
  // and should leave no tabs behind in a daemon that outlives it.
  std::size_t CloseTabsOpenedHere();

  // The browsing state, for tests and diagnostics.
  [[nodiscard]] std::string CurrentTab() { return state.Copy().currentTab; }
  [[nodiscard]] std::vector<std::string> TabHistory() { return state.Copy().tabHistory; }
  [[nodiscard]] bool IframeMode() { return state.Copy().iframeMode; }

 private:
  MCPResponse handleInitialize(const MCPRequest& req) const;
  MCPResponse handleToolsList(const MCPRequest& req, Dialect dialect) const;
  MCPResponse handleToolCall(const MCPRequest& req, Dialect dialect);

  client::Client client;  // used by tool calls only, under the state's lock
  GuardedBrowsingState state;
  const ProgramRules& rules;
};

// A server with a client for the daemon at host:port and an empty browsing state. Nothing is
// sent to the daemon.
[[nodiscard]] MCPServer NewMCPServer(std::string_view host, std::int64_t port,
                                     const ProgramRules& rules = kStdioRules);

}  // namespace solvane::mcp
