// The daemon client: the HTTP command channel to the solvane daemon, the tab listing from its
// status endpoint, and one typed operation per browser command. The client is the only link
// between the MCP server and the browser.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/json_writer.h"
#include "net/http_client.h"

namespace solvane::client {

using ParamMap = std::map<std::string, std::string>;

// Body of every command request.
struct Command {
  std::string Action;
  ParamMap Params;
};

// Body of every daemon reply. Data is null when the reply had none (absent and null read alike).
struct Response {
  bool Success = false;
  Json Data;
  std::string Error;
  Json Dialog;  // the open JavaScript dialog that an extended command's reply names; null: none
};

// One tab as the daemon lists it.
struct TabInfo {
  std::string ID;
  std::string URL;
  bool IsCurrent = false;
  std::int64_t HistoryIndex = -1;
  std::string Title;  // empty when the daemon does not say; never written by WriteTabInfo
};

// The tabs with what the daemon said of dialogs along with them.
struct TabListing {
  std::vector<TabInfo> Tabs;
  Json Dialog;               // the dialog open in the current tab; null when none
  bool DialogKnown = false;  // false when the listing came from a daemon that cannot tell
  // Files that pages downloaded since the last listing (absolute paths on the daemon's host),
  // and downloads still being written; a daemon that does not tell gives none.
  std::vector<std::string> Downloads;
  std::int64_t DownloadsInProgress = 0;
};

// What the daemon reports of a screenshot it wrote. An older daemon reports neither member.
struct ScreenshotTaken {
  std::string Path;       // the absolute path written, when the daemon says
  std::string PngBase64;  // the picture itself, when it was asked for and sent
  // When the daemon captured only the top left part of a very large page (an extended command
  // only): the page's size and the part's, in CSS pixels; all 0 otherwise.
  std::int64_t PageWidth = 0;
  std::int64_t PageHeight = 0;
  std::int64_t ClipWidth = 0;
  std::int64_t ClipHeight = 0;
};

// Writes {"id":...,"url":...,"is_current":...,"history_index":...}, members in that order.
void WriteTabInfo(JsonWriter& writer, const TabInfo& tab);

class HttpChannel;

// Carries one HTTP exchange with the daemon. The default transport is a pool of kept-alive
// connections; fuzzers and tests put an in-memory daemon behind a Client through this seam.
// It is called from every thread that uses the Client, so it must be safe for that.
using DaemonTransport = std::function<Result<HttpReply>(const HttpCall&)>;

// Holds the daemon's base URL and a pool of kept-alive connections. Move-only; a moved-from
// Client may only be destroyed or assigned to. Every operation is safe to call from several
// threads at once; each call uses a connection of its own.
class Client {
 public:
  explicit Client(std::string baseURL);
  Client(std::string baseURL, DaemonTransport transport);
  ~Client();
  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] const std::string& ServerURL() const { return serverURL; }

  // TCP connections opened to the daemon so far; lets tests see that connections are reused.
  [[nodiscard]] long ConnectionsOpened() const;

  // Posts one command and decodes the reply. Never looks at Success.
  [[nodiscard]] Result<Response> SendCommand(std::string_view action,
                                             const ParamMap& commandParams) const;

  // Parameters that every command carries besides its own (which win over them), until set
  // again; empty at first. The standard dialect's tool calls ask the daemon for its extensions
  // this way, for the length of the call.
  void SetStandingParams(ParamMap params);

  // Reads the daemon's tabs from its status endpoint.
  [[nodiscard]] Result<std::vector<TabInfo>> ListTabs() const;
  // The tabs and the dialog open in `tabID` (or the daemon's current tab), in one "tabs"
  // command, which the daemon answers without visiting every window where it can; a daemon
  // without that command is asked its status instead (and from then on), which says nothing of
  // dialogs.
  [[nodiscard]] Result<TabListing> ListTabsAndDialog(std::string_view tabID) const;

  // Browser operations. Timeouts are seconds, sent only when greater than 0; an empty tabID
  // leaves "tab" out so that the daemon picks the tab.
  [[nodiscard]] Result<std::string> OpenTab(std::int64_t timeout) const;
  [[nodiscard]] Status LoadURL(std::string_view tabID, std::string_view url,
                               std::int64_t timeout) const;
  [[nodiscard]] Status FillFormField(std::string_view tabID, std::string_view selector,
                                     std::string_view value, std::int64_t selectionTimeout,
                                     std::int64_t actionTimeout) const;
  [[nodiscard]] Status UploadFile(std::string_view tabID, std::string_view selector,
                                  std::string_view filePath, std::int64_t selectionTimeout,
                                  std::int64_t actionTimeout) const;
  [[nodiscard]] Status SubmitForm(std::string_view tabID, std::string_view selector,
                                  std::int64_t selectionTimeout, std::int64_t actionTimeout) const;
  [[nodiscard]] Result<std::string> GetPageSource(std::string_view tabID,
                                                  std::int64_t timeout) const;
  [[nodiscard]] Result<std::string> GetElementHTML(std::string_view tabID,
                                                   std::string_view selector,
                                                   std::int64_t selectionTimeout) const;
  [[nodiscard]] Status CloseTab(std::string_view tabID, std::int64_t timeout) const;
  [[nodiscard]] Result<std::string> EvalJS(std::string_view tabID, std::string_view jsCode,
                                           std::int64_t timeout) const;
  [[nodiscard]] Status TakeScreenshot(std::string_view tabID, std::string_view outputPath,
                                      bool fullPage, std::int64_t timeout) const;
  // The same command, reading what the reply says of the file; with `returnImage` it also asks
  // for the picture ("return-image": "true").
  [[nodiscard]] Result<ScreenshotTaken> CaptureScreenshot(std::string_view tabID,
                                                          std::string_view outputPath,
                                                          bool fullPage, std::int64_t timeout,
                                                          bool returnImage) const;
  // The script's value as the daemon sent it, types kept (null when it sent none).
  [[nodiscard]] Result<Json> EvalJSValue(std::string_view tabID, std::string_view jsCode,
                                         std::int64_t timeout) const;
  [[nodiscard]] Status SwitchToIframe(std::string_view tabID, std::string_view selector) const;
  [[nodiscard]] Status SwitchToMain(std::string_view tabID) const;
  [[nodiscard]] Status ClickElement(std::string_view tabID, std::string_view selector,
                                    std::int64_t selectionTimeout,
                                    std::int64_t actionTimeout) const;

 private:
  std::string serverURL;
  std::unique_ptr<HttpChannel> channel;
};

// "http://%s:%d": the host verbatim (an IPv6 literal must carry its brackets), the port in
// decimal. No validation, no network activity.
[[nodiscard]] Client NewClient(std::string_view host, std::int64_t port);

}  // namespace solvane::client
