// The daemon's DevTools channel to one Chromium: one browser-level connection with a flattened
// session per tab (chromedriver's window handles are the tabs' target ids), and the hot actions
// carried over it: evaluate, page source, screenshots, navigate and the viewport size.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/cdp_connection.h"
#include "daemon/cdp_script.h"
#include "daemon/page_clip.h"

namespace solvane::daemon {

// What the channel knows of one attached tab, kept up to date by the tab's events.
struct CdpTab {
  std::string sessionId;
  std::string topFrameId;
  // Loaders whose document finished loading in the top frame since the last navigation began.
  std::set<std::string> loaded;
  // Each frame's main-world execution context, once Runtime events are on for the tab.
  bool runtimeEnabled = false;
  std::map<std::string, std::int64_t> frameContexts;
  std::optional<std::string> dialog;  // the message of an open JavaScript dialog
  std::string dialogType;             // its Page.DialogType ("alert", ..., "beforeunload")
  std::string dialogDefault;          // a prompt's default answer
  bool crashed = false;
  // The top frame is loading a new document (between Page.frameStartedLoading and
  // Page.frameStoppedLoading): a form that a click submitted, say.
  bool loading = false;
  // When the top frame was last asked to navigate (a form submission, say) and has not begun
  // loading yet; the load begins a moment later, or never (a download).
  std::optional<std::chrono::steady_clock::time_point> navigationRequested;
  // Documents committed in the top frame, and loads of it that stopped, since the tab attached.
  int commits = 0;
  int stops = 0;
  // The sessions of the tab's frames that run in renderers of their own (other sites), which the
  // tab attaches as they come.
  std::set<std::string> frameSessions;
};

// A page target as the browser lists it. An untitled page's title is what the browser shows
// for it (its address, or part of it), not the empty document title.
struct CdpPage {
  std::string target;
  std::string url;
  std::string title;
};

// The document's own title of a listed page: the browser shows an untitled page by its address
// (the URL, without "http://" or "https://" and a trailing "/"), which is no title of its own.
[[nodiscard]] std::string DocumentTitle(const CdpPage& page);

// A navigation that got an answer: `errorText` is the browser's network error ("net::ERR_...")
// when it showed its error page instead of the document.
struct CdpNavigation {
  std::string errorText;
  // The new document opened a JavaScript dialog before its load event, which the dialog holds up;
  // or, with `leaving`, the old document's "leave site?" question holds up the navigation.
  bool dialog = false;
  bool leaving = false;
  std::string dialogMessage;
};

// What ending the scripts that held up a tab did.
struct CdpScriptStop {
  bool stopped = false;      // a script held up the page or one of its frames and was terminated
  bool pageAnswers = false;  // the page answers now
};

// A move in a tab's session history.
enum class HistoryMove { Back, Forward, Reload };

// A JavaScript dialog that the channel saw open.
struct CdpDialog {
  std::string type;  // Page.DialogType: "alert", "confirm", "prompt" or "beforeunload"
  std::string message;
  std::string defaultPrompt;  // a prompt's default answer
};

// Not thread-safe: the daemon makes one command at a time. Every operation names the tab by its
// target id and attaches on first use; frame paths are the CSS selectors of nested iframes, as
// the daemon keeps them. An operation fails with Unavailable where only WebDriver can give the
// daemon's exact result (a JavaScript dialog is open, an iframe that lives in another process).
class CdpBrowser {
 public:
  [[nodiscard]] static CdpResult<std::unique_ptr<CdpBrowser>> Connect(
      std::string_view debuggerAddress, CdpDeadline deadline);
  CdpBrowser(const CdpBrowser&) = delete;
  CdpBrowser& operator=(const CdpBrowser&) = delete;
  ~CdpBrowser() = default;

  // Runs a WebDriver script body (see EvaluationExpression) in the frame's main world.
  [[nodiscard]] CdpResult<Evaluation> Evaluate(const std::string& target,
                                               const std::vector<std::string>& frames,
                                               const std::string& body, CdpDeadline deadline);
  // The frame's document as W3C "Get Page Source" gives it: the root element's outerHTML.
  [[nodiscard]] CdpResult<std::string> PageSource(const std::string& target,
                                                  const std::vector<std::string>& frames,
                                                  CdpDeadline deadline);
  // A base64 PNG of the viewport, or of the whole page at its own width, at most
  // kMaxCaptureSide CSS pixels a side; `clip`, when given, gets what part of the page that was.
  [[nodiscard]] CdpResult<std::string> Screenshot(const std::string& target, bool fullPage,
                                                  CdpDeadline deadline, PageClip* clip = nullptr);
  // Navigates the tab's top frame and waits for the load event of the new document. A
  // beforeunload question of the old document is accepted, as WebDriver does, unless
  // `holdLeaving`: then it stays open and the navigation answers at once with `leaving`.
  [[nodiscard]] CdpResult<CdpNavigation> Navigate(const std::string& target, const std::string& url,
                                                  CdpDeadline deadline, bool holdLeaving = false);
  // Goes back, forward or reloads the tab as far as the old document's beforeunload question:
  // answers once a new document committed or the move came to nothing (no entry to go to, a
  // load that stopped), leaving the wait for its load to the caller. A question is accepted, as
  // WebDriver does, unless `holdLeaving`: then it stays open and the answer comes with `leaving`.
  [[nodiscard]] CdpResult<CdpNavigation> MoveInHistory(const std::string& target, HistoryMove move,
                                                       CdpDeadline deadline, bool holdLeaving);
  // Downloads of every page are saved in `folder` under the names the pages give them, without
  // asking; the browser's own setting (its profile's download folder) otherwise decides.
  [[nodiscard]] CdpResult<void> AllowDownloads(const std::string& folder, CdpDeadline deadline);
  // From now on, a window that a page opens while more than `most` pages are open is closed as
  // soon as the channel sees it (at the latest at the next operation): a page that opens
  // windows without end costs neither the browser nor the session. Fails when the browser does
  // not report its pages.
  [[nodiscard]] CdpResult<void> CapPopups(std::size_t most, CdpDeadline deadline);
  // Closes the windows that CapPopups found beyond its cap, without waiting.
  void CloseExcessPopups();
  // Every tab attached from now on gets a viewport of exactly width × height CSS pixels.
  void SetDefaultViewport(int width, int height) { viewport = {width, height}; }
  // Attaches to the tab now rather than at its first operation, so that its viewport is right
  // from the start.
  [[nodiscard]] CdpResult<void> Attach(const std::string& target, CdpDeadline deadline);
  // Makes the tab's viewport exactly width × height CSS pixels.
  [[nodiscard]] CdpResult<void> SetViewport(const std::string& target, int width, int height,
                                            CdpDeadline deadline);
  // Ends the scripts that hold up the tab: its page's and those of its frames that run in
  // renderers of their own. Each that does not answer a probe within `probe` is terminated
  // (Runtime.terminateExecution, which a renderer takes even while a script holds its thread)
  // and probed again until `deadline`. Only busy ones are terminated: the protocol would end the
  // next script of an idle one. Fails only when the tab cannot be reached at all.
  [[nodiscard]] CdpResult<CdpScriptStop> StopRunawayScripts(const std::string& target,
                                                            std::chrono::milliseconds probe,
                                                            CdpDeadline deadline);
  // Stops the attached tab's loading, as WebDriver does with a load past its timeout: the tab
  // keeps the document it showed, and nothing that comes later waits for the abandoned load.
  [[nodiscard]] CdpResult<void> StopLoading(const std::string& target, CdpDeadline deadline);
  // The dialog open in an attached tab as far as the events read so far tell; nullopt when
  // none is, or the tab is not attached.
  [[nodiscard]] std::optional<CdpDialog> OpenDialog(const std::string& target);
  // The same after one round trip on the channel, so that every dialog event the browser sent
  // before it (for a dialog that a WebDriver request opened, say) has been read; fails with
  // Unavailable when the tab is not attached, whose events the channel does not see.
  [[nodiscard]] CdpResult<std::optional<CdpDialog>> SettledDialog(const std::string& target,
                                                                  CdpDeadline deadline);
  // Accepts or dismisses the tab's JavaScript dialog. Accepting a beforeunload question lets its
  // navigation go on, which this waits for (until the new document's load, or the deadline).
  [[nodiscard]] CdpResult<void> AnswerDialog(const std::string& target, bool accept,
                                             CdpDeadline deadline);
  // The target ids of the open tabs, in the browser's order.
  // Every page target with its URL and title, as the browser reports them, in one call.
  [[nodiscard]] CdpResult<std::vector<CdpPage>> Pages(CdpDeadline deadline);
  // Forgets a tab that was closed.
  void Forget(const std::string& target);
  [[nodiscard]] bool IsOpen() const { return connection.IsOpen(); }
  // See CdpConnection::SetStopCheck.
  void SetStopCheck(std::function<bool()> check) { connection.SetStopCheck(std::move(check)); }

 private:
  explicit CdpBrowser(CdpConnection browserConnection);
  void onEvent(const CdpEvent& event);
  CdpResult<CdpTab*> attach(const std::string& target, CdpDeadline deadline);
  // attach, then refuse a tab whose page crashed or shows a dialog. With `settled`, a document
  // that is loading is waited for first, as WebDriver waits for a pending navigation before a
  // command reads the page.
  CdpResult<CdpTab*> usableTab(const std::string& target, CdpDeadline deadline,
                               bool settled = false);
  CdpResult<Json> call(CdpTab& tab, std::string_view method, const Json& params,
                       CdpDeadline deadline);
  // The main-world context of the frame at the end of `frames`; nullopt for the top frame.
  CdpResult<std::optional<std::int64_t>> frameContext(CdpTab& tab,
                                                      const std::vector<std::string>& frames,
                                                      CdpDeadline deadline);
  // Keeps the tab's record of its frames in other renderers (Target.attachedToTarget and
  // Target.detachedFromTarget on its session, or on a frame's for the frames inside that one).
  void noteFrameTarget(const std::string& target, const CdpEvent& event);
  // Of `sessions`, those that do not answer a trivial script by `deadline`.
  std::vector<std::string> silentSessions(const std::vector<std::string>& sessions,
                                          CdpDeadline deadline);
  CdpResult<Json> evaluate(CdpTab& tab, const std::optional<std::int64_t>& context,
                           const std::string& expression, CdpDeadline deadline);

  CdpConnection connection;
  std::optional<std::pair<int, int>> viewport;
  std::map<std::string, CdpTab> tabs;              // by target id
  std::map<std::string, std::string> targets;      // session id → target id
  std::map<std::string, std::string> frameOwners;  // a frame's session id → its tab's target id
  // Page targets open (once CapPopups), and the windows to close beyond the cap.
  std::optional<std::size_t> popupCap;
  std::set<std::string> pageTargets;
  std::vector<std::string> excessPopups;
  // Browser-level target events.
  void notePageTarget(const CdpEvent& event);
  void closePopupsNow();
};

}  // namespace solvane::daemon
