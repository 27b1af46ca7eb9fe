// The daemon client: commands are POSTed to /command and their replies decoded into Response
// records; every browser operation is the same three steps (build parameters, send, map a
// refusal to the operation's message), so they share one helper.
#include "client/client.h"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "common/value_format.h"

namespace solvane::client {

// The state behind a Client, held through a pointer. A mutex and an atomic cannot be moved, so the
// pointer is what lets Client have default moves; it also lets Client's const methods lock the
// mutex and set the flag.
class HttpChannel {
 public:
  HttpChannel() = default;
  explicit HttpChannel(DaemonTransport custom) : transport(std::move(custom)) {}

  // Both SendCommand and ListTabs send through here, so a custom transport sees the /command and
  // the /status requests alike.
  [[nodiscard]] Result<HttpReply> Perform(const HttpCall& call) const {
    return transport ? transport(call) : pool.Perform(call);
  }

  HttpConnectionPool pool;
  DaemonTransport transport;  // replaces the pool when set
  // Guards only the standing parameters below.
  std::mutex standingMutex;
  ParamMap standing;                           // see Client::SetStandingParams
  std::atomic<bool> lacksTabsCommand = false;  // see Client::ListTabsAndDialog
};

namespace {

// Names a request in error messages, as in Post "URL".
std::string requestName(std::string_view method, const std::string& url) {
  return std::string(method) + " \"" + url + "\"";
}

// The Response record of a decoded reply, whose members it moves out (a page source can be tens
// of megabytes). "success" and "data" read as false and null when absent or null; a member of
// the wrong kind makes the whole reply undecodable.
Result<Response> toResponse(Json&& value) {
  // An array, a string or a bare null is refused here, before any member is looked up.
  if (!value.is_object()) {
    return Fail("cannot read a JSON " + std::string(JsonKindName(value)) + " as a response object");
  }
  Response response;
  if (const Json* success = FindMember(value, "success");
      success != nullptr && !success->is_null()) {
    if (!success->is_boolean()) {
      return Fail("cannot read a JSON " + std::string(JsonKindName(*success)) +
                  " as the boolean \"success\"");
    }
    response.Success = success->get<bool>();
  }
  // "data" may be of any kind; the operation that asked for it checks the kind.
  if (Json* data = FindMember(value, "data"); data != nullptr) response.Data = std::move(*data);
  if (const Json* error = FindMember(value, "error"); error != nullptr && !error->is_null()) {
    if (!error->is_string()) {
      return Fail("cannot read a JSON " + std::string(JsonKindName(*error)) +
                  " as the string \"error\"");
    }
    response.Error = error->get<std::string>();
  }
  // Unlike "success" and "error", a "dialog" of another kind is ignored and does not fail the
  // reply.
  if (Json* dialog = FindMember(value, "dialog"); dialog != nullptr && dialog->is_object()) {
    response.Dialog = std::move(*dialog);
  }
  return response;
}

// The first JSON value of a reply body as a Response; whatever follows that value is not read.
Result<Response> decodeResponse(const std::string& body) {
  auto value = DecodeJsonBuffer(body, JsonInput::FirstValue);
  if (!value) return Fail(value.error());
  return toResponse(std::move(*value));
}

// Lenient lookup: a non-object, an absent member and a member that is not a string all give the
// empty string, so callers cannot tell these cases from an empty value.
std::string stringMember(const Json& object, std::string_view key) {
  const Json* value = object.is_object() ? FindMember(object, key) : nullptr;
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The parameters of one command: "tab" only for a named tab, timeouts only when positive.
struct Params {
  // An empty id adds no key, which also leaves a standing "tab" from SetStandingParams in force
  // when SendCommand merges the two maps.
  explicit Params(std::string_view tabID) {
    if (!tabID.empty()) map.emplace("tab", tabID);
  }
  // A later value for the same key replaces the earlier one. Returning the object itself allows
  // the chained calls below.
  Params& Set(std::string_view key, std::string_view value) {
    map.insert_or_assign(std::string(key), std::string(value));
    return *this;
  }
  // Values travel as text: 5 becomes "5", while 0 or -1 adds no key and so cannot override a
  // standing timeout.
  Params& Timeout(std::string_view key, std::int64_t seconds) {
    if (seconds > 0) Set(key, std::to_string(seconds));
    return *this;
  }
  ParamMap map;
};

// The parameters of the element actions: the selector and both timeouts.
Params elementParams(std::string_view tabID, std::string_view selector,
                     std::int64_t selectionTimeout, std::int64_t actionTimeout) {
  Params params(tabID);
  params.Set("selector", selector)
      .Timeout("selection-timeout", selectionTimeout)
      .Timeout("action-timeout", actionTimeout);
  return params;
}

// Sends one command; a refusal becomes `refusal` followed by the daemon's error text, and the
// reply's "data" is the result.
Result<Json> run(const Client& client, std::string_view action, const Params& params,
                 std::string_view refusal) {
  auto reply = client.SendCommand(action, params.map);
  // A failure to send or decode keeps its own text; only a reply whose "success" is false gets the
  // operation's prefix, for example "failed to open tab: " and then the daemon's error.
  if (!reply) return Fail(reply.error());
  if (!reply->Success) return Fail(std::string(refusal) + reply->Error);
  return std::move(reply->Data);
}

// For operations that report only success or failure; whatever "data" the daemon sent is dropped.
Status done(const Result<Json>& data) {
  if (!data) return Fail(data.error());
  return {};
}

// Moves the string out: page sources can be tens of megabytes.
Result<std::string> stringData(Result<Json>&& data) {
  if (!data) return Fail(data.error());
  // Null counts as a wrong type too, so a reply without "data" is an error here and not an empty
  // string.
  if (!data->is_string()) return Fail("unexpected response data type");
  return std::move(data->get_ref<std::string&>());
}

}  // namespace

// The URL is used as a plain prefix for "/command" and "/status", so it should come without a
// trailing slash.
Client::Client(std::string baseURL)
    : serverURL(std::move(baseURL)), channel(std::make_unique<HttpChannel>()) {}
Client::Client(std::string baseURL, DaemonTransport transport)
    : serverURL(std::move(baseURL)), channel(std::make_unique<HttpChannel>(std::move(transport))) {}
// The destructor and the moves are defined here because unique_ptr needs the complete HttpChannel
// to delete it.
Client::~Client() = default;
// A moved-from Client has no channel, so it may only be destroyed or assigned to; its other
// operations would follow a null pointer.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client NewClient(std::string_view host, std::int64_t port) {
  // The host goes in as given, so an IPv6 literal has to arrive with its brackets.
  return Client("http://" + std::string(host) + ":" + std::to_string(port));
}

// Counts for the built-in pool alone; requests that a custom transport carries never reach it.
long Client::ConnectionsOpened() const { return channel->pool.ConnectionsOpened(); }

// Writes one complete object, so the writer must be at a place where a value may stand. The tab's
// Title is not among the members written.
void WriteTabInfo(JsonWriter& writer, const TabInfo& tab) {
  writer.BeginObject();
  writer.Key("id");
  writer.String(tab.ID);
  writer.Key("url");
  writer.String(tab.URL);
  writer.Key("is_current");
  writer.Bool(tab.IsCurrent);
  writer.Key("history_index");
  writer.Integer(tab.HistoryIndex);
  writer.EndObject();
}

// Replaces the whole earlier set instead of adding to it; an empty map removes all standing
// parameters. A command that has already made its merged copy is not affected.
void Client::SetStandingParams(ParamMap params) {
  std::lock_guard lock(channel->standingMutex);
  channel->standing = std::move(params);
}

// Posts {"action":...,"params":{...}} and decodes the reply. A daemon refusal is still a Response,
// with Success false, so callers must check it; the error result is for a failed exchange, a
// status other than 200 or an unreadable body.
Result<Response> Client::SendCommand(std::string_view action, const ParamMap& commandParams) const {
  ParamMap merged;
  {
    // The lock covers only the copy and merge, so a slow exchange does not hold up other commands
    // or SetStandingParams.
    std::lock_guard lock(channel->standingMutex);
    if (!channel->standing.empty()) {
      merged = channel->standing;
      // The command's own value wins: with a standing "tab" of A and a command "tab" of B, B is
      // sent.
      for (const auto& [key, value] : commandParams) merged.insert_or_assign(key, value);
    }
  }
  // Without standing parameters the caller's map is used directly and nothing is copied.
  const ParamMap& params = merged.empty() ? commandParams : merged;
  std::string body;
  JsonWriter writer(body);
  writer.BeginObject();
  writer.Key("action");
  writer.String(action);
  writer.Key("params");
  writer.BeginObject();
  for (const auto& [key, value] : params) {
    writer.Key(key);
    writer.String(value);
  }
  writer.EndObject();
  writer.EndObject();

  const std::string url = serverURL + "/command";
  auto reply = channel->Perform({"POST", url, body, "application/json"});
  if (!reply) return Fail(reply.error());
  // The status is checked before decoding, so the body of any other status is quoted as it came
  // and need not be JSON.
  if (reply->status != 200) {
    return Fail("unexpected status code: " + std::to_string(reply->status) +
                ", body: " + reply->body);
  }
  auto response = decodeResponse(reply->body);
  if (!response) {
    return Fail(
        Error::Wrap("decode reply of " + requestName("Post", url) + ": ", response.error()));
  }
  return response;
}

namespace {

// The tabs of a status payload ({"tabs":...,"current_tab":...,"tab_history":[...],"titles":...}).
Result<std::vector<TabInfo>> tabsOfStatus(const Json& data) {
  // Only "tabs" is required. The other members are optional, and one of the wrong kind is treated
  // as absent.
  if (!data.is_object()) return Fail("unexpected response format");
  const Json* tabs = FindMember(data, "tabs");
  if (tabs == nullptr || !tabs->is_object()) return Fail("unexpected tabs format");

  std::string current;
  if (const Json* value = FindMember(data, "current_tab"); value != nullptr && value->is_string()) {
    current = value->get<std::string>();
  }
  // Every element takes a position, strings or not; an id listed twice keeps its last one.
  std::map<std::string, std::int64_t, std::less<>> positions;
  // For the history ["a", 7, "b", "a"], "b" gets 2 and "a" gets 3, since the number takes position
  // 1 and the second "a" replaces the first.
  if (const Json* history = FindMember(data, "tab_history");
      history != nullptr && history->is_array()) {
    std::int64_t position = 0;
    for (const Json& entry : *history) {
      if (entry.is_string()) positions.insert_or_assign(entry.get<std::string>(), position);
      ++position;
    }
  }

  // Titles may also come as a map beside the tabs.
  const Json* titles = FindMember(data, "titles");
  if (titles != nullptr && !titles->is_object()) titles = nullptr;

  std::vector<TabInfo> list;
  list.reserve(tabs->size());
  for (const auto& [id, url] : tabs->items()) {
    TabInfo tab;
    tab.ID = id;
    // An entry is the URL, or an object with "url" and "title" from a daemon that knows titles.
    const Json* urlText = url.is_object() ? FindMember(url, "url") : &url;
    // A tab whose URL cannot be read is still listed, with a placeholder.
    tab.URL =
        urlText != nullptr && urlText->is_string() ? urlText->get<std::string>() : "<unknown>";
    if (url.is_object()) tab.Title = stringMember(url, "title");
    tab.IsCurrent = id == current;
    // A title in the tab's own entry takes precedence; the map beside the tabs only fills in an
    // empty one.
    if (titles != nullptr && tab.Title.empty()) tab.Title = stringMember(*titles, id);
    // A tab missing from the history keeps the default index of TabInfo.
    if (auto found = positions.find(id); found != positions.end()) tab.HistoryIndex = found->second;
    list.push_back(std::move(tab));
  }
  return list;
}

}  // namespace

// Uses a plain GET of /status and not SendCommand, so standing parameters play no part in it.
Result<std::vector<TabInfo>> Client::ListTabs() const {
  auto reply = channel->Perform({"GET", serverURL + "/status", {}, {}});
  if (!reply) return Fail(reply.error());
  if (reply->status != 200) {
    return Fail("unexpected status code: " + std::to_string(reply->status));
  }
  auto response = decodeResponse(reply->body);
  if (!response) return Fail(Error::Wrap("failed to parse response: ", response.error()));
  if (!response->Success) return Fail("daemon returned error: " + response->Error);
  return tabsOfStatus(response->Data);
}

// Asks with the "tabs" command first and falls back to ListTabs for a daemon that does not know
// it. The fallback does not use tabID and brings no dialog or downloads; the boolean in the
// listing tells the two sources apart.
Result<TabListing> Client::ListTabsAndDialog(std::string_view tabID) const {
  if (!channel->lacksTabsCommand) {
    auto reply = SendCommand("tabs", Params(tabID).map);
    // A failed exchange says nothing about which commands the daemon knows, so it is returned
    // without trying the fallback.
    if (!reply) return Fail(reply.error());
    if (reply->Success) {
      auto tabs = tabsOfStatus(reply->Data);
      if (!tabs) return Fail(tabs.error());
      TabListing listing{std::move(*tabs), std::move(reply->Dialog), true, {}, 0};
      if (const Json* files = FindMember(reply->Data, "downloads"); files && files->is_array()) {
        for (const Json& file : *files) {
          // Entries that are not strings are skipped, not treated as errors.
          if (file.is_string()) listing.Downloads.push_back(file.get<std::string>());
        }
      }
      if (const Json* coming = FindMember(reply->Data, "downloads_in_progress");
          coming && coming->is_number()) {
        // Read as a double so that both 2 and 2.0 give 2.
        listing.DownloadsInProgress = static_cast<std::int64_t>(coming->get<double>());
      }
      return listing;
    }
    // Only this text in the refusal means that the command is missing. Any other refusal is a real
    // error and leaves the flag unset, so the next call tries "tabs" again.
    if (reply->Error.find("unknown action") == std::string::npos) {
      return Fail("daemon returned error: " + reply->Error);
    }
    // Never cleared, so this Client pays for the refused request once and later calls go straight
    // to /status.
    channel->lacksTabsCommand = true;
  }
  auto tabs = ListTabs();
  if (!tabs) return Fail(tabs.error());
  return TabListing{std::move(*tabs), Json(), false, {}, 0};
}

// No tab is named in the request; the result is the string the daemon returns as "data".
Result<std::string> Client::OpenTab(std::int64_t timeout) const {
  return stringData(
      run(*this, "open-tab", Params("").Timeout("timeout", timeout), "failed to open tab: "));
}

Status Client::LoadURL(std::string_view tabID, std::string_view url, std::int64_t timeout) const {
  return done(run(*this, "load-url", Params(tabID).Set("url", url).Timeout("timeout", timeout),
                  "failed to load URL: "));
}

Status Client::FillFormField(std::string_view tabID, std::string_view selector,
                             std::string_view value, std::int64_t selectionTimeout,
                             std::int64_t actionTimeout) const {
  // Set returns a reference to the temporary that elementParams made. It lives until the end of
  // the full expression, and so until run has returned.
  return done(
      run(*this, "fill-form",
          elementParams(tabID, selector, selectionTimeout, actionTimeout).Set("value", value),
          "failed to fill form field: "));
}

// Only the path is sent; the file is neither opened nor checked here.
Status Client::UploadFile(std::string_view tabID, std::string_view selector,
                          std::string_view filePath, std::int64_t selectionTimeout,
                          std::int64_t actionTimeout) const {
  return done(
      run(*this, "upload-file",
          elementParams(tabID, selector, selectionTimeout, actionTimeout).Set("file", filePath),
          "failed to upload file: "));
}

Status Client::SubmitForm(std::string_view tabID, std::string_view selector,
                          std::int64_t selectionTimeout, std::int64_t actionTimeout) const {
  return done(run(*this, "submit-form",
                  elementParams(tabID, selector, selectionTimeout, actionTimeout),
                  "failed to submit form: "));
}

Result<std::string> Client::GetPageSource(std::string_view tabID, std::int64_t timeout) const {
  return stringData(run(*this, "get-source", Params(tabID).Timeout("timeout", timeout),
                        "failed to get page source: "));
}

// Takes a selection timeout only, so elementParams, which also handles an action timeout, is not
// used.
Result<std::string> Client::GetElementHTML(std::string_view tabID, std::string_view selector,
                                           std::int64_t selectionTimeout) const {
  return stringData(
      run(*this, "get-element",
          Params(tabID).Set("selector", selector).Timeout("selection-timeout", selectionTimeout),
          "failed to get element HTML: "));
}

Status Client::CloseTab(std::string_view tabID, std::int64_t timeout) const {
  return done(
      run(*this, "close-tab", Params(tabID).Timeout("timeout", timeout), "failed to close tab: "));
}

// A script may yield any JSON kind, so stringData would be too strict here. Null becomes an empty
// string, a string is returned without quotes, and the rest goes through FormatValue. A caller
// that must tell null from "" needs EvalJSValue.
Result<std::string> Client::EvalJS(std::string_view tabID, std::string_view jsCode,
                                   std::int64_t timeout) const {
  auto data = run(*this, "eval-js", Params(tabID).Set("code", jsCode).Timeout("timeout", timeout),
                  "failed to execute JavaScript: ");
  if (!data) return Fail(data.error());
  if (data->is_null()) return std::string();
  if (data->is_string()) return std::move(data->get_ref<std::string&>());
  return FormatValue(*data);
}

namespace {

// "full-page" is sent even when false, so it overrides a standing value. Shared by both screenshot
// methods, which keeps their requests alike.
Params screenshotParams(std::string_view tabID, std::string_view outputPath, bool fullPage,
                        std::int64_t timeout) {
  Params params(tabID);
  params.Set("output", outputPath)
      .Set("full-page", fullPage ? "true" : "false")
      .Timeout("timeout", timeout);
  return params;
}

}  // namespace

Status Client::TakeScreenshot(std::string_view tabID, std::string_view outputPath, bool fullPage,
                              std::int64_t timeout) const {
  return done(run(*this, "screenshot", screenshotParams(tabID, outputPath, fullPage, timeout),
                  "failed to take screenshot: "));
}

// Sends the same command as TakeScreenshot but reads the reply's data. "return-image" is added
// only on request and is otherwise left out, not sent as "false".
Result<ScreenshotTaken> Client::CaptureScreenshot(std::string_view tabID,
                                                  std::string_view outputPath, bool fullPage,
                                                  std::int64_t timeout, bool returnImage) const {
  Params params = screenshotParams(tabID, outputPath, fullPage, timeout);
  if (returnImage) params.Set("return-image", "true");
  auto data = run(*this, "screenshot", params, "failed to take screenshot: ");
  if (!data) return Fail(data.error());
  // A member the daemon did not send shows up as an empty string, not as an error.
  ScreenshotTaken taken{stringMember(*data, "path"), stringMember(*data, "png")};
  // "data" need not be an object, so its kind is checked before the lookup. Without "clipped" the
  // four sizes keep their defaults.
  if (const Json* clipped = data->is_object() ? FindMember(*data, "clipped") : nullptr;
      clipped != nullptr && clipped->is_object()) {
    // A missing or non-numeric size reads as 0, and a fraction is cut off: 1280.7 gives 1280.
    auto pixels = [clipped](std::string_view key) -> std::int64_t {
      const Json* value = FindMember(*clipped, key);
      return value != nullptr && value->is_number()
                 ? static_cast<std::int64_t>(value->get<double>())
                 : 0;
    };
    taken.PageWidth = pixels("page_width");
    taken.PageHeight = pixels("page_height");
    taken.ClipWidth = pixels("width");
    taken.ClipHeight = pixels("height");
  }
  return taken;
}

// Returns the script's value with its JSON kind intact, so null, "" and numbers stay distinct.
Result<Json> Client::EvalJSValue(std::string_view tabID, std::string_view jsCode,
                                 std::int64_t timeout) const {
  return run(*this, "eval-js", Params(tabID).Set("code", jsCode).Timeout("timeout", timeout),
             "failed to execute JavaScript: ");
}

// Sends no timeout of its own, so only a standing parameter can supply one.
Status Client::SwitchToIframe(std::string_view tabID, std::string_view selector) const {
  return done(run(*this, "switch-iframe", Params(tabID).Set("selector", selector),
                  "failed to switch to iframe: "));
}

Status Client::SwitchToMain(std::string_view tabID) const {
  return done(run(*this, "switch-main", Params(tabID), "failed to switch to main context: "));
}

// Takes the same parameters as SubmitForm; only the action name and the refusal text differ.
Status Client::ClickElement(std::string_view tabID, std::string_view selector,
                            std::int64_t selectionTimeout, std::int64_t actionTimeout) const {
  return done(run(*this, "click-element",
                  elementParams(tabID, selector, selectionTimeout, actionTimeout),
                  "failed to click element: "));
}

}  // namespace solvane::client
