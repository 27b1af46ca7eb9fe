// Tool-call dispatch in two steps that every program and dialect share: a tools/call request
// taken to its outcome, and an outcome turned into the response.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "common/error.h"
#include "mcp/browsing_state.h"
#include "mcp/program_rules.h"
#include "mcp/protocol.h"
#include "mcp/tool_result.h"

namespace solvane::mcp {

struct ToolCallOutcome {
  std::string toolName;
  std::optional<MCPError> refusal;           // set when the request named no tool that could run
  Result<ToolResult> result = ToolResult{};  // the tool's record, or why it failed
  BrowsingSnapshot state;                    // as the tool left it, failure or not
  // Standard dialect only: the daemon's tabs after the call in opening order (absent when they
  // could not be listed), and those among them that appeared during the call without this
  // server opening them.
  std::optional<std::vector<client::TabInfo>> openTabs;
  std::vector<client::TabInfo> newTabs;
  // Standard dialect only: files that pages downloaded during the call (paths on the daemon's
  // host), and downloads still being written when it ended.
  std::vector<std::string> downloads;
  std::int64_t downloadsInProgress = 0;
};

// Checks the request as `rules` say, runs the tool with sole use of the state from reading the
// arguments to copying the state, and traces the steps in the debug log where the rules ask. In
// the standard dialect it also lists the daemon's tabs after the tool ran.
[[nodiscard]] ToolCallOutcome RunToolCall(const MCPRequest& req, client::Client& client,
                                          GuardedBrowsingState& state, const ProgramRules& rules,
                                          Dialect dialect);

// The response to the call: the record or a JSON-RPC error in the system's own dialect (as the
// rules say a failed tool is reported), content with "isError" in the standard one.
[[nodiscard]] MCPResponse ToolCallResponse(const Json& id, ToolCallOutcome outcome,
                                           const ProgramRules& rules, Dialect dialect);

}  // namespace solvane::mcp
