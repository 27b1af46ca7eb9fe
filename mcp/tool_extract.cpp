// web_extract: the page source, one element's HTML, or a script's value, as one string.
#include "mcp/server.h"

namespace solvane::mcp {

MCPServer::Outcome MCPServer::handleExtract(const ToolArguments& args) {
  const std::string type = getStringParam(args, "type", "");
  const std::string selector = getStringParam(args, "selector", "");
  const std::string code = getStringParam(args, "code", "");
  const std::string tab = resolveTabID(getStringParam(args, "tab", ""));
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  const bool http = variant == Variant::Http;

  if (type.empty()) return {{}, Error("type parameter is required")};
  if (tab.empty()) return {{}, Error("no active tab available")};

  Result<std::string> extracted;
  if (type == "source") {
    extracted = client.GetPageSource(tab, timeout);
  } else if (type == "element") {
    if (selector.empty()) {
      return {{},
              Error(http ? "selector parameter is required for element extraction"
                         : "selector parameter is required for element type")};
    }
    extracted = client.GetElementHTML(tab, selector, timeout);
  } else if (type == "javascript") {
    if (code.empty()) {
      return {{},
              Error(http ? "code parameter is required for javascript extraction"
                         : "code parameter is required for javascript type")};
    }
    extracted = client.EvalJS(tab, code, timeout);
  } else {
    return {{}, Error((http ? "unknown extraction type: " : "unknown extract type: ") + type)};
  }
  if (!extracted) return {{}, Error::Wrap("failed to extract " + type + ": ", extracted.error())};

  ToolResult result;
  result.Success = true;
  result.Data = Json(std::move(*extracted));
  if (http) result.Metadata = {{"selector", selector}, {"type", type}};
  return {std::move(result), std::nullopt};
}

}  // namespace solvane::mcp
