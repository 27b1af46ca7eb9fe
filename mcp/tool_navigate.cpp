// web_navigate: loads a URL in the given tab, the current tab, or a newly opened one, and can
// have the daemon write a screenshot of the result. A standard host also gets the loaded page's
// outline, so that it can act on its handles without another call.
#include <ctime>

#include "common/format.h"
#include "mcp/log_redaction.h"
#include "mcp/tools.h"

namespace solvane::mcp {

Result<ToolResult> handleNavigate(ToolContext& context, const ToolArguments& args) {
  if (context.dialect == Dialect::Standard) {
    const std::string move = getStringParam(args, "action", "");
    if (move == "back" || move == "forward" || move == "reload") {
      return handleHistory(context, args);
    }
  }
  const std::string url = getStringParam(args, "url", "");
  if (url.empty()) return Fail("url parameter is required");
  const std::string tab = getStringParam(args, "tab", "");
  const bool screenshot = getBoolParam(args, "screenshot", false);
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  BrowsingState& state = context.state;

  std::string tabUsed;
  if (tab.empty() && state.Snapshot().currentTab.empty()) {
    auto opened = context.client.OpenTab(timeout);
    if (!opened) return Fail(Error::Wrap("failed to open new tab: ", opened.error()));
    state.recordOpenedTab(*opened);
    tabUsed = *opened;
  } else if (tab.empty()) {
    tabUsed = state.Snapshot().currentTab;
  } else {
    if (context.rules.navigateActivatesNamedTab) state.activateTab(tab);
    tabUsed = tab;
  }

  // The tab bookkeeping above stays in effect when loading fails.
  if (auto loaded = context.client.LoadURL(tabUsed, url, timeout); !loaded) {
    return Fail(Error::Wrap(Format(context.rules.navigateLoadFailure, url), loaded.error()));
  }

  ToolResult result;
  result.Success = true;
  // A standard host's model reads the URL without the credentials it may carry; the system's own
  // clients get it back as sent.
  const bool standard = context.dialect == Dialect::Standard;
  result.Data = Json{{"url", standard ? RedactUrlCredentials(url) : url}, {"tab", tabUsed}};
  if (screenshot) {
    const std::string path = context.fileNames.Next("/tmp/navigate-", std::time(nullptr));
    auto taken = context.client.CaptureScreenshot(tabUsed, path, false, timeout,
                                                  context.dialect == Dialect::Standard);
    if (taken) {
      result.Screenshot = taken->Path.empty() ? path : taken->Path;
      result.ImageBase64 = std::move(taken->PngBase64);
      result.CaptureNote = CaptureNoteOf(*taken);
    } else if (context.rules.navigateReportsScreenshotFailure) {
      result.Metadata["screenshot_error"] = taken.error().Text();
    }
  }
  if (context.dialect == Dialect::Standard && getBoolParam(args, "outline", true)) {
    AttachOutline(context, tabUsed, result);
  }
  return result;
}

}  // namespace solvane::mcp
