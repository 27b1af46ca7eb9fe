// web_extract: the page source, one element's HTML, or a script's value, as one string.
#include "common/format.h"
#include "mcp/tools.h"

namespace solvane::mcp {

// The checks run in a fixed order: a call lacking both a type and a tab hears about the type, and
// an unknown type is reported only once a tab has been found.
Result<ToolResult> handleExtract(ToolContext& context, const ToolArguments& args) {
  const std::string type = getStringParam(args, "type", "");
  const std::string selector = getStringParam(args, "selector", "");
  const std::string code = getStringParam(args, "code", "");
  const std::string tab = context.state.resolveTabID(getStringParam(args, "tab", ""));
  const std::int64_t timeout = getIntParam(args, "timeout", 5);
  const ProgramRules& rules = context.rules;

  if (type.empty()) return Fail("type parameter is required");
  if (tab.empty()) return Fail("no active tab available");

  Result<std::string> extracted;
  // Empty code fails this test in the standard dialect too and falls to the javascript branch
  // below, which answers with extractCodeMissing.
  if (type == "javascript" && !code.empty() && context.dialect == Dialect::Standard) {
    // A standard host gets the value with its types; the system's own dialect gets it as text.
    auto value = context.client.EvalJSValue(tab, code, timeout);
    if (!value) return Fail(Error::Wrap("failed to extract " + type + ": ", value.error()));
    // Returning here skips the metadata step at the end, so a typed script value carries neither
    // selector nor type.
    ToolResult result;
    result.Success = true;
    result.Data = std::move(*value);
    return result;
  }
  if (type == "source") {
    extracted = context.client.GetPageSource(tab, timeout);
  } else if (type == "element") {
    if (selector.empty()) return Fail(std::string(rules.extractSelectorMissing));
    extracted = context.client.GetElementHTML(tab, selector, timeout);
  } else if (type == "javascript") {
    if (code.empty()) return Fail(std::string(rules.extractCodeMissing));
    extracted = context.client.EvalJS(tab, code, timeout);
  } else {
    return Fail(Format(rules.extractUnknownType, type));
  }
  if (!extracted) return Fail(Error::Wrap("failed to extract " + type + ": ", extracted.error()));

  ToolResult result;
  result.Success = true;
  // An empty string still fills the Json alternative, so the record says "data":"" instead of
  // leaving the member out.
  result.Data = Json(std::move(*extracted));
  // The selector is reported even where it played no part: a source extraction without one gives
  // "selector":"" and "type":"source".
  if (rules.extractReportsMetadata) result.Metadata = {{"selector", selector}, {"type", type}};
  return result;
}

}  // namespace solvane::mcp
