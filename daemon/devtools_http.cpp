#include "daemon/devtools_http.h"

#include <algorithm>
#include <thread>

namespace solvane::daemon {

namespace {

// A page leaves the list a few milliseconds after it was told to close, a hung one after about
// half a second.
constexpr auto kGonePoll = std::chrono::milliseconds(10);

}  // namespace

WireResult<std::vector<std::string>> DevToolsHttp::Pages(Deadline deadline) {
  const std::string url = baseUrl + "/json/list";
  auto reply = connection.Perform(HttpCall{"GET", url, "", ""}, deadline);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  auto list = DecodeJson(reply->body, JsonInput::WholeText);
  if (reply->status != 200 || !list || !list->is_array()) {
    return tl::unexpected(WireError{std::string(kProtocolError), "unreadable target list"});
  }
  std::vector<std::string> pages;
  for (const auto& target : *list) {
    const Json* type = FindMember(target, "type");
    const Json* id = FindMember(target, "id");
    if (type && id && *type == "page" && id->is_string()) pages.push_back(id->get<std::string>());
  }
  return pages;
}

WireResult<std::string> DevToolsHttp::NewPage(Deadline deadline) {
  const std::string url = baseUrl + "/json/new?about:blank";
  auto reply = connection.Perform(HttpCall{"PUT", url, "", ""}, deadline);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  auto page = DecodeJson(reply->body, JsonInput::WholeText);
  const Json* id = page ? FindMember(*page, "id") : nullptr;
  if (reply->status != 200 || id == nullptr || !id->is_string()) {
    return tl::unexpected(WireError{std::string(kProtocolError), "the browser opened no page"});
  }
  return id->get<std::string>();
}

WireResult<Json> DevToolsHttp::Close(const std::string& page, Deadline deadline) {
  const std::string url = baseUrl + "/json/close/" + page;
  auto reply = connection.Perform(HttpCall{"GET", url, "", ""}, deadline);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  if (reply->status != 200) {
    return tl::unexpected(WireError{std::string(kProtocolError), "cannot close page " + page});
  }
  return Json();
}

bool DevToolsHttp::AwaitGone(const std::vector<std::string>& pages, Deadline deadline) {
  for (;;) {
    auto listed = Pages(deadline);
    if (!listed) return false;
    const bool gone = std::none_of(pages.begin(), pages.end(), [&](const std::string& page) {
      return std::find(listed->begin(), listed->end(), page) != listed->end();
    });
    if (gone) return true;
    if (std::chrono::steady_clock::now() + kGonePoll >= deadline) return false;
    std::this_thread::sleep_for(kGonePoll);
  }
}

}  // namespace solvane::daemon
