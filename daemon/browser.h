// The browser behind the daemon: one WebDriver session (on chromedriver that it started, or on
// a given endpoint), the daemon's tabs and their iframe contexts, and the thirteen actions.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "daemon/browser_session.h"
#include "daemon/cdp_browser.h"
#include "daemon/command_executor.h"
#include "daemon/dialog_record.h"
#include "daemon/driver_process.h"
#include "daemon/options.h"
#include "daemon/webdriver_client.h"
#include "daemon/window_focus.h"

namespace solvane::daemon {

// What a command on one element names, once its tab is entered.
struct ElementCommand {
  std::string tab;
  std::string selector;
  std::chrono::seconds selection;  // how long to wait for the element to appear
  std::chrono::seconds action;     // how long the action may keep retrying
};

// Every WebDriver request happens under the one lock, because the session has one current
// window and frame that each command moves to its own tab first. A lost browser or chromedriver
// is noticed by the command that meets it (which fails and says so); the next command starts a
// fresh session. Closing the last tab ends the session the same way.
class Browser : public CommandExecutor {
 public:
  explicit Browser(DaemonOptions daemonOptions);
  ~Browser() override;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts chromedriver (embedded mode) and the first session.
  [[nodiscard]] Status Start();
  // Deletes the session, stops chromedriver and removes the profile. Idempotent.
  void Shutdown();

  CommandReply Execute(const std::string& action, const CommandParams& params) override;
  std::string StatusReply() override;

 private:
  using Seconds = std::chrono::seconds;
  // One action: the command's parameters in, its "data" (null for none) or failure out.
  using Action = Result<Json> (Browser::*)(const CommandParams&);
  struct NamedAction {
    std::string_view name;
    Action run;
  };
  // The thirteen actions, by the name that POST /command gives (browser_actions.cpp).
  static const NamedAction kActions[];
  // The actions beyond them, and what commands asking for the extensions get
  // (browser_abilities.cpp).
  // Null for a name that none of them has.
  static Action extensionAction(std::string_view name);

  // Session lifecycle.
  Status ensureSession();
  Status startSession();
  // `driverBroken`: chromedriver could not be reached, so it is stopped (embedded mode) and
  // restarted by the next session.
  void endSession(const std::string& reason, bool driverBroken = false);
  // A request on the session; an answer that means the session is gone ends it.
  WireResult<Json> call(std::string_view method, const std::string& path,
                        const Json* body = nullptr);
  Result<Json> callOrFail(std::string_view method, const std::string& path,
                          const Json* body = nullptr);
  Status setTimeout(const std::string& kind, Seconds value);
  Status refreshTabs();

  // Command context.
  Result<std::string> resolveTab(const CommandParams& params);
  // resolveTab, then enterTab.
  Result<std::string> enterCommandTab(const CommandParams& params);
  // Reads "selector" and the two timeouts, then enters the command's tab.
  Result<ElementCommand> enterElementCommand(const CommandParams& params);
  // Makes the tab's window, and the iframes its commands are in, the session's current context.
  // With `mayReuse`, the switch may be skipped as WindowFocus allows; only for commands whose
  // next call is on the window, which confirms that it is still open.
  Status enterTab(const std::string& tab, bool mayReuse = false);
  Result<std::string> findElement(const std::string& selector, Seconds timeout);
  // [tag name, type attribute] of an element, both lower case.
  WireResult<Json> describeElement(const std::string& element);
  Result<Json> runScript(const std::string& body, const Json& args);
  // Runs `act` on the element until it succeeds, fails for good or the action timeout runs out;
  // an element that is not yet interactable or went stale is found again and retried.
  Result<Json> actOnElement(const ElementCommand& command,
                            const std::function<WireResult<Json>(const std::string&)>& act);

  Result<Json> dispatch(const std::string& action, const CommandParams& params);
  Result<Json> openTab(const CommandParams& params);
  Result<Json> loadUrl(const CommandParams& params);
  Result<Json> fillForm(const CommandParams& params);
  Result<Json> uploadFile(const CommandParams& params);
  Result<Json> submitForm(const CommandParams& params);
  Result<Json> clickElement(const CommandParams& params);
  Result<Json> getSource(const CommandParams& params);
  Result<Json> getElement(const CommandParams& params);
  Result<Json> closeTab(const CommandParams& params);
  Result<Json> evalJs(const CommandParams& params);
  Result<Json> screenshot(const CommandParams& params);
  Result<Json> switchIframe(const CommandParams& params);
  Result<Json> switchMain(const CommandParams& params);
  Result<std::string> fullPageScreenshot(const std::string& tab);

  Result<Json> snapshot(const CommandParams& params);
  Result<Json> waitFor(const CommandParams& params);
  Result<Json> dialog(const CommandParams& params);
  Result<Json> hover(const CommandParams& params);
  Result<Json> press(const CommandParams& params);
  Result<Json> history(const CommandParams& params);
  // The outline of the current document (from `root`, a selector, or null for all of it) with
  // the outlines of its frames of other origins in their places; `more` is set when `limit`
  // (UTF-16 units, see kSnapshotScript) cut it short.
  Result<std::string> outline(const Json& root, const std::string& prefix, std::size_t limit,
                              int depth, bool& more);
  // A handle ("f2e7") in an extended command: enters its frames and gives its element's
  // selector. Anything else is a selector and comes back as it is.
  Result<std::string> resolveSelector(const std::string& selector, Seconds timeout);
  Status enterFrames(const std::vector<std::string>& frames, Seconds timeout);
  // The dialog open in the session's window, if any.
  std::optional<DialogRecord> openDialog();
  // After an extended command: reports an open dialog in its reply (and says so in place of
  // WebDriver's message when the dialog stopped it), or else wraps the page's dialogs so that
  // the next one's kind is known.
  void watchDialogs(CommandReply& reply);

  // The DevTools channel (browser_devtools.cpp). Where the session reports the browser's
  // DevTools endpoint, the hot actions go over it with the same results as over WebDriver;
  // each answers nullopt when it cannot do the command, which then goes through WebDriver.
  void openDevtools(const Json& capabilities);
  void dropDevtools(const std::string& reason);
  // Without the channel, the window is sized so that the viewport has the configured size.
  void fitWindowToViewport();
  // A command for the session's first window claims it; until then open-tab hands it out.
  void claimTab(const std::string& tab);
  bool devtoolsUsable();
  std::optional<Result<Json>> evalOverDevtools(const std::string& tab, const std::string& body,
                                               Seconds timeout);
  std::optional<Result<Json>> sourceOverDevtools(const std::string& tab, Seconds timeout);
  std::optional<Result<std::string>> screenshotOverDevtools(const std::string& tab, bool whole);
  std::optional<Result<Json>> loadOverDevtools(const std::string& tab, const std::string& url,
                                               Seconds timeout);

  std::mutex mutex;
  DaemonOptions options;
  std::optional<EmbeddedDriver> driver;
  std::optional<WebDriverClient> client;
  TempDir profile;
  BrowserSession session;
  WindowFocus focus;
  // Whether the running (or last) command asked for the extensions ("extended": "true"): its
  // handles are resolved and a dialog stays open for the dialog action. Other commands get
  // WebDriver's "dismiss and notify" as before: the session keeps dialogs ("ignore") and the
  // daemon dismisses one as soon as a request of theirs meets it.
  bool extended = false;
  std::optional<DialogRecord> lastDialog;
  // Tabs whose new documents get the dialog wrapper.
  std::set<std::string> recordedTabs;

  std::unique_ptr<CdpBrowser> devtools;
  // The window that the session opened with, while no command has used it.
  std::string unclaimedFirstTab;
};

}  // namespace solvane::daemon
