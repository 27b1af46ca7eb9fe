// web_navigate: loads a URL in the given tab, the current tab, or a newly opened one, and can
// have the daemon write a screenshot of the result.
#include <ctime>

#include "mcp/server.h"

namespace solvane::mcp {

MCPServer::Outcome MCPServer::handleNavigate(const ToolArguments& args) {
  const std::string url = getStringParam(args, "url", "");
  if (url.empty()) return {{}, Error("url parameter is required")};
  const std::string tab = getStringParam(args, "tab", "");
  const bool screenshot = getBoolParam(args, "screenshot", false);
  const std::int64_t timeout = getIntParam(args, "timeout", 5);

  std::string tabUsed;
  if (tab.empty() && currentTab.empty()) {
    auto opened = client.OpenTab(timeout);
    if (!opened) return {{}, Error::Wrap("failed to open new tab: ", opened.error())};
    recordOpenedTab(*opened);
    tabUsed = *opened;
  } else if (tab.empty()) {
    tabUsed = currentTab;
  } else {
    // mcp-http works in a named tab for this call only; the stdio programs make it current.
    if (variant == Variant::Stdio) activateTab(tab);
    tabUsed = tab;
  }

  // The tab bookkeeping above stays in effect when loading fails.
  if (auto loaded = client.LoadURL(tabUsed, url, timeout); !loaded) {
    const std::string prefix = variant == Variant::Stdio ? "failed to navigate to " + url + ": "
                                                         : std::string("failed to load URL: ");
    return {{}, Error::Wrap(prefix, loaded.error())};
  }

  ToolResult result;
  result.Success = true;
  result.Data = Json{{"url", url}, {"tab", tabUsed}};
  if (screenshot) {
    const std::string path = "/tmp/navigate-" + std::to_string(std::time(nullptr)) + ".png";
    if (auto taken = client.TakeScreenshot(tabUsed, path, false, timeout); taken) {
      result.Screenshot = path;
    } else if (variant == Variant::Stdio) {
      result.Metadata["screenshot_error"] = taken.error().Text();
    }
  }
  return {std::move(result), std::nullopt};
}

}  // namespace solvane::mcp
