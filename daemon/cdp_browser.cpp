/*
 * Carries out page commands over one browser-level DevTools connection on which each attached tab
 * has its own session. Events arrive in onEvent, which finds the tab by session id and updates its
 * CdpTab record; commands send requests, then wait until a reply or that record shows what they
 * need. Operations on a page start from attach or usableTab, which open the session on first use.
 * Since events reach the record only as the connection is read, a command polls before trusting a
 * field, and takes its counters or clears `loaded` before sending the request whose effect it
 * watches.
 */
#include "daemon/cdp_browser.h"

#include <algorithm>
#include <cmath>

#include "common/json_writer.h"
#include "daemon/element_handle.h"

namespace solvane::daemon {

namespace {

// Bounds the retries in evaluate, where each round is a dialog that interrupted the wait but was
// gone after a poll. Past the bound the script is treated as one that a dialog ended.
constexpr int kMaxStaleDialogs = 100;
// The part of a command's time that reading a page keeps for itself when it waits for a load.
constexpr auto kLoadWaitReserve = std::chrono::seconds(1);
// How long a navigation that the top frame was asked for counts as pending before it loads.
constexpr auto kRequestedLoad = std::chrono::seconds(1);
// Element handles made by frameContext share this group, so one message at its end releases them
// whichever step the walk stopped at.
constexpr const char* kFrameObjects = "solvane-frames";
// A document without a root yields null, which PageSource tells from markup by its not being a
// string.
constexpr const char* kSourceExpression =
    "(() => { const d = document.documentElement; return d ? d.outerHTML : null; })()";

CdpError unavailable(std::string why) { return {CdpErrorKind::Unavailable, std::move(why)}; }

// Follows nested keys and returns a pointer into `value`, so it is good only as long as `value`
// lives unchanged. A missing key, or a step through something that is not an object, gives
// nullptr; the value found at the end may be of any type.
const Json* path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* current = &value;
  for (auto key : keys) {
    current = current->is_object() ? FindMember(*current, key) : nullptr;
    if (current == nullptr) return nullptr;
  }
  return current;
}

// A missing member, a member of another type and a real empty string all come back as "", so
// callers that need an id test for empty.
std::string stringAt(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* found = path(value, keys);
  return found != nullptr && found->is_string() ? found->get<std::string>() : std::string();
}

// Anything but a number reads as 0. Ids pass through double too, which holds whole numbers exactly
// up to 2^53.
double numberAt(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* found = path(value, keys);
  return found != nullptr && found->is_number() ? found->get<double>() : 0;
}

// Emulation.setDeviceMetricsOverride for a desktop viewport of the screen's pixel ratio.
Json metrics(std::pair<int, int> size) {
  // A deviceScaleFactor of 0 leaves the pixel ratio as it is; only the size is overridden.
  return {
      {"width", size.first}, {"height", size.second}, {"deviceScaleFactor", 0}, {"mobile", false}};
}

}  // namespace

CdpResult<std::unique_ptr<CdpBrowser>> CdpBrowser::Connect(std::string_view debuggerAddress,
                                                           CdpDeadline deadline) {
  auto connection = CdpConnection::ConnectToBrowser(debuggerAddress, deadline);
  if (!connection) return tl::unexpected(connection.error());
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<CdpBrowser> browser(new CdpBrowser(std::move(*connection)));
  CdpBrowser* self = browser.get();
  // The handler holds a raw pointer to the browser. That works because the object stays at one
  // heap address, can be neither copied nor moved, and owns the connection that calls the handler.
  browser->connection.SetEventHandler([self](const CdpEvent& event) { self->onEvent(event); });
  return browser;
}

CdpBrowser::CdpBrowser(CdpConnection browserConnection)
    : connection(std::move(browserConnection)) {}

// Sorts an event by its session: a tab's own session updates that tab, a frame's session only
// reports further frames, and what is left is handled as browser-level news.
void CdpBrowser::onEvent(const CdpEvent& event) {
  auto owner = targets.find(event.sessionId);
  if (owner == targets.end()) {
    // A frame in another renderer reports the frames in renderers of their own inside it.
    if (auto frame = frameOwners.find(event.sessionId); frame != frameOwners.end()) {
      noteFrameTarget(frame->second, event);
      return;
    }
    if (event.sessionId.empty()) notePageTarget(event);
    // The end of a tab's own session is announced outside that session, so the tab is looked up by
    // the id in the parameters. Marking it crashed ends the waits that watch the flag and makes
    // usableTab refuse the tab.
    if (event.method == "Target.detachedFromTarget") {
      auto detached = targets.find(stringAt(event.params, {"sessionId"}));
      if (detached != targets.end()) tabs[detached->second].crashed = true;
    }
    return;
  }
  // attach fills `tabs` and `targets` together and Forget clears both, so this lookup finds an
  // existing record instead of creating one.
  CdpTab& tab = tabs[owner->second];
  const Json& params = event.params;
  const std::string& method = event.method;
  if (method == "Page.lifecycleEvent") {
    // Lifecycle events come for subframes too, and only the top frame's load counts. The loader id
    // is kept, rather than a flag, so that Navigate can tell its own document's load from that of
    // an earlier one.
    if (stringAt(params, {"name"}) == "load" && stringAt(params, {"frameId"}) == tab.topFrameId) {
      tab.loaded.insert(stringAt(params, {"loaderId"}));
    }
  } else if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    if (stringAt(params, {"frameId"}) == tab.topFrameId) {
      tab.loading = method == "Page.frameStartedLoading";
      // A count rather than a flag: a load that starts and stops between two looks at the record
      // still leaves a changed number for MoveInHistory to see.
      if (!tab.loading) ++tab.stops;
      // Once loading has begun or ended, `loading` alone tells the state, and the earlier request
      // must not keep the tab pending.
      tab.navigationRequested.reset();
    }
  } else if (method == "Page.frameNavigated") {
    if (stringAt(params, {"frame", "id"}) == tab.topFrameId) ++tab.commits;
  } else if (method == "Page.frameRequestedNavigation") {
    // A request that opens another tab or window, or starts a download, leaves this document in
    // place, so it must not make commands wait.
    if (stringAt(params, {"frameId"}) == tab.topFrameId &&
        stringAt(params, {"disposition"}) == "currentTab") {
      tab.navigationRequested = std::chrono::steady_clock::now();
    }
  } else if (method == "Page.javascriptDialogOpening") {
    // The optional's presence marks an open dialog, so an alert with an empty message counts as
    // well.
    tab.dialog = stringAt(params, {"message"});
    tab.dialogType = stringAt(params, {"type"});
    tab.dialogDefault = stringAt(params, {"defaultPrompt"});
  } else if (method == "Page.javascriptDialogClosed") {
    // The type and default answer keep their old values, so code that reads dialogType must check
    // `dialog` first.
    tab.dialog.reset();
  } else if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
    tab.crashed = true;
  } else if (method == "Runtime.executionContextCreated") {
    const Json* isDefault = path(params, {"context", "auxData", "isDefault"});
    std::string frame = stringAt(params, {"context", "auxData", "frameId"});
    // Only a frame's default context is its main world; isolated worlds in the same frame are
    // passed over. Empty frame ids are never stored, which frameContext relies on when it looks up
    // "" for an element that is no frame.
    if (isDefault != nullptr && *isDefault == Json(true) && !frame.empty()) {
      tab.frameContexts[frame] = static_cast<std::int64_t>(numberAt(params, {"context", "id"}));
    }
  } else if (method == "Runtime.executionContextDestroyed") {
    auto id = static_cast<std::int64_t>(numberAt(params, {"executionContextId"}));
    // Removal goes by context id, not by frame. If a frame's entry has already moved from context
    // 7 to 9, the late end of 7 leaves 9 alone.
    std::erase_if(tab.frameContexts, [id](const auto& entry) { return entry.second == id; });
  } else if (method == "Runtime.executionContextsCleared") {
    tab.frameContexts.clear();
  } else if (method == "Target.attachedToTarget" || method == "Target.detachedFromTarget") {
    noteFrameTarget(owner->second, event);
  }
}

// Returns the tab's record, opening and preparing a session if it has none. The pointer goes into
// a std::map, so it survives the attaching of other tabs but not Forget of this one.
CdpResult<CdpTab*> CdpBrowser::attach(const std::string& target, CdpDeadline deadline) {
  // A non-empty session id is what marks a tab as attached.
  if (auto known = tabs.find(target); known != tabs.end() && !known->second.sessionId.empty()) {
    return &known->second;
  }
  Json request = {{"targetId", target}, {"flatten", true}};
  auto attached = connection.Call("Target.attachToTarget", request, "", deadline);
  if (!attached) return tl::unexpected(attached.error());
  std::string session = stringAt(*attached, {"sessionId"});
  if (session.empty()) return tl::unexpected(unavailable("no DevTools session for " + target));
  CdpTab& tab = tabs[target];
  // Starts from a blank record so that no dialog, crash mark or context id of an earlier session
  // carries over.
  tab = CdpTab{};
  tab.sessionId = session;
  // The session must be registered before the setup is sent: events can arrive while the replies
  // are awaited, and onEvent would find no tab for them.
  targets[session] = target;
  // Sent together: the tab's events, its viewport, then where its top frame is.
  std::vector<std::pair<std::string, Json>> setup = {
      {"Page.enable", Json::object()},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      // Each frame of another site, as it comes: a renderer takes Runtime.terminateExecution
      // while a script holds its thread only in a session that it set up before (see
      // StopRunawayScripts). Frames only: a worker's endless loop holds up no page.
      {"Target.setAutoAttach",
       {{"autoAttach", true},
        {"waitForDebuggerOnStart", false},
        {"flatten", true},
        {"filter", Json::array({{{"type", "iframe"}, {"exclude", false}}})}}}};
  // Set only when SetDefaultViewport was called; otherwise the tab keeps the size that the browser
  // gave it.
  if (viewport) setup.emplace_back("Emulation.setDeviceMetricsOverride", metrics(*viewport));
  setup.emplace_back("Page.getFrameTree", Json::object());
  // All four or five requests go out before the first reply is awaited, so the setup costs about
  // one round trip instead of one for each.
  std::vector<std::pair<std::string, std::int64_t>> started;
  for (const auto& [method, params] : setup) {
    auto id = connection.Start(method, params, session, deadline);
    if (!id) return tl::unexpected(id.error());
    started.emplace_back(method, *id);
  }
  for (const auto& [method, id] : started) {
    auto reply = connection.Await(id, method, deadline);
    if (!reply) return tl::unexpected(reply.error());
    // The frame checks in onEvent compare with this id, so they recognize the top frame only from
    // here on.
    if (method == "Page.getFrameTree") {
      tab.topFrameId = stringAt(*reply, {"frameTree", "frame", "id"});
    }
  }
  return &tab;
}

CdpResult<CdpTab*> CdpBrowser::usableTab(const std::string& target, CdpDeadline deadline,
                                         bool settled) {
  auto tab = attach(target, deadline);
  if (!tab) return tab;
  CdpTab& t = **tab;
  // Events that came while WebDriver had the tab (a dialog opened and answered, say).
  connection.Poll();
  // Two signs of a load: one under way, or one asked for less than a second ago. A request made
  // 0.4 s ago still counts; one made 1.2 s ago that never began loading, such as a download, no
  // longer does.
  auto pending = [&t] {
    return t.loading ||
           (t.navigationRequested &&
            std::chrono::steady_clock::now() - *t.navigationRequested < kRequestedLoad);
  };
  // With 10 s left the wait may take 9. With half a second left, the limit falls in the past and
  // is raised to now, so the page gets no time to load. The wait's own result is dropped, since
  // the checks below decide.
  if (settled && pending()) {
    // Until the load ends, or until little of the command's time is left: the page is read
    // then as it is, and a page that loads for ever does not cost the command its answer.
    const CdpDeadline until = std::max(CdpClock::now(), deadline - kLoadWaitReserve);
    (void)connection.WaitUntil([&] { return !pending() || t.crashed || t.dialog; }, until,
                               "the page load");
  }
  // The crash is checked first because a dialog's record can outlast the page that opened it.
  if (t.crashed) return tl::unexpected(unavailable("the tab's page has crashed"));
  if (t.dialog) return tl::unexpected(unavailable("the tab shows a JavaScript dialog"));
  return tab;
}

CdpResult<Json> CdpBrowser::call(CdpTab& tab, std::string_view method, const Json& params,
                                 CdpDeadline deadline) {
  return connection.Call(method, params, tab.sessionId, deadline);
}

// Runs the expression in the given context, or in the top frame's when there is none, and waits
// for a promise it returns. Besides a reply or an error it can return a made-up null result, when
// a dialog cut the script short.
CdpResult<Json> CdpBrowser::evaluate(CdpTab& tab, const std::optional<std::int64_t>& context,
                                     const std::string& expression, CdpDeadline deadline) {
  Json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (context) params["contextId"] = *context;
  // Starting and awaiting are separate steps so that an interrupted wait can be resumed with the
  // same id; calling again would run the script twice.
  auto id = connection.Start("Runtime.evaluate", params, tab.sessionId, deadline);
  if (!id) return tl::unexpected(id.error());
  // A dialog, or the page's end (it closed its window, or crashed), stops the wait: neither
  // lets the script answer.
  auto stops = [&] { return tab.dialog.has_value() || tab.crashed; };
  auto reply = connection.Await(*id, "Runtime.evaluate", deadline, stops);
  for (int stale = 0;
       stale < kMaxStaleDialogs && !reply && reply.error().kind == CdpErrorKind::Interrupted;
       ++stale) {
    // A dialog that WebDriver answered already has its closing event right behind.
    connection.Poll();
    // Still true after the poll means that the dialog is really open or the page is gone, so
    // waiting on would not bring an answer.
    if (stops()) break;
    reply = connection.Await(*id, "Runtime.evaluate", deadline, stops);
  }
  // Tested ahead of the dialog case, because `stops` covers both and a vanished page must be an
  // error, not a null result.
  if (!reply && reply.error().kind == CdpErrorKind::Interrupted && tab.crashed) {
    // WebDriver tells a closed window from a crashed page, and says which.
    connection.Abandon(*id);
    return tl::unexpected(unavailable("the tab's page has gone"));
  }
  if (!reply && reply.error().kind == CdpErrorKind::Interrupted) {
    // chromedriver ends a script that opened a dialog without a value and leaves the dialog to
    // the next command, which WebDriver reports; the script's late answer is dropped.
    connection.Abandon(*id);
    // Evaluate passes this to DecodeEvaluation; PageSource finds an object where it needs a string
    // and fails as Unavailable; Screenshot reads it as an inner width of 0.
    return Json{{"result", {{"value", {{"k", "v"}, {"j", "null"}}}}}};
  }
  return reply;
}

// Walks the selectors from the outside in, searching for each one in the context found for the one
// before. For "#a" then "#b", "#a" is sought in the top document and "#b" inside the frame of
// "#a", whose own context is the result. Each step turns an element into a frame id and that into
// a context recorded by onEvent.
CdpResult<std::optional<std::int64_t>> CdpBrowser::frameContext(
    CdpTab& tab, const std::vector<std::string>& frames, CdpDeadline deadline) {
  if (frames.empty()) return std::optional<std::int64_t>();
  // Runtime events are switched on only when a frame is first entered; afterwards onEvent keeps
  // the contexts current, so once per tab is enough.
  if (!tab.runtimeEnabled) {
    // Runtime.enable reports every existing context before it answers.
    if (auto enabled = call(tab, "Runtime.enable", Json::object(), deadline); !enabled) {
      return tl::unexpected(enabled.error());
    }
    tab.runtimeEnabled = true;
  }
  // `context` is where the next selector is searched, `outcome` what the caller gets. Failures set
  // `outcome` and break instead of returning, so that the handles are released below.
  std::optional<std::int64_t> context;
  CdpResult<std::optional<std::int64_t>> outcome = context;
  for (const auto& selector : frames) {
    if (EnteredFrameOf(selector)) {
      // A frame entered by its outline handle is known only by its WebDriver reference.
      outcome = tl::unexpected(unavailable("the iframe is known by its WebDriver reference"));
      break;
    }
    // Encoding the selector as JSON makes it a quoted string literal, so quotes and backslashes in
    // it, as in a[name="x"], do not end the expression early. The result is left as a remote
    // object, since the next request needs its handle.
    Json query = {{"expression", "document.querySelector(" + EncodeJson(Json(selector)) + ")"},
                  {"objectGroup", kFrameObjects}};
    if (context) query["contextId"] = *context;
    auto element = call(tab, "Runtime.evaluate", query, deadline);
    // A selector that matches nothing evaluates to null, which has no object id.
    std::string object = element ? stringAt(*element, {"result", "objectId"}) : "";
    if (!element || object.empty()) {
      outcome = element ? tl::unexpected(unavailable("the iframe \"" + selector + "\" is gone"))
                        : tl::unexpected(element.error());
      break;
    }
    auto node = call(tab, "DOM.describeNode", {{"objectId", object}}, deadline);
    std::string frame = node ? stringAt(*node, {"node", "frameId"}) : "";
    auto found = tab.frameContexts.find(frame);
    if (!node || found == tab.frameContexts.end()) {
      // Not an iframe, or one whose document lives in another process: WebDriver's way.
      outcome = node ? tl::unexpected(unavailable("no context for the iframe \"" + selector + "\""))
                     : tl::unexpected(node.error());
      break;
    }
    context = found->second;
    outcome = context;
  }
  (void)connection.Send("Runtime.releaseObjectGroup", {{"objectGroup", kFrameObjects}},
                        tab.sessionId, deadline);
  return outcome;
}

// The load wait, the frame walk and the script share one deadline, so time spent on the first two
// is taken from the script's.
CdpResult<Evaluation> CdpBrowser::Evaluate(const std::string& target,
                                           const std::vector<std::string>& frames,
                                           const std::string& body, CdpDeadline deadline) {
  auto tab = usableTab(target, deadline, /*settled=*/true);
  if (!tab) return tl::unexpected(tab.error());
  auto context = frameContext(**tab, frames, deadline);
  if (!context) return tl::unexpected(context.error());
  auto reply = evaluate(**tab, *context, EvaluationExpression(body), deadline);
  if (!reply) return tl::unexpected(reply.error());
  return DecodeEvaluation(*reply);
}

CdpResult<std::string> CdpBrowser::PageSource(const std::string& target,
                                              const std::vector<std::string>& frames,
                                              CdpDeadline deadline) {
  auto tab = usableTab(target, deadline, /*settled=*/true);
  if (!tab) return tl::unexpected(tab.error());
  auto context = frameContext(**tab, frames, deadline);
  if (!context) return tl::unexpected(context.error());
  auto reply = evaluate(**tab, *context, kSourceExpression, deadline);
  if (!reply) return tl::unexpected(reply.error());
  // The lookups are mutable so that the markup, which can be large, is moved out of the reply
  // rather than copied.
  Json* value = FindMember(*reply, "result");
  value = value != nullptr && value->is_object() ? FindMember(*value, "value") : nullptr;
  if (value == nullptr || !value->is_string()) {
    return tl::unexpected(unavailable("the document has no root element"));
  }
  return std::move(value->get_ref<std::string&>());
}

CdpResult<std::string> CdpBrowser::Screenshot(const std::string& target, bool fullPage,
                                              CdpDeadline deadline, PageClip* clip) {
  auto tab = usableTab(target, deadline, /*settled=*/true);
  if (!tab) return tl::unexpected(tab.error());
  Json params = {{"format", "png"}};
  if (fullPage) {
    // The layout viewport leaves out a scroll bar that the capture of the whole page does not
    // show, so the page is at least as wide as the window's inner width.
    const std::string& session = (*tab)->sessionId;
    // Sent before the width is evaluated and awaited after it, so the two questions overlap
    // instead of following each other.
    auto metricsId = connection.Start("Page.getLayoutMetrics", Json::object(), session, deadline);
    if (!metricsId) return tl::unexpected(metricsId.error());
    // A failure here is tolerated: the width then falls back to the content's alone. Without the
    // layout metrics there is no height, so their failure ends the command.
    auto inner = evaluate(**tab, std::nullopt, "innerWidth", deadline);
    auto metrics = connection.Await(*metricsId, "Page.getLayoutMetrics", deadline);
    if (!metrics) return tl::unexpected(metrics.error());
    // With content 1265 pixels wide beside a 15-pixel scroll bar, innerWidth is 1280 and the
    // capture is 1280 wide.
    double width = std::max(numberAt(*metrics, {"cssContentSize", "width"}),
                            inner ? numberAt(*inner, {"result", "value"}) : 0.0);
    const PageClip part = ClipOfPage(width, numberAt(*metrics, {"cssContentSize", "height"}));
    // Written before the capture is taken, so it may be filled even when the screenshot then
    // fails; for a viewport capture it is left untouched.
    if (clip != nullptr) *clip = part;
    // Lets the clip reach past the visible part of the page.
    params["captureBeyondViewport"] = true;
    params["clip"] = {
        {"x", 0}, {"y", 0}, {"width", part.width}, {"height", part.height}, {"scale", 1}};
  }
  auto shot = call(**tab, "Page.captureScreenshot", params, deadline);
  if (!shot) return tl::unexpected(shot.error());
  Json* data = FindMember(*shot, "data");
  if (data == nullptr || !data->is_string()) {
    return tl::unexpected(CdpError{CdpErrorKind::Protocol, "the browser gave no screenshot"});
  }
  return std::move(data->get_ref<std::string&>());
}

// Sends the navigation, deals with the old document's question if one comes up, then waits for the
// load of the very loader that the browser named. A load already under way is not waited for
// first, as the new navigation replaces it.
CdpResult<CdpNavigation> CdpBrowser::Navigate(const std::string& target, const std::string& url,
                                              CdpDeadline deadline, bool holdLeaving) {
  auto tab = usableTab(target, deadline);
  if (!tab) return tl::unexpected(tab.error());
  CdpTab& t = **tab;
  // Cleared before the request goes out, since the new document's load event may be read while the
  // reply is still awaited.
  t.loaded.clear();
  auto id = connection.Start("Page.navigate", {{"url", url}}, t.sessionId, deadline);
  if (!id) return tl::unexpected(id.error());
  // The old document's beforeunload question holds up the answer until someone answers it.
  auto leaving = [&] { return t.dialog.has_value() && t.dialogType == "beforeunload"; };
  auto navigated = connection.Await(*id, "Page.navigate", deadline, leaving);
  CdpNavigation outcome;
  if (!navigated && navigated.error().kind == CdpErrorKind::Interrupted) {
    // The reply would come only after someone answers the question, so its id is given up and the
    // dialog stays open for AnswerDialog.
    if (holdLeaving) {
      connection.Abandon(*id);
      outcome.dialog = outcome.leaving = true;
      outcome.dialogMessage = *t.dialog;
      return outcome;
    }
    auto accepted = call(t, "Page.handleJavaScriptDialog", {{"accept", true}}, deadline);
    if (!accepted) {
      connection.Abandon(*id);
      return tl::unexpected(accepted.error());
    }
    // The closing event may not have been read yet; a question left in the record would end the
    // load wait below as if the new document had opened a dialog.
    t.dialog.reset();
    // The same request is awaited again: accepting let it go on, so nothing is sent twice.
    navigated = connection.Await(*id, "Page.navigate", deadline);
  }
  if (!navigated) return tl::unexpected(navigated.error());
  outcome.errorText = stringAt(*navigated, {"errorText"});
  std::string loader = stringAt(*navigated, {"loaderId"});
  // No loader means a move within the same document, such as to a fragment, which brings no load
  // event to wait for. A network error is returned as an answer, not as a failure of the command.
  if (!outcome.errorText.empty() || loader.empty()) return outcome;
  auto loaded = connection.WaitUntil(
      [&] {
        // A page that opens windows as it loads: those past the cap go at once.
        if (!excessPopups.empty()) closePopupsNow();
        return t.loaded.contains(loader) || t.crashed || t.dialog.has_value();
      },
      deadline, "the page load");
  if (!loaded) return tl::unexpected(loaded.error());
  if (t.crashed) return tl::unexpected(unavailable("the tab's page has crashed"));
  // True when the new document's dialog ended the wait, in which case its load event may still be
  // to come.
  outcome.dialog = t.dialog.has_value();
  if (t.dialog) outcome.dialogMessage = *t.dialog;
  return outcome;
}

CdpResult<CdpNavigation> CdpBrowser::MoveInHistory(const std::string& target, HistoryMove move,
                                                   CdpDeadline deadline, bool holdLeaving) {
  auto tab = usableTab(target, deadline);
  if (!tab) return tl::unexpected(tab.error());
  CdpTab& t = **tab;
  std::string method = "Page.reload";
  Json params = Json::object();
  if (move != HistoryMove::Reload) {
    auto history = call(t, "Page.getNavigationHistory", Json::object(), deadline);
    if (!history) return tl::unexpected(history.error());
    const Json* entries = path(*history, {"entries"});
    // With three entries and the current index 2, Back gives 1, while Forward gives 3, which
    // equals the size and so leads nowhere.
    const auto at = static_cast<std::int64_t>(numberAt(*history, {"currentIndex"})) +
                    (move == HistoryMove::Back ? -1 : 1);
    // Like WebDriver's back and forward, a move past either end goes nowhere.
    if (entries == nullptr || !entries->is_array() || at < 0 ||
        at >= static_cast<std::int64_t>(entries->size())) {
      return CdpNavigation{};
    }
    method = "Page.navigateToHistoryEntry";
    params = {{"entryId", static_cast<std::int64_t>(
                              numberAt((*entries)[static_cast<std::size_t>(at)], {"id"}))}};
  }
  t.loaded.clear();
  // Taken before the move is sent, because the commit or stop may be read while its reply is
  // awaited. A later difference then belongs to this move.
  const int commits = t.commits;
  const int stops = t.stops;
  auto leaving = [&] { return t.dialog.has_value() && t.dialogType == "beforeunload"; };
  auto moved = call(t, method, params, deadline);
  if (!moved) return tl::unexpected(moved.error());
  // The question comes before the new document commits; a move that loads nothing stops.
  auto settle = [&] {
    auto settled = connection.WaitUntil(
        [&] { return leaving() || t.commits != commits || t.stops != stops || t.crashed; },
        deadline, "the page load");
    if (settled && t.crashed)
      return CdpResult<void>(tl::unexpected(unavailable("the tab's page has crashed")));
    return settled;
  };
  if (auto settled = settle(); !settled) return tl::unexpected(settled.error());
  CdpNavigation outcome;
  // Without a question the move has committed or stopped, and the caller gets an empty outcome in
  // both cases.
  if (!leaving()) return outcome;
  if (holdLeaving) {
    outcome.dialog = outcome.leaving = true;
    outcome.dialogMessage = *t.dialog;
    return outcome;
  }
  auto accepted = call(t, "Page.handleJavaScriptDialog", {{"accept", true}}, deadline);
  if (!accepted) return tl::unexpected(accepted.error());
  // Otherwise the second settle would see the answered question as still open and return before
  // the move had gone on.
  t.dialog.reset();
  if (auto settled = settle(); !settled) return tl::unexpected(settled.error());
  return outcome;
}

// A tab without a session is left alone and counts as success; attaching just to stop a load would
// be needless work.
CdpResult<void> CdpBrowser::StopLoading(const std::string& target, CdpDeadline deadline) {
  auto tab = tabs.find(target);
  if (tab == tabs.end() || tab->second.sessionId.empty()) return {};
  auto stopped = call(tab->second, "Page.stopLoading", Json::object(), deadline);
  if (!stopped) return tl::unexpected(stopped.error());
  return {};
}

CdpResult<void> CdpBrowser::Attach(const std::string& target, CdpDeadline deadline) {
  auto tab = attach(target, deadline);
  if (!tab) return tl::unexpected(tab.error());
  return {};
}

// Goes through attach rather than usableTab, so an open dialog does not rule out a resize
// beforehand. It changes this tab only, not the default for tabs attached later.
CdpResult<void> CdpBrowser::SetViewport(const std::string& target, int width, int height,
                                        CdpDeadline deadline) {
  auto tab = attach(target, deadline);
  if (!tab) return tl::unexpected(tab.error());
  auto set = call(**tab, "Emulation.setDeviceMetricsOverride", metrics({width, height}), deadline);
  if (!set) return tl::unexpected(set.error());
  return {};
}

std::optional<CdpDialog> CdpBrowser::OpenDialog(const std::string& target) {
  auto tab = tabs.find(target);
  if (tab == tabs.end() || tab->second.sessionId.empty()) return std::nullopt;
  connection.Poll();
  if (!tab->second.dialog) return std::nullopt;
  return CdpDialog{tab->second.dialogType, *tab->second.dialog, tab->second.dialogDefault};
}

CdpResult<std::optional<CdpDialog>> CdpBrowser::SettledDialog(const std::string& target,
                                                              CdpDeadline deadline) {
  auto tab = tabs.find(target);
  if (tab == tabs.end() || tab->second.sessionId.empty()) {
    return tl::unexpected(unavailable("the tab is not attached"));
  }
  // Events and answers share the one connection in the order the browser sent them.
  auto settled = connection.Call("Browser.getVersion", Json::object(), "", deadline);
  // The version itself is not used; the reply only marks the point up to which events have been
  // read.
  if (!settled) return tl::unexpected(settled.error());
  return OpenDialog(target);
}

// Sent without a session, so it applies to the browser and not to one tab.
CdpResult<void> CdpBrowser::AllowDownloads(const std::string& folder, CdpDeadline deadline) {
  auto set = connection.Call("Browser.setDownloadBehavior",
                             {{"behavior", "allow"}, {"downloadPath", folder}}, "", deadline);
  if (!set) return tl::unexpected(set.error());
  return {};
}

CdpResult<void> CdpBrowser::AnswerDialog(const std::string& target, bool accept,
                                         CdpDeadline deadline) {
  // usableTab would refuse the tab for the very dialog that is to be answered.
  auto tab = attach(target, deadline);
  if (!tab) return tl::unexpected(tab.error());
  CdpTab& t = **tab;
  connection.Poll();
  const bool leaving = t.dialog.has_value() && t.dialogType == "beforeunload";
  // Emptied before the answer, so that any entry found in the wait below belongs to the navigation
  // being released.
  if (leaving) t.loaded.clear();
  const int commits = t.commits;
  auto answered = call(t, "Page.handleJavaScriptDialog", {{"accept", accept}}, deadline);
  if (!answered) return tl::unexpected(answered.error());
  // Needed for the wait too, which would otherwise end at once on the dialog just answered.
  t.dialog.reset();
  // A dismissed question keeps the old document, and other dialogs hold up no navigation, so there
  // is nothing to wait for.
  if (leaving && accept) {
    // The navigation that the question held up goes on; a slow one is not the answer's failure.
    // A document restored from the back-forward cache has no load of its own: its loading stops.
    (void)connection.WaitUntil(
        [&] {
          // Ends on a load, on a commit whose loading has stopped, on a crash, or on a dialog of
          // the new document. The commit must be new: `loading` may also be false before the
          // navigation moves on.
          return !t.loaded.empty() || (t.commits != commits && !t.loading) || t.crashed || t.dialog;
        },
        deadline, "the page load");
  }
  return {};
}

std::string DocumentTitle(const CdpPage& page) {
  std::string_view shown = page.url;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (shown.starts_with(scheme)) {
      shown.remove_prefix(scheme.size());
      if (shown.ends_with('/')) shown.remove_suffix(1);
    }
  }
  return page.title == page.url || page.title == shown ? std::string() : page.title;
}

CdpResult<std::vector<CdpPage>> CdpBrowser::Pages(CdpDeadline deadline) {
  auto listed = connection.Call("Target.getTargets", Json::object(), "", deadline);
  if (!listed) return tl::unexpected(listed.error());
  std::vector<CdpPage> pages;
  const Json* infos = path(*listed, {"targetInfos"});
  // A reply without a list gives no pages rather than an error.
  if (infos == nullptr || !infos->is_array()) return pages;
  for (const auto& info : *infos) {
    // A page the browser prepares unseen (a prerendered one has a subtype) is no window.
    if (stringAt(info, {"type"}) != "page" || !stringAt(info, {"subtype"}).empty()) continue;
    pages.push_back(
        {stringAt(info, {"targetId"}), stringAt(info, {"url"}), stringAt(info, {"title"})});
  }
  return pages;
}

void CdpBrowser::Forget(const std::string& target) {
  auto tab = tabs.find(target);
  if (tab == tabs.end()) return;
  // Frame sessions go first, as later events on them would otherwise still be credited to the
  // closed tab.
  std::erase_if(frameOwners, [&](const auto& frame) { return frame.second == target; });
  // Must come before the tab's record is erased, which holds the session id. Late events of that
  // session then find no tab and change none.
  targets.erase(tab->second.sessionId);
  tabs.erase(tab);
}

}  // namespace solvane::daemon
