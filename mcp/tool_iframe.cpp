// web_iframe: moves the daemon's command context for a tab into an iframe and back, and keeps
// the server-wide iframe flag that every result reports.
#include "mcp/server.h"

namespace solvane::mcp {

MCPServer::Outcome MCPServer::handleIframe(const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  const std::string selector = getStringParam(args, "selector", "");
  const std::string tab = resolveTabID(getStringParam(args, "tab", ""));
  if (action.empty()) return {{}, Error("action parameter is required")};
  if (tab.empty()) return {{}, Error("no active tab available")};

  Status switched;
  Json data;
  if (action == "enter") {
    if (selector.empty()) return {{}, Error("selector parameter is required for enter action")};
    switched = client.SwitchToIframe(tab, selector);
    // The flag follows what was asked, even when the daemon refused.
    iframeMode = true;
    data = {{"action", "entered"}, {"selector", selector}};
  } else if (action == "exit") {
    switched = client.SwitchToMain(tab);
    iframeMode = false;
    data = {{"action", "exited"}};
  } else {
    return {{}, Error("unknown iframe action: " + action)};
  }
  if (!switched) return {{}, Error::Wrap("failed to " + action + " iframe: ", switched.error())};

  ToolResult result;
  result.Success = true;
  result.Data = std::move(data);
  return {std::move(result), std::nullopt};
}

}  // namespace solvane::mcp
