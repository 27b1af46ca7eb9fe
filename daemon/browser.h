// The browser behind the daemon: one WebDriver session (on chromedriver that it started, or on
// a given endpoint), the daemon's tabs and their iframe contexts, and the thirteen actions.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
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
#include "daemon/devtools_http.h"
#include "daemon/dialog_record.h"
#include "daemon/download_folder.h"
#include "daemon/driver_process.h"
#include "daemon/element_handle.h"
#include "daemon/internal_names.h"
#include "daemon/options.h"
#include "daemon/stall_watch.h"
#include "daemon/webdriver_client.h"
#include "daemon/window_focus.h"

namespace solvane::daemon {

struct TextScan;

// What a command on one element names, once its tab is entered.
struct ElementCommand {
  std::string tab;
  std::string selector;            // as the command gave it: a CSS selector or a handle
  std::string element;             // the element's reference when a handle named it
  std::chrono::seconds selection;  // how long to wait for the element to appear
  std::chrono::seconds action;     // how long the action may keep retrying
};

// How long past its own timeout a command's browser calls may take before they are abandoned.
inline constexpr std::chrono::seconds kCallMargin{2};
// A command answers within its timeout plus this: kCallMargin, then at most three checks of
// whether the browser answers again (kRecoveryProbe each) with a page closed before the last
// two, and ending the session. Stopping the scripts that hold up the tab (at most
// kRecoveryProbe, with one more check) comes before the pages are closed; it seldom fails to
// bring the browser back once it stopped one.
inline constexpr std::chrono::seconds kAnswerMargin{15};
inline constexpr std::chrono::seconds kRecoveryProbe{2};
// The most windows that pages may have open beside the tabs that commands opened.
inline constexpr std::size_t kMaxTabs = 32;

// Every WebDriver request happens under the one lock, because the session has one current
// window and frame that each command moves to its own tab first. Every request has a deadline:
// the command's timeout plus kCallMargin. A request that passes it is abandoned; the scripts that
// hold up the command's tab are stopped over the DevTools channel, else the page that blocks the
// browser is closed through the browser's DevTools endpoint (first pages that pages opened, then
// the command's tab); when that does not bring the browser back, the session is ended. A lost
// browser or chromedriver is noticed by the command that meets it (which fails and says so); the
// next command starts a fresh session. Closing the last tab ends the session the same way.
class Browser : public CommandExecutor {
 public:
  explicit Browser(DaemonOptions daemonOptions);
  ~Browser() override;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts the browser and chromedriver (embedded mode) and the first session. The session of
  // a browser started here may still be on its way: the first commands go over the DevTools
  // channel meanwhile.
  [[nodiscard]] Status Start();
  // Whether the WebDriver endpoint refused the first session (a browser it does not support,
  // say), which leaves the daemon without a browser; nullopt while it has not answered. Beside
  // the lock, so that commands run meanwhile; call after Start, from the same thread.
  [[nodiscard]] std::optional<Status> FirstSessionRefused();
  // Makes every browser request, running or to come, fail within about a second, so that the
  // daemon can shut down whatever a page does. Safe from any thread; not undone.
  void Abort();
  // Deletes the session, stops the browser and chromedriver and removes the profile.
  // Idempotent.
  void Shutdown();

  CommandReply Execute(const std::string& action, const CommandParams& params) override;
  // Live when the lock is free within kStatusWait; otherwise (a command is running) the state
  // as of the last command or status.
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
  // What the WebDriver endpoint answered to the request for a session.
  struct SessionCreation {
    std::string id;
    Json capabilities;
    std::optional<WireError> failure;  // with the whole message
  };
  // Asks for the session on a thread of its own: the request may be answered after
  // startSession has returned.
  std::shared_future<SessionCreation> createSession(Json request, Deadline startBy);
  // A session whose creation has been answered begins (or its browser ends); its first window
  // is read, and with `openChannel` the DevTools channel is opened to the address it reports.
  Status beginCreatedSession(const SessionCreation& created, Deadline startBy, bool openChannel);
  void noteSessionStarted(const SessionCreation& created);
  // The session's first window is its first tab, unclaimed; a browser started here shows its
  // blank first page in it.
  void takeFirstTab(const std::string& window, bool embedded);
  // A session still being created gets its id, or fails and ends (the browser with it); one
  // not answered by `until` fails as a request past its deadline, and stays being created.
  std::optional<WireError> settleSession(Deadline until);
  // What ending a session frees, once the endpoint has been told (or cannot be).
  void teardownSession(bool driverBroken);
  // `driverBroken`: chromedriver cannot be used any more, so it is stopped (embedded mode) and
  // restarted by the next session, and the session is not asked to end.
  void endSession(const std::string& reason, bool driverBroken = false);
  // Stops the embedded chromedriver, if one runs (at once after Abort).
  void stopDriver();
  // Embedded mode: a fresh profile, the browser started on it and chromedriver (when none runs
  // yet) started meanwhile; the browser's DevTools address once it has one.
  Result<std::string> launchBrowser(Deadline startBy);
  // Ends the browser started here, if one runs, with its whole process group.
  void stopBrowser();
  // A request on the session with the running command's deadline; after one request of the
  // command passed its deadline, the others fail at once. An answer that means the session is
  // gone ends it.
  WireResult<Json> call(std::string_view method, const std::string& path,
                        const Json* body = nullptr);
  WireResult<Json> callBy(std::string_view method, const std::string& path, const Json* body,
                          Deadline deadline);
  Result<Json> callOrFail(std::string_view method, const std::string& path,
                          const Json* body = nullptr);
  // Sets chromedriver's script and page-load timeouts to `value`, so that it answers a slow
  // script or load itself before the daemon's deadline.
  Status setTimeouts(Seconds value);
  Status refreshTabs();
  // Of the browser's open windows `open` (tab ids), keeps the tabs known and, up to kMaxTabs in
  // all, the windows that pages opened; the others are closed, so that a page that opens windows
  // without end bounds what is listed and visited.
  void capPageWindows(std::vector<std::string>& open);
  // Makes the open tab used most recently whose page has not crashed the session's window;
  // false when there is none.
  bool switchToLiveTab();
  // After a request of the running command passed its deadline: makes the browser answer again
  // (see the class comment) and says what it took, or nothing when it answered by itself.
  std::string recoverFromStall();
  // Whether the session answers a cheap request within kRecoveryProbe.
  bool sessionAnswers();
  // Closes the browser's pages `windows` through its DevTools endpoint and waits, at most
  // kRecoveryProbe, until the browser has torn them down (a hung page takes a moment): a command
  // that says it closed a tab answers once the tab is gone, and the next one never meets it
  // half-closed.
  void closePages(const std::vector<std::string>& windows);
  // The failure of a request past its deadline.
  [[nodiscard]] std::string stallMessage() const;
  [[nodiscard]] static std::string crashMessage(const std::string& tab);
  [[nodiscard]] static std::string unresponsivePagesMessage(const std::string& names);
  // Whether the WebDriver endpoint, and so the browser, runs on this machine.
  [[nodiscard]] bool endpointIsLocal() const;
  // Reads each open tab's URL and title (for /status); stops at a stall.
  void visitTabs();
  // The same from the browser's own list of pages, in one DevTools call that moves nothing;
  // false when the channel cannot tell.
  bool listPagesOverDevtools();
  // The reply to /status from what is known now, kept for /status while a command runs.
  std::string publishStatus();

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
  // Tells the focus that the session is in the tab's `frames`, and marks the innermost one.
  void noteEntered(const std::string& tab, const std::vector<std::string>& frames);
  Result<std::string> findElement(const std::string& selector, Seconds timeout);
  // The command's element: the one its handle stands for, or the first its selector matches.
  Result<std::string> commandElement(const ElementCommand& command);
  // [tag name, type attribute] of an element, both lower case.
  WireResult<Json> describeElement(const std::string& element);
  Result<Json> runScript(const std::string& body, const Json& args);
  // Runs `act` on the element until it succeeds, fails for good or the action timeout runs out;
  // an element that is not yet interactable or went stale is found again and retried.
  Result<Json> actOnElement(const ElementCommand& command,
                            const std::function<WireResult<Json>(const std::string&)>& act);

  // The most a command may take before its answer margin: its timeout, or for element actions
  // the selection and action timeouts together.
  static Seconds commandTimeout(const std::string& action, const CommandParams& params);
  Result<Json> dispatch(const std::string& action, const CommandParams& params);
  // A new window, opened from a live one; its handle.
  Result<std::string> openWindow();
  // Closes the crashed page of `tab` and shows the tab in a new window instead.
  Status replaceCrashedWindow(const std::string& tab);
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
  // The body's value in the tab, over DevTools where it can go and through WebDriver otherwise.
  Result<Json> runCommandScript(const std::string& tab, const std::string& body, Seconds timeout);
  Result<Json> screenshot(const CommandParams& params);
  Result<Json> switchIframe(const CommandParams& params);
  Result<Json> switchMain(const CommandParams& params);
  Result<std::string> fullPageScreenshot(const std::string& tab, PageClip& clip);

  Result<Json> snapshot(const CommandParams& params);
  Result<Json> waitFor(const CommandParams& params);
  Result<Json> dialog(const CommandParams& params);
  Result<Json> hover(const CommandParams& params);
  Result<Json> press(const CommandParams& params);
  Result<Json> history(const CommandParams& params);
  // The tabs as /status lists them, for a client that asks after every call.
  Result<Json> tabListing(const CommandParams& params);
  // The outline of the current document (from `root`: null, a selector or an element argument,
  // the element of handle `rootHandle`)
  // with the outlines of its frames in their places, its handles named at `framePath` (the
  // handle path of the frames from the command's context down to it); `more` is set when
  // `limit` (UTF-16 units, see kSnapshotScript) cut it short, and `origin` (when given) gets the
  // document's origin.
  Result<std::string> outline(const Json& root, const std::string& rootHandle,
                              const std::string& framePath, std::size_t limit, int depth,
                              bool& more, std::string* origin = nullptr);
  // Where the handles of the document at `framePath` below the command tab's context live.
  ElementHandles::Place handlePlace(const std::string& framePath);
  // What a command's "selector" names: a CSS selector, as it is, or (for a handle in an extended
  // command) the reference of the handle's element, with the session moved into its frames.
  struct Target {
    std::string selector;
    std::string element;
  };
  Result<Target> resolveTarget(const std::string& selector);
  // Moves the session from the command tab's context into the frames of `handle` (a handle);
  // the handle path of those frames.
  Result<std::string> enterHandleFrames(const std::string& handle);
  // An extended eval-js with "document-of" (a handle inside frames): runs the script in the
  // document that holds the handle's element. nullopt for every other eval-js.
  std::optional<Result<Json>> scriptInDocumentOf(const CommandParams& params,
                                                 const std::string& tab, const std::string& body);
  // Runs `work` in the frame that `frame` (a WebDriver element reference of an iframe in the
  // current document) shows, then comes back to the current document; fails when the frame
  // cannot be entered.
  Status insideFrame(const Json& frame, const std::function<void()>& work);
  // Runs a script in the frame of another origin that the session is in. It gets
  // kFrameScriptTimeout at most, whatever the command's timeout: a frame whose script runs away
  // costs its page's outline or wait that much, and its script is stopped. A frame that failed
  // so is not asked again during the command (see silentFrames); `frame` names it.
  WireResult<Json> frameScript(const std::string& frame, const Json& request);
  // Looks for a text wait's text in the frames of other origins that the wait script's `reply`
  // lists, and in theirs, adding what it finds to `scan`.
  void scanFrames(const Json& reply, const std::string& kind, const std::string& target, int depth,
                  TextScan& scan);
  // The dialog open in the session's window, if any.
  std::optional<DialogRecord> openDialog();
  // A beforeunload question that the DevTools channel holds open in the tab (WebDriver would
  // accept it at its next request to the tab), if any.
  std::optional<DialogRecord> heldDialog(const std::string& tab);
  // The dialog open in the current tab as the DevTools channel saw it (an empty optional when
  // none is), or nullopt when the channel cannot tell; sets dialogsSeenOverDevtools.
  std::optional<std::optional<DialogRecord>> dialogOverDevtools();
  // The dialog action on a held question: answered over DevTools.
  Result<Json> answerHeldDialog(const std::string& tab, const DialogRecord& held,
                                const std::string* answer, const std::string* text);
  // The first tab that holds such a question open; empty when none does.
  std::string heldDialogTab();
  // Fails an extended command other than dialog while a tab holds a question open.
  Status refuseWhileHeld(const std::string& action);
  // After an extended command: reports an open dialog in its reply (and says so in place of
  // WebDriver's message when the dialog stopped it), or else wraps the page's dialogs so that
  // the next one's kind is known.
  void watchDialogs(CommandReply& reply);

  // The DevTools channel (browser_devtools.cpp). Where the session reports the browser's
  // DevTools endpoint, the hot actions go over it with the same results as over WebDriver;
  // each answers nullopt when it cannot do the command, which then goes through WebDriver.
  void openDevtools(const Json& capabilities);
  // With `attached`, the pages that the browser has open are attached as well (their viewport
  // set), which may go on while chromedriver attaches to the browser, and listed there.
  CdpResult<std::unique_ptr<CdpBrowser>> connectDevtools(const std::string& address,
                                                         std::vector<std::string>* attached);
  // Takes the connected channel into use (or says why there is none).
  void adoptDevtools(const std::string& address, CdpResult<std::unique_ptr<CdpBrowser>> connected);
  void dropDevtools(const std::string& reason);
  // Without the channel, the window is sized so that the viewport has the configured size.
  void fitWindowToViewport();
  // A command for the session's first window claims it; until then open-tab hands it out.
  void claimTab(const std::string& tab);
  bool devtoolsUsable();
  // After a DevTools call failed: nullopt when the command may go on through WebDriver, or the
  // failure that ends it. A closed channel is dropped; when the session does not answer either,
  // the browser is lost and the session ended, as a WebDriver request that met it would.
  std::optional<std::string> devtoolsFailure(const CdpError& error);
  // Closes the tab of a page that did not answer in time; says so in the recovery's words.
  std::string closeUnresponsiveTab(const std::string& tab);
  // Ends the scripts that hold up the tab's page or its frames in other renderers (see
  // CdpBrowser::StopRunawayScripts); what that did, or nullopt without a usable channel.
  std::optional<CdpScriptStop> stopRunawayScripts(const std::string& tab);
  // Over WebDriver alone, after a load past its timeout: closes the tab when its page does not
  // run a trivial script within a second (a script that never yields holds it, which nothing
  // here can end); says so, or nothing.
  std::string closeTabIfSilent(const std::string& tab);
  // The same for the request under way: in its command's tab, or (for /status, which has none)
  // in each of the tabs used last.
  CdpScriptStop stopScriptsHoldingUp(const std::string& tab);
  std::optional<Result<Json>> evalOverDevtools(const std::string& tab, const std::string& body,
                                               Seconds timeout);
  std::optional<Result<Json>> sourceOverDevtools(const std::string& tab, Seconds timeout);
  std::optional<Result<std::string>> screenshotOverDevtools(const std::string& tab, bool whole,
                                                            PageClip& clip);
  std::optional<Result<Json>> loadOverDevtools(const std::string& tab, const std::string& url,
                                               Seconds timeout);

  std::timed_mutex mutex;
  std::atomic<bool> aborted{false};
  DaemonOptions options;
  std::optional<EmbeddedDriver> driver;
  // The running chromedriver's PID for Abort, which runs beside the lock; -1 when none.
  std::atomic<pid_t> driverPid{-1};
  // The browser started here (embedded mode), for chromedriver to attach to; it lives as long
  // as its session.
  ChildProcess browserProcess;
  // "--user-data-dir=<profile>" while an embedded browser runs, for Abort; empty otherwise.
  std::mutex abortMutex;
  std::string abortMarker;  // guarded by abortMutex
  std::optional<WebDriverClient> client;
  // The endpoints and session ids that failures must not name (see Execute).
  InternalNames internalNames;
  // The browser's DevTools endpoint, when it is on this machine.
  std::optional<DevToolsHttp> devtoolsHttp;
  TempDir profile;
  // Where the browser saves downloads: made when the first browser starts here (embedded mode).
  std::optional<DownloadFolder> downloads;
  BrowserSession session;
  WindowFocus focus;
  // Which element each outline handle stands for; forgotten with the session or the tab.
  ElementHandles elementHandles;

  // The running command (or status).
  Deadline callDeadline;
  Seconds callBudget{0};
  bool stalled = false;    // one of its requests passed the deadline
  std::string commandTab;  // the tab it entered, if any
  // Frames (WebDriver references) whose script ran past kFrameScriptTimeout during it.
  std::set<std::string> silentFrames;

  // Each open tab's URL and title as last read.
  std::map<std::string, std::string> knownUrls;
  std::map<std::string, std::string> knownTitles;
  std::mutex publishedMutex;
  std::string publishedStatus;  // guarded by publishedMutex
  // Whether the running (or last) command asked for the extensions ("extended": "true"): its
  // handles are resolved and a dialog stays open for the dialog action. Other commands get
  // WebDriver's "dismiss and notify" as before: the session keeps dialogs ("ignore") and the
  // daemon dismisses one as soon as a request of theirs meets it.
  bool extended = false;
  std::optional<DialogRecord> lastDialog;
  // Whether the last look for a dialog was answered by the DevTools channel.
  bool dialogsSeenOverDevtools = false;
  // Tabs whose new documents get the dialog wrapper.
  std::set<std::string> recordedTabs;

  std::unique_ptr<CdpBrowser> devtools;
  // A DevTools connection to the browser started here that carries nothing but the download
  // setting, which holds only while the connection that made it is open. chromedriver sets its
  // own when it creates the session (headless Chromium leaves the profile's folder aside), so
  // ours is made after that, on whichever channel the actions go.
  std::unique_ptr<CdpBrowser> downloadSetting;
  std::string launchedAddress;  // the DevTools address of the browser started here
  void applyDownloadSetting();
  // The request for the session while it is on its way (session.Creating()).
  std::shared_future<SessionCreation> sessionCreation;
  // Start's own copy of it, for FirstSessionRefused.
  std::shared_future<SessionCreation> firstCreation;
  // The window that the session opened with, while no command has used it.
  std::string unclaimedFirstTab;
  // The browser was started here on its blank first page and no command has run since: what a
  // visit of the tabs would read is known, and /status answers without one.
  bool untouchedSinceStart = false;
  // Ends runaway scripts in the command's tab while a request that runs none of the page's own
  // waits on them (see callBy). Last, so that its thread has ended before the rest goes.
  StallWatch stallWatch;
};

}  // namespace solvane::daemon
