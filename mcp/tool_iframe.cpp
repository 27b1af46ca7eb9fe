// web_iframe: moves the daemon's command context for a tab into an iframe and back, and keeps
// the server-wide iframe flag that every result reports.
#include "mcp/tools.h"

namespace solvane::mcp {

Result<ToolResult> handleIframe(ToolContext& context, const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  const std::string selector = getStringParam(args, "selector", "");
  const std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  if (action.empty()) return Fail("action parameter is required");
  if (tab.empty()) return Fail("no active tab available");

  Status switched;
  Json data;
  if (action == "enter") {
    if (selector.empty()) return Fail("selector parameter is required for enter action");
    switched = context.client.SwitchToIframe(tab, selector);
    // The flag follows what was asked, even when the daemon refused.
    context.state.setIframeMode(true);
    data = {{"action", "entered"}, {"selector", selector}};
  } else if (action == "exit") {
    switched = context.client.SwitchToMain(tab);
    context.state.setIframeMode(false);
    data = {{"action", "exited"}};
  } else {
    return Fail("unknown iframe action: " + action);
  }
  if (!switched) return Fail(Error::Wrap("failed to " + action + " iframe: ", switched.error()));

  ToolResult result;
  result.Success = true;
  result.Data = std::move(data);
  return result;
}

}  // namespace solvane::mcp
