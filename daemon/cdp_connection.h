// One WebSocket connection to a Chromium DevTools endpoint: numbered commands matched to their
// replies, events handed to one handler, and a deadline on every wait so that a browser that
// stops answering fails the call instead of blocking the daemon.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "common/json.h"

namespace solvane::daemon {

using CdpClock = std::chrono::steady_clock;
using CdpDeadline = CdpClock::time_point;

// Why a DevTools call failed. The kind decides what a caller may do next: a `Protocol` error is
// the browser's answer to this command (the connection is fine), a `Timeout` or `Interrupted`
// wait left the connection usable, `Closed` means the connection is gone, and `Unavailable`
// means the DevTools channel cannot do this here (so WebDriver should).
enum class CdpErrorKind : std::uint8_t {
  Protocol = 0,
  Timeout = 1,
  Closed = 2,
  Interrupted = 3,
  Unavailable = 4,
};

struct CdpError {
  CdpErrorKind kind = CdpErrorKind::Protocol;
  std::string message;
};

template <typename T>
using CdpResult = tl::expected<T, CdpError>;

struct CdpEvent {
  std::string sessionId;  // empty for browser-level events
  std::string method;
  Json params;
};

// "ws://127.0.0.1:9222/devtools/browser/<id>" split into what a connection needs.
struct WebSocketAddress {
  std::string host;
  std::string port;
  std::string target;  // the path, "/devtools/browser/<id>"
};

[[nodiscard]] CdpResult<WebSocketAddress> ParseWebSocketUrl(std::string_view url);

// Move-only; one thread at a time. The event handler runs inside Call and WaitUntil, on the
// calling thread, and must not call back into the connection.
class CdpConnection {
 public:
  using EventHandler = std::function<void(const CdpEvent&)>;

  // Connects to the browser's endpoint as chromedriver reports it ("host:port", the
  // `goog:chromeOptions.debuggerAddress` capability): GET /json/version names the WebSocket.
  [[nodiscard]] static CdpResult<CdpConnection> ConnectToBrowser(std::string_view debuggerAddress,
                                                                 CdpDeadline deadline);
  [[nodiscard]] static CdpResult<CdpConnection> Connect(std::string_view webSocketUrl,
                                                        CdpDeadline deadline);

  CdpConnection(CdpConnection&&) noexcept;
  CdpConnection& operator=(CdpConnection&&) noexcept;
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;
  ~CdpConnection();

  // Sends a command (to the flattened session `sessionId`, or to the browser when empty) and
  // waits for its reply's "result".
  [[nodiscard]] CdpResult<Json> Call(std::string_view method, const Json& params,
                                     std::string_view sessionId, CdpDeadline deadline);
  // Call in two steps, so that several commands can be in flight: Start sends and answers the
  // command's id, Await waits for that reply. Await stops early with an Interrupted error when
  // `interrupt` (checked after each event) holds; the reply can then still be awaited again.
  // A reply that is never awaited must be given up with Abandon.
  [[nodiscard]] CdpResult<std::int64_t> Start(std::string_view method, const Json& params,
                                              std::string_view sessionId, CdpDeadline deadline);
  [[nodiscard]] CdpResult<Json> Await(std::int64_t id, std::string_view method,
                                      CdpDeadline deadline,
                                      const std::function<bool()>& interrupt = {});
  void Abandon(std::int64_t id);
  // Sends a command whose reply nobody waits for (it is dropped when it comes).
  [[nodiscard]] CdpResult<void> Send(std::string_view method, const Json& params,
                                     std::string_view sessionId, CdpDeadline deadline);
  // Reads messages until `done()` holds (checked after each event), the deadline passes
  // (a Timeout error naming `what`) or the connection closes.
  [[nodiscard]] CdpResult<void> WaitUntil(const std::function<bool()>& done, CdpDeadline deadline,
                                          std::string_view what);

  // Handles the messages that have arrived already, without waiting for more.
  void Poll();

  void SetEventHandler(EventHandler handler);
  // Checked while any call waits (at least every 100 ms): when it holds, the connection is
  // closed and every wait ends with a Closed error.
  void SetStopCheck(std::function<bool()> check);
  [[nodiscard]] bool IsOpen() const;
  void Close();

 private:
  struct State;
  explicit CdpConnection(std::unique_ptr<State> connectionState);
  std::unique_ptr<State> state;
};

}  // namespace solvane::daemon
