// web_manage_tabs: opens and closes tabs through the daemon, lists the daemon's own view of its
// tabs, and switches the server's current tab.
#include "mcp/tools.h"

namespace solvane::mcp {

// The tab argument stays unresolved at first because the actions treat an empty one differently:
// close falls back on resolveTabID, switch refuses it, and open and list ignore it.
Result<ToolResult> handleManageTabs(ToolContext& context, const ToolArguments& args) {
  const std::string action = getStringParam(args, "action", "");
  const std::string tab = getStringParam(args, "tab", "");
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  if (action.empty()) return Fail("action parameter is required");
  BrowsingState& state = context.state;

  ToolResult result;
  result.Success = true;
  if (action == "open") {
    auto opened = context.client.OpenTab(timeout);
    if (!opened) return Fail(Error::Wrap("failed to open tab: ", opened.error()));
    // Recorded only after the daemon has answered, so a failed open leaves the tab bookkeeping as
    // it was; close below keeps the same order.
    state.recordOpenedTab(*opened);
    result.Data = Json{{"action", "opened"}, {"tab", *opened}};
  } else if (action == "close") {
    const std::string target = state.resolveTabID(tab);
    if (target.empty()) return Fail("no tab to close");
    if (auto closed = context.client.CloseTab(target, timeout); !closed) {
      return Fail(Error::Wrap("failed to close tab: ", closed.error()));
    }
    // This must be the resolved target: when the call named no tab, the argument itself is empty.
    state.removeTabFromHistory(target);
    result.Data = Json{{"action", "closed"}, {"tab", target}};
  } else if (action == "list") {
    // The timeout argument has no effect on this action.
    auto tabs = context.client.ListTabs();
    if (!tabs) return Fail(Error::Wrap("failed to list tabs: ", tabs.error()));
    result.Data = std::move(*tabs);
  } else if (action == "switch") {
    if (tab.empty()) return Fail("tab parameter is required for switch action");
    // No daemon call is made here; the answer tells only that the server's own state was updated.
    state.activateTab(tab);
    result.Data = Json{{"action", "switched"}, {"tab", tab}};
  } else {
    return Fail("unknown tab action: " + action);
  }
  return result;
}

}  // namespace solvane::mcp
