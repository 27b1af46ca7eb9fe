// The daemon's actions beyond the thirteen of the protocol: the page outline, waits, dialogs,
// hover, keys and history; and what commands that ask for the extensions get (handles for
// selectors, dialogs kept open and reported). docs/daemon-protocol.md describes them.
#include <algorithm>
#include <array>
#include <thread>

#include "common/env.h"
#include "common/handle_text.h"
#include "daemon/browser.h"
#include "daemon/element_handle.h"
#include "daemon/key_chord.h"
#include "daemon/outline_text.h"
#include "daemon/snapshot_script.h"
#include "daemon/wait_script.h"

namespace solvane::daemon {

// What a text wait found in a document and in the frames below it.
struct TextScan {
  // For "text-gone" this means the text is still there in some document, so a true value speaks
  // against success; for "text" it is the success itself. recordScan turns both kinds into this
  // one meaning.
  bool present = false;            // the text is in one of them
  // It can be empty although present is true, when the script gave no line.
  std::string line;                // the first line with it
  std::vector<std::string> shown;  // what the others show
  bool unsure = false;             // a frame could not be read (it navigates, say)
};

namespace {

// It also stands in for an explicit "max-bytes" of 0, which would otherwise ask for a page without
// room for a character.
constexpr std::int64_t kDefaultOutlineBytes = 30000;
constexpr std::int64_t kMaxOutlineBytes = 1 << 20;
// Cross-origin frames inside cross-origin frames: deeper than this is left out.
constexpr int kMaxFrameDepth = 8;
constexpr std::chrono::seconds kDefaultWaitTimeout{10};
constexpr std::chrono::seconds kDefaultHistoryTimeout{30};
constexpr std::int64_t kMaxTimeoutSeconds = 3600;
// It is the pause before a repeated run of waitFor, and so the pace at which frames are polled.
constexpr auto kWaitRetryInterval = std::chrono::milliseconds(100);
// A wait whose page navigates starts again in the new page; this bounds how often.
constexpr int kMaxWaitRuns = 50;
// The driver's script timeout is set to the time left plus this margin, about 15 s for a 10 s
// wait, so that the script can give its own answer at the end of the wait before the driver cuts
// it off.
constexpr auto kScriptMargin = std::chrono::seconds(5);
// WebDriver's error code for a command that met a dialog. refuseWhileHeld fails with the same
// words, so that watchDialogs finds them in a reply's error and replaces them with a message that
// names the dialog.
constexpr std::string_view kDialogOpen = "unexpected alert open";
// What a frame of another origin gets for its part of an outline or a wait: one that runs away
// must not hold up its page's own.
constexpr std::chrono::seconds kFrameScriptTimeout{3};

// A script function expression called with the request's arguments.
std::string callWithArguments(const char* script) {
  // WebDriver runs a script as the body of a function, so the leading return is what brings the
  // result back, and "arguments" there holds the request's "args".
  return "return (" + std::string(script) + ").apply(null, arguments);";
}

// Null means that the parameter was not given, which callers keep apart from an empty value. The
// pointer leads into the map and holds only as long as the entry does.
const std::string* findParam(const CommandParams& params, const std::string& key) {
  auto found = params.find(key);
  return found == params.end() ? nullptr : &found->second;
}

// A whole number of at most `most`; absent means `fallback`.
Result<std::int64_t> countParam(const CommandParams& params, const std::string& key,
                                std::int64_t fallback, std::int64_t most) {
  const std::string* text = findParam(params, key);
  // An empty value counts as absent, not as an error.
  if (text == nullptr || text->empty()) return fallback;
  auto value = ParseDecimal(*text);
  // The bounds are inclusive: with a limit of 3600, "3600" passes while "3601" and "-1" get the
  // message below.
  if (!value || *value < 0 || *value > most) {
    return Fail("invalid \"" + key + "\" \"" + *text + "\": expected a whole number from 0 to " +
                std::to_string(most));
  }
  return *value;
}

// Whole seconds; absent or zero means `fallback`.
Result<std::chrono::seconds> timeoutParam(const CommandParams& params,
                                          std::chrono::seconds fallback) {
  // The fallback handed on is 0, so that an absent timeout and a given "0" reach the last line as
  // the same value.
  auto value = countParam(params, "timeout", 0, kMaxTimeoutSeconds);
  if (!value) return Fail(value.error());
  return *value > 0 ? std::chrono::seconds(*value) : fallback;
}

// Moves forward over UTF-8 continuation bytes (10xxxxxx) to the start of a character. With "é"
// stored as C3 A9, an offset that points at A9 moves on by one, so a page does not open with half
// a character.
std::size_t utf8Start(const std::string& text, std::size_t at) {
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

// The counterpart for a page's end: it moves back to the first byte of the character that `at`
// falls into, which leaves that whole character to the next page. An `at` equal to the size is a
// boundary already and stays.
std::size_t utf8End(const std::string& text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    --at;
  }
  return at;
}

// One page of the outline from `offset`, at most `maxBytes` long and ended at a line's end
// where one fits, with a last line that says how to read on when more follows.
Result<std::string> outlinePage(const std::string& text, bool more, std::size_t offset,
                                std::size_t maxBytes) {
  // Offset 0 is accepted for an empty outline and gives an empty page. An offset right at the end
  // is refused only when the outline is complete; with `more` set there may be text beyond it.
  if (offset > text.size() || (offset == text.size() && offset > 0 && !more)) {
    return Fail("offset " + std::to_string(offset) + " is past the end of the outline (" +
                std::to_string(text.size()) + " bytes)");
  }
  std::size_t start = utf8Start(text, offset);
  std::size_t end = std::min(text.size(), start + maxBytes);
  if (end < text.size()) {
    std::size_t newline = text.rfind('\n', end);
    // The search includes position `end` itself, so a line that fills the page exactly is kept
    // whole. The newline must lie after `start`, or the page would be empty and the reader would
    // get no further; a line longer than the page is cut at a character instead.
    end = newline != std::string::npos && newline > start ? newline : utf8End(text, end);
  }
  std::string page = text.substr(start, end - start);
  // The newline at the cut belongs to neither page. For "abc\ndef\nghi" with offset 0 and 5 bytes,
  // the cut falls back to the newline at 3, the page is "abc" and the next offset is 4, the "d".
  std::size_t next = end < text.size() && text[end] == '\n' ? end + 1 : end;
  if (next < text.size() || more) {
    page += "\n[the outline goes on: read on with offset " + std::to_string(next) + "]";
  }
  return page;
}

// The kind of wait a wait-for command asks for, and its target.
Result<std::pair<std::string, std::string>> waitTarget(const CommandParams& params) {
  std::optional<std::pair<std::string, std::string>> target;
  // The loop goes on after a hit, because a second kind in the same command has to be refused
  // rather than silently ignored. An empty value counts as given and is an error of its own.
  for (const char* kind : {"text", "text-gone", "selector", "selector-gone"}) {
    const std::string* value = findParam(params, kind);
    if (value == nullptr) continue;
    if (target)
      return Fail(
          "wait-for takes one of \"text\", \"text-gone\", \"selector\" and "
          "\"selector-gone\", not two");
    if (value->empty()) return Fail("empty \"" + std::string(kind) + "\"");
    target.emplace(kind, *value);
  }
  if (!target) {
    return Fail(
        "missing parameter: one of \"text\", \"text-gone\", \"selector\" or "
        "\"selector-gone\"");
  }
  return *target;
}

// `shows` is used only where something was expected to appear, since there the page's text helps
// to see why it did not. The kinds that wait for something to go leave it out.
std::string waitFailure(const std::string& kind, const std::string& target,
                        std::chrono::seconds timeout, const std::string& shows) {
  std::string within = std::to_string(timeout.count()) + " s";
  std::string page = shows.empty() ? "the page shows no text" : "the page shows: " + shows;
  if (kind == "text") return "\"" + target + "\" did not appear within " + within + "; " + page;
  if (kind == "text-gone") return "\"" + target + "\" is still on the page after " + within;
  if (kind == "selector") {
    return "no visible element matches \"" + target + "\" within " + within + "; " + page;
  }
  return "\"" + target + "\" is still visible after " + within;
}

// Counted in code points, not bytes, so text outside ASCII may take up more bytes than this.
constexpr std::size_t kMaxShownCharacters = 300;

// At most kMaxShownCharacters characters of what each document shows, in order.
std::string joinShown(const std::vector<std::string>& shown) {
  std::string joined;
  for (const auto& text : shown) joined.append(joined.empty() ? "" : " ").append(text);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < joined.size(); ++at) {
    // Continuation bytes are not counted, so the count rises at the first byte of a character. The
    // 301st such byte triggers the cut right before it, which leaves exactly 300 whole characters
    // and the ellipsis.
    if ((static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) continue;
    if (++characters > kMaxShownCharacters) return joined.substr(0, at) + "\u2026";
  }
  return joined;
}

// Adds the answer of the wait script in one document.
void recordScan(const Json& reply, const std::string& kind, TextScan& scan) {
  const Json* found = FindMember(reply, "found");
  const Json* shows = FindMember(reply, "shows");
  std::string seen = shows != nullptr && shows->is_string() ? shows->get<std::string>() : "";
  // "found" says that the wait's condition holds, not that the text is there: for "text-gone" it
  // is true when the text is absent.
  const bool holds = found != nullptr && *found == Json(true);
  // The sides differ when the text is not in this document: "text" with found false, or
  // "text-gone" with found true. What it shows is then kept for the failure message. When they
  // agree, as for "text-gone" with found false, the text is here.
  if (holds != (kind == "text")) {
    if (!seen.empty()) scan.shown.push_back(std::move(seen));
  } else if (!scan.present) {
    scan.present = true;
    scan.line = std::move(seen);
  }
}

// Tells waitFor that one script's answer does not settle the wait, because there are frames it has
// to enter itself. A missing list, or one that is no array, counts as empty.
bool hasFramesToScan(const Json& reply) {
  return std::ranges::any_of(std::array{"frames", "through"}, [&](const char* list) {
    const Json* frames = FindMember(reply, list);
    return frames != nullptr && frames->is_array() && !frames->empty();
  });
}

}  // namespace

// Returns null for a name that is not in the table, which leaves it to the caller to treat the
// action as unknown.
Browser::Action Browser::extensionAction(std::string_view name) {
  static const NamedAction kExtensionActions[] = {
      {"snapshot", &Browser::snapshot}, {"wait-for", &Browser::waitFor},
      {"dialog", &Browser::dialog},     {"hover", &Browser::hover},
      {"press", &Browser::press},       {"history", &Browser::history},
      {"tabs", &Browser::tabListing},
  };
  for (const auto& [known, run] : kExtensionActions) {
    if (known == name) return run;
  }
  return nullptr;
}

// Builds the key under which handles are stored and looked up: the command's tab, the frames that
// tab's commands are in, and the frames named in the handle itself. The same handle text in
// another tab or frame context is therefore a different entry. commandTab must be set before.
ElementHandles::Place Browser::handlePlace(const std::string& framePath) {
  std::string context;
  for (const auto& frame : session.Tabs().FramePath(commandTab)) context.append(frame).append("\n");
  return {commandTab, std::move(context), framePath};
}

// Switches the session through the frames a handle names and returns their joined path, under
// which the handle's last part is stored. On success the session stays in the innermost frame, and
// a failure halfway leaves it in the frames entered so far, so the caller must not expect to be
// back at the top.
Result<std::string> Browser::enterHandleFrames(const std::string& handle) {
  auto parts = SplitHandle(handle);
  if (!parts) return Fail(UnknownHandleMessage(handle));
  std::string path;
  for (std::string_view frame : parts->frames) {
    // A frame's own name is stored under the path of the frames around it. For parts a and b, a is
    // looked up under the empty path and b under the path a, which is why the path grows only
    // after the frame was entered.
    auto reference = elementHandles.Find(handlePlace(path), frame);
    if (!reference) return Fail(UnknownHandleMessage(handle));
    Json body = {{"id", {{kElementKey, *reference}}}};
    auto entered = call("POST", "/frame", &body);
    if (!entered) {
      // These codes mean that the handle was known but its frame has left the page, which deserves
      // another message than a handle that was never given out.
      const std::string& code = entered.error().code;
      if (code == "stale element reference" || code == "no such element" ||
          code == "no such frame") {
        return Fail(GoneHandleMessage(handle));
      }
      return Fail(entered.error().message);
    }
    path.append(frame);
  }
  return path;
}

// Turns a selector into a target. Plain selectors, and text that looks like a handle in a session
// that did not ask for the extensions, come back with an empty element, which callers such as
// waitFor test. A real handle comes back with its element reference, and the session is then
// inside its frames, where that reference is valid.
Result<Browser::Target> Browser::resolveTarget(const std::string& selector) {
  auto parts = SplitHandle(selector);
  if (!extended || !parts) return Target{selector, ""};
  auto path = enterHandleFrames(selector);
  if (!path) return Fail(path.error());
  auto reference = elementHandles.Find(handlePlace(*path), parts->last);
  if (!reference) return Fail(UnknownHandleMessage(selector));
  return Target{selector, *reference};
}

// An empty optional means that this method does not apply and the caller should run the script its
// usual way: no "document-of", no extensions, or a handle without frames. A filled one is the
// final outcome, be it a value or an error.
std::optional<Result<Json>> Browser::scriptInDocumentOf(const CommandParams& params,
                                                        const std::string& tab,
                                                        const std::string& body) {
  const std::string* handle = findParam(params, "document-of");
  if (!extended || handle == nullptr) return std::nullopt;
  auto parts = SplitHandle(*handle);
  if (!parts || parts->frames.empty()) return std::nullopt;
  if (auto entered = enterTab(tab, true); !entered) return Fail(entered.error());
  if (auto entered = enterHandleFrames(*handle); !entered) return Fail(entered.error());
  Json request = {{"script", body}, {"args", Json::array()}};
  auto value = call("POST", "/execute/sync", &request);
  if (!value) return Fail(value.error().message);
  return *value;
}

// Runs `work` inside a child frame and then steps back to the parent. The status tells only
// whether the frame could be entered, in which case alone `work` ran, so `work` must report its
// own failures through what it captures. It must also end in the frame it started in, or the
// single step back lands in the wrong one.
Status Browser::insideFrame(const Json& frame, const std::function<void()>& work) {
  Json body = {{"id", frame}};
  if (auto entered = call("POST", "/frame", &body); !entered) return Fail(entered.error().message);
  work();
  (void)call("POST", "/frame/parent", nullptr);
  return {};
}

// Runs a script in the frame the session is in under a short timeout. `frame` is just the key by
// which a frame that ran over is remembered.
WireResult<Json> Browser::frameScript(const std::string& frame, const Json& request) {
  // chromedriver answers a script past its timeout itself, and is free again at once.
  if (auto set = setTimeouts(std::min(kFrameScriptTimeout, callBudget)); !set) {
    return tl::unexpected(WireError{"", set.error().Text()});
  }
  auto reply = call("POST", "/execute/sync", &request);
  // The short timeout must not stay in force for the commands that follow. With a stalled browser
  // or an ended session there is nothing to set it on.
  if (!stalled && session.Active()) (void)setTimeouts(callBudget);
  if (reply || reply.error().code != "script timeout") return reply;
  // scanFrames skips a frame whose key is in this set, so one that hangs costs its 3 s once and
  // not again at each retry of a wait.
  silentFrames.insert(frame);
  auto stop = stopRunawayScripts(commandTab);
  reply.error().message = "its script did not finish within " +
                          std::to_string(kFrameScriptTimeout.count()) + " s" +
                          (stop && stop->stopped ? " and was stopped" : "");
  return reply;
}

// Writes the outline of the document the session is in, with the outlines of its frames spliced in
// where the script left placeholders, by calling itself inside each frame. `limit` is the number
// of bytes still wanted. `more` is shared by the whole recursion and is only ever set to true
// here, so the caller must start it at false. `origin`, if given, receives the document's origin.
Result<std::string> Browser::outline(const Json& root, const std::string& rootHandle,
                                     const std::string& framePath, std::size_t limit, int depth,
                                     bool& more, std::string* origin) {
  Json request = {{"script", callWithArguments(kSnapshotScript)},
                  {"args", {root, static_cast<std::int64_t>(limit)}}};
  auto read = depth > 0 ? frameScript(framePath, request) : call("POST", "/execute/sync", &request);
  if (!read) {
    const std::string& code = read.error().code;
    // Only a root given as a handle is an object. For a selector or no root at all, such a code
    // says nothing about a handle, and the driver's message is passed on.
    if (root.is_object() && (code == "stale element reference" || code == "no such element")) {
      return Fail(GoneHandleMessage(rootHandle));
    }
    return Fail(read.error().message);
  }
  const Json* error = FindMember(*read, "error");
  // The script reports its own failures as a value, so a call that succeeded may still carry an
  // error.
  if (error != nullptr && error->is_string()) return Fail(error->get<std::string>());
  const Json* text = FindMember(*read, "text");
  const Json* elements = FindMember(*read, "elements");
  if (text == nullptr || !text->is_string() || elements == nullptr || !elements->is_object()) {
    return Fail("the page gave no outline");
  }
  const Json* cut = FindMember(*read, "more");
  if (cut != nullptr && cut->is_boolean() && cut->get<bool>()) more = true;
  if (const Json* given = FindMember(*read, "origin"); origin != nullptr && given != nullptr) {
    *origin = given->is_string() ? given->get<std::string>() : "";
  }
  const ElementHandles::Place place = handlePlace(framePath);
  elementHandles.Begin(place, ElementReference(FindMember(*read, "document")));
  // The script keys its elements by index written as text: index 12 is the member "12".
  auto elementAt = [&](std::size_t index) { return FindMember(*elements, std::to_string(index)); };
  // The handle part of the element at `index`, named once per outline.
  std::map<std::size_t, std::string> names;
  // Returns the full handle of an element: the frames' path followed by the element's own part,
  // which enterHandleFrames later takes apart again. An empty string means that the script gave no
  // usable reference for the index.
  auto nameAt = [&](std::size_t index, char kind) -> std::string {
    auto named = names.find(index);
    if (named == names.end()) {
      std::string reference = ElementReference(elementAt(index));
      if (reference.empty()) return "";
      named = names.emplace(index, elementHandles.Name(place, kind, reference)).first;
    }
    return framePath + named->second;
  };

  const auto& lines = text->get_ref<const std::string&>();
  std::string spliced;
  std::size_t at = 0;
  while (at < lines.size()) {
    // The last line has no newline; find then returns npos, which the minimum turns into the
    // text's size.
    std::size_t end = std::min(lines.find('\n', at), lines.size());
    std::string_view line(lines.data() + at, end - at);
    std::size_t blanks = line.find_first_not_of(' ');
    // The test for a blank line must come first, since `blanks` is no valid index then.
    if (blanks == std::string_view::npos || line[blanks] != kFramePlaceholder) {
      spliced.append(NameHandles(line, nameAt)).push_back('\n');
    } else if (spliced.size() >= limit) {
      // Checked only at a frame, because frames are what makes the text grow beyond what the
      // script was allowed. The frame and the lines after it are dropped, and `more` makes the
      // page say that the outline goes on.
      more = true;
      break;
    } else {
      const std::string indent(blanks, ' ');
      const auto placeholder = ParsePlaceholder(line.substr(blanks));
      const std::string path = placeholder ? nameAt(placeholder->index, 'f') : "";
      std::string inner;
      std::string innerOrigin;
      if (path.empty()) {
        inner = "[a frame the outline could not name]";
      } else if (depth >= kMaxFrameDepth) {
        inner = "[a frame nested too deeply to read]";
      } else {
        std::optional<Error> unread;
        auto readFrame = [&] {
          // The branch above guarantees that spliced is still shorter than limit, so the
          // subtraction cannot wrap. With a limit of 30001 and 12000 bytes written, the frame may
          // give 18001.
          auto framed =
              outline(nullptr, "", path, limit - spliced.size(), depth + 1, more, &innerOrigin);
          if (framed) {
            inner = *framed;
          } else {
            unread = framed.error();
            inner = "[the frame could not be read: " + OutlineNote(framed.error().Text()) + "]";
          }
        };
        Status entered = insideFrame(*elementAt(placeholder->index), readFrame);
        if (!entered) {
          // Keeps the error beside the note, as the check below needs it to decide between going
          // on and giving up.
          unread = entered.error();
          inner = "[the frame could not be entered: " + OutlineNote(entered.error().Text()) + "]";
        }
        // A frame that one page keeps from being read is noted in its place; a browser that no
        // longer answers, or a session that ended, fails the whole outline.
        if (unread && (stalled || !session.Active())) return Fail(*unread);
      }
      // A frame of another origin says whose its lines are: none of them is the page's own.
      const bool foreign = placeholder && !placeholder->sameOrigin;
      if (foreign) {
        spliced.append(indent)
            .append("[frame " + path + " of another origin: " + ShownOrigin(innerOrigin) + "]")
            .push_back('\n');
      }
      // Puts the frame's handle before each of its lines, after the indent: with two blanks and a
      // path p, a line "x" becomes "  p> x". Without it, a foreign frame could print lines that
      // read like the page's own.
      const std::string lead = foreign ? indent + path + "> " : indent;
      // An empty inner outline adds no line, so an empty foreign frame shows its heading alone.
      for (std::size_t from = 0; from < inner.size();) {
        std::size_t to = std::min(inner.find('\n', from), inner.size());
        spliced.append(lead).append(inner, from, to - from).push_back('\n');
        from = to + 1;
      }
    }
    at = end + 1;
  }
  // Each line was added with a newline; the last one goes, so that an outline ends like the
  // script's text does and the offsets count no extra byte.
  if (!spliced.empty()) spliced.pop_back();
  return spliced;
}

// Reads the outline anew from its top on each call and cuts one page out of it. No text is kept
// here between calls, so an offset refers to the page as it is now, and a page that changed in
// between may shift the lines.
Result<Json> Browser::snapshot(const CommandParams& params) {
  auto offset = countParam(params, "offset", 0, std::numeric_limits<std::int32_t>::max());
  if (!offset) return Fail(offset.error());
  auto maxBytes = countParam(params, "max-bytes", kDefaultOutlineBytes, kMaxOutlineBytes);
  if (!maxBytes) return Fail(maxBytes.error());
  if (*maxBytes == 0) *maxBytes = kDefaultOutlineBytes;
  auto tab = enterCommandTab(params);
  if (!tab) return Fail(tab.error());
  Json root = nullptr;
  std::string framePath;
  if (const std::string* given = findParam(params, "root"); given && !given->empty()) {
    // A root that is no handle stays a string for the script to look up. A handle is replaced
    // below by its element reference, after its frames were entered.
    root = *given;
    if (auto parts = SplitHandle(*given)) {
      auto path = enterHandleFrames(*given);
      if (!path) return Fail(path.error());
      auto reference = elementHandles.Find(handlePlace(*path), parts->last);
      if (!reference) return Fail(UnknownHandleMessage(*given));
      root = {{kElementKey, *reference}};
      framePath = *path;
    }
  }
  bool more = false;
  const std::string* rootHandle = root.is_object() ? findParam(params, "root") : nullptr;
  // The limit is one byte beyond the page's end, so that outlinePage can tell whether anything
  // follows: offset 30000 with 30000 bytes asks for 60001. The sum is taken in 64 bits, which the
  // largest offset and page size cannot overflow.
  auto text = outline(root, rootHandle ? *rootHandle : "", framePath,
                      static_cast<std::size_t>(*offset + *maxBytes + 1), 0, more);
  if (!text) return Fail(text.error());
  auto page = outlinePage(*text, more, static_cast<std::size_t>(*offset),
                          static_cast<std::size_t>(*maxBytes));
  if (!page) return Fail(page.error());
  return Json(std::move(*page));
}

// Waits for a text or an element to appear or go. The script does the waiting in a document
// without frames to scan; otherwise this loop looks again at each interval. A run that fails
// because the page navigated is repeated too, and the deadline is shared by all runs.
Result<Json> Browser::waitFor(const CommandParams& params) {
  auto target = waitTarget(params);
  if (!target) return Fail(target.error());
  const auto& [kind, wanted] = *target;
  auto timeout = timeoutParam(params, kDefaultWaitTimeout);
  if (!timeout) return Fail(timeout.error());
  auto tab = enterCommandTab(params);
  if (!tab) return Fail(tab.error());
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  // Frames of other origins are looked into once per retry interval.
  const auto maxRuns = kMaxWaitRuns + *timeout / kWaitRetryInterval;
  std::string lastError;
  // A 10 s timeout allows 100 runs for the polling, one per 100 ms, and 50 more for navigations:
  // 150 in all.
  for (std::int64_t run = 0; run < maxRuns; ++run) {
    if (run > 0) {
      std::this_thread::sleep_for(kWaitRetryInterval);
      // The page may have navigated, and a handle may have led the session into a frame, so a
      // repeated run starts again from the tab.
      if (auto entered = enterTab(*tab); !entered) return Fail(entered.error());
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A run with nothing left still looks once, and it is the last: each way out of it below
    // returns or breaks.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    Json waited = wanted;
    bool byHandle = false;
    if (kind == "selector" || kind == "selector-gone") {
      // Resolved in each run, since entering the tab again left the handle's frames.
      auto resolved = resolveTarget(wanted);
      if (!resolved) {
        // A handle's element (or a frame on its way) that left the page never comes back.
        if (kind == "selector-gone") return Json();
        return Fail(resolved.error());
      }
      if (!resolved->element.empty()) {
        waited = {{kElementKey, resolved->element}};
        byHandle = true;
      }
    }
    auto scriptTimeout = std::chrono::duration_cast<Seconds>(left) + kScriptMargin;
    if (auto set = setTimeouts(scriptTimeout); !set) return Fail(set.error());
    Json request = {{"script", callWithArguments(kWaitScript)},
                    {"args", {kind, waited, left.count()}}};
    auto reply = call("POST", "/execute/sync", &request);
    // The element vanished between the lookup and the script, or while the script waited. That is
    // what "selector-gone" asked for, and the end of the matter for "selector". For plain
    // selectors the error is treated as a page that went away.
    if (!reply && byHandle &&
        (reply.error().code == "stale element reference" ||
         reply.error().code == "no such element")) {
      if (kind == "selector-gone") return Json();
      return Fail(GoneHandleMessage(wanted));
    }
    if (reply) {
      const Json* error = FindMember(*reply, "error");
      if (error != nullptr && error->is_string()) return Fail(error->get<std::string>());
      if (hasFramesToScan(*reply)) {
        TextScan scan;
        recordScan(*reply, kind, scan);
        scanFrames(*reply, kind, wanted, 0, scan);
        if (kind == "text" && scan.present) return scan.line.empty() ? Json() : Json(scan.line);
        // A frame that could not be read might still show the text, so "gone" is not reported
        // until a scan has read the frames it tried.
        if (kind == "text-gone" && !scan.present && !scan.unsure) return Json();
        if (left.count() == 0) {
          return Fail(waitFailure(kind, wanted, *timeout, joinShown(scan.shown)));
        }
        continue;
      }
      const Json* found = FindMember(*reply, "found");
      const Json* shows = FindMember(*reply, "shows");
      std::string seen = shows != nullptr && shows->is_string() ? shows->get<std::string>() : "";
      if (found != nullptr && *found == Json(true)) {
        return seen.empty() ? Json() : Json(seen);
      }
      return Fail(waitFailure(kind, wanted, *timeout, seen));
    }
    // The page went away under the wait (a navigation): wait on in the next one.
    if (!session.Active() || reply.error().code == kDialogOpen) {
      return Fail(reply.error().message);
    }
    lastError = reply.error().message;
    // Without this check a page that keeps failing would be retried for the remaining runs after
    // the deadline.
    if (left.count() == 0) break;
  }
  // Reached when the time or the runs are used up by failed scripts. No text of the page is known
  // then, so the last driver error is added instead.
  return Fail(waitFailure(kind, wanted, *timeout, "") + " (" + lastError + ")");
}

// Adds the answers of the frames below the current document to `scan`. The references in `reply`
// belong to that document, so the session must still be in it.
void Browser::scanFrames(const Json& reply, const std::string& kind, const std::string& target,
                         int depth, TextScan& scan) {
  if (depth >= kMaxFrameDepth) return;
  // Frames under "through" are entered just for the lists in their own answers, to reach frames of
  // other origins inside them; recording their text as well would count it twice.
  for (const char* list : {"frames", "through"}) {
    const Json* frames = FindMember(reply, list);
    if (frames == nullptr || !frames->is_array()) continue;
    // Same-origin frames' text is in their parent's answer already.
    const bool counted = std::string_view(list) == "through";
    for (const Json& frame : *frames) {
      // The reference's JSON text serves as the key, the same one frameScript stores when the
      // frame runs over its time.
      const std::string name = frame.dump();
      if (silentFrames.contains(name)) {
        scan.unsure = true;
        continue;
      }
      Status entered = insideFrame(frame, [&] {
        // The wait of 0 makes this a single look; waiting here would hold up the other frames, and
        // waitFor repeats the scan anyway.
        Json request = {{"script", callWithArguments(kWaitScript)}, {"args", {kind, target, 0}}};
        auto inner = frameScript(name, request);
        if (!inner || !inner->is_object()) {
          scan.unsure = true;
          return;
        }
        if (!counted) recordScan(*inner, kind, scan);
        // This has to happen inside the frame, because the lists in its answer refer to elements
        // of that document.
        scanFrames(*inner, kind, target, depth + 1, scan);
      });
      if (!entered) scan.unsure = true;
    }
  }
}

// Scrolls the element into view and moves a virtual mouse onto it. No release of the actions
// follows, so the pointer stays there for the next command.
Result<Json> Browser::hover(const CommandParams& params) {
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());
  auto done = actOnElement(*command, [&](const std::string& element) -> WireResult<Json> {
    Json scroll = {{"script", "arguments[0].scrollIntoView({block: 'center', inline: 'center'});"},
                   {"args", {{{kElementKey, element}}}}};
    if (auto scrolled = call("POST", "/execute/sync", &scroll); !scrolled) return scrolled;
    // With an element as origin, WebDriver counts x and y from the element's centre, so 0 and 0
    // aim at the middle.
    Json move = {{"type", "pointerMove"},
                 {"duration", 0},
                 {"origin", {{kElementKey, element}}},
                 {"x", 0},
                 {"y", 0}};
    Json actions = {{"actions",
                     {{{"type", "pointer"},
                       {"id", "mouse"},
                       {"parameters", {{"pointerType", "mouse"}}},
                       {"actions", {move}}}}}};
    return call("POST", "/actions", &actions);
  });
  if (!done) return Fail(done.error());
  return Json();
}

// Sends a key or chord to whatever has the focus, or to the element of "selector" after focusing
// it. The key is parsed first, so an invalid one fails before the browser is touched.
Result<Json> Browser::press(const CommandParams& params) {
  const auto* key = findParam(params, "key");
  if (key == nullptr) return Fail("missing parameter \"key\"");
  auto actions = KeyChordActions(*key);
  if (!actions) return Fail(actions.error());
  if (findParam(params, "selector") == nullptr) {
    auto tab = enterCommandTab(params);
    if (!tab) return Fail(tab.error());
    if (auto pressed = callOrFail("POST", "/actions", &*actions); !pressed) {
      return Fail(pressed.error());
    }
    return Json();
  }
  auto command = enterElementCommand(params);
  if (!command) return Fail(command.error());
  auto done = actOnElement(*command, [&](const std::string& element) -> WireResult<Json> {
    // Focus is set by script and not by a click, which would set off the element's click handlers.
    // An element that cannot take the focus leaves it where it was, and the keys go there.
    Json focusing = {{"script", "arguments[0].focus();"}, {"args", {{{kElementKey, element}}}}};
    if (auto focused = call("POST", "/execute/sync", &focusing); !focused) return focused;
    return call("POST", "/actions", &*actions);
  });
  if (!done) return Fail(done.error());
  return Json();
}

// Moves over DevTools if that channel is usable and over WebDriver otherwise, then reads the
// address, which also waits for the load. Both steps share one deadline.
Result<Json> Browser::history(const CommandParams& params) {
  const std::string* direction = findParam(params, "direction");
  if (direction == nullptr) return Fail("missing parameter \"direction\"");
  struct Move {
    std::string_view direction;
    const char* webdriverPath;
    HistoryMove devtoolsMove;
  };
  static constexpr Move kMoves[] = {{"back", "/back", HistoryMove::Back},
                                    {"forward", "/forward", HistoryMove::Forward},
                                    {"reload", "/refresh", HistoryMove::Reload}};
  const Move* move = std::ranges::find(kMoves, *direction, &Move::direction);
  if (move == std::end(kMoves)) {
    return Fail("invalid \"direction\" \"" + *direction + "\": expected back, forward or reload");
  }
  auto timeout = timeoutParam(params, kDefaultHistoryTimeout);
  if (!timeout) return Fail(timeout.error());
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  // The tab's document is replaced, and with it every iframe its commands were in.
  session.Tabs().LeaveFrames(*tab);
  const std::string loadTooLong =
      "page load did not finish within " + std::to_string(timeout->count()) + " s";
  // Tells the second half whether DevTools has made the move already; making it again would go
  // back two pages instead of one.
  bool moved = false;
  const auto deadline = CdpClock::now() + *timeout;
  if (devtoolsUsable()) {
    // WebDriver would answer a "leave site?" question itself; the channel can hold it open.
    auto outcome = devtools->MoveInHistory(*tab, move->devtoolsMove, deadline, extended);
    if (outcome && outcome->leaving) {
      // The page is not left until the question is answered: no address to tell yet.
      session.Tabs().Use(*tab);
      return Json();
    }
    // The move may have begun, so this fails at once instead of falling through to WebDriver,
    // which would move again.
    if (!outcome && outcome.error().kind == CdpErrorKind::Timeout) return Fail(loadTooLong);
    if (!outcome) {
      // An error that devtoolsFailure does not turn into a message lets the command go on over
      // WebDriver.
      if (auto failed = devtoolsFailure(outcome.error())) return Fail(*failed);
    }
    moved = outcome.has_value();
  }
  if (auto entered = enterTab(*tab); !entered) return Fail(entered.error());
  // The load's wait gets what the move left of the timeout.
  auto left = std::chrono::ceil<Seconds>(deadline - CdpClock::now());
  // At least a second remains even when the deadline has passed. If the move took 4.2 s of 30 s,
  // the 25.8 s left are rounded up to 26.
  if (auto set = setTimeouts(std::max(left, Seconds(1))); !set) return Fail(set.error());
  if (!moved) {
    auto done = call("POST", move->webdriverPath, nullptr);
    if (!done && done.error().code == "timeout") return Fail(loadTooLong);
    if (!done) return Fail(done.error().message);
  }
  // WebDriver's next command waits for the load that the move began.
  auto url = call("GET", "/url");
  if (!url && url.error().code == "timeout") return Fail(loadTooLong);
  if (!url) return Fail(url.error().message);
  return *url;
}

// Tells which dialog is open, or answers it. A "leave site?" question held over DevTools is dealt
// with there; the others go through WebDriver.
Result<Json> Browser::dialog(const CommandParams& params) {
  const std::string* answer = findParam(params, "answer");
  // The value becomes part of the request's path further down, so nothing but these two words may
  // pass.
  if (answer != nullptr && *answer != "accept" && *answer != "dismiss") {
    return Fail("invalid \"answer\" \"" + *answer + "\": expected accept or dismiss");
  }
  const std::string* text = findParam(params, "text");
  auto tab = resolveTab(params);
  if (!tab) return Fail(tab.error());
  if (auto held = heldDialog(*tab)) return answerHeldDialog(*tab, *held, answer, text);
  // Only the window switch: a frame switch would meet the dialog.
  Json window = {{"handle", *tab}};
  if (auto switched = callOrFail("POST", "/window", &window); !switched) {
    return Fail(switched.error());
  }
  session.Tabs().Use(*tab);
  // Read before the answer is sent, since the dialog and its message are gone afterwards and the
  // reply still describes them.
  auto open = openDialog();
  // Without an answer the action only tells which dialog is open, if any.
  if (answer == nullptr) return open ? DialogJson(*open) : Json();
  if (!open) return Fail("no dialog is open");
  // The text has to be typed while the prompt is open, so this comes before the accept.
  if (text != nullptr) {
    if (*answer != "accept") return Fail("text is only for accepting a prompt");
    Json body = {{"text", *text}};
    auto typed = call("POST", "/alert/text", &body);
    if (!typed) {
      // WebDriver gives this code for a dialog without a text field, such as an alert or a
      // confirm.
      if (typed.error().code == "element not interactable") {
        return Fail("the open " + open->kind + " takes no text; only a prompt does");
      }
      return Fail(typed.error().message);
    }
  }
  auto done = callOrFail("POST", "/alert/" + *answer, nullptr);
  if (!done) return Fail(done.error());
  Json answered = DialogJson(*open);
  answered["answer"] = *answer;
  return answered;
}

// Only a "beforeunload" dialog counts as held. For other types, as without a usable DevTools
// channel, the result is empty and the caller goes on to its other ways of finding a dialog.
std::optional<DialogRecord> Browser::heldDialog(const std::string& tab) {
  if (tab.empty() || !devtoolsUsable()) return std::nullopt;
  auto open = devtools->OpenDialog(tab);
  if (!open || open->type != "beforeunload") return std::nullopt;
  return DialogRecord{open->type, open->message, std::nullopt};
}

Result<Json> Browser::answerHeldDialog(const std::string& tab, const DialogRecord& held,
                                       const std::string* answer, const std::string* text) {
  session.Tabs().Use(tab);
  // Without an answer the dialog is only reported and stays open.
  if (answer == nullptr) return DialogJson(held);
  if (text != nullptr) return Fail("the open " + held.kind + " takes no text; only a prompt does");
  const bool accept = *answer == "accept";
  // Accepting leaves the page and with it the iframes the commands were in. Dismissing keeps the
  // page, so the frames stay valid.
  if (accept) session.Tabs().LeaveFrames(tab);
  // There is no way round over WebDriver here, so an error of the channel fails the action in
  // either branch below.
  auto done = devtools->AnswerDialog(tab, accept, callDeadline);
  if (!done) {
    if (auto failed = devtoolsFailure(done.error())) return Fail(*failed);
    return Fail(done.error().message);
  }
  Json answered = DialogJson(held);
  answered["answer"] = *answer;
  return answered;
}

// Returns the first tab that holds such a question, or an empty string if none does.
std::string Browser::heldDialogTab() {
  if (!devtoolsUsable()) return "";
  for (const auto& tab : session.Tabs().Tabs()) {
    if (heldDialog(tab)) return tab;
  }
  return "";
}

Status Browser::refuseWhileHeld(const std::string& action) {
  // "dialog" must get through because it gives the answer, and "tabs" is let through as well;
  // refusing the former would leave the question open for good.
  if (!extended || action == "dialog" || action == "tabs") return {};
  // WebDriver would accept the question at the command's first request, whatever its tab; the
  // tab that holds it becomes the current one, whose dialog the reply reports.
  std::string tab = heldDialogTab();
  if (tab.empty()) return {};
  session.Tabs().Use(tab);
  return Fail(std::string(kDialogOpen));
}

// The two layers of optional tell apart two kinds of nothing. An empty outer one means that the
// channel could not say, so openDialog has to ask WebDriver; a filled outer one with an empty
// inner one means that no dialog is open.
std::optional<std::optional<DialogRecord>> Browser::dialogOverDevtools() {
  // Reset on each call, so that watchDialogs sees how the latest look was made and not an earlier
  // one.
  dialogsSeenOverDevtools = false;
  const std::string& tab = session.Tabs().Current();
  if (tab.empty() || !devtoolsUsable()) return std::nullopt;
  auto seen = devtools->SettledDialog(tab, callDeadline);
  if (!seen) return std::nullopt;
  dialogsSeenOverDevtools = true;
  // The inner type is spelled out because a plain std::nullopt would make the outer optional empty
  // and send the caller to WebDriver.
  if (!*seen) return std::optional<DialogRecord>();
  const CdpDialog& dialog = **seen;
  std::optional<std::string> defaultText;
  if (dialog.type == "prompt") defaultText = dialog.defaultPrompt;
  return std::optional<DialogRecord>(DialogRecord{dialog.type, dialog.message, defaultText});
}

// Asks the sources in order: a held question, then DevTools, then WebDriver. The last gives just
// the message, so the kind is taken from the browser log or, failing that, guessed from the
// message.
std::optional<DialogRecord> Browser::openDialog() {
  if (auto held = heldDialog(session.Tabs().Current())) return held;
  if (auto seen = dialogOverDevtools()) return *seen;
  auto message = call("GET", "/alert/text");
  if (!message) return std::nullopt;
  std::string said = message->is_string() ? message->get<std::string>() : "";
  // A second look at the same dialog keeps the record of the first and spares the log request.
  if (!lastDialog || lastDialog->message != said) {
    Json type = {{"type", "browser"}};
    auto log = call("POST", "/se/log", &type);
    auto recorded = log ? LastDialogRecord(*log) : std::nullopt;
    // The log may end with an older dialog, so its record counts only if the message is that of
    // the open one.
    if (recorded && recorded->message == said) {
      lastDialog = recorded;
    } else {
      // Not from a wrapped dialog: Chromium's "leave site?" question has no message.
      lastDialog = DialogRecord{said.empty() ? "beforeunload" : "dialog", said, std::nullopt};
    }
  }
  return lastDialog;
}

// Runs after a command to put an open dialog into its reply. When none is open and DevTools could
// not tell, it prepares the page instead, so that a later dialog's kind can be learnt from the
// log.
void Browser::watchDialogs(CommandReply& reply) {
  if (!session.Active() || session.Tabs().Current().empty()) return;
  auto open = openDialog();
  if (!open && dialogsSeenOverDevtools) {
    // The channel tells each dialog's kind; no page needs its dialogs wrapped.
    lastDialog.reset();
    return;
  }
  if (!open) {
    lastDialog.reset();
    // Wrap the dialogs of the document the command left, and of every later one in the tab.
    const std::string& tab = session.Tabs().Current();
    // True just the first time a tab is seen: the script stays registered for the tab's later
    // documents, and registering it again would run it more than once in each.
    if (recordedTabs.insert(tab).second) {
      Json request = {{"cmd", "Page.addScriptToEvaluateOnNewDocument"},
                      {"params", {{"source", kDialogRecorder}}}};
      (void)call("POST", "/goog/cdp/execute", &request);
    }
    // The registration covers later documents only, so the one already loaded gets the script
    // directly.
    Json request = {{"script", kDialogRecorder}, {"args", Json::array()}};
    (void)call("POST", "/execute/sync", &request);
    return;
  }
  reply.dialog = DialogJson(*open);
  if (!reply.success && reply.error.find(kDialogOpen) != std::string::npos) {
    // The position 0 means that the first letter is a vowel. An alert saying Saved gives: an alert
    // dialog is open ("Saved"); a confirm begins with "a".
    const bool vowel = open->kind.find_first_of("aeiou") == 0;
    std::string said = open->message.empty() ? "" : " (\"" + open->message + "\")";
    reply.error = (vowel ? "an " : "a ") + open->kind + " dialog is open" + said +
                  "; answer it with the dialog action first";
  }
}

}  // namespace solvane::daemon
