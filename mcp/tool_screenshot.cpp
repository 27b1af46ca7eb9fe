// web_screenshot: has the daemon write an image of a tab at a chosen or default path.
#include <ctime>

#include "mcp/server.h"

namespace solvane::mcp {

MCPServer::Outcome MCPServer::handleScreenshot(const ToolArguments& args) {
  std::string output = getStringParam(args, "output", "");
  if (output.empty()) output = "/tmp/screenshot-" + std::to_string(std::time(nullptr)) + ".png";
  const std::string tab = resolveTabID(getStringParam(args, "tab", ""));
  const bool fullPage = getBoolParam(args, "full_page", false);
  const std::int64_t timeout = getIntParam(args, "timeout", 5);

  if (tab.empty()) return {{}, Error("no active tab available")};
  if (auto taken = client.TakeScreenshot(tab, output, fullPage, timeout); !taken) {
    return {{}, Error::Wrap("failed to take screenshot: ", taken.error())};
  }

  ToolResult result;
  result.Success = true;
  result.Screenshot = output;
  result.Data = Json{{"output", output}, {"full_page", fullPage}, {"tab", tab}};
  return {std::move(result), std::nullopt};
}

}  // namespace solvane::mcp
