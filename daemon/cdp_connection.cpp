/*
 * Speaks the DevTools protocol over a WebSocket, with asynchronous Asio operations that blocking
 * waits drive on the caller's thread. A debugger address is first turned into a WebSocket URL by
 * one HTTP request; the handshake then opens the connection and starts a read that re-arms itself.
 * Incoming messages are handled only while a wait or a poll runs the io_context: replies go into a
 * map by id, events straight to the handler. Starting a command registers its id before sending,
 * and awaiting it takes the reply out of the map. Once the connection is closed, the first
 * recorded reason is what later calls report.
 */
#include "daemon/cdp_connection.h"

#include <fcntl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <map>
#include <set>

#include "common/json_writer.h"

namespace solvane::daemon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A page source or a full-page screenshot of a long page is one message of many megabytes.
constexpr std::uint64_t kMaxMessageBytes = 1024ULL * 1024 * 1024;
// 64 * 1024 = 65536 bytes. A longer body makes the HTTP read fail, so an endpoint that is no
// DevTools server cannot fill memory.
constexpr std::size_t kMaxVersionReplyBytes = std::size_t{64} * 1024;
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

CdpError closedError(std::string message) { return {CdpErrorKind::Closed, std::move(message)}; }

// What an asynchronous operation left behind. Shared with its handler, so that a handler that
// runs after its waiter gave up (deadline passed) writes into memory that still exists.
struct Completion {
  // `error` means something only once `done` is true; a waiter that gave up never looks at it.
  bool done = false;
  beast::error_code error;
};

// Splits at the last colon, so "[::1]:9222" gives host "::1" and port "9222". Without a colon the
// result is empty and `port` is left as it was; callers treat an empty host or port as a bad
// address.
std::string splitHostPort(std::string_view address, std::string& port) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return {};
  port = std::string(address.substr(colon + 1));
  std::string_view host = address.substr(0, colon);
  // The resolver wants a bare IPv6 address; the brackets only keep its colons apart from the
  // port's.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

}  // namespace

CdpResult<WebSocketAddress> ParseWebSocketUrl(std::string_view url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    return tl::unexpected(CdpError{CdpErrorKind::Closed, "not a ws:// URL: " + std::string(url)});
  }
  std::string_view rest = url.substr(kScheme.size());
  auto slash = rest.find('/');
  // Without a slash the count is npos, which takes the whole rest as the authority; the target
  // then becomes "/".
  std::string_view authority = rest.substr(0, slash);
  WebSocketAddress address;
  address.host = splitHostPort(authority, address.port);
  address.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (address.host.empty() || address.port.empty()) {
    return tl::unexpected(
        CdpError{CdpErrorKind::Closed, "no host and port in " + std::string(url)});
  }
  return address;
}

// Lives on the heap because the pending read captures its address: moving a CdpConnection moves
// only the pointer. `ws` is declared after `io`, which it uses, so it is destroyed first.
struct CdpConnection::State {
  asio::io_context io{1};
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::int64_t nextId = 1;
  // Ids whose reply is still wanted. An id moves from here to `replies` when its answer comes, so
  // it is in at most one of the two.
  std::set<std::int64_t> waiting;
  std::map<std::int64_t, Json> replies;
  EventHandler onEvent;
  std::function<bool()> stopCheck;
  bool open = false;
  std::string closedReason;

  // Runs handlers until `done()` or the deadline; whether `done()` holds. A wait looks at the
  // stop check at least every kStopCheckInterval, and a stop closes the connection, so that no
  // page keeps a wait going once the daemon shuts down or the browser's driver is gone.
  bool runUntil(const std::function<bool()>& done, CdpDeadline deadline) {
    // `done` is tested before the deadline, so a result that is already there is returned even
    // when the deadline has passed.
    while (!done()) {
      if (CdpClock::now() >= deadline) return false;
      if (stopCheck && stopCheck()) {
        closeSocket("the DevTools wait was stopped");
        // Waits that also accept a closed connection end with true here; a write that has not
        // completed ends with false.
        return done();
      }
      // An io_context that ran out of work stays stopped, and running it would return at once
      // without a restart.
      if (io.stopped()) io.restart();
      // Runs at most one handler, so `done` is tested after each one. On a quiet connection with
      // 250 ms left, this waits about 100, 100 and 50 ms before giving up.
      io.run_one_until(std::min(deadline, CdpClock::now() + kStopCheckInterval));
    }
    return true;
  }

  // Keeps the reason of the first close: when `open` is already false, the text stays. Closing the
  // socket also aborts the pending read, whose handler then finds `open` false and leaves the
  // reason alone. No WebSocket close frame is sent.
  void closeSocket(const std::string& reason) {
    if (open) closedReason = reason;
    open = false;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }

  // Keeps one read outstanding for as long as the connection works. The handler delivers a message
  // and then starts the next read; an error ends the chain and marks the connection closed.
  void read() {
    ws.async_read(buffer, [this](beast::error_code error, std::size_t) {
      if (error) {
        if (open) closedReason = "the DevTools connection closed: " + error.message();
        open = false;
        return;
      }
      deliver();
      // Must follow deliver(), which reads the text in place. Without it the next message would be
      // appended to this one and the two would be decoded together.
      buffer.consume(buffer.size());
      read();
    });
  }

  // Sorts one message: with a numeric id it is a reply, with a method name it is an event.
  // Anything else, including text that is not a JSON object, is dropped and the connection goes
  // on.
  void deliver() {
    auto data = buffer.data();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    auto message = DecodeJson(text, JsonInput::WholeText);
    if (!message || !message->is_object()) return;
    if (const Json* id = FindMember(*message, "id"); id != nullptr && id->is_number()) {
      // Ids count up from 1, and a double holds whole numbers exactly up to 2^53, so the
      // conversion gives back the id that was sent.
      auto number = static_cast<std::int64_t>(id->get<double>());
      // Keeps a reply only if its id is still registered. Answers to Send, to abandoned commands
      // and to commands that timed out end here, so `replies` does not collect them.
      if (waiting.erase(number) > 0) replies.emplace(number, std::move(*message));
      return;
    }
    const Json* method = FindMember(*message, "method");
    if (method == nullptr || !method->is_string() || !onEvent) return;
    CdpEvent event;
    event.method = method->get<std::string>();
    if (const Json* session = FindMember(*message, "sessionId"); session && session->is_string()) {
      event.sessionId = session->get<std::string>();
    }
    if (Json* params = FindMember(*message, "params"); params != nullptr) {
      event.params = std::move(*params);
    }
    onEvent(event);
  }

  // Blocks until the message is written. The pending read goes on meanwhile, so replies may be
  // stored and the event handler may run before this returns.
  CdpResult<void> write(std::string text, CdpDeadline deadline) {
    if (!open) return tl::unexpected(closedError(closedReason));
    auto completion = std::make_shared<Completion>();
    // The text must outlive the asynchronous write, so the handler shares ownership of it even if
    // the wait gives up first.
    auto message = std::make_shared<std::string>(std::move(text));
    ws.async_write(asio::buffer(*message),
                   [completion, message](beast::error_code error, std::size_t) {
                     completion->done = true;
                     completion->error = error;
                   });
    if (!runUntil([&] { return completion->done; }, deadline)) {
      // Part of the message may be out: the stream cannot carry another one.
      closeSocket("a DevTools message could not be sent in time");
      return tl::unexpected(closedError(closedReason));
    }
    if (completion->error) {
      closeSocket("the DevTools connection failed: " + completion->error.message());
      return tl::unexpected(closedError(closedReason));
    }
    return {};
  }

  std::string encode(std::int64_t id, std::string_view method, const Json& params,
                     std::string_view sessionId) {
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    // The member is left out, not sent empty, for commands meant for the browser itself.
    if (!sessionId.empty()) message["sessionId"] = sessionId;
    return EncodeJson(message);
  }
};

namespace {

// Connects `stream` to host:port; `run` waits for an operation until the caller's deadline.
CdpResult<void> connectSocket(asio::io_context& io, beast::tcp_stream& stream,
                              const std::string& host, const std::string& port,
                              const std::function<bool(const std::function<bool()>&)>& run) {
  tcp::resolver resolver(io);
  auto resolved = std::make_shared<Completion>();
  // Shared for the same reason as Completion: a late handler still assigns the results.
  auto endpoints = std::make_shared<tcp::resolver::results_type>();
  resolver.async_resolve(
      host, port,
      [resolved, endpoints](beast::error_code error, tcp::resolver::results_type results) {
        resolved->done = true;
        resolved->error = error;
        *endpoints = std::move(results);
      });
  if (!run([&] { return resolved->done; })) {
    resolver.cancel();
    return tl::unexpected(closedError("could not resolve " + host + " in time"));
  }
  if (resolved->error) {
    return tl::unexpected(
        closedError("could not resolve " + host + ": " + resolved->error.message()));
  }
  auto connected = std::make_shared<Completion>();
  // Tries the resolved endpoints in turn until one accepts, so a name with both IPv6 and IPv4
  // addresses works when only one of them listens.
  stream.async_connect(*endpoints, [connected](beast::error_code error, const tcp::endpoint&) {
    connected->done = true;
    connected->error = error;
  });
  if (!run([&] { return connected->done; })) {
    stream.close();
    return tl::unexpected(closedError("could not connect to " + host + ":" + port + " in time"));
  }
  if (connected->error) {
    return tl::unexpected(closedError("could not connect to " + host + ":" + port + ": " +
                                      connected->error.message()));
  }
  return {};
}

}  // namespace

CdpConnection::CdpConnection(std::unique_ptr<State> connectionState)
    : state(std::move(connectionState)) {}
// Defaulted here because State is complete only in this file. A moved-from connection has a null
// state: IsOpen, Close and the destructor allow for that, the other methods do not.
CdpConnection::CdpConnection(CdpConnection&&) noexcept = default;
CdpConnection& CdpConnection::operator=(CdpConnection&&) noexcept = default;
CdpConnection::~CdpConnection() {
  if (state) Close();
}

CdpResult<CdpConnection> CdpConnection::ConnectToBrowser(std::string_view debuggerAddress,
                                                         CdpDeadline deadline) {
  std::string port;
  std::string host = splitHostPort(debuggerAddress, port);
  if (host.empty() || port.empty()) {
    return tl::unexpected(
        closedError("invalid DevTools address \"" + std::string(debuggerAddress) + "\""));
  }
  // Serves this one HTTP exchange only; Connect builds its own context for the WebSocket.
  asio::io_context io{1};
  auto run = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (CdpClock::now() >= deadline) return false;
      // Resolving, connecting and the exchange are separate waits, and the context may have run
      // out of work between them.
      if (io.stopped()) io.restart();
      io.run_one_until(deadline);
    }
    return true;
  };
  beast::tcp_stream stream(io);
  if (auto connected = connectSocket(io, stream, host, port, run); !connected) {
    return tl::unexpected(connected.error());
  }
  http::request<http::empty_body> request{http::verb::get, "/json/version", 11};
  request.set(http::field::host, std::string(debuggerAddress));
  auto exchanged = std::make_shared<Completion>();
  auto buffer = std::make_shared<beast::flat_buffer>();
  auto parser = std::make_shared<http::response_parser<http::string_body>>();
  parser->body_limit(kMaxVersionReplyBytes);
  // The read is started from the write's handler, so one wait covers both. `exchanged` is set when
  // the write fails or when the read ends, not when the write succeeds.
  http::async_write(stream, request,
                    [&stream, exchanged, buffer, parser](beast::error_code error, std::size_t) {
                      if (error) {
                        exchanged->done = true;
                        exchanged->error = error;
                        return;
                      }
                      http::async_read(stream, *buffer, *parser,
                                       [exchanged](beast::error_code readError, std::size_t) {
                                         exchanged->done = true;
                                         exchanged->error = readError;
                                       });
                    });
  const std::string where = "http://" + std::string(debuggerAddress) + "/json/version";
  if (!run([&] { return exchanged->done; })) {
    stream.close();
    return tl::unexpected(closedError(where + " did not answer in time"));
  }
  stream.close();
  if (exchanged->error) {
    return tl::unexpected(closedError(where + ": " + exchanged->error.message()));
  }
  auto version = DecodeJson(parser->get().body(), JsonInput::WholeText);
  const Json* url = version ? FindMember(*version, "webSocketDebuggerUrl") : nullptr;
  if (url == nullptr || !url->is_string()) {
    return tl::unexpected(closedError(where + " named no webSocketDebuggerUrl"));
  }
  // The same deadline goes on, so the HTTP step and the WebSocket handshake share one time budget.
  return Connect(url->get<std::string>(), deadline);
}

CdpResult<CdpConnection> CdpConnection::Connect(std::string_view webSocketUrl,
                                                CdpDeadline deadline) {
  auto address = ParseWebSocketUrl(webSocketUrl);
  if (!address) return tl::unexpected(address.error());
  auto state = std::make_unique<State>();
  State& s = *state;
  // A fresh State has no stop check yet, so these waits end only by completion or by the deadline.
  auto run = [&](const std::function<bool()>& done) { return s.runUntil(done, deadline); };
  auto& stream = beast::get_lowest_layer(s.ws);
  if (auto connected = connectSocket(s.io, stream, address->host, address->port, run); !connected) {
    return tl::unexpected(connected.error());
  }
  // Commands are small messages; without this the kernel could hold one back to join it with later
  // data.
  stream.socket().set_option(tcp::no_delay(true));
  // Asio opens it without close-on-exec: a chromedriver started later must not hold it.
  ::fcntl(stream.socket().native_handle(), F_SETFD, FD_CLOEXEC);
  // A message above the limit fails the read, and that closes the whole connection.
  s.ws.read_message_max(kMaxMessageBytes);
  s.ws.auto_fragment(false);
  s.ws.text(true);
  auto handshake = std::make_shared<Completion>();
  s.ws.async_handshake(address->host + ":" + address->port, address->target,
                       [handshake](beast::error_code error) {
                         handshake->done = true;
                         handshake->error = error;
                       });
  if (!run([&] { return handshake->done; })) {
    stream.close();
    return tl::unexpected(closedError("the DevTools handshake with " + std::string(webSocketUrl) +
                                      " did not finish in time"));
  }
  if (handshake->error) {
    return tl::unexpected(closedError("the DevTools handshake with " + std::string(webSocketUrl) +
                                      " failed: " + handshake->error.message()));
  }
  // Set only after the handshake, since write() refuses to send before it. The read must start
  // before the first command, or no reply would be picked up.
  s.open = true;
  s.read();
  return CdpConnection(std::move(state));
}

CdpResult<Json> CdpConnection::Call(std::string_view method, const Json& params,
                                    std::string_view sessionId, CdpDeadline deadline) {
  auto id = Start(method, params, sessionId, deadline);
  if (!id) return tl::unexpected(id.error());
  return Await(*id, method, deadline);
}

CdpResult<std::int64_t> CdpConnection::Start(std::string_view method, const Json& params,
                                             std::string_view sessionId, CdpDeadline deadline) {
  State& s = *state;
  std::int64_t id = s.nextId++;
  // Registered before the write, because the reply can arrive while write() is still running
  // handlers, and deliver() drops ids it does not find here.
  s.waiting.insert(id);
  if (auto sent = s.write(s.encode(id, method, params, sessionId), deadline); !sent) {
    s.waiting.erase(id);
    return tl::unexpected(sent.error());
  }
  return id;
}

CdpResult<Json> CdpConnection::Await(std::int64_t id, std::string_view method, CdpDeadline deadline,
                                     const std::function<bool()>& interrupt) {
  State& s = *state;
  bool interrupted = false;
  (void)s.runUntil(
      [&] {
        // A reply that has arrived wins over the interrupt, and a closed connection ends the wait
        // too. The result of runUntil is ignored: what is in `replies` afterwards decides.
        if (!s.open || s.replies.contains(id)) return true;
        interrupted = interrupt && interrupt();
        return interrupted;
      },
      deadline);
  auto reply = s.replies.find(id);
  if (reply == s.replies.end()) {
    // Returns before the id is erased from `waiting`, so a later Await can still get the reply.
    if (interrupted) {
      return tl::unexpected(
          CdpError{CdpErrorKind::Interrupted, std::string(method) + " was interrupted"});
    }
    // After a timeout or a close the command is given up: a late reply is dropped, and awaiting
    // the id again cannot succeed.
    s.waiting.erase(id);
    if (s.open) {
      return tl::unexpected(
          CdpError{CdpErrorKind::Timeout, std::string(method) + " did not answer in time"});
    }
    return tl::unexpected(closedError(s.closedReason));
  }
  Json message = std::move(reply->second);
  s.replies.erase(reply);
  // The browser refused the command. An error whose message is "No target" for Page.enable reads
  // "Page.enable: No target"; without a message string the whole error object is quoted.
  if (const Json* error = FindMember(message, "error"); error != nullptr) {
    const Json* text = FindMember(*error, "message");
    return tl::unexpected(
        CdpError{CdpErrorKind::Protocol,
                 std::string(method) + ": " +
                     (text && text->is_string() ? text->get<std::string>() : EncodeJson(*error))});
  }
  Json* result = FindMember(message, "result");
  if (result == nullptr) return Json::object();
  return std::move(*result);
}

// Clears both places because the reply may be outstanding or already stored. An unknown id does
// nothing.
void CdpConnection::Abandon(std::int64_t id) {
  state->waiting.erase(id);
  state->replies.erase(id);
}

// Uses up an id but does not register it, so the answer is dropped on arrival. Success means that
// the message was written, not that the browser carried it out.
CdpResult<void> CdpConnection::Send(std::string_view method, const Json& params,
                                    std::string_view sessionId, CdpDeadline deadline) {
  State& s = *state;
  return s.write(s.encode(s.nextId++, method, params, sessionId), deadline);
}

CdpResult<void> CdpConnection::WaitUntil(const std::function<bool()>& done, CdpDeadline deadline,
                                         std::string_view what) {
  State& s = *state;
  // `done` is asked again because the wait also ends when the connection closes. If it holds by
  // then, the call succeeds even on a closed connection. It may therefore run once more after it
  // first held, and should have no side effects.
  if (s.runUntil([&] { return !s.open || done(); }, deadline) && done()) return {};
  if (!s.open) return tl::unexpected(closedError(s.closedReason));
  return tl::unexpected(
      CdpError{CdpErrorKind::Timeout, std::string(what) + " did not happen in time"});
}

// Runs the handlers that are ready, so the event handler may be called from here. The stop check
// is not consulted.
void CdpConnection::Poll() {
  if (!state->open) return;
  if (state->io.stopped()) state->io.restart();
  state->io.poll();
}

void CdpConnection::SetEventHandler(EventHandler handler) { state->onEvent = std::move(handler); }

void CdpConnection::SetStopCheck(std::function<bool()> check) {
  state->stopCheck = std::move(check);
}

bool CdpConnection::IsOpen() const { return state && state->open; }

// May be called repeatedly; a reason recorded by an earlier failure is kept.
void CdpConnection::Close() {
  if (!state) return;
  state->closeSocket("the DevTools connection was closed");
}

}  // namespace solvane::daemon
