/*
 * Sends WebDriver commands over HTTP and sorts the outcome into a JSON value or a coded error.
 * WebDriverClient::Call builds the URL and body, DeadlineConnection bounds the exchange by a
 * deadline and a shutdown flag, and DecodeWireReply unpacks the answer. The error codes matter to
 * callers: MeansSessionGone reads a transport failure as a lost session, so timeouts and shutdown
 * get codes of their own.
 */
#include "daemon/webdriver_client.h"

#include <algorithm>
#include <iterator>

#include "common/json_writer.h"
#include "daemon/url_secret.h"

namespace solvane::daemon {

namespace {

std::string firstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

WireError wireError(std::string_view code, std::string message) {
  return WireError{std::string(code), std::move(message)};
}

}  // namespace

bool MeansSessionGone(const WireError& error) {
  if (error.code == kTransportError || error.code == "invalid session id") return true;
  // chromedriver reports a dead browser as "unknown error" with one of these texts.
  constexpr std::string_view kGone[] = {"chrome not reachable", "disconnected:", "session deleted",
                                        "not connected to DevTools", "cannot connect to chrome"};
  // Searched for anywhere in the message, since the driver may put other words around the marker.
  return std::any_of(std::begin(kGone), std::end(kGone), [&error](std::string_view marker) {
    return error.message.find(marker) != std::string::npos;
  });
}

WireResult<Json> DecodeWireReply(long status, std::string_view body) {
  auto decoded = DecodeJson(body, JsonInput::WholeText);
  // Points into `decoded` and is null both for a body that is not JSON and for one without the
  // member; the error path below handles the two alike.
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
  // An error that is not in WebDriver's form, such as a plain text page, is reported by its status
  // and the first line of its first 200 bytes.
  if (code == nullptr || !code->is_string()) {
    return tl::unexpected(WireError{
        std::string(kProtocolError),
        "WebDriver status " + std::to_string(status) + ": " + firstLine(body.substr(0, 200))});
  }
  // Driver messages can run on over several lines, of which only the first is kept. Without a
  // message the code serves as the text.
  std::string text = message && message->is_string() ? firstLine(message->get<std::string>())
                                                     : code->get<std::string>();
  return tl::unexpected(WireError{code->get<std::string>(), text});
}

struct DeadlineConnection::Handle {
  HttpConnection connection;
  const std::atomic<bool>* aborted = nullptr;
};

DeadlineConnection::DeadlineConnection(const std::atomic<bool>* aborted)
    : handle(std::make_unique<Handle>()) {
  // The flag is borrowed, not owned, so it must outlive this connection. Null means that calls are
  // never abandoned.
  handle->aborted = aborted;
}
DeadlineConnection::~DeadlineConnection() = default;
DeadlineConnection::DeadlineConnection(DeadlineConnection&&) noexcept = default;
DeadlineConnection& DeadlineConnection::operator=(DeadlineConnection&&) noexcept = default;

WireResult<HttpReply> DeadlineConnection::Perform(const HttpCall& call, Deadline deadline) {
  const std::string url(call.url);
  // A moved-from connection has no handle, so this test must come before `abortedNow`, which
  // dereferences it.
  if (!handle) return tl::unexpected(wireError(kTransportError, url + ": connection moved away"));
  const auto abortedNow = [this] { return handle->aborted != nullptr && handle->aborted->load(); };
  if (abortedNow()) return tl::unexpected(wireError(kAbortedError, "the daemon is shutting down"));
  // Rounds down to whole milliseconds, so a remainder under 1 ms counts as no time left and
  // nothing is sent.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    return tl::unexpected(wireError(kDeadlineError, "no time was left for " + url));
  }
  // WebDriver endpoints and the browser's DevTools are reached directly (the client never uses
  // a proxy); a call past its deadline or abandoned at shutdown closes its connection.
  HttpCall bounded = call;
  bounded.timeout = left;
  bounded.aborted = handle->aborted;
  auto reply = handle->connection.Perform(bounded);
  if (reply) return std::move(*reply);
  // An abandoned call also comes back as a failed reply. Testing the flag first keeps shutdown
  // from being reported as a transport error, and so as a lost session.
  if (abortedNow()) return tl::unexpected(wireError(kAbortedError, "the daemon is shutting down"));
  // Because `left` was rounded down, the client can time out just before `deadline`; its message
  // text then identifies the timeout that the clock does not show yet.
  if (std::chrono::steady_clock::now() >= deadline ||
      reply.error().Text().find(": Timeout was reached (") != std::string::npos) {
    return tl::unexpected(wireError(
        kDeadlineError, "no reply within " + std::to_string((left.count() + 999) / 1000) + " s"));
  }
  return tl::unexpected(wireError(kTransportError, reply.error().Text()));
}

WireResult<Json> WebDriverClient::Call(std::string_view method, const std::string& path,
                                       const Json* body, Deadline deadline) {
  std::string text;
  if (body != nullptr) {
    text = EncodeJson(*body);
  } else if (method == "POST") {
    // WebDriver expects a JSON object with every POST, even for a command without parameters.
    text = "{}";
  }
  // The secret goes between the base and the path: with "ab" and "/session" the URL ends in
  // "/ab/session".
  std::string url = urlSecret.empty() ? baseUrl + path : baseUrl + "/" + urlSecret + path;
  auto reply = connection.Perform(
      HttpCall{method, url, text, text.empty() ? "" : "application/json; charset=utf-8"}, deadline);
  if (!reply) {
    // Connection errors quote the URL, so the secret is cut out before the message can reach a log
    // or a user.
    reply.error().message = WithoutSecret(std::move(reply.error().message), urlSecret);
    return tl::unexpected(std::move(reply.error()));
  }
  auto value = DecodeWireReply(reply->status, reply->body);
  if (!value) value.error().message = WithoutSecret(std::move(value.error().message), urlSecret);
  return value;
}

}  // namespace solvane::daemon
