// The W3C WebDriver wire: JSON requests to an endpoint (chromedriver, Selenium Grid) and its
// {"value": ...} replies, with failures decoded into the protocol's error code and message.
// Every request has a deadline and can be abandoned from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/json.h"
#include "net/http_client.h"

namespace solvane::daemon {

using Deadline = std::chrono::steady_clock::time_point;

// A failed WebDriver request. `code` is the W3C error code ("no such element", "timeout",
// "invalid session id", ...), or one of the codes below for failures of the exchange itself.
struct WireError {
  std::string code;
  std::string message;  // one line, without chromedriver's session-info and stack trace
};

// The key under which W3C WebDriver carries an element reference.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// The endpoint could not be reached.
inline constexpr std::string_view kTransportError = "transport";
// Its reply made no sense.
inline constexpr std::string_view kProtocolError = "protocol";
// No reply by the request's deadline: the connection was closed and the request abandoned.
inline constexpr std::string_view kDeadlineError = "deadline";
// Abandoned because the daemon is shutting down.
inline constexpr std::string_view kAbortedError = "aborted";

template <typename T>
using WireResult = tl::expected<T, WireError>;

// Whether the error means the session or its browser no longer exists, so that only a new
// session can carry on.
[[nodiscard]] bool MeansSessionGone(const WireError& error);

// The "value" of a WebDriver reply, or its error. Pure, for tests of odd replies.
[[nodiscard]] WireResult<Json> DecodeWireReply(long status, std::string_view body);

// One kept-alive connection (HttpConnection) with a deadline per request. A request still
// running when `aborted` becomes true fails within about 100 ms. Move-only; one thread at a time.
class DeadlineConnection {
 public:
  explicit DeadlineConnection(const std::atomic<bool>* aborted = nullptr);
  ~DeadlineConnection();
  DeadlineConnection(DeadlineConnection&&) noexcept;
  DeadlineConnection& operator=(DeadlineConnection&&) noexcept;
  DeadlineConnection(const DeadlineConnection&) = delete;
  DeadlineConnection& operator=(const DeadlineConnection&) = delete;

  // The reply, or a WireError coded kTransportError, kDeadlineError or kAbortedError.
  [[nodiscard]] WireResult<HttpReply> Perform(const HttpCall& call, Deadline deadline);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle;
};

// One connection to one endpoint. Move-only; one thread at a time (the daemon serialises all
// WebDriver traffic under one lock).
class WebDriverClient {
 public:
  // `secret`, when given, is the endpoint's secret first path segment (the daemon's own
  // chromedriver): every request goes under it, and no failure message names it.
  explicit WebDriverClient(std::string endpoint, const std::atomic<bool>* aborted = nullptr,
                           std::string secret = "")
      : baseUrl(std::move(endpoint)), urlSecret(std::move(secret)), connection(aborted) {}

  // The endpoint without the secret, as messages name it.
  [[nodiscard]] const std::string& BaseUrl() const { return baseUrl; }
  [[nodiscard]] const std::string& UrlSecret() const { return urlSecret; }

  // `path` starts with '/' and is appended to the endpoint's base URL. A null `body` sends no
  // body (GET, DELETE); POST always sends one ("{}" when null). Past `deadline` the request is
  // abandoned and its connection closed.
  [[nodiscard]] WireResult<Json> Call(std::string_view method, const std::string& path,
                                      const Json* body, Deadline deadline);

 private:
  std::string baseUrl;
  std::string urlSecret;
  DeadlineConnection connection;
};

}  // namespace solvane::daemon
