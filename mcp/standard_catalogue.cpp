// The words here are what a model reads before its first call: what each argument does, its
// unit and default, which paths live on the daemon's host, and what comes back.
#include "mcp/standard_catalogue.h"

#include "common/json_writer.h"
#include "mcp/ability_catalogue.h"

namespace solvane::mcp {
namespace {

// Builds the tools/list result that standard MCP hosts receive, as one JSON text encoded on first
// use and shared afterwards. Small helpers turn descriptions into JSON Schema properties, and
// tool() wraps those properties with a name, title, required list and hints. buildCatalogue()
// lists six tools that way, AddAbilityTools() then extends the same object, and
// annotateAbilities() fills in titles and hints for three entries found by name. That order
// matters, because the last step only edits entries that are already present.
Json text(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

// A string property limited to the listed values. The schema names each allowed word, so a host or
// model can see a wrong action before the call is made.
Json choice(std::initializer_list<std::string_view> values, std::string_view description) {
  // Starts as an explicit array, since a default Json is null; the enum is thus an array even for
  // an empty list.
  Json list = Json::array();
  for (std::string_view value : values) list.push_back(value);
  return {{"type", "string"}, {"enum", list}, {"description", description}};
}

// An optional switch. The declared default tells the model that leaving it out means the same as
// false.
Json flag(std::string_view description) {
  return {{"type", "boolean"}, {"default", false}, {"description", description}};
}

// The argument completes the phrase "Seconds to wait ... before failing", so it has to begin with
// "for": "for the capture" gives "Seconds to wait for the capture before failing (whole seconds)".
// The default appears both as a schema value and in the prose, and the two must be changed
// together.
Json timeout(std::string_view waitsFor) {
  return {{"type", "integer"},
          {"default", 5},
          {"minimum", 0},
          {"description", "Seconds to wait " + std::string(waitsFor) +
                              " before failing (whole seconds). Default 5; 0 leaves the wait to "
                              "the daemon's own default."}};
}

// Shared by the tools whose tab simply falls back to the current one. web_navigate and
// web_manage_tabs word their own, because there a missing tab can mean a new one, or the meaning
// depends on the action.
const char* const kTab =
    "Id of the tab to act on, as given by web_manage_tabs list or an earlier result. Default: "
    "the current tab.";

// Filled by position, so the order of the fields is part of every call to tool(): {false, true,
// false, true} reads as not read-only, destructive, not idempotent, open world. Swapping two
// fields still compiles and silently changes what hosts are told.
struct Hints {
  bool readOnly;
  bool destructive;
  bool idempotent;
  bool openWorld;
};

// One catalogue entry. The title is written twice, at the top level and inside the annotations, so
// a host that looks in either place finds it. Each name in required should also be a key of
// properties, which nothing here checks.
Json tool(std::string_view name, std::string_view title, std::string_view description,
          Json properties, std::initializer_list<std::string_view> required, Hints hints) {
  // With no required arguments, as for web_screenshot, this must come out as [] and not null,
  // because JSON Schema wants an array here.
  Json requiredList = Json::array();
  for (std::string_view key : required) requiredList.push_back(key);
  return {{"name", name},
          {"title", title},
          {"description", description},
          {"inputSchema",
           {{"type", "object"}, {"properties", std::move(properties)}, {"required", requiredList}}},
          {"annotations",
           {{"title", title},
            {"readOnlyHint", hints.readOnly},
            {"destructiveHint", hints.destructive},
            {"idempotentHint", hints.idempotent},
            {"openWorldHint", hints.openWorld}}}};
}

Json buildCatalogue() {
  Json tools = Json::array();
  // Only the URL is required; without a tab the call can still proceed, as the tab text explains.
  tools.push_back(tool(
      "web_navigate", "Open a URL",
      "Loads a URL in a browser tab and waits for the page to load. Without \"tab\" it uses the "
      "current tab, or opens a new tab (which becomes current) when there is none. Returns the "
      "tab id and URL as JSON, then the page's outline as web_snapshot gives it (up to 10000 "
      "bytes; its last line says how to read on), whose handles such as e12 web_interact takes "
      "as selector, then a state line: current tab with its title and URL, number of open tabs, "
      "iframe mode. With \"screenshot\": true it also returns a PNG of the visible part "
      "of the page as an image and names the file written on the daemon's host "
      "(/tmp/navigate-<unix seconds>.png). Tabs the page opens are named with their id and URL.",
      {{"url", text("Absolute URL to load, such as https://example.com/path.")},
       {"tab", text("Id of the tab to load into. Default: the current tab, or a new tab when "
                    "none is open.")},
       {"screenshot", flag("Also capture the visible part of the page after it loaded and "
                           "return it as an image.")},
       {"timeout", timeout("for the page to load")}},
      {"url"}, {false, false, false, true}));
  // The value stays optional in the schema because click and submit take none; the descriptions
  // carry the rule for each action. The destructive hint covers the whole tool, since a click or
  // submit may change things that cannot be undone.
  tools.push_back(tool(
      "web_interact", "Click, fill, submit or upload",
      "Acts on the first element that a CSS selector or a web_snapshot handle (e12) matches, "
      "waiting up to \"timeout\" seconds for it to appear: \"click\" clicks it; \"fill\" types "
      "\"value\" into an input or textarea, replacing what it held, or fills several at once "
      "with \"fields\"; \"submit\" submits the form the element is or belongs to; \"upload\" "
      "puts a file into a file input, \"value\" being the file's absolute path on the daemon's "
      "host. Inside an iframe entered with web_iframe the selector applies to that iframe. "
      "Returns what was done as JSON and the state line; a click, submit or key press that loads "
      "a new page also returns that page's outline (only the iframe's, marked new_frame_page, when "
      "a handle's element inside an iframe loads a new page there), so there is no need to read "
      "it again. Tabs "
      "the action opened (a link "
      "with target=_blank, a popup) are named with their id and URL, so web_manage_tabs switch "
      "can follow them.",
      {{"action", choice({"click", "fill", "submit", "upload"}, "What to do with the element.")},
       {"selector", text("CSS selector of the element, such as #login button[type=submit]. The "
                         "first match is used.")},
       {"value", text("For fill: the text to type. For upload: absolute path of the file on the "
                      "daemon's host. Not used by click and submit.")},
       {"tab", text(kTab)},
       {"timeout", timeout("for the element to appear and for the action")}},
      {"action", "selector"}, {false, true, false, true}));
  // Not marked read-only although it mostly reads: the javascript type runs arbitrary code, which
  // can alter the page. The selector and code each belong to one type, so only the type is
  // required.
  tools.push_back(tool(
      "web_extract", "Read the page, an element or a script's value",
      "Reads from a tab. \"source\" returns the page's current HTML as raw text; \"element\" "
      "returns the outer HTML of the first element that \"selector\" matches; \"javascript\" runs "
      "\"code\" in the page and returns its value as JSON with its types kept (objects, arrays, "
      "numbers, booleans, null; a string comes as itself). \"code\" is an expression such as "
      "document.title or [...document.querySelectorAll('td')].map(c => c.textContent), or a "
      "function body with a return statement; a promise is awaited. Large results come only in "
      "the text, followed by the state line. Inside an iframe entered with web_iframe it reads "
      "that iframe.",
      {{"type", choice({"source", "element", "javascript"}, "What to read.")},
       {"selector", text("CSS selector of the element, for type element.")},
       {"code", text("JavaScript to run in the page, for type javascript: an expression, or a "
                     "function body that returns the value.")},
       {"tab", text(kTab)},
       {"timeout", timeout("for the page, the element or the script")}},
      {"type"}, {false, false, false, true}));
  // Every argument has a fallback, so an empty argument object satisfies this schema.
  tools.push_back(tool(
      "web_screenshot", "Screenshot a tab",
      "Captures a tab as a PNG (the visible part, or the whole page with full_page) and returns "
      "it as an image, with the path of the file written on the daemon's host. A picture over "
      "5 MB or 8000 pixels a side is scaled down in the reply, and the text says so; the file "
      "keeps the full size.",
      {{"output",
        text("Path of the PNG file on the daemon's host. A relative path is resolved by the "
             "daemon (against its screenshot directory) and the result names the absolute path. "
             "Default: /tmp/screenshot-<unix seconds>.png, with -2, -3 and so on added when a "
             "name repeats within a run.")},
       {"full_page", flag("Capture the whole scrollable page rather than the visible part.")},
       {"tab", text(kTab)},
       {"timeout", timeout("for the capture")}},
      {}, {true, false, false, false}));
  // One set of hints has to serve all four actions, so list is announced as destructive along with
  // close.
  tools.push_back(tool(
      "web_manage_tabs", "Open, close, list or switch tabs",
      "\"open\" opens a new blank tab and makes it current (load a page with web_navigate); "
      "\"close\" closes \"tab\" (default: the current tab), after which the most recently used "
      "remaining tab becomes current; \"list\" returns every open tab with its id, title and URL "
      "in opening order, the current one marked with *; \"switch\" makes \"tab\" the current tab "
      "that later calls use by default.",
      {{"action", choice({"open", "close", "list", "switch"}, "What to do.")},
       {"tab", text("Id of the tab to close or switch to, from list or an earlier result.")},
       {"timeout", timeout("for the browser to open or close the tab")}},
      {"action"}, {false, true, false, false}));
  // The only one of these six marked idempotent, and the only one without a timeout.
  tools.push_back(tool(
      "web_iframe", "Enter or leave an iframe",
      "\"enter\" directs later web_interact and web_extract calls on the tab into the iframe that "
      "\"selector\" matches, until \"exit\" returns them to the main page. The state line says "
      "\"iframe mode on\" while inside.",
      {{"action", choice({"enter", "exit"}, "Enter an iframe, or return to the main page.")},
       {"selector", text("CSS selector of the iframe element, such as iframe#editor, for enter.")},
       {"tab", text(kTab)}},
      {"action"}, {false, false, true, false}));
  // An object holding the array under "tools", the shape of a tools/list result; the later steps
  // take this whole object, not the bare array.
  return {{"tools", tools}};
}

// The abilities beyond the six tools get their titles and hints here, beside the others'.
void annotateAbilities(Json& catalogue) {
  struct Annotation {
    std::string_view name;
    std::string_view title;
    Hints hints;
  };
  // An ability whose name is missing from this table keeps whatever title and annotations it
  // arrived with, so a new one needs a row here. The names must match the catalogue entries
  // exactly.
  static constexpr Annotation kAbilities[] = {
      {"web_snapshot", "Read the page as an outline", {true, false, true, true}},
      {"web_wait", "Wait for text or an element", {true, false, true, true}},
      {"web_dialog", "Answer a dialog", {false, false, false, true}},
  };
  // Iterates by reference, so the assignments below change the catalogue itself.
  for (Json& entry : catalogue["tools"]) {
    for (const Annotation& ability : kAbilities) {
      // An entry without a name yields an empty string, which matches no row and is left alone.
      if (entry.value("name", "") != ability.name) continue;
      entry["title"] = ability.title;
      // Replaces the annotations as a whole instead of merging, so any hint set earlier on the
      // entry is lost.
      entry["annotations"] = {{"title", ability.title},
                              {"readOnlyHint", ability.hints.readOnly},
                              {"destructiveHint", ability.hints.destructive},
                              {"idempotentHint", ability.hints.idempotent},
                              {"openWorldHint", ability.hints.openWorld}};
    }
  }
}

}  // namespace

const std::string& EncodedStandardCatalogue() {
  // A function-local static is initialised once even when several threads arrive together; the
  // others wait for the first. If building throws, nothing is stored and the next call tries
  // again. Callers get a reference to this one string, so they need no copy.
  static const std::string catalogue = [] {
    Json tools = buildCatalogue();
    AddAbilityTools(tools);
    // Has to follow AddAbilityTools: run on the six tools alone, it would match no name and change
    // nothing, without any error.
    annotateAbilities(tools);
    return EncodeJson(tools);
  }();
  return catalogue;
}

}  // namespace solvane::mcp
