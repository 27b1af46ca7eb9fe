/*
 * Extends a tool catalogue held as JSON: two tools already in it are edited in place where
 * present, then three new ones are appended. The small builders produce the schema fragments that
 * the new entries and some of the edits are made of. The edits come first because they work
 * through pointers into the tools array, which appending may invalidate.
 */
#include "mcp/ability_catalogue.h"

namespace solvane::mcp {
namespace {

Json text(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

// The minimum of 0 rules out negative offsets, sizes and seconds, while 0 itself passes.
Json whole(std::string_view description) {
  return {{"type", "integer"}, {"minimum", 0}, {"description", description}};
}

// `required` must already be a JSON array, Json::array() when nothing is required, because it goes
// into the schema as it is.
Json tool(std::string_view name, std::string_view description, Json properties, Json required) {
  return {{"name", name},
          {"description", description},
          {"inputSchema",
           {{"type", "object"}, {"properties", std::move(properties)}, {"required", required}}}};
}

// The first entry with the name wins, and null means none has it. The is_object test comes first
// because value() throws on anything but an object. The pointer is good only until the array
// grows.
Json* findTool(Json& tools, std::string_view name) {
  for (auto& entry : tools) {
    if (entry.is_object() && entry.value("name", "") == name) return &entry;
  }
  return nullptr;
}

const char* const kTabText = "Tab id (optional; the current tab when left out)";

}  // namespace

// Call it once per catalogue: a second call would append "hover", "press" and the three new tools
// again. A catalogue without "tools" gets a null there, which the first push_back turns into an
// array.
void AddAbilityTools(Json& catalogue) {
  Json& tools = catalogue["tools"];
  if (Json* interact = findTool(tools, "web_interact")) {
    Json& schema = (*interact)["inputSchema"];
    Json& action = schema["properties"]["action"];
    action["enum"].push_back("hover");
    action["enum"].push_back("press");
    schema["properties"]["key"] = text(
        "Key or chord for press: Enter, Escape, Tab, ArrowDown, Backspace, Control+A, "
        "Shift+Tab, or one character. Sent to the element when a selector is given, else "
        "to whatever has the focus");
    schema["properties"]["selector"]["description"] =
        "CSS selector, or a handle from an outline such as e12 (optional for press, and for "
        "fill with fields)";
    // The double braces around type and string make an object; single ones would make the array
    // ["type", "string"], which is no schema.
    schema["properties"]["fields"] = {
        {"type", "object"},
        {"additionalProperties", {{"type", "string"}}},
        {"description",
         "For fill, several fields in one call: selector or handle to text, such as "
         "{\"e3\": \"ada\", \"e4\": \"secret\"} (in place of selector and value)"}};
    // Replaces the whole list: a press may go without a selector, and a fill with fields has
    // neither selector nor value, so action is the one argument common to all calls.
    schema["required"] = Json::array({"action"});
  }
  if (Json* navigate = findTool(tools, "web_navigate")) {
    Json& schema = (*navigate)["inputSchema"];
    schema["properties"]["action"] = {
        {"type", "string"},
        {"enum", {"load", "back", "forward", "reload"}},
        {"default", "load"},
        {"description",
         "load (the default) goes to url; back, forward and reload move in the "
         "tab's history and need no url"}};
    schema["properties"]["outline"] = {
        {"type", "boolean"},
        {"default", true},
        {"description", "Return the loaded page's outline (false: only the URL and state)"}};
    // With action defaulting to load and the history moves taking no url, no single argument can
    // be required for every call.
    schema["required"] = Json::array();
  }
  tools.push_back(tool(
      "web_snapshot",
      "Read the page as an outline: headings, text, links with their targets, buttons, form "
      "fields with labels and current values, tables as rows, images' alt text, and the "
      "contents of iframes in place. Every element you can act on has a handle such as [button "
      "e7 \"Send\"]: pass e7 as the selector of web_interact, web_extract or web_wait. Handles "
      "stay valid until the page changes. Long outlines come in pages; the last line says which "
      "offset to read on with. web_navigate, and a click that loads another page, already "
      "return the first 10000 bytes: call this to read on, to read one part (root), or after "
      "the page changed by itself",
      {{"tab", text(kTabText)},
       {"root", text("CSS selector or handle of the part of the page to outline (optional)")},
       {"offset", whole("Byte offset to read on from, as the previous page's last line says")},
       {"max_bytes", whole("Most bytes of outline to return (default 30000)")}},
      Json::array()));
  // The rule of exactly one condition stands only in the description: the empty required list lets
  // the schema accept none or several.
  tools.push_back(
      tool("web_wait",
           "Wait until text appears or disappears, or an element (CSS selector or snapshot handle) "
           "becomes visible or goes away. Give exactly one of text, text_gone, selector, "
           "selector_gone. Returns what it found, or fails with what the page shows instead",
           {{"text", text("Text to wait for (case and spacing ignored)")},
            {"text_gone", text("Text to wait to disappear")},
            {"selector", text("CSS selector or handle of an element to wait to be visible")},
            {"selector_gone", text("CSS selector or handle of an element to wait to go away")},
            {"tab", text(kTabText)},
            {"timeout", whole("Seconds to wait at most (default 10)")}},
           Json::array()));
  tools.push_back(
      tool("web_dialog",
           "Answer the JavaScript dialog (alert, confirm, prompt, or a leave-page question) that "
           "the page has open. While one is open, results say so and other actions fail until it "
           "is answered",
           {{"action",
             {{"type", "string"},
              {"enum", {"accept", "dismiss"}},
              {"description", "accept (OK) or dismiss (Cancel)"}}},
            {"text", text("Answer to type into a prompt before accepting it")},
            {"tab", text(kTabText)}},
           Json::array({"action"})));
}

}  // namespace solvane::mcp
