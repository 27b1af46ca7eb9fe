// web_screenshot: has the daemon write an image of a tab at a chosen or default path.
#include <ctime>

#include "mcp/tools.h"

namespace solvane::mcp {

Result<ToolResult> handleScreenshot(ToolContext& context, const ToolArguments& args) {
  std::string output = getStringParam(args, "output", "");
  if (output.empty()) output = "/tmp/screenshot-" + std::to_string(std::time(nullptr)) + ".png";
  const std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  const bool fullPage = getBoolParam(args, "full_page", false);
  const std::int64_t timeout = getIntParam(args, "timeout", 5);

  if (tab.empty()) return Fail("no active tab available");
  if (auto taken = context.client.TakeScreenshot(tab, output, fullPage, timeout); !taken) {
    return Fail(Error::Wrap("failed to take screenshot: ", taken.error()));
  }

  ToolResult result;
  result.Success = true;
  result.Screenshot = output;
  result.Data = Json{{"output", output}, {"full_page", fullPage}, {"tab", tab}};
  return result;
}

}  // namespace solvane::mcp
