// web_interact: clicks, fills, submits or uploads through the element a CSS selector names.
#include "mcp/server.h"

namespace solvane::mcp {

MCPServer::Outcome MCPServer::handleInteract(const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  const std::string selector = getStringParam(args, "selector", "");
  const std::string value = getStringParam(args, "value", "");
  const std::string tab = resolveTabID(getStringParam(args, "tab", ""));
  const std::int64_t timeout = getIntParam(args, "timeout", 5);

  if (variant == Variant::Http) {
    if (action.empty() || selector.empty()) {
      return {{}, Error("action and selector parameters are required")};
    }
  } else {
    if (action.empty()) return {{}, Error("action parameter is required")};
    if (selector.empty()) return {{}, Error("selector parameter is required")};
  }
  if (tab.empty()) return {{}, Error("no active tab available")};

  Status done;
  Json data;
  if (action == "fill") {
    if (value.empty()) return {{}, Error("value parameter is required for fill action")};
    done = client.FillFormField(tab, selector, value, timeout, timeout);
    data = {{"action", "filled"}, {"selector", selector}, {"value", value}};
  } else if (action == "click") {
    done = client.ClickElement(tab, selector, timeout, timeout);
    data = {{"action", "clicked"}, {"selector", selector}};
  } else if (action == "submit") {
    done = client.SubmitForm(tab, selector, timeout, timeout);
    data = {{"action", "submitted"}, {"selector", selector}};
  } else if (action == "upload") {
    if (value.empty()) {
      return {{},
              Error(variant == Variant::Http
                        ? "value parameter (file path) is required for upload action"
                        : "value parameter is required for upload action")};
    }
    done = client.UploadFile(tab, selector, value, timeout, timeout);
    data = {{"action", "uploaded"}, {"selector", selector}, {"file", value}};
  } else {
    return {{}, Error("unknown action: " + action)};
  }
  if (!done) return {{}, Error::Wrap("failed to " + action + " element: ", done.error())};

  ToolResult result;
  result.Success = true;
  result.Data = std::move(data);
  return {std::move(result), std::nullopt};
}

}  // namespace solvane::mcp
