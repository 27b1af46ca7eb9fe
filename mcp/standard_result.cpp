// The standard tool result: text first, because it is what a model reads; the record small,
// because hosts pass it on too; each large value once.
#include "mcp/standard_result.h"

#include "common/json_writer.h"
#include "mcp/driver_url_scrub.h"
#include "mcp/image_fit.h"
#include "mcp/log_redaction.h"

namespace solvane::mcp {
namespace {

const client::TabInfo* findTab(const std::optional<std::vector<client::TabInfo>>& tabs,
                               const std::string& id) {
  if (!tabs || id.empty()) return nullptr;
  for (const client::TabInfo& tab : *tabs) {
    if (tab.ID == id) return &tab;
  }
  return nullptr;
}

bool knownUrl(const client::TabInfo& tab) { return !tab.URL.empty() && tab.URL != "<unknown>"; }

// A tab's URL as the model reads it: without the credentials a URL may carry
// ("https://***@host/").
std::string shownUrl(const client::TabInfo& tab) { return RedactUrlCredentials(tab.URL); }

// ` "Title" http://a/`, each part only when the daemon reported it.
void appendTitleAndUrl(std::string& out, const client::TabInfo& tab) {
  if (!tab.Title.empty()) out += " \"" + tab.Title + "\"";
  if (knownUrl(tab)) out += " " + shownUrl(tab);
}

// Whether the current tab is the one open tab: in the daemon's listing, or in what this server
// knows when the listing failed.
bool onlyTabIsCurrent(const BrowsingSnapshot& state,
                      const std::optional<std::vector<client::TabInfo>>& openTabs) {
  if (state.currentTab.empty()) return false;
  if (openTabs) return openTabs->size() == 1 && openTabs->front().ID == state.currentTab;
  return state.tabHistory.size() == 1 && state.tabHistory.front() == state.currentTab;
}

// The daemon's tabs, one line each, the current one marked.
std::string tabListing(const std::vector<client::TabInfo>& tabs, const std::string& current) {
  if (tabs.empty()) return "No open tabs.";
  std::string out = "Open tabs in opening order (* marks the current tab):";
  for (const client::TabInfo& tab : tabs) {
    out += tab.ID == current ? "\n* " : "\n  ";
    out += tab.ID;
    appendTitleAndUrl(out, tab);
  }
  return out;
}

Json tabsValue(const std::vector<client::TabInfo>& tabs, const std::string& current) {
  Json list = Json::array();
  for (const client::TabInfo& tab : tabs) {
    Json entry = {{"id", tab.ID}, {"url", shownUrl(tab)}, {"current", tab.ID == current}};
    if (!tab.Title.empty()) entry["title"] = tab.Title;
    list.push_back(std::move(entry));
  }
  return list;
}

struct Picture {
  std::string note;       // what the text says of it
  std::string pngBase64;  // empty when none is attached
};

Picture picture(const ToolResult& record) {
  Picture out;
  out.note = "Screenshot file on the daemon's host: " + record.Screenshot;
  std::vector<std::string> remarks;
  if (!record.CaptureNote.empty()) remarks.push_back(record.CaptureNote);
  auto fitted = record.ImageBase64.empty() ? Result<FittedImage>(Fail("the daemon sent no picture"))
                                           : FitImage(record.ImageBase64);
  if (record.ImageBase64.empty()) {
    remarks.emplace_back("the daemon sent no picture");
  } else if (!fitted) {
    remarks.push_back("the picture could not be attached: " + fitted.error().Text());
  } else if (fitted->Cut()) {
    remarks.push_back(
        "the picture attached shows only the top " + std::to_string(fitted->keptRows) + " of " +
        std::to_string(fitted->originalHeight) + " pixel rows of the file, at " +
        (fitted->width == fitted->originalWidth
             ? "full width"
             : "a width of " + std::to_string(fitted->width) + " of " +
                   std::to_string(fitted->originalWidth)) +
        " (" + std::to_string(fitted->width) + "x" + std::to_string(fitted->height) +
        " pixels), so that it stays readable; the file has the rest, and scrolling then taking a "
        "screenshot of the viewport shows more");
  } else if (fitted->Scaled()) {
    remarks.push_back("the picture attached was scaled down from " +
                      std::to_string(fitted->originalWidth) + "x" +
                      std::to_string(fitted->originalHeight) + " to " +
                      std::to_string(fitted->width) + "x" + std::to_string(fitted->height) +
                      " pixels to fit what MCP hosts accept; the file keeps the full size");
  }
  for (std::size_t i = 0; i < remarks.size(); ++i) {
    out.note += (i == 0 ? " (" : "; ") + remarks[i];
  }
  if (!remarks.empty()) out.note += ")";
  if (fitted) out.pngBase64 = std::move(fitted->pngBase64);
  return out;
}

// The value as the model reads it, and as the record carries it.
struct Value {
  std::string text;            // empty for a string value, which is read as it is
  const Json* data = nullptr;  // the tool's own value
  Json listing;                // or a tab listing rebuilt for standard hosts
  [[nodiscard]] const Json* json() const {
    if (data != nullptr) return data;
    return listing.is_null() ? nullptr : &listing;
  }
};

Value value(const ToolCallOutcome& outcome) {
  const ToolResult& record = *outcome.result;
  Value out;
  if (const Json* data = std::get_if<Json>(&record.Data)) {
    if (!data->is_string()) out.text = ReadableJson(*data);
    out.data = data;
  } else if (const auto* tabs = std::get_if<std::vector<client::TabInfo>>(&record.Data)) {
    // Listed again after the call, in opening order; the tool's own listing when that failed.
    const std::vector<client::TabInfo>& ordered = outcome.openTabs ? *outcome.openTabs : *tabs;
    out.text = tabListing(ordered, outcome.state.currentTab);
    out.listing = tabsValue(ordered, outcome.state.currentTab);
  }
  return out;
}

// Whether a value is small enough to travel in the record too; a long string is measured
// without being encoded.
bool smallValue(const Json& value) {
  if (value.is_string()) {
    return EncodedJsonStringSize(value.get_ref<const std::string&>()) <= kMaxStructuredValueBytes;
  }
  return EncodeJson(value).size() <= kMaxStructuredValueBytes;
}

void writeState(JsonWriter& writer, const ToolCallOutcome& outcome) {
  const BrowsingSnapshot& state = outcome.state;
  if (!state.currentTab.empty()) {
    writer.Key("current_tab");
    writer.String(state.currentTab);
  }
  if (const client::TabInfo* tab = findTab(outcome.openTabs, state.currentTab)) {
    if (!tab->Title.empty()) {
      writer.Key("title");
      writer.String(tab->Title);
    }
    if (knownUrl(*tab)) {
      writer.Key("url");
      writer.String(shownUrl(*tab));
    }
  }
  writer.Key("open_tabs");
  writer.Integer(static_cast<std::int64_t>(outcome.openTabs ? outcome.openTabs->size()
                                                            : state.tabHistory.size()));
  writer.Key("iframe_mode");
  writer.Bool(state.iframeMode);
}

// The text for the model: its first lines held by reference in the response (the tool's value can
// be large), and the lines after them.
struct ModelText {
  std::string_view lead;
  std::string rest;
  void AddLine(std::string_view line) {
    if (!lead.empty() || !rest.empty()) rest += "\n";
    rest += line;
  }
};

// Moves `text` (a string) into the response and returns a view of it there.
std::string_view keptText(StreamedJson& response, Json text) {
  return response.Keep(std::move(text)).get_ref<const std::string&>();
}

}  // namespace

std::string StateLine(const BrowsingSnapshot& state,
                      const std::optional<std::vector<client::TabInfo>>& openTabs) {
  // Every tool's "tab" defaults to the current tab, so while it is the only one a model never
  // needs its id, which would be most of the line.
  const bool alone = onlyTabIsCurrent(state, openTabs);
  std::string line = "State: ";
  if (alone) {
    line += "1 open tab";
  } else if (state.currentTab.empty()) {
    line += "no current tab";
  } else {
    line += "current tab " + state.currentTab;
  }
  if (const client::TabInfo* tab = findTab(openTabs, state.currentTab)) {
    appendTitleAndUrl(line, *tab);
  }
  if (!alone) {
    const std::size_t count = openTabs ? openTabs->size() : state.tabHistory.size();
    line += "; " + std::to_string(count) + (count == 1 ? " open tab" : " open tabs");
  }
  if (state.iframeMode) line += "; iframe mode on";
  return line;
}

void AppendPlainJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + text.size() / 16 + 2);
  out += '"';
  AppendPlainJsonText(out, text);
  out += '"';
}

std::string ReadableJson(const Json& value) {
  const std::string encoded = EncodeJson(value);
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '\\' || i + 1 >= encoded.size()) {
      out += encoded[i];
      continue;
    }
    // Every escape is a backslash and one character, or \u and four digits; only the three
    // the system adds beyond JSON's own are undone.
    const std::string_view escape = std::string_view(encoded).substr(i, 6);
    if (escape == "\\u003c" || escape == "\\u003e" || escape == "\\u0026") {
      out += escape == "\\u003c" ? '<' : escape == "\\u003e" ? '>' : '&';
      i += 5;
    } else {
      out += encoded[i];
      out += encoded[i + 1];
      ++i;
    }
  }
  return out;
}

MCPResponse StandardToolResponse(const Json& id, ToolCallOutcome outcome) {
  const bool failed = !outcome.result;
  const std::string failure =
      failed ? ScrubDriverUrls(RedactUrlCredentials(outcome.result.error().Text())) : "";
  StreamedJson out;
  ModelText text;
  std::string_view pngBase64;
  std::string record;
  JsonWriter writer(record);
  writer.BeginObject();
  writer.Key("success");
  writer.Bool(!failed);
  if (failed) {
    text.AddLine(failure);
  } else {
    const ToolResult& result = *outcome.result;
    Value shown = value(outcome);
    // A screenshot's own data only repeats its path; the picture says the rest.
    const bool screenshotTool = outcome.toolName == "web_screenshot";
    if (shown.json() != nullptr && !screenshotTool) {
      if (smallValue(*shown.json())) {
        writer.Key("data");
        writer.Value(*shown.json());
      } else {
        writer.Key("data_in_text");
        writer.Bool(true);
      }
      // A string value moves into the response as it is, instead of being copied.
      text.lead = shown.data != nullptr && shown.data->is_string()
                      ? keptText(out, std::move(std::get<Json>(outcome.result->Data)))
                      : keptText(out, Json(std::move(shown.text)));
    }
    if (!result.Screenshot.empty()) {
      Picture shot = picture(result);
      text.AddLine(shot.note);
      if (!shot.pngBase64.empty()) pngBase64 = keptText(out, Json(std::move(shot.pngBase64)));
      writer.Key("screenshot");
      writer.String(result.Screenshot);
    }
    // A listing shows every tab already.
    const bool listing = std::holds_alternative<std::vector<client::TabInfo>>(result.Data);
    if (!outcome.newTabs.empty() && !listing) {
      writer.Key("new_tabs");
      writer.BeginArray();
      for (const client::TabInfo& tab : outcome.newTabs) {
        text.AddLine("The page opened a new tab: " + tab.ID +
                     (knownUrl(tab) ? " " + shownUrl(tab) : std::string()));
        writer.BeginObject();
        writer.Key("id");
        writer.String(tab.ID);
        writer.Key("url");
        writer.String(shownUrl(tab));
        writer.EndObject();
      }
      writer.EndArray();
    }
    // An open dialog blocks the page: the model must answer it before anything else.
    if (auto dialog = result.Metadata.find("dialog"); dialog != result.Metadata.end()) {
      text.AddLine("Dialog: " + dialog->second);
      writer.Key("dialog");
      writer.String(dialog->second);
    }
    // The page's outline, which tools attach when they load a page, is read in the text only.
    if (auto outline = result.Metadata.find("outline"); outline != result.Metadata.end()) {
      text.AddLine(outline->second);
    }
  }
  // What pages downloaded goes to the daemon's download folder; the model learns where, whether
  // the call succeeded or not.
  for (const std::string& file : outcome.downloads) text.AddLine("Downloaded file: " + file);
  if (outcome.downloadsInProgress > 0) {
    text.AddLine(std::to_string(outcome.downloadsInProgress) +
                 (outcome.downloadsInProgress == 1 ? " download is" : " downloads are") +
                 " still in progress; the next call names the file when it is complete");
  }
  if (!outcome.downloads.empty()) {
    writer.Key("downloads");
    writer.BeginArray();
    for (const std::string& file : outcome.downloads) writer.String(file);
    writer.EndArray();
  }
  writeState(writer, outcome);
  if (failed) {
    writer.Key("error");
    writer.String(failure);
  }
  writer.EndObject();
  text.AddLine(StateLine(outcome.state, outcome.openTabs));

  out.Text() += R"({"content":[{"type":"text","text":")";
  out.AppendString(text.lead, JsonStringForm::Plain);
  AppendPlainJsonText(out.Text(), text.rest);
  out.Text() += R"("})";
  if (!pngBase64.empty()) {
    out.Text() += R"(,{"type":"image","data":")";
    out.AppendString(pngBase64, JsonStringForm::Verbatim);
    out.Text() += R"(","mimeType":"image/png"})";
  }
  out.Text() +=
      R"(],"structuredContent":)" + record + R"(,"isError":)" + (failed ? "true" : "false") + "}";
  return ResultResponse(id, std::move(out));
}

}  // namespace solvane::mcp
