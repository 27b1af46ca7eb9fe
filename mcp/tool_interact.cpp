// web_interact: clicks, fills, submits or uploads through the element a CSS selector names.
// In the standard dialect a click or submit that loads a new document answers with its outline,
// or with its frame's when only the frame of the element (named by a handle) loaded one.
#include "mcp/tools.h"

namespace solvane::mcp {

Result<ToolResult> handleInteract(ToolContext& context, const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  const std::string selector = getStringParam(args, "selector", "");
  const std::string value = getStringParam(args, "value", "");
  const std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  const ProgramRules& rules = context.rules;
  const bool standard = context.dialect == Dialect::Standard;
  if (standard && (action == "hover" || action == "press")) {
    return handleInteractMove(context, args);
  }
  if (standard && action == "fill" && args.is_object() && args.contains("fields")) {
    return handleFillFields(context, args);
  }

  if (!rules.interactActionOrSelectorMissing.empty()) {
    if (action.empty() || selector.empty()) {
      return Fail(std::string(rules.interactActionOrSelectorMissing));
    }
  } else {
    if (action.empty()) return Fail("action parameter is required");
    if (selector.empty()) return Fail("selector parameter is required");
  }
  if (tab.empty()) return Fail("no active tab available");

  client::Client& client = context.client;
  // A standard host sees where a click or submit took the tab without asking again.
  const bool mayLoad = standard && (action == "click" || action == "submit");
  const std::string before = mayLoad ? DocumentIdentity(context, tab, selector) : std::string();
  Status done;
  Json data;
  if (action == "fill") {
    if (value.empty()) return Fail("value parameter is required for fill action");
    done = client.FillFormField(tab, selector, value, timeout, timeout);
    // A standard host's result goes to the model and on into transcripts: it says how much was
    // typed, never what (a password, say). The system's own clients get the value back.
    data = standard ? FilledText(selector, value)
                    : Json{{"action", "filled"}, {"selector", selector}, {"value", value}};
  } else if (action == "click") {
    done = client.ClickElement(tab, selector, timeout, timeout);
    data = {{"action", "clicked"}, {"selector", selector}};
  } else if (action == "submit") {
    done = client.SubmitForm(tab, selector, timeout, timeout);
    data = {{"action", "submitted"}, {"selector", selector}};
  } else if (action == "upload") {
    if (value.empty()) return Fail(std::string(rules.interactUploadValueMissing));
    done = client.UploadFile(tab, selector, value, timeout, timeout);
    data = {{"action", "uploaded"}, {"selector", selector}, {"file", value}};
  } else {
    return Fail("unknown action: " + action);
  }
  if (!done) return Fail(Error::Wrap("failed to " + action + " element: ", done.error()));

  ToolResult result;
  result.Success = true;
  result.Data = std::move(data);
  if (mayLoad) AttachOutlineOnNewDocument(context, tab, before, result, selector);
  return result;
}

}  // namespace solvane::mcp
