// The daemon's actions, each carried out through W3C WebDriver in the command's tab and frame.
#include <cmath>
#include <filesystem>

#include "common/env.h"
#include "daemon/browser.h"
#include "daemon/png_file.h"
#include "daemon/script_wrap.h"
#include "daemon/url_scheme_policy.h"

namespace solvane::daemon {

namespace {

using Seconds = std::chrono::seconds;

constexpr Seconds kDefaultSelectionTimeout{5};
constexpr Seconds kDefaultActionTimeout{5};
constexpr Seconds kDefaultPageLoadTimeout{30};
constexpr Seconds kDefaultScriptTimeout{30};
// For the actions whose "timeout" says nothing else (opening, closing, reading a tab).
constexpr Seconds kDefaultCommandTimeout{30};
// How far past its timeout an extension's script may run (see browser_abilities.cpp).
constexpr Seconds kExtensionScriptMargin{5};
constexpr std::int64_t kMaxTimeoutSeconds = 3600;

Result<std::string> required(const CommandParams& params, const std::string& key) {
  auto found = params.find(key);
  if (found == params.end()) return Fail("missing parameter \"" + key + "\"");
  return found->second;
}

// Whole seconds; absent, zero or negative means the default.
Result<Seconds> seconds(const CommandParams& params, const std::string& key, Seconds fallback) {
  auto found = params.find(key);
  if (found == params.end()) return fallback;
  auto value = ParseDecimal(found->second);
  if (!value) {
    return Fail("invalid \"" + key + "\" \"" + found->second + "\": expected whole seconds");
  }
  if (*value > kMaxTimeoutSeconds) {
    return Fail("invalid \"" + key + "\" \"" + found->second + "\": at most " +
                std::to_string(kMaxTimeoutSeconds) + " seconds");
  }
  return *value > 0 ? Seconds(*value) : fallback;
}

// An element reference as WebDriver takes it in script arguments and frame switches.
Json elementRef(const std::string& element) { return {{kElementKey, element}}; }

bool meansChecked(std::string value) {
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "true" || value == "on" || value == "1" || value == "yes" || value == "checked";
}

// [tag name, type attribute], both lower case.
constexpr const char* kDescribeScript =
    "const e = arguments[0];"
    "return [e.tagName.toLowerCase(), (e.getAttribute('type') || '').toLowerCase()];";

// Picks the option whose value, or else whose visible text, equals the wanted one, and fires
// the events that a user's choice fires.
constexpr const char* kSelectScript =
    "const [s, v] = arguments;"
    "const options = Array.from(s.options);"
    "const o = options.find(o => o.value === v) || options.find(o => o.text.trim() === v);"
    "if (!o) return false;"
    "o.selected = true;"
    "s.dispatchEvent(new Event('input', {bubbles: true}));"
    "s.dispatchEvent(new Event('change', {bubbles: true}));"
    "return true;";

// Submits the element's form (or the element when it is a form) the way a user would: through
// requestSubmit, so that submit handlers and validation run, with a submit button as submitter.
constexpr const char* kSubmitScript =
    "const e = arguments[0];"
    "const f = e instanceof HTMLFormElement ? e : e.form;"
    "if (!f) return 'no form';"
    "if (!f.noValidate && !f.checkValidity()) {"
    "  const bad = f.querySelector(':invalid');"
    "  return 'invalid: ' + (bad ? (bad.name || bad.id || bad.tagName.toLowerCase()) + ': ' +"
    "      bad.validationMessage : 'the form does not validate');"
    "}"
    "if (typeof f.requestSubmit !== 'function') { f.submit(); return 'ok'; }"
    "const submitter = e !== f && (e.type === 'submit' || e.type === 'image') ? e : undefined;"
    "f.requestSubmit(submitter);"
    "return 'ok';";

// The error code that Chromium's network error page shows, or null on any other page.
constexpr const char* kErrorPageScript =
    "if (!document.URL.startsWith('chrome-error:')) return null;"
    "const code = document.querySelector('.error-code');"
    "return code && code.textContent.trim() || 'the browser showed its error page';";

constexpr const char* kPageSizeScript =
    "const d = document.documentElement, b = document.body || d;"
    "return [Math.max(d.scrollWidth, b.scrollWidth), Math.max(d.scrollHeight, b.scrollHeight),"
    "        window.outerWidth - window.innerWidth, window.outerHeight - window.innerHeight];";

// The string at `index` of an array value, or empty.
std::string textAt(const Json& list, std::size_t index) {
  if (!list.is_array() || index >= list.size() || !list[index].is_string()) return {};
  return list[index].get<std::string>();
}

std::string wireText(const WireError& error) { return error.message; }

// chromedriver's messages start with their code; "unknown error: net::ERR_..." says nothing
// more with it.
std::string withoutUnknownError(const std::string& message) {
  constexpr std::string_view kPrefix = "unknown error: ";
  return message.rfind(kPrefix, 0) == 0 ? message.substr(kPrefix.size()) : message;
}

// How long a page may take to run a trivial script, after a load past its timeout, before it
// counts as one that does not answer.
constexpr Seconds kSilenceProbe{1};

bool timedOut(const WireError& error, std::string_view browserCode) {
  return error.code == browserCode || error.code == kDeadlineError;
}

}  // namespace

const Browser::NamedAction Browser::kActions[] = {
    {"open-tab", &Browser::openTab},       {"load-url", &Browser::loadUrl},
    {"fill-form", &Browser::fillForm},     {"upload-file", &Browser::uploadFile},
    {"submit-form", &Browser::submitForm}, {"click-element", &Browser::clickElement},
    {"get-source", &Browser::getSource},   {"get-element", &Browser::getElement},
    {"close-tab", &Browser::closeTab},     {"eval-js", &Browser::evalJs},
    {"screenshot", &Browser::screenshot},  {"switch-iframe", &Browser::switchIframe},
    {"switch-main", &Browser::switchMain},
};

Browser::Seconds Browser::commandTimeout(const std::string& action, const CommandParams& params) {
  auto selection = seconds(params, "selection-timeout", kDefaultSelectionTimeout);
  auto act = seconds(params, "action-timeout", kDefaultActionTimeout);
  const Seconds onElement =
      (selection ? *selection : kDefaultSelectionTimeout) + (act ? *act : kDefaultActionTimeout);
  auto given = seconds(params, "timeout", kDefaultCommandTimeout);
  const Seconds timeout = given ? *given : kDefaultCommandTimeout;
  for (const auto& [name, run] : kActions) {
    if (name != action) continue;
    // Of the thirteen, the actions on an element have the two timeouts and no other.
    return params.contains("selector") && name != "screenshot" ? onElement : timeout;
  }
  // The extensions read either kind, and a wait's script may run a little past its timeout.
  return std::max(onElement, timeout) + kExtensionScriptMargin;
}

Result<Json> Browser::dispatch(const std::string& action, const CommandParams& params) {
  if (auto free = refuseWhileHeld(action); !free) return Fail(free.error());
  for (const auto& [name, run] : kActions) {
    if (name == action) return (this->*run)(params);
  }
  if (Action run = extensionAction(action)) return (this->*run)(params);
  return Fail("unknown action \"" + action + "\"");
}

Result<std::string> Browser::enterCommandTab(const CommandParams& params) {
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  // Every action that comes this way makes a call on the window next.
  if (auto entered = enterTab(*tab, true); !entered) return Fail(entered.error());
  return tab;
}

Result<ElementCommand> Browser::enterElementCommand(const CommandParams& params) {
  auto selector = required(params, "selector");
  if (!selector) return Fail(selector.error());
  auto selection = seconds(params, "selection-timeout", kDefaultSelectionTimeout);
  if (!selection) return Fail(selection.error());
  auto action = seconds(params, "action-timeout", kDefaultActionTimeout);
  if (!action) return Fail(action.error());
  auto tab = enterCommandTab(params);
  if (!tab) return Fail(tab.error());
  auto resolved = resolveTarget(*selector);
  if (!resolved) return Fail(resolved.error());
  return ElementCommand{*tab, resolved->selector, resolved->element, *selection, *action};
}

WireResult<Json> Browser::describeElement(const std::string& element) {
  Json request = {{"script", kDescribeScript}, {"args", {elementRef(element)}}};
  return call("POST", "/execute/sync", &request);
}

Result<std::string> Browser::openWindow() {
  Json request = {{"type", "tab"}};
  auto opened = call("POST", "/window/new", &request);
  const auto opensNothing = [](const WireResult<Json>& reply) {
    if (reply) return FindMember(*reply, "handle") == nullptr;
    return reply.error().code == "no such window" || reply.error().code == "tab crashed";
  };
  if (opensNothing(opened) && !stalled && session.Active()) {
    // chromedriver opens a window only from a live current one, and the session's has closed or
    // crashed; while it is still closing, chromedriver answers without a handle, having opened
    // nothing.
    if (switchToLiveTab()) {
      opened = call("POST", "/window/new", &request);
    } else if (devtoolsHttp && session.Active()) {
      auto page = devtoolsHttp->NewPage(callDeadline);
      if (!page) return Fail(wireText(page.error()));
      return *page;
    }
  }
  if (!opened) return Fail(wireText(opened.error()));
  const Json* handle = FindMember(*opened, "handle");
  if (handle == nullptr || !handle->is_string()) {
    return Fail("the browser gave no id for the new tab");
  }
  return handle->get<std::string>();
}

Status Browser::replaceCrashedWindow(const std::string& tab) {
  auto window = openWindow();
  if (!window) return Fail(window.error());
  Json crashed = {{"handle", session.WindowOf(tab)}};
  if (call("POST", "/window", &crashed)) (void)call("DELETE", "/window");
  session.ShowIn(tab, *window);
  session.ForgetCrash(tab);
  focus.Forget();
  return {};
}

Result<Json> Browser::openTab(const CommandParams& /*params*/) {
  if (auto started = ensureSession(); !started) return Fail(started.error());
  // The window that the session opened with is the first tab handed out, while no command has
  // used it, so that a session has no window that nobody asked for.
  if (!unclaimedFirstTab.empty() && session.Tabs().Has(unclaimedFirstTab)) {
    std::string first = std::move(unclaimedFirstTab);
    unclaimedFirstTab.clear();
    session.Tabs().Use(first);
    return Json(first);
  }
  auto window = openWindow();
  if (!window) return Fail(window.error());
  session.Tabs().Add(*window);
  if (devtools) {
    // Its viewport is set before anything loads in it.
    auto attached =
        devtools->Attach(*window, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!attached && attached.error().kind == CdpErrorKind::Closed) {
      dropDevtools(attached.error().message);
    }
  }
  return Json(*window);
}

Result<Json> Browser::loadUrl(const CommandParams& params) {
  auto url = required(params, "url");
  if (!url) return Fail(url.error());
  if (url->empty()) return Fail("empty url");
  if (auto allowed = CheckLoadableUrl(*url, options.allowLocalUrls); !allowed) {
    return Fail(allowed.error());
  }
  auto timeout = seconds(params, "timeout", kDefaultPageLoadTimeout);
  if (!timeout) return Fail(timeout.error());
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  // Navigation replaces the page and with it every iframe the tab was in. A crashed page's window
  // takes no command but closing: a new window takes its place under the tab's id.
  session.Tabs().LeaveFrames(*tab);
  if (session.Crashed(*tab)) {
    if (auto replaced = replaceCrashedWindow(*tab); !replaced) return Fail(replaced.error());
  }
  if (auto fast = loadOverDevtools(*tab, *url, *timeout)) return std::move(*fast);
  if (auto entered = enterTab(*tab); !entered) return Fail(entered.error());
  Json request = {{"url", *url}};
  auto loaded = call("POST", "/url", &request);
  if (!loaded) {
    if (timedOut(loaded.error(), "timeout")) {
      std::string late =
          "page load did not finish within " + std::to_string(timeout->count()) + " s: " + *url;
      // A script of the new document that never yields would hold up every later request in
      // the tab: as over the DevTools channel, it is ended, or else its tab closed.
      if (stalled) return Fail(late);
      auto stop = stopRunawayScripts(*tab);
      if (stop && !stop->pageAnswers) return Fail(late + "; " + closeUnresponsiveTab(*tab));
      if (stop && stop->stopped) return Fail(late + "; a script that held up the page was stopped");
      if (!stop) {
        if (std::string closed = closeTabIfSilent(*tab); !closed.empty()) {
          return Fail(late + "; " + closed);
        }
      }
      return Fail(late);
    }
    return Fail(*url + ": " + withoutUnknownError(wireText(loaded.error())));
  }
  // Chromium reports a network failure as a loaded error page, not as a WebDriver error.
  auto errorPage = runScript(kErrorPageScript, Json::array());
  if (errorPage && errorPage->is_string()) {
    return Fail(*url + ": " + errorPage->get<std::string>());
  }
  return Json();
}

Result<Json> Browser::fillForm(const CommandParams& params) {
  auto value = required(params, "value");
  if (!value) return Fail(value.error());
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());

  std::string failure;
  auto done = actOnElement(*command, [&](const std::string& element) -> WireResult<Json> {
    auto kind = describeElement(element);
    if (!kind) return kind;
    std::string tag = textAt(*kind, 0);
    std::string type = textAt(*kind, 1);
    if (tag == "select") {
      Json selectRequest = {{"script", kSelectScript}, {"args", {elementRef(element), *value}}};
      auto chosen = call("POST", "/execute/sync", &selectRequest);
      if (chosen && *chosen != Json(true)) {
        failure =
            "no option of \"" + command->selector + "\" has the value or text \"" + *value + "\"";
      }
      return chosen;
    }
    if (tag == "input" && type == "file") {
      failure = "\"" + command->selector + "\" is a file input; use upload-file";
      return Json();
    }
    if (tag == "input" && (type == "checkbox" || type == "radio")) {
      auto selected = call("GET", "/element/" + element + "/selected");
      if (!selected) return selected;
      bool wanted = meansChecked(*value);
      if (selected->is_boolean() && selected->get<bool>() == wanted) return Json();
      if (type == "radio" && !wanted) {
        failure = "a radio button cannot be cleared; choose another one of its group";
        return Json();
      }
      return call("POST", "/element/" + element + "/click", nullptr);
    }
    auto cleared = call("POST", "/element/" + element + "/clear", nullptr);
    if (!cleared) return cleared;
    Json keys = {{"text", *value}};
    return call("POST", "/element/" + element + "/value", &keys);
  });
  if (!done) return Fail(done.error());
  if (!failure.empty()) return Fail(failure);
  return Json();
}

Result<Json> Browser::uploadFile(const CommandParams& params) {
  auto file = required(params, "file");
  if (!file) return Fail(file.error());
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(*file, ec);
  if (file->empty() || ec || !std::filesystem::is_regular_file(path, ec)) {
    return Fail("file not found: " + *file);
  }
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());

  std::string failure;
  auto done = actOnElement(*command, [&](const std::string& element) -> WireResult<Json> {
    auto kind = describeElement(element);
    if (!kind) return kind;
    if (*kind != Json::array({"input", "file"})) {
      failure = "\"" + command->selector + "\" is not a file input";
      return Json();
    }
    Json keys = {{"text", path.lexically_normal().string()}};
    return call("POST", "/element/" + element + "/value", &keys);
  });
  if (!done) return Fail(done.error());
  if (!failure.empty()) return Fail(failure);
  return Json();
}

Result<Json> Browser::submitForm(const CommandParams& params) {
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());
  auto done = actOnElement(*command, [&](const std::string& element) {
    Json request = {{"script", kSubmitScript}, {"args", {elementRef(element)}}};
    return call("POST", "/execute/sync", &request);
  });
  if (!done) return Fail(done.error());
  if (*done == Json("no form"))
    return Fail("\"" + command->selector + "\" is not a form and is in no form");
  if (done->is_string() && *done != Json("ok")) return Fail(done->get<std::string>());
  return Json();
}

Result<Json> Browser::clickElement(const CommandParams& params) {
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());
  auto done = actOnElement(*command, [&](const std::string& element) {
    return call("POST", "/element/" + element + "/click", nullptr);
  });
  if (!done) return Fail(done.error());
  return Json();
}

Result<Json> Browser::getSource(const CommandParams& params) {
  auto timeout = seconds(params, "timeout", kDefaultScriptTimeout);
  if (!timeout) return Fail(timeout.error());
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  if (auto fast = sourceOverDevtools(*tab, *timeout)) return std::move(*fast);
  if (auto entered = enterTab(*tab, true); !entered) return Fail(entered.error());
  auto source = callOrFail("GET", "/source");
  if (!source) return Fail(source.error());
  if (!source->is_string()) return Fail("the browser gave no page source");
  return source;
}

Result<Json> Browser::getElement(const CommandParams& params) {
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());
  auto element = commandElement(*command);
  if (!element) return Fail(element.error());
  auto html = callOrFail("GET", "/element/" + *element + "/property/outerHTML");
  if (!html) return Fail(html.error());
  if (!html->is_string()) return Fail("the browser gave no HTML for \"" + command->selector + "\"");
  return html;
}

Result<Json> Browser::closeTab(const CommandParams& params) {
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  if (session.Crashed(*tab)) {
    // A crashed page takes no command but closing its window, which needs only the switch.
    commandTab = *tab;
    Json window = {{"handle", session.WindowOf(*tab)}};
    if (auto switched = callOrFail("POST", "/window", &window); !switched) {
      return Fail(switched.error());
    }
    session.ForgetCrash(*tab);
  } else if (auto entered = enterTab(*tab, true); !entered) {
    return Fail(entered.error());
  }
  auto remaining = callOrFail("DELETE", "/window");
  if (!remaining) return Fail(remaining.error());
  session.Tabs().Remove(*tab);
  elementHandles.ForgetTab(*tab);
  if (devtools) devtools->Forget(*tab);
  // Closing the last window ends the WebDriver session; the next command starts a new one.
  if (remaining->is_array() && remaining->empty()) endSession("its last tab was closed");
  return Json();
}

Result<Json> Browser::evalJs(const CommandParams& params) {
  auto code = required(params, "code");
  if (!code) return Fail(code.error());
  auto timeout = seconds(params, "timeout", kDefaultScriptTimeout);
  if (!timeout) return Fail(timeout.error());
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  const std::string body = WrapScript(*code).body;
  auto inFrame = scriptInDocumentOf(params, *tab, body);
  auto value = inFrame ? std::move(*inFrame) : runCommandScript(*tab, body, *timeout);
  // A script during which the page closed its window answers a plain null (chromedriver) or
  // nothing until its timeout (DevTools): such an answer counts only if the window is there.
  // (A tab closed as unresponsive is known to be gone, and its command's time is spent.)
  if ((!value || value->is_null()) && !stalled && session.Active() && session.Tabs().Has(*tab)) {
    if (auto refreshed = refreshTabs(); refreshed && !session.Tabs().Has(*tab)) {
      return Fail("no such tab: " + *tab + " (it has been closed)");
    }
  }
  return value;
}

std::string Browser::closeTabIfSilent(const std::string& tab) {
  if (stalled || !session.Active() || !devtoolsHttp) return {};
  if (!setTimeouts(kSilenceProbe)) return {};
  Json probe = {{"script", "return 0"}, {"args", Json::array()}};
  auto answered = callBy("POST", "/execute/sync", &probe,
                         std::min(callDeadline, std::chrono::steady_clock::now() + kRecoveryProbe));
  // A request past its deadline is the recovery's, which closes the tab and says so.
  if (answered || stalled) return {};
  const std::string& code = answered.error().code;
  if (code != "script timeout" && code != "timeout") return {};
  return closeUnresponsiveTab(tab);
}

Result<Json> Browser::runCommandScript(const std::string& tab, const std::string& body,
                                       Seconds timeout) {
  if (auto fast = evalOverDevtools(tab, body, timeout)) return std::move(*fast);
  if (auto entered = enterTab(tab, true); !entered) return Fail(entered.error());
  Json request = {{"script", body}, {"args", Json::array()}};
  auto value = call("POST", "/execute/sync", &request);
  if (!value) {
    if (timedOut(value.error(), "script timeout")) {
      std::string late = "script did not finish within " + std::to_string(timeout.count()) + " s";
      if (stalled) return Fail(late);
      // chromedriver gave up on the script, which may still hold the page (in a frame of another
      // site, where the DevTools channel does not run it): it is ended. Where it cannot be, a
      // page that does not answer now is closed by the recovery, which says so, rather than
      // holding up the tab's next command.
      auto stop = stopRunawayScripts(tab);
      if (stop && stop->pageAnswers) return Fail(stop->stopped ? late + " and was stopped" : late);
      Json probe = {{"script", "return 0"}, {"args", Json::array()}};
      (void)callBy("POST", "/execute/sync", &probe,
                   std::min(callDeadline, std::chrono::steady_clock::now() + kRecoveryProbe));
      return Fail(late);
    }
    return Fail(wireText(value.error()));
  }
  return *value;
}

Result<Json> Browser::screenshot(const CommandParams& params) {
  auto output = required(params, "output");
  if (!output) return Fail(output.error());
  if (output->empty()) return Fail("empty output path");
  auto fullPage = params.find("full-page");
  bool whole = fullPage != params.end() && fullPage->second == "true";
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());

  Result<std::string> encoded = std::string();
  PageClip clip;
  if (auto fast = screenshotOverDevtools(*tab, whole, clip)) {
    encoded = std::move(*fast);
  } else if (auto entered = enterTab(*tab, true); !entered) {
    return Fail(entered.error());
  } else if (whole) {
    encoded = fullPageScreenshot(*tab, clip);
  } else {
    auto shot = callOrFail("GET", "/screenshot");
    if (!shot) return Fail(shot.error());
    if (!shot->is_string()) return Fail("the browser gave no screenshot");
    encoded = shot->get<std::string>();
  }
  if (!encoded) return Fail(encoded.error());
  auto png = DecodeBase64(*encoded);
  if (!png) return Fail(png.error());
  auto written =
      WriteScreenshotFile(*output, *png, options.screenshotDirectory, OutputFolders(options));
  if (!written) return Fail(written.error());
  Json data = {{"path", *written}};
  if (auto image = params.find("return-image"); image != params.end() && image->second == "true") {
    data["png"] = *encoded;
  }
  // Said to clients that asked for the extensions; the others get the reply they always got.
  if (extended && clip.Cut()) {
    auto pixels = [](double count) { return static_cast<std::int64_t>(count); };
    data["clipped"] = {{"width", pixels(clip.width)},
                       {"height", pixels(clip.height)},
                       {"page_width", pixels(clip.pageWidth)},
                       {"page_height", pixels(clip.pageHeight)}};
  }
  return data;
}

// Chromium's DevTools capture of the whole layout, through chromedriver's passthrough. An
// endpoint without it (another browser, a grid that hides it) gets the portable way instead:
// the window is grown to the page's size for one viewport screenshot and then restored.
Result<std::string> Browser::fullPageScreenshot(const std::string& tab, PageClip& clip) {
  Json metricsRequest = {{"cmd", "Page.getLayoutMetrics"}, {"params", Json::object()}};
  auto metrics = call("POST", "/goog/cdp/execute", &metricsRequest);
  if (metrics) {
    const Json* size = FindMember(*metrics, "cssContentSize");
    const Json* width = size ? FindMember(*size, "width") : nullptr;
    const Json* height = size ? FindMember(*size, "height") : nullptr;
    if (width && height && width->is_number() && height->is_number()) {
      // The content leaves out a scroll bar that the capture does not show: the page is at
      // least as wide as the viewport.
      double pageWidth = std::max(width->get<double>(), static_cast<double>(options.windowWidth));
      clip = ClipOfPage(pageWidth, height->get<double>());
      Json area = {
          {"x", 0}, {"y", 0}, {"width", clip.width}, {"height", clip.height}, {"scale", 1}};
      Json captureRequest = {
          {"cmd", "Page.captureScreenshot"},
          {"params", {{"format", "png"}, {"captureBeyondViewport", true}, {"clip", area}}}};
      auto captured = callOrFail("POST", "/goog/cdp/execute", &captureRequest);
      if (!captured) return Fail(captured.error());
      const Json* data = FindMember(*captured, "data");
      if (data == nullptr || !data->is_string()) return Fail("the browser gave no screenshot");
      return data->get<std::string>();
    }
  } else if (!session.Active()) {
    return Fail(Error(metrics.error().message));
  }

  // The page's size is the top document's, whatever frame the tab's commands are in.
  Json top = {{"id", nullptr}};
  if (auto ok = callOrFail("POST", "/frame", &top); !ok) return Fail(ok.error());
  auto size = runScript(kPageSizeScript, Json::array());
  auto rect = callOrFail("GET", "/window/rect");
  if (!size) return Fail(size.error());
  if (!rect) return Fail(rect.error());
  if (!size->is_array() || size->size() != 4) return Fail("could not measure the page");
  for (const auto& number : *size) {
    if (!number.is_number()) return Fail("could not measure the page");
  }
  // The window's frame (outer less inner size) comes on top of the part of the page shown.
  clip = ClipOfPage((*size)[0].get<double>(), (*size)[1].get<double>());
  Json grown = {{"width", clip.width + (*size)[2].get<double>()},
                {"height", clip.height + (*size)[3].get<double>()}};
  auto resized = callOrFail("POST", "/window/rect", &grown);
  auto shot = resized ? callOrFail("GET", "/screenshot") : Result<Json>(Fail(resized.error()));
  const Json* oldWidth = FindMember(*rect, "width");
  const Json* oldHeight = FindMember(*rect, "height");
  Json restore = {{"width", oldWidth ? *oldWidth : Json()},
                  {"height", oldHeight ? *oldHeight : Json()}};
  (void)call("POST", "/window/rect", &restore);
  if (auto reentered = enterTab(tab); !reentered) return Fail(reentered.error());
  if (!shot) return Fail(shot.error());
  if (!shot->is_string()) return Fail("the browser gave no screenshot");
  return shot->get<std::string>();
}

Result<Json> Browser::switchIframe(const CommandParams& params) {
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());
  auto element = commandElement(*command);
  if (!element) return Fail(element.error());
  Json request = {{"id", elementRef(*element)}};
  auto switched = call("POST", "/frame", &request);
  if (!switched) {
    if (switched.error().code == "no such frame") {
      return Fail("\"" + command->selector + "\" is not an iframe");
    }
    return Fail(wireText(switched.error()));
  }
  // A frame named by a handle is entered again by its reference: no selector finds it.
  session.Tabs().EnterFrame(command->tab, command->element.empty()
                                              ? command->selector
                                              : FrameEntry(command->element, command->selector));
  noteEntered(command->tab, session.Tabs().FramePath(command->tab));
  return Json();
}

Result<Json> Browser::switchMain(const CommandParams& params) {
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  session.Tabs().LeaveFrames(*tab);
  if (auto entered = enterTab(*tab); !entered) return Fail(entered.error());
  return Json();
}

}  // namespace solvane::daemon
