// Tool results for standard MCP hosts: a text written for the model to read (the value itself,
// then one line of browsing state), a small structured record, and a screenshot as an image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "mcp/browsing_state.h"
#include "mcp/protocol.h"
#include "mcp/tool_call.h"

namespace solvane::mcp {

// A value whose JSON is larger than this travels once, in the text, and not in the record.
inline constexpr std::size_t kMaxStructuredValueBytes = 4096;

// The response to a tools/call that ran a tool (refusals are JSON-RPC errors). The tool's value
// moves into the response, which encodes it only as it is written.
[[nodiscard]] MCPResponse StandardToolResponse(const Json& id, ToolCallOutcome outcome);

// "State: current tab T1 "Title" http://a/; 2 open tabs; iframe mode on", or while the current
// tab is the only one "State: 1 open tab "Title" http://a/" (no call needs its id then). Title
// and URL come from the listing when it has the tab; the count from the listing, or else from
// the history.
[[nodiscard]] std::string StateLine(const BrowsingSnapshot& state,
                                    const std::optional<std::vector<client::TabInfo>>& openTabs);

// Appends `text` as a JSON string with only the escapes JSON requires (quote, backslash,
// control characters), so HTML and other text cost barely more than their own bytes.
void AppendPlainJsonString(std::string& out, std::string_view text);

// The compact JSON of a value with '<', '>' and '&' written as themselves.
[[nodiscard]] std::string ReadableJson(const Json& value);

}  // namespace solvane::mcp
