/*
 * Opens a WebDriver session over one HTTP connection and sends requests on it. Open posts the
 * capabilities and turns the returned id into a path prefix; Post and Get build request bytes
 * under that prefix without sending them, and Send exchanges such bytes and unwraps the reply's
 * "value".
 */
#include "bench/raw_webdriver.h"

#include "common/json_writer.h"

namespace solvane::bench {

namespace {

// The "value" of a WebDriver reply body.
Result<Json> valueOf(std::string_view body) {
  auto decoded = DecodeJson(body, JsonInput::WholeText);
  if (!decoded) return Fail(decoded.error());
  Json* value = FindMember(*decoded, "value");
  if (value == nullptr) return Fail("WebDriver reply without \"value\"");
  return std::move(*value);
}

}  // namespace

Result<RawWebDriver> RawWebDriver::Open(std::uint16_t port, const std::string& base,
                                        const Json& capabilities) {
  auto peer = HttpPeer::Connect(port);
  if (!peer) return Fail(peer.error());
  auto reply = peer->Exchange(peer->PostRequest(base + "/session", EncodeJson(capabilities)));
  if (!reply) return Fail("failed to create a session: " + reply.error().Text());
  auto value = valueOf(*reply);
  // A reply that failed to decode and one without a "sessionId" both end as a null id, so one
  // check covers them.
  const Json* id = value ? FindMember(*value, "sessionId") : nullptr;
  if (id == nullptr || !id->is_string()) return Fail("session reply without an id: " + *reply);
  return RawWebDriver(std::move(*peer), base + "/session/" + id->get<std::string>());
}

RawWebDriver::~RawWebDriver() { Close(); }

// The exchange empties the source's path, so its destructor returns early from Close and the
// session is deleted once.
RawWebDriver::RawWebDriver(RawWebDriver&& other) noexcept
    : peer(std::move(other.peer)), session(std::exchange(other.session, std::string())) {}

std::string RawWebDriver::Post(std::string_view path, const Json& body) const {
  return peer.PostRequest(session + std::string(path), EncodeJson(body));
}

std::string RawWebDriver::Get(std::string_view path) const {
  return peer.GetRequest(session + std::string(path));
}

Result<Json> RawWebDriver::Send(std::string_view request) {
  auto reply = peer.Exchange(request);
  if (!reply) return Fail(reply.error());
  return valueOf(*reply);
}

void RawWebDriver::Close() {
  if (session.empty()) return;
  std::string request = peer.GetRequest(session);
  // Swaps the leading "GET" for "DELETE"; the rest of the request line and the headers stay as
  // built.
  request.replace(0, 3, "DELETE");
  (void)peer.Exchange(request);
  session.clear();
}

}  // namespace solvane::bench
