// web_manage_tabs: opens and closes tabs through the daemon, lists the daemon's own view of its
// tabs, and switches the server's current tab.
#include "mcp/server.h"

namespace solvane::mcp {

MCPServer::Outcome MCPServer::handleManageTabs(const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  const std::string tab = getStringParam(args, "tab", "");
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  if (action.empty()) return {{}, Error("action parameter is required")};

  ToolResult result;
  result.Success = true;
  if (action == "open") {
    auto opened = client.OpenTab(timeout);
    if (!opened) return {{}, Error::Wrap("failed to open tab: ", opened.error())};
    recordOpenedTab(*opened);
    result.Data = Json{{"action", "opened"}, {"tab", *opened}};
  } else if (action == "close") {
    const std::string target = resolveTabID(tab);
    if (target.empty()) return {{}, Error("no tab to close")};
    if (auto closed = client.CloseTab(target, timeout); !closed) {
      return {{}, Error::Wrap("failed to close tab: ", closed.error())};
    }
    removeTabFromHistory(target);
    result.Data = Json{{"action", "closed"}, {"tab", target}};
  } else if (action == "list") {
    auto tabs = client.ListTabs();
    if (!tabs) return {{}, Error::Wrap("failed to list tabs: ", tabs.error())};
    result.Data = std::move(*tabs);
  } else if (action == "switch") {
    if (tab.empty()) return {{}, Error("tab parameter is required for switch action")};
    activateTab(tab);
    result.Data = Json{{"action", "switched"}, {"tab", tab}};
  } else {
    return {{}, Error("unknown tab action: " + action)};
  }
  return {std::move(result), std::nullopt};
}

}  // namespace solvane::mcp
