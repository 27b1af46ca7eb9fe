// web_screenshot: has the daemon write an image of a tab at a chosen or default path.
#include <ctime>

#include "mcp/tools.h"

namespace solvane::mcp {

Result<ToolResult> handleScreenshot(ToolContext& context, const ToolArguments& args) {
  std::string output = getStringParam(args, "output", "");
  const std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  const bool fullPage = getBoolParam(args, "full_page", false);
  const std::int64_t timeout = getIntParam(args, "timeout", 5);

  if (tab.empty()) return Fail("no active tab available");
  if (output.empty()) output = context.fileNames.Next("/tmp/screenshot-", std::time(nullptr));
  auto taken = context.client.CaptureScreenshot(tab, output, fullPage, timeout,
                                                context.dialect == Dialect::Standard);
  if (!taken) return Fail(Error::Wrap("failed to take screenshot: ", taken.error()));

  ToolResult result;
  result.Success = true;
  // The daemon resolves a relative path on its own host and says where the file went.
  result.Screenshot = taken->Path.empty() ? output : taken->Path;
  result.ImageBase64 = std::move(taken->PngBase64);
  result.CaptureNote = CaptureNoteOf(*taken);
  result.Data = Json{{"output", output}, {"full_page", fullPage}, {"tab", tab}};
  return result;
}

}  // namespace solvane::mcp
