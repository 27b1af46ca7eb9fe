// The six browser tools. Each reads its arguments, talks to the daemon and changes the browsing
// state where its behaviour says so; on failure it returns the error, and whatever it changed in
// the state before failing stays changed.
#pragma once

#include "client/client.h"
#include "common/error.h"
#include "common/json.h"
#include "mcp/browsing_state.h"
#include "mcp/default_file_names.h"
#include "mcp/program_rules.h"
#include "mcp/tool_result.h"

namespace solvane::mcp {

// Arguments of a tool call: a JSON object (an empty one when the call had none usable).
using ToolArguments = Json;

// What a tool works with. The caller has sole use of the state and the names for the whole call.
// In the standard dialect a tool asks the daemon for what a standard host can show (the
// picture of a screenshot, a script's value with its types); the system's own dialect never does.
struct ToolContext {
  client::Client& client;
  BrowsingState& state;
  DefaultFileNames& fileNames;
  const ProgramRules& rules;
  Dialect dialect;
};

[[nodiscard]] Result<ToolResult> handleNavigate(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleInteract(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleExtract(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleScreenshot(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleManageTabs(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleIframe(ToolContext& context, const ToolArguments& args);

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
