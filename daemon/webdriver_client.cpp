#include "daemon/webdriver_client.h"

#include <algorithm>
#include <iterator>

#include "common/json_writer.h"

namespace solvane::daemon {

namespace {

std::string firstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

bool MeansSessionGone(const WireError& error) {
  if (error.code == kTransportError || error.code == "invalid session id") return true;
  // chromedriver reports a dead browser as "unknown error" with one of these texts.
  constexpr std::string_view kGone[] = {"chrome not reachable", "disconnected:", "session deleted",
                                        "not connected to DevTools", "cannot connect to chrome"};
  return std::any_of(std::begin(kGone), std::end(kGone), [&error](std::string_view marker) {
    return error.message.find(marker) != std::string::npos;
  });
}

WireResult<Json> DecodeWireReply(long status, std::string_view body) {
  auto decoded = DecodeJson(body, JsonInput::WholeText);
  Json* value = decoded ? FindMember(*decoded, "value") : nullptr;
  if (status == 200) {
    if (!decoded) {
      return tl::unexpected(WireError{std::string(kProtocolError),
                                      "undecodable WebDriver reply: " + decoded.error().Text()});
    }
    if (value == nullptr) {
      return tl::unexpected(
          WireError{std::string(kProtocolError), "WebDriver reply without \"value\""});
    }
    // Moved out: a page source or a screenshot is most of the reply.
    return std::move(*value);
  }
  const Json* code = value ? FindMember(*value, "error") : nullptr;
  const Json* message = value ? FindMember(*value, "message") : nullptr;
  if (code == nullptr || !code->is_string()) {
    return tl::unexpected(WireError{
        std::string(kProtocolError),
        "WebDriver status " + std::to_string(status) + ": " + firstLine(body.substr(0, 200))});
  }
  std::string text = message && message->is_string() ? firstLine(message->get<std::string>())
                                                     : code->get<std::string>();
  return tl::unexpected(WireError{code->get<std::string>(), text});
}

WireResult<Json> WebDriverClient::Call(std::string_view method, const std::string& path,
                                       const Json* body) {
  std::string text;
  if (body != nullptr) {
    text = EncodeJson(*body);
  } else if (method == "POST") {
    text = "{}";
  }
  std::string url = baseUrl + path;
  auto reply = connection.Perform(
      HttpCall{method, url, text, text.empty() ? "" : "application/json; charset=utf-8"});
  if (!reply) return tl::unexpected(WireError{std::string(kTransportError), reply.error().Text()});
  return DecodeWireReply(reply->status, reply->body);
}

}  // namespace solvane::daemon
