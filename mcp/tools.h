// The six browser tools. Each reads its arguments, talks to the daemon and changes the browsing
// state where its behaviour says so; on failure it returns the error, and whatever it changed in
// the state before failing stays changed.
#pragma once

#include <optional>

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
  Dialect dialect = Dialect::Solvane;
};

[[nodiscard]] Result<ToolResult> handleNavigate(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleInteract(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleExtract(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleScreenshot(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleManageTabs(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleIframe(ToolContext& context, const ToolArguments& args);

// The standard catalogue's further tools and moves (tool_abilities.cpp).
[[nodiscard]] Result<ToolResult> handleSnapshot(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleWait(ToolContext& context, const ToolArguments& args);
[[nodiscard]] Result<ToolResult> handleDialog(ToolContext& context, const ToolArguments& args);
// web_interact's hover and press.
[[nodiscard]] Result<ToolResult> handleInteractMove(ToolContext& context,
                                                    const ToolArguments& args);
// web_interact's fill of several fields at once ("fields": {selector or handle: text}).
[[nodiscard]] Result<ToolResult> handleFillFields(ToolContext& context, const ToolArguments& args);
// A standard host's record of one fill: the field and how many characters went into it, never
// the text itself.
[[nodiscard]] Json FilledText(const std::string& selector, std::string_view text);
// web_navigate's back, forward and reload.
[[nodiscard]] Result<ToolResult> handleHistory(ToolContext& context, const ToolArguments& args);
// The JavaScript dialog open in the tab (the daemon's current tab when empty), when the daemon
// says one is; nothing when none is or the daemon cannot tell.
[[nodiscard]] std::optional<Json> OpenDialog(const client::Client& client, const std::string& tab);

// Puts the first page of the tab's outline (or of the part under `root`) into the result
// (Metadata "outline", which the standard result shows after the value); nothing when the daemon
// gives none.
void AttachOutline(ToolContext& context, const std::string& tab, ToolResult& result,
                   const std::string& root = "");
// What tells the tab's document apart from the next one (its time origin and URL); empty when
// the page cannot say. When `within` is a handle of an element inside frames, the identity of
// the frame's document that holds it follows on a second line.
[[nodiscard]] std::string DocumentIdentity(ToolContext& context, const std::string& tab,
                                           const std::string& within = "");
// When the tab holds another document than `before` named, marks the result's data "new_page"
// and attaches the new page's outline; when only the frame of `within` (as DocumentIdentity
// takes it) holds another, marks "new_frame_page" with the frame's handle and attaches the
// frame's outline.
void AttachOutlineOnNewDocument(ToolContext& context, const std::string& tab,
                                const std::string& before, ToolResult& result,
                                const std::string& within = "");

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
