// The record every tool returns and that a tool call sends back as its result.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "client/client.h"
#include "common/json.h"
#include "common/streamed_json.h"

namespace solvane::mcp {

// A tool's output: nothing, a decoded value (string or map), or the daemon's tab list, whose
// records keep their own member order.
using ToolData = std::variant<std::monostate, Json, std::vector<client::TabInfo>>;

struct ToolResult {
  bool Success = false;
  ToolData Data;                                // written when present, "" and [] included
  std::string Screenshot;                       // written when not empty
  std::string CurrentTab;                       // written when not empty
  std::vector<std::string> TabHistory;          // written when not empty
  bool IframeMode = false;                      // always written
  std::string Error;                            // written when not empty
  std::map<std::string, std::string> Metadata;  // written when not empty
  // The screenshot itself as base64 PNG, when the daemon sent it (standard dialect only). Never
  // part of the encoded record.
  std::string ImageBase64;
  // What the daemon says it left out of the screenshot file (a page taller than it captures),
  // for the standard dialect's text; never part of the encoded record.
  std::string CaptureNote;
};

// "the page is 1280x200110 CSS pixels; the file holds its top 1280x16384", or empty when the
// daemon captured the whole page.
[[nodiscard]] std::string CaptureNoteOf(const client::ScreenshotTaken& taken);

// Compact JSON, members in the order above.
[[nodiscard]] std::string EncodeToolResult(const ToolResult& result);

// The same JSON with the record's large strings kept by reference, to be encoded as it is
// written; takes the record's value instead of copying it.
[[nodiscard]] StreamedJson StreamToolResult(ToolResult result);

}  // namespace solvane::mcp
