// The standard catalogue's tools beyond the six, and the moves web_interact and web_navigate
// gain there: the page outline, waits, dialogs, hover and keys, history. Each is one daemon
// extension action; a daemon that does not know the action is named as such.
#include "mcp/tools.h"

namespace solvane::mcp {
namespace {

// The daemon's answer to an extension action, or its refusal. An older daemon answers an
// unknown action with a refusal that says so; the failure then names the action.
Result<Json> sendExtension(const client::Client& client, std::string_view action,
                           const client::ParamMap& params) {
  auto reply = client.SendCommand(action, params);
  if (!reply) return Fail(reply.error());
  if (!reply->Success) {
    if (reply->Error.find("unknown action") != std::string::npos) {
      return Fail("the daemon does not support the \"" + std::string(action) +
                  "\" action (it answered: " + reply->Error + ")");
    }
    return Fail(reply->Error);
  }
  return std::move(reply->Data);
}

// The command's parameters: the tab when one is named or current, and each argument given.
client::ParamMap commandParams(ToolContext& context, const ToolArguments& args) {
  client::ParamMap params;
  std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  if (!tab.empty()) params["tab"] = tab;
  return params;
}

void copyText(const ToolArguments& args, std::string_view key, client::ParamMap& params,
              const std::string& as) {
  std::string value = getStringParam(args, key, "");
  if (!value.empty()) params[as] = value;
}

void copyCount(const ToolArguments& args, std::string_view key, client::ParamMap& params,
               const std::string& as) {
  std::int64_t value = getIntParam(args, key, 0);
  if (value > 0) params[as] = std::to_string(value);
}

ToolResult succeeded(Json data) {
  ToolResult result;
  result.Success = true;
  result.Data = std::move(data);
  return result;
}

}  // namespace

Result<ToolResult> handleSnapshot(ToolContext& context, const ToolArguments& args) {
  client::ParamMap params = commandParams(context, args);
  copyText(args, "root", params, "root");
  copyCount(args, "offset", params, "offset");
  copyCount(args, "max_bytes", params, "max-bytes");
  auto outline = sendExtension(context.client, "snapshot", params);
  if (!outline) return Fail(outline.error());
  return succeeded(outline->is_null() ? Json("") : std::move(*outline));
}

Result<ToolResult> handleWait(ToolContext& context, const ToolArguments& args) {
  client::ParamMap params = commandParams(context, args);
  copyText(args, "text", params, "text");
  copyText(args, "text_gone", params, "text-gone");
  copyText(args, "selector", params, "selector");
  copyText(args, "selector_gone", params, "selector-gone");
  if (params.size() == params.count("tab")) {
    return Fail("one of text, text_gone, selector or selector_gone is required");
  }
  copyCount(args, "timeout", params, "timeout");
  auto found = sendExtension(context.client, "wait-for", params);
  if (!found) return Fail(found.error());
  Json data = {{"found", true}};
  if (found->is_string()) data["shows"] = std::move(*found);
  return succeeded(std::move(data));
}

Result<ToolResult> handleDialog(ToolContext& context, const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  if (action != "accept" && action != "dismiss") {
    return Fail("action must be accept or dismiss");
  }
  client::ParamMap params = commandParams(context, args);
  params["answer"] = action;
  if (args.is_object() && args.contains("text") && args["text"].is_string()) {
    params["text"] = args["text"].get<std::string>();
  }
  auto answered = sendExtension(context.client, "dialog", params);
  if (!answered) return Fail(answered.error());
  return succeeded(std::move(*answered));
}

Result<ToolResult> handleInteractMove(ToolContext& context, const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  client::ParamMap params = commandParams(context, args);
  copyText(args, "selector", params, "selector");
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  if (params.contains("selector") && timeout > 0) {
    params["selection-timeout"] = params["action-timeout"] = std::to_string(timeout);
  }
  if (action == "hover") {
    if (!params.contains("selector")) return Fail("selector parameter is required for hover");
    if (auto done = sendExtension(context.client, "hover", params); !done) {
      return Fail(done.error());
    }
    return succeeded({{"action", "hovered"}, {"selector", params["selector"]}});
  }
  const std::string key = getStringParam(args, "key", getStringParam(args, "value", ""));
  if (key.empty()) return Fail("key parameter is required for press (e.g. Enter, Control+A)");
  params["key"] = key;
  if (auto done = sendExtension(context.client, "press", params); !done) {
    return Fail(done.error());
  }
  Json data = {{"action", "pressed"}, {"key", key}};
  if (params.contains("selector")) data["selector"] = params["selector"];
  return succeeded(std::move(data));
}

Result<ToolResult> handleHistory(ToolContext& context, const ToolArguments& args) {
  const std::string direction = getStringParam(args, "action", "");
  client::ParamMap params = commandParams(context, args);
  params["direction"] = direction;
  copyCount(args, "timeout", params, "timeout");
  auto url = sendExtension(context.client, "history", params);
  if (!url) return Fail(url.error());
  Json data = {{"action", direction}};
  if (url->is_string()) data["url"] = std::move(*url);
  if (params.contains("tab")) data["tab"] = params["tab"];
  return succeeded(std::move(data));
}

std::optional<Json> OpenDialog(const client::Client& client, const std::string& tab) {
  client::ParamMap params;
  if (!tab.empty()) params["tab"] = tab;
  auto reply = client.SendCommand("dialog", params);
  if (!reply || !reply->Success || !reply->Data.is_object()) return std::nullopt;
  return reply->Data;
}

}  // namespace solvane::mcp
