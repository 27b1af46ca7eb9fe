// Tool-call dispatch: takes the tool name and arguments out of a tools/call request, runs the
// tool, and turns its outcome into the response for the program and the message's dialect.
#include "mcp/tool_call.h"

#include "common/json_writer.h"
#include "mcp/debug_logger.h"
#include "mcp/standard_result.h"
#include "mcp/tools.h"

namespace solvane::mcp {
namespace {

using Handler = Result<ToolResult> (*)(ToolContext&, const ToolArguments&);

std::optional<Handler> findHandler(std::string_view name, Dialect dialect) {
  static constexpr std::pair<std::string_view, Handler> kTools[] = {
      {"web_navigate", &handleNavigate},      {"web_interact", &handleInteract},
      {"web_extract", &handleExtract},        {"web_screenshot", &handleScreenshot},
      {"web_manage_tabs", &handleManageTabs}, {"web_iframe", &handleIframe},
  };
  // Listed in the standard catalogue only.
  static constexpr std::pair<std::string_view, Handler> kStandardTools[] = {
      {"web_snapshot", &handleSnapshot},
      {"web_wait", &handleWait},
      {"web_dialog", &handleDialog},
  };
  for (const auto& [toolName, handler] : kTools) {
    if (toolName == name) return handler;
  }
  if (dialect == Dialect::Standard) {
    for (const auto& [toolName, handler] : kStandardTools) {
      if (toolName == name) return handler;
    }
  }
  return std::nullopt;
}

// For the length of a standard-dialect tool call, every command asks the daemon for its
// extensions: snapshot handles in place of selectors, dialogs kept open until answered.
class ExtensionsAsked {
 public:
  ExtensionsAsked(client::Client& daemon, bool ask) : client(daemon), asked(ask) {
    if (asked) client.SetStandingParams({{"extended", "true"}});
  }
  ~ExtensionsAsked() {
    if (asked) client.SetStandingParams({});
  }
  ExtensionsAsked(const ExtensionsAsked&) = delete;
  ExtensionsAsked& operator=(const ExtensionsAsked&) = delete;

 private:
  client::Client& client;
  bool asked;
};

// The tabs as the call left them, and a dialog it left open: news the model needs before its
// next call. Both come in one command where the daemon can answer it.
void noteTabsAndDialog(const client::Client& client, BrowsingState& held,
                       ToolCallOutcome& outcome) {
  auto listing = client.ListTabsAndDialog(outcome.state.currentTab);
  Json dialog;
  if (listing && listing->DialogKnown) {
    dialog = std::move(listing->Dialog);
  } else if (outcome.result && outcome.toolName != "web_dialog") {
    if (auto open = OpenDialog(client, outcome.state.currentTab)) dialog = std::move(*open);
  }
  if (dialog.is_object() && outcome.result && outcome.toolName != "web_dialog") {
    outcome.result->Metadata["dialog"] =
        dialog.value("kind", "dialog") + " \"" + dialog.value("message", "") + "\" is open" +
        (dialog.contains("default") ? " (default answer \"" + dialog.value("default", "") + "\")"
                                    : "") +
        "; answer it with web_dialog before anything else";
  }
  if (listing) {
    outcome.downloads = std::move(listing->Downloads);
    outcome.downloadsInProgress = listing->DownloadsInProgress;
    const bool baseline = held.knowsTabs();
    std::vector<client::TabInfo> fresh = held.noteListedTabs(listing->Tabs);
    if (baseline) outcome.newTabs = std::move(fresh);
    outcome.openTabs = held.inOpeningOrder(std::move(listing->Tabs));
  }
}

// A tool to run, or why none can.
struct Checked {
  std::optional<MCPError> refusal;
  std::string name;
  const Json* arguments = nullptr;
};

Checked refuse(ErrorCode code, std::string message) {
  return {MCPError{code, std::move(message)}, {}, nullptr};
}

const Json& noArguments() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

// The stdio programs' reading, traced step by step when the rules ask.
Checked nameThenArguments(const Json& params, bool log) {
  const DebugLogger quiet;
  const DebugLogger& trace = log ? debugLogger : quiet;
  trace.Log("handleToolCall: Processing tool call request");
  trace.LogJSON("Tool call request params", params);

  const Json* name = FindKey(params, "name");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    trace.Log("handleToolCall: Tool name missing or invalid");
    return refuse(ErrorCode::InvalidParams, "Missing tool name");
  }
  Checked checked{std::nullopt, name->get<std::string>(), FindKey(params, "arguments")};
  trace.Log("handleToolCall: Tool name extracted: %s", checked.name);
  if (checked.arguments != nullptr && checked.arguments->is_object()) {
    trace.LogJSON("Tool arguments", *checked.arguments);
  } else {
    trace.Log("handleToolCall: No arguments provided, using empty map");
    checked.arguments = &noArguments();
  }
  trace.Log("handleToolCall: Dispatching to tool handler: %s", checked.name);
  return checked;
}

Checked argumentsThenName(const Json& params) {
  const Json* arguments = FindKey(params, "arguments");
  if (arguments == nullptr || !arguments->is_object()) {
    return refuse(ErrorCode::InvalidParams, "Invalid parameters");
  }
  const Json* name = FindKey(params, "name");
  if (name == nullptr || !name->is_string()) {
    return refuse(ErrorCode::InvalidParams, "Tool name required");
  }
  return {std::nullopt, name->get<std::string>(), arguments};
}

ToolResult withState(ToolResult record, const BrowsingSnapshot& state) {
  record.CurrentTab = state.currentTab;
  record.TabHistory = state.tabHistory;
  record.IframeMode = state.iframeMode;
  return record;
}

// The record a failed tool reports where it is reported in a result: the empty record with the
// failure's message.
ToolResult failedRecord(const Error& error) {
  ToolResult record;
  record.Error = error.Text();
  return record;
}

}  // namespace

ToolCallOutcome RunToolCall(const MCPRequest& req, client::Client& client,
                            GuardedBrowsingState& state, const ProgramRules& rules,
                            Dialect dialect) {
  auto held = state.Take();
  const bool log = rules.logsToolCalls;
  Checked checked = rules.toolCallChecks == ToolCallChecks::NameThenArguments
                        ? nameThenArguments(req.Params, log)
                        : argumentsThenName(req.Params);
  ToolCallOutcome outcome;
  outcome.toolName = std::move(checked.name);
  if (checked.refusal) {
    outcome.refusal = std::move(checked.refusal);
    return outcome;
  }
  const auto handler = findHandler(outcome.toolName, dialect);
  if (!handler) {
    if (log) debugLogger.Log("handleToolCall: Unknown tool: %s", outcome.toolName);
    outcome.refusal = MCPError{ErrorCode::MethodNotFound, "Unknown tool: " + outcome.toolName};
    return outcome;
  }
  const bool standard = dialect == Dialect::Standard;
  // Tabs the page opens are told apart from those already there by a first listing.
  if (standard && !held->knowsTabs()) {
    if (auto before = client.ListTabs()) (void)held->noteListedTabs(*before);
  }
  ToolContext context{client, *held, held->fileNames(), rules, dialect};
  {
    ExtensionsAsked extensions(client, standard);
    outcome.result = (*handler)(context, *checked.arguments);
    if (!outcome.result) held->forgetTabsGoneIn(outcome.result.error().Text());
    outcome.state = held->Snapshot();
    if (standard) noteTabsAndDialog(client, *held, outcome);
  }
  if (log) {
    // A failing tool's record is the empty one.
    debugLogger.LogJSON("Tool execution result", outcome.result ? *outcome.result : ToolResult{});
    if (!outcome.result) {
      debugLogger.Log("handleToolCall: Tool execution error: %v", outcome.result.error());
    }
  }
  return outcome;
}

MCPResponse ToolCallResponse(const Json& id, ToolCallOutcome outcome, const ProgramRules& rules,
                             Dialect dialect) {
  if (outcome.refusal) return ErrorResponse(id, outcome.refusal->Code, outcome.refusal->Message);
  const bool failed = !outcome.result;
  const std::string toolName = outcome.toolName;
  MCPResponse response;
  // The tool's value moves into the response, which encodes it only as it is written.
  if (dialect == Dialect::Standard) {
    response = StandardToolResponse(id, std::move(outcome));
  } else if (failed && rules.failedTool == FailedToolReport::AsJsonRpcError) {
    return ErrorResponse(id, ErrorCode::InternalError, outcome.result.error().Text());
  } else {
    ToolResult record = failed ? failedRecord(outcome.result.error()) : std::move(*outcome.result);
    response = ResultResponse(id, StreamToolResult(withState(std::move(record), outcome.state)));
  }
  if (rules.logsToolCalls && !failed) {
    debugLogger.LogJSON("Final tool call response", response);
    debugLogger.Log("handleToolCall: Completed successfully for tool: %s", toolName);
  }
  return response;
}

}  // namespace solvane::mcp
