/*
 * Turns a ToolResult into its JSON record, as a finished string or as a StreamedJson, and words
 * the note on a partly captured page. Both encoders share one writing function, so member order
 * and the rules for leaving members out are the same in each. They differ in who holds a Json
 * value meanwhile: the caller's record, or the streamed output itself.
 */
#include "mcp/tool_result.h"

#include "common/json_writer.h"

namespace solvane::mcp {
namespace {

// The members in order; `data` stands for the record's own value when it holds one.
void writeRecord(JsonWriter& writer, const ToolResult& result, const Json* data) {
  writer.BeginObject();
  writer.Key("success");
  writer.Bool(result.Success);
  // The value comes through the pointer because StreamToolResult has already moved it out of the
  // record. A null pointer and no tab list mean the tool produced nothing, and "data" is left out.
  if (data != nullptr) {
    writer.Key("data");
    writer.Value(*data);
  } else if (const auto* tabs = std::get_if<std::vector<client::TabInfo>>(&result.Data)) {
    writer.Key("data");
    writer.BeginArray();
    for (const client::TabInfo& tab : *tabs) client::WriteTabInfo(writer, tab);
    writer.EndArray();
  }
  if (!result.Screenshot.empty()) {
    writer.Key("screenshot");
    writer.String(result.Screenshot);
  }
  if (!result.CurrentTab.empty()) {
    writer.Key("current_tab");
    writer.String(result.CurrentTab);
  }
  if (!result.TabHistory.empty()) {
    writer.Key("tab_history");
    writer.BeginArray();
    for (const std::string& tab : result.TabHistory) writer.String(tab);
    writer.EndArray();
  }
  writer.Key("iframe_mode");
  writer.Bool(result.IframeMode);
  if (!result.Error.empty()) {
    writer.Key("error");
    writer.String(result.Error);
  }
  if (!result.Metadata.empty()) {
    writer.Key("metadata");
    writer.BeginObject();
    for (const auto& [key, value] : result.Metadata) {
      writer.Key(key);
      writer.String(value);
    }
    writer.EndObject();
  }
  writer.EndObject();
}

}  // namespace

std::string EncodeToolResult(const ToolResult& result) {
  std::string out;  // a large string datum reserves its own exact room as it is written
  JsonWriter writer(out);
  writeRecord(writer, result, std::get_if<Json>(&result.Data));
  return out;
}

StreamedJson StreamToolResult(ToolResult result) {
  StreamedJson out;
  const Json* data = nullptr;
  // The parameter dies on return while the output may still refer to the value's large strings, so
  // the value moves into the output before writing starts.
  if (Json* value = std::get_if<Json>(&result.Data)) data = &out.Keep(std::move(*value));
  JsonWriter writer(out);
  writeRecord(writer, result, data);
  return out;
}

std::string CaptureNoteOf(const client::ScreenshotTaken& taken) {
  // Only the heights are tested; zero or less in either gives no note.
  if (taken.PageHeight <= 0 || taken.ClipHeight <= 0) return {};
  return "the page is " + std::to_string(taken.PageWidth) + "x" + std::to_string(taken.PageHeight) +
         " CSS pixels; the file holds its top left " + std::to_string(taken.ClipWidth) + "x" +
         std::to_string(taken.ClipHeight);
}

}  // namespace solvane::mcp
