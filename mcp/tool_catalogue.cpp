// The answer to tools/list: the six browser tools with their descriptions and input schemas, in
// the system's own words or, for standard hosts, in those of standard_catalogue.cpp.
#include "common/json_writer.h"
#include "mcp/server.h"
#include "mcp/standard_catalogue.h"

namespace solvane::mcp {
namespace {

// The nested braces rely on the JSON library's rule that a list made up only of pairs led by a
// string becomes an object, so each property comes out as {"type": ..., "description": ...}.
Json property(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

// Gives a string property limited to the listed values and without a description: {"enter",
// "exit"} becomes {"type": "string", "enum": ["enter", "exit"]}.
Json enumProperty(std::initializer_list<std::string_view> values) {
  Json list = Json::array();
  for (std::string_view value : values) list.push_back(value);
  return {{"type", "string"}, {"enum", list}};
}

// The default here only informs the host. Handlers apply their own fallback, as handleFillFields
// and handleInteractMove do with 5, so change the two together.
Json timeoutProperty() {
  return {{"type", "integer"}, {"description", "Timeout in seconds"}, {"default", 5}};
}

// Nothing here checks `required` against `properties`: a key named in the first must also be
// defined in the second, or hosts are told to send an argument that the schema doesn't describe.
Json tool(std::string_view name, std::string_view description, Json properties,
          std::initializer_list<std::string_view> required) {
  // Starting from an explicit array keeps "required" a JSON array even for an empty list; a
  // default Json would stay null.
  Json requiredList = Json::array();
  for (std::string_view key : required) requiredList.push_back(key);
  return {
      {"name", name},
      {"description", description},
      {"inputSchema",
       {{"type", "object"}, {"properties", std::move(properties)}, {"required", requiredList}}}};
}

// Each name must match an entry of kTools in findHandler, which otherwise refuses the call as an
// unknown tool. "required" holds only what every action of a tool needs: web_iframe leaves
// `selector` optional because "exit" has no use for it.
Json buildCatalogue() {
  Json tools = Json::array();
  tools.push_back(tool("web_navigate", "Navigate to a URL and optionally take a screenshot",
                       {{"url", property("string", "URL to navigate to")},
                        {"tab", property("string", "Tab ID (optional, uses current tab)")},
                        {"screenshot", property("boolean", "Take screenshot after navigation")},
                        {"timeout", timeoutProperty()}},
                       {"url"}));
  tools.push_back(tool("web_interact", "Interact with web elements (click, fill, submit)",
                       {{"action", enumProperty({"click", "fill", "submit", "upload"})},
                        {"selector", property("string", "CSS selector for the element")},
                        {"value", property("string", "Value to fill (for fill/upload actions)")},
                        {"tab", property("string", "Tab ID (optional)")},
                        {"timeout", timeoutProperty()}},
                       {"action", "selector"}));
  tools.push_back(tool("web_extract",
                       "Extract data from the page (source, element HTML, or execute JavaScript)",
                       {{"type", enumProperty({"source", "element", "javascript"})},
                        {"selector", property("string", "CSS selector (for element type)")},
                        {"code", property("string", "JavaScript code (for javascript type)")},
                        {"tab", property("string", "Tab ID (optional)")},
                        {"timeout", timeoutProperty()}},
                       {"type"}));
  // Built apart from the call because property() sets only a type and a description, and this one
  // also carries a default.
  Json fullPage = property("boolean", "Capture full page");
  fullPage["default"] = false;
  tools.push_back(tool("web_screenshot", "Take a screenshot of the current page",
                       {{"output", property("string", "Output file path")},
                        {"full_page", fullPage},
                        {"tab", property("string", "Tab ID (optional)")},
                        {"timeout", timeoutProperty()}},
                       {"output"}));
  tools.push_back(tool("web_manage_tabs", "Manage browser tabs (open, close, list, switch)",
                       {{"action", enumProperty({"open", "close", "list", "switch"})},
                        {"tab", property("string", "Tab ID (for close/switch actions)")},
                        {"timeout", timeoutProperty()}},
                       {"action"}));
  tools.push_back(tool("web_iframe", "Switch iframe context for subsequent operations",
                       {{"action", enumProperty({"enter", "exit"})},
                        {"selector", property("string", "Iframe CSS selector (for enter action)")},
                        {"tab", property("string", "Tab ID (optional)")}},
                       {"action"}));
  // Both pairs of braces matter: the inner pair makes {"tools": [...]}, where a single pair would
  // make a two-element array.
  return {{"tools", tools}};
}

}  // namespace

// Only the request's ID varies between answers in one dialect. The static text is built on the
// first call outside the standard dialect and then reused, so nothing that depends on the request
// may go into buildCatalogue.
MCPResponse MCPServer::handleToolsList(const MCPRequest& req, Dialect dialect) const {
  if (dialect == Dialect::Standard) return ResultResponse(req.ID, EncodedStandardCatalogue());
  // The catalogue never changes, so it is encoded once per process.
  static const std::string catalogue = EncodeJson(buildCatalogue());
  return ResultResponse(req.ID, catalogue);
}

}  // namespace solvane::mcp
