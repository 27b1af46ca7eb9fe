// The W3C WebDriver wire: JSON requests to an endpoint (chromedriver, Selenium Grid) and its
// {"value": ...} replies, with failures decoded into the protocol's error code and message.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/json.h"
#include "net/http_client.h"

namespace solvane::daemon {

// A failed WebDriver request. `code` is the W3C error code ("no such element", "timeout",
// "invalid session id", ...), or kTransportError when the endpoint could not be reached and
// kProtocolError when its reply made no sense.
struct WireError {
  std::string code;
  std::string message;  // one line, without chromedriver's session-info and stack trace
};

// The key under which W3C WebDriver carries an element reference.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

inline constexpr std::string_view kTransportError = "transport";
inline constexpr std::string_view kProtocolError = "protocol";

template <typename T>
using WireResult = tl::expected<T, WireError>;

// Whether the error means the session or its browser no longer exists, so that only a new
// session can carry on.
[[nodiscard]] bool MeansSessionGone(const WireError& error);

// The "value" of a WebDriver reply, or its error. Pure, for tests of odd replies.
[[nodiscard]] WireResult<Json> DecodeWireReply(long status, std::string_view body);

// One connection to one endpoint. Move-only; one thread at a time (the daemon serialises all
// WebDriver traffic under one lock).
class WebDriverClient {
 public:
  explicit WebDriverClient(std::string endpoint) : baseUrl(std::move(endpoint)) {}

  [[nodiscard]] const std::string& BaseUrl() const { return baseUrl; }

  // `path` starts with '/' and is appended to the endpoint's base URL. A null `body` sends no
  // body (GET, DELETE); POST always sends one ("{}" when null).
  [[nodiscard]] WireResult<Json> Call(std::string_view method, const std::string& path,
                                      const Json* body = nullptr);

 private:
  std::string baseUrl;
  HttpConnection connection;
};

}  // namespace solvane::daemon
