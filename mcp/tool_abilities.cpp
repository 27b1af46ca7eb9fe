// The standard catalogue's tools beyond the six, and the moves web_interact and web_navigate
// gain there: the page outline, waits, dialogs, hover and keys, history. Each is one daemon
// extension action; a daemon that does not know the action is named as such.
#include "common/handle_text.h"
#include "mcp/log_redaction.h"
#include "mcp/standard_result.h"
#include "mcp/tools.h"
#include "mcp/typed_text.h"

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

// The outline a result carries inline is a first look, smaller than web_snapshot's page.
constexpr std::int64_t kInlineOutlineBytes = 10000;

// The daemon's paging notice names only the offset; inline, the model also needs the tool.
void nameTheReadingTool(std::string& outline) {
  static constexpr std::string_view kNotice = "[the outline goes on: read on with offset ";
  const std::size_t lastLine = outline.rfind('\n');
  const std::size_t at = lastLine == std::string::npos ? 0 : lastLine + 1;
  if (outline.compare(at, kNotice.size(), kNotice) == 0) {
    outline.insert(at + kNotice.size() - std::string_view("offset ").size(), "web_snapshot ");
  }
}

// The frames part of a handle that names an element inside frames ("f1" of "f1e7", "f1f2" of
// "f1f2e3"); empty for anything else.
std::string frameOfHandle(std::string_view selector) {
  auto parts = SplitHandle(selector);
  if (!parts || parts->frames.empty() || parts->last[0] != 'e') return "";
  return std::string(
      selector.substr(0, static_cast<std::size_t>(parts->last.data() - selector.data())));
}

}  // namespace

Json FilledText(const std::string& selector, std::string_view text) {
  return {{"action", "filled"}, {"selector", selector}, {"characters", CharacterCount(text)}};
}

void AttachOutline(ToolContext& context, const std::string& tab, ToolResult& result,
                   const std::string& root) {
  client::ParamMap params;
  if (!tab.empty()) params["tab"] = tab;
  if (!root.empty()) params["root"] = root;
  params["max-bytes"] = std::to_string(kInlineOutlineBytes);
  // A page that cannot be outlined (an older daemon, a dialog open) is still loaded: the result
  // stands without it, and web_snapshot says why.
  auto reply = context.client.SendCommand("snapshot", params);
  if (!reply || !reply->Success || !reply->Data.is_string()) return;
  std::string outline = reply->Data.get<std::string>();
  if (outline.empty()) return;
  nameTheReadingTool(outline);
  result.Metadata["outline"] = std::move(outline);
}

std::string DocumentIdentity(ToolContext& context, const std::string& tab,
                             const std::string& within) {
  // A new document has a new time origin; a route change in the page, a new URL.
  static constexpr std::string_view kIdentity = "performance.timeOrigin + ' ' + location.href";
  auto value = context.client.EvalJSValue(tab, kIdentity, 5);
  std::string top = value && value->is_string() ? value->get<std::string>() : std::string();
  if (top.empty() || frameOfHandle(within).empty()) return top;
  client::ParamMap params;
  if (!tab.empty()) params["tab"] = tab;
  params["code"] = kIdentity;
  params["timeout"] = "5";
  params["document-of"] = within;
  auto framed = context.client.SendCommand("eval-js", params);
  const bool read = framed && framed->Success && framed->Data.is_string();
  return top + "\n" + (read ? framed->Data.get<std::string>() : std::string());
}

void AttachOutlineOnNewDocument(ToolContext& context, const std::string& tab,
                                const std::string& before, ToolResult& result,
                                const std::string& within) {
  if (before.empty()) return;
  const std::string after = DocumentIdentity(context, tab, within);
  if (after.empty() || after == before) return;
  Json* data = std::get_if<Json>(&result.Data);
  if (data != nullptr && !data->is_object()) data = nullptr;
  auto topOf = [](const std::string& identity) { return identity.substr(0, identity.find('\n')); };
  if (topOf(after) == topOf(before)) {
    // Only the frame that the element was in holds another document.
    const std::string frame = frameOfHandle(within);
    if (data != nullptr) (*data)["new_frame_page"] = frame;
    AttachOutline(context, tab, result, frame);
    return;
  }
  if (data != nullptr) (*data)["new_page"] = true;
  AttachOutline(context, tab, result);
}

Result<ToolResult> handleFillFields(ToolContext& context, const ToolArguments& args) {
  const Json& fields = args.at("fields");
  if (!fields.is_object() || fields.empty()) {
    return Fail(
        "fields must be an object of selector or handle to text, such as "
        "{\"e3\": \"ada\", \"e4\": \"secret\"}");
  }
  for (const auto& [selector, value] : fields.items()) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
      return Fail("fields: the text for \"" + selector + "\" must be a non-empty string");
    }
  }
  const std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  if (tab.empty()) return Fail("no active tab available");
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  // What was typed is never echoed: the result names each field and the length of its text.
  Json filled = Json::object();
  std::string filledBefore;
  for (const auto& [selector, value] : fields.items()) {
    const auto& text = value.get_ref<const std::string&>();
    if (auto done = context.client.FillFormField(tab, selector, text, timeout, timeout); !done) {
      std::string note = filledBefore.empty() ? "" : " (filled before it: " + filledBefore + ")";
      return Fail(Error::Wrap("failed to fill " + selector + note + ": ", done.error()));
    }
    filled[selector] = {{"characters", CharacterCount(text)}};
    filledBefore += (filledBefore.empty() ? "" : ", ") + selector;
  }
  return succeeded({{"action", "filled"}, {"fields", std::move(filled)}});
}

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
  const std::string tab = params.contains("tab") ? params["tab"] : "";
  const std::string within = params.contains("selector") ? params["selector"] : "";
  const std::string before = DocumentIdentity(context, tab, within);
  if (auto done = sendExtension(context.client, "press", params); !done) {
    return Fail(done.error());
  }
  // Keys typed as text are counted, not repeated (see FilledText).
  Json data = {{"action", "pressed"}};
  if (ChordTypesText(key)) {
    data["characters"] = CharacterCount(key);
  } else {
    data["key"] = key;
  }
  if (params.contains("selector")) data["selector"] = params["selector"];
  ToolResult result = succeeded(std::move(data));
  AttachOutlineOnNewDocument(context, tab, before, result, within);
  return result;
}

Result<ToolResult> handleHistory(ToolContext& context, const ToolArguments& args) {
  const std::string direction = getStringParam(args, "action", "");
  client::ParamMap params = commandParams(context, args);
  params["direction"] = direction;
  copyCount(args, "timeout", params, "timeout");
  auto url = sendExtension(context.client, "history", params);
  if (!url) return Fail(url.error());
  Json data = {{"action", direction}};
  if (url->is_string()) data["url"] = RedactUrlCredentials(url->get<std::string>());
  if (params.contains("tab")) data["tab"] = params["tab"];
  ToolResult result = succeeded(std::move(data));
  if (getBoolParam(args, "outline", true)) {
    AttachOutline(context, params.contains("tab") ? params["tab"] : "", result);
  }
  return result;
}

std::optional<Json> OpenDialog(const client::Client& client, const std::string& tab) {
  client::ParamMap params;
  if (!tab.empty()) params["tab"] = tab;
  auto reply = client.SendCommand("dialog", params);
  if (!reply || !reply->Success || !reply->Data.is_object()) return std::nullopt;
  return reply->Data;
}

}  // namespace solvane::mcp
