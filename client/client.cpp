// Placeholder until the HTTP channel lands: every operation reports that it is unavailable.
#include "client/client.h"

namespace solvane::client {

class HttpChannel {};

Client::Client(std::string baseURL) : serverURL(std::move(baseURL)) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client NewClient(std::string_view host, std::int64_t port) {
  return Client("http://" + std::string(host) + ":" + std::to_string(port));
}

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

namespace {
tl::unexpected<Error> unavailable() { return Fail("daemon client not available"); }
}  // namespace

Result<Response> Client::SendCommand(std::string_view, const ParamMap&) const { return unavailable(); }
Result<std::vector<TabInfo>> Client::ListTabs() const { return unavailable(); }
Result<std::string> Client::OpenTab(std::int64_t) const { return unavailable(); }
Status Client::LoadURL(std::string_view, std::string_view, std::int64_t) const { return unavailable(); }
Status Client::FillFormField(std::string_view, std::string_view, std::string_view, std::int64_t, std::int64_t) const { return unavailable(); }
Status Client::UploadFile(std::string_view, std::string_view, std::string_view, std::int64_t, std::int64_t) const { return unavailable(); }
Status Client::SubmitForm(std::string_view, std::string_view, std::int64_t, std::int64_t) const { return unavailable(); }
Result<std::string> Client::GetPageSource(std::string_view, std::int64_t) const { return unavailable(); }
Result<std::string> Client::GetElementHTML(std::string_view, std::string_view, std::int64_t) const { return unavailable(); }
Status Client::CloseTab(std::string_view, std::int64_t) const { return unavailable(); }
Result<std::string> Client::EvalJS(std::string_view, std::string_view, std::int64_t) const { return unavailable(); }
Status Client::TakeScreenshot(std::string_view, std::string_view, bool, std::int64_t) const { return unavailable(); }
Status Client::SwitchToIframe(std::string_view, std::string_view) const { return unavailable(); }
Status Client::SwitchToMain(std::string_view) const { return unavailable(); }
Status Client::ClickElement(std::string_view, std::string_view, std::int64_t, std::int64_t) const { return unavailable(); }

}  // namespace solvane::client
