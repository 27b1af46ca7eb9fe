// The synchronous Beast server behind HttpServer. Blocking calls are woken for Stop() with
// shutdown(2) on the listening and connection sockets: on Linux that ends a blocked accept or
// read at once, where closing the descriptor from another thread would not.
#include "net/http_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/env.h"
#include "common/json.h"
#include "common/text.h"

namespace solvane {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kBodyLimit = 64ULL << 20;
// Spare room after a body, so that the JSON decoder reads it where it is (DecodeJsonBuffer).
constexpr std::size_t kBodyPadding = kJsonReadPadding;
constexpr std::uint32_t kHeaderLimit = 64U << 10;
// A connection refused for the connection cap is kept (without a thread) until its client has
// read the 503 and closed, at most this long, so that closing it does not reset the reply away.
constexpr std::chrono::milliseconds kRefusalLinger{2000};
constexpr std::size_t kMostLingering = 1024;

// Waits until `fd` is ready for `events` or `until` has passed; false on timeout.
bool waitReady(int fd, short events, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the read or write report the error
  }
}

// The connection's socket as Beast's synchronous stream, with every wait bounded: a read waits
// at most until the deadline that is set, or for `stall` when none is; a write waits at most
// `stall` for room. (The socket's own timeouts would not do: Asio retries a timed-out call.)
class TimedStream {
 public:
  TimedStream(tcp::socket& connected, std::chrono::milliseconds stallLimit)
      : socket(connected), stall(stallLimit) {}

  void readBy(Clock::time_point until) { deadline = until; }
  void readWithoutDeadline() { deadline.reset(); }

  // NOLINTBEGIN(readability-identifier-naming): the names Beast's stream concepts call.
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (!waitReady(socket.native_handle(), POLLIN, deadline.value_or(Clock::now() + stall))) {
      ec = net::error::timed_out;
      return 0;
    }
    return socket.read_some(buffers, ec);
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return read_some(buffers, ec); });
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (!waitReady(socket.native_handle(), POLLOUT, Clock::now() + stall)) {
      ec = net::error::timed_out;
      return 0;
    }
    return socket.write_some(buffers, ec);
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return write_some(buffers, ec); });
  }
  // NOLINTEND(readability-identifier-naming)

 private:
  // The throwing form of an operation that reports its error through `ec`.
  template <typename Operation>
  static std::size_t orThrow(Operation operation) {
    boost::system::error_code ec;
    const std::size_t n = operation(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  tcp::socket& socket;
  std::chrono::milliseconds stall;
  std::optional<Clock::time_point> deadline;
};

// After a refusal: the client's unread request would make closing reset the reply away, so its
// bytes are read and dropped (for a short while) once the sending side is shut.
void drainAndClose(TimedStream& stream, tcp::socket& socket) {
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  stream.readBy(Clock::now() + std::chrono::seconds(2));
  std::array<char, 4096> scratch{};
  while (!ec) stream.read_some(net::buffer(scratch), ec);
}

// A plain-text reply of the transport itself (limits), after which the connection closes.
std::string refusal(unsigned status, std::string_view reason, std::string_view message) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(message.size()) + "\r\nConnection: close\r\n\r\n" + std::string(message);
}

std::int64_t positiveFromEnv(const char* name, std::int64_t fallback) {
  const auto value = ParseDecimal(EnvOr(name, ""));
  return value && *value > 0 ? *value : fallback;
}

std::string endpointText(const tcp::endpoint& endpoint) {
  const net::ip::address address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

std::optional<std::uint16_t> parsePort(const std::string& text) {
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  const auto value = ParseDecimal(text);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// The address to bind: the first IPv4 address of the name when it has one (so "localhost"
// means 127.0.0.1), otherwise its first address; an empty host means every interface.
Result<tcp::endpoint> resolveListenAddress(const std::string& host, std::uint16_t port,
                                           const std::string& shown) {
  if (host.empty()) return tcp::endpoint(net::ip::address_v6::any(), port);
  std::string name = host;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  boost::system::error_code ec;
  const net::ip::address literal = net::ip::make_address(name, ec);
  if (!ec) return tcp::endpoint(literal, port);
  net::io_context context;
  tcp::resolver resolver(context);
  const auto results = resolver.resolve(name, std::to_string(port), ec);
  if (ec || results.empty()) {
    return Fail("listen tcp " + shown + ": lookup " + name + ": " +
                (ec ? ec.message() : std::string("no such host")));
  }
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) return entry.endpoint();
  }
  return results.begin()->endpoint();
}

// A body that an HttpBodySource makes while Beast writes it: each part is sent before the next
// is asked for, so only one part at a time exists.
// NOLINTBEGIN(readability-identifier-naming): the names Beast's body concept calls.
struct SourceBody {
  using value_type = std::shared_ptr<HttpBodySource>;

  static std::uint64_t size(const value_type& body) { return body->Size(); }

  class writer {
   public:
    using const_buffers_type = net::const_buffer;

    template <bool IsRequest, class Fields>
    writer(const http::header<IsRequest, Fields>& /*header*/, const value_type& body)
        : source(*body) {}

    void init(boost::system::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec) {
      ec = {};
      try {
        const std::string_view bytes = source.Next();
        if (bytes.empty()) return boost::none;
        return std::make_pair(const_buffers_type(bytes.data(), bytes.size()), true);
      } catch (const std::exception&) {
        // Part of the reply may be out already: all that is left is to end the connection.
        ec = make_error_code(boost::system::errc::io_error);
        return boost::none;
      }
    }

   private:
    HttpBodySource& source;
  };
};
// NOLINTEND(readability-identifier-naming)

// A request body in one string whose room is taken once, before the first byte: the announced
// length (or, unannounced, the largest allowed) and kBodyPadding. Growing it as bytes come would
// copy it at each step and briefly hold it twice; room never written to takes address space
// only, not memory.
// NOLINTBEGIN(readability-identifier-naming): the names Beast's body concept calls.
struct ReservedStringBody {
  using value_type = std::string;

  class reader {
   public:
    template <bool IsRequest, class Fields>
    reader(http::header<IsRequest, Fields>& /*header*/, value_type& target) : body(target) {}

    void init(const boost::optional<std::uint64_t>& length, boost::system::error_code& ec) {
      ec = {};
      // The parser refuses a length beyond the limit before it asks for any room.
      body.reserve(static_cast<std::size_t>(std::min(length.value_or(kBodyLimit), kBodyLimit)) +
                   kBodyPadding);
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, boost::system::error_code& ec) {
      ec = {};
      std::size_t added = 0;
      for (const auto piece : boost::beast::buffers_range_ref(buffers)) {
        body.append(static_cast<const char*>(piece.data()), piece.size());
        added += piece.size();
      }
      return added;
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body;
  };
};
// NOLINTEND(readability-identifier-naming)

// Status, version and the handler's headers; false when the handler asked to close.
template <class Body>
bool copyHeaders(http::response<Body>& out, const HttpResponse& response, unsigned version) {
  out.version(version);
  out.result(response.status);
  bool handlerCloses = false;
  for (const auto& [name, value] : response.headers) {
    // Framing is ours alone: a handler's length or encoding could only contradict the body.
    if (EqualsIgnoringCase(name, "Content-Length") ||
        EqualsIgnoringCase(name, "Transfer-Encoding")) {
      continue;
    }
    if (EqualsIgnoringCase(name, "Connection") && EqualsIgnoringCase(value, "close")) {
      handlerCloses = true;
      continue;
    }
    out.insert(name, value);
  }
  return !handlerCloses;
}

// Turns what the handler returned into the bytes on the wire (a HEAD reply announces the length
// of the body it leaves out).
http::response<http::string_body> buildResponse(HttpResponse&& response, bool keepAlive,
                                                bool isHead, unsigned version) {
  http::response<http::string_body> out;
  const bool handlerKeeps = copyHeaders(out, response, version);
  const std::uint64_t length =
      response.bodySource ? response.bodySource->Size() : response.body.size();
  out.body() = isHead ? std::string() : std::move(response.body);
  out.prepare_payload();
  if (isHead) out.content_length(length);
  out.keep_alive(keepAlive && handlerKeeps);
  return out;
}

// The same for a body made as it is written; the length comes first, from the source.
http::response<SourceBody> buildStreamedResponse(HttpResponse&& response, bool keepAlive,
                                                 unsigned version) {
  http::response<SourceBody> out;
  const bool handlerKeeps = copyHeaders(out, response, version);
  out.body() = std::move(response.bodySource);
  out.prepare_payload();
  out.keep_alive(keepAlive && handlerKeeps);
  return out;
}

// The request line and header as the handler sees them; the body comes once it is read.
HttpRequest headOf(const http::request<ReservedStringBody>& in, const std::string& peer) {
  HttpRequest request;
  request.method = std::string(in.method_string());
  request.target = std::string(in.target());
  for (const auto& field : in) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.peer = peer;
  return request;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return {};
}

std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

HttpServerLimits HttpServerLimits::FromEnvironment() {
  HttpServerLimits limits;
  limits.maxConnections = static_cast<std::size_t>(positiveFromEnv(
      "SOLVANE_HTTP_MAX_CONNECTIONS", static_cast<std::int64_t>(limits.maxConnections)));
  const std::int64_t seconds = positiveFromEnv("SOLVANE_HTTP_TIMEOUT", 30);
  limits.headerTimeout = limits.stallTimeout =
      std::chrono::seconds(std::min<std::int64_t>(seconds, std::int64_t{24} * 3600));
  const std::int64_t mib = positiveFromEnv("SOLVANE_HTTP_BODY_MEMORY_MIB", 256);
  limits.maxBodyBytesInFlight = static_cast<std::uint64_t>(std::min<std::int64_t>(mib, 1 << 30))
                                << 20;
  return limits;
}

struct HttpServer::Impl {
  // One accepted connection. The socket is closed only under the server's mutex, so that Stop()
  // never shuts down a descriptor number that has been reused meanwhile.
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::thread thread;
    bool finished = false;  // guarded by Impl::mutex
    // Waiting for the first byte of a request (a new or kept-alive connection), and since when;
    // such a connection may be closed to admit a new one at the cap. Guarded by Impl::mutex.
    bool idle = true;
    Clock::time_point idleSince = Clock::now();
    bool evicted = false;  // guarded by Impl::mutex; closed for a newer connection
  };

  // A connection answered 503 for the cap, kept until its client closes (or kRefusalLinger).
  struct Refused {
    tcp::socket socket;
    Clock::time_point until;
  };

  Impl(HttpService s, HttpServerLimits l) : limits(l), service(std::move(s)) {}

  void serveConnection(const std::shared_ptr<Connection>& connection);
  static void answer(TimedStream& stream, unsigned status);
  static void answerReadError(TimedStream& stream, const boost::system::error_code& ec);
  void reapFinished();
  void closeConnection(Connection& connection);
  bool awaitRequest(Connection& connection, Clock::time_point until, bool afterReply);
  bool evictLongestIdle();
  std::size_t liveConnections();
  bool reserveBody(std::uint64_t bytes);
  bool rebudgetBody(std::uint64_t& held, std::uint64_t wanted);
  void releaseBody(std::uint64_t bytes);
  // Serve()'s thread only: refusals without a thread of their own.
  void refuse(tcp::socket socket, std::string_view message);
  void lingerRefused(bool all);
  std::optional<tcp::socket> acceptNext(boost::system::error_code& ec);

  net::io_context context;
  HttpServerLimits limits;
  std::vector<Refused> refused;  // Serve()'s thread only
  std::unique_ptr<tcp::acceptor> acceptor;
  HttpService service;
  std::uint16_t port = 0;
  std::string address;  // "ip:port" of the listener, for messages

  std::mutex mutex;
  bool stopping = false;                                 // guarded by mutex
  bool listenerClosed = false;                           // guarded by mutex
  bool serving = false;                                  // guarded by mutex; Serve() is running
  std::condition_variable served;                        // signalled when Serve() returns
  std::vector<std::shared_ptr<Connection>> connections;  // guarded by mutex
  std::uint64_t bodyBytesInFlight = 0;                   // guarded by mutex
  std::thread serveThread;
};

bool HttpServer::Impl::reserveBody(std::uint64_t bytes) {
  std::lock_guard lock(mutex);
  if (bytes > limits.maxBodyBytesInFlight - bodyBytesInFlight) return false;
  bodyBytesInFlight += bytes;
  return true;
}

// Changes what a request holds of the budget from `held` to `wanted`; less always succeeds.
bool HttpServer::Impl::rebudgetBody(std::uint64_t& held, std::uint64_t wanted) {
  std::lock_guard lock(mutex);
  const std::uint64_t others = bodyBytesInFlight - held;
  if (wanted > held && wanted > limits.maxBodyBytesInFlight - others) return false;
  bodyBytesInFlight = others + wanted;
  held = wanted;
  return true;
}

void HttpServer::Impl::releaseBody(std::uint64_t bytes) {
  std::lock_guard lock(mutex);
  bodyBytesInFlight -= bytes;
}

void HttpServer::Impl::refuse(tcp::socket socket, std::string_view message) {
  const std::string reply = refusal(503, "Service Unavailable", message);
  // A new connection's send buffer is empty, so this short write does not block.
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(net::buffer(reply), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (refused.size() >= kMostLingering) return;  // closed at once
  refused.push_back({std::move(socket), Clock::now() + kRefusalLinger});
}

void HttpServer::Impl::lingerRefused(bool all) {
  std::erase_if(refused, [all](Refused& r) {
    if (all || Clock::now() >= r.until) return true;
    std::array<char, 4096> scratch{};
    boost::system::error_code ec;
    while (!ec) r.socket.read_some(net::buffer(scratch), ec);
    return ec != net::error::would_block;  // closed by the client, or broken
  });
}

// The next connection, accepted close-on-exec. While refused connections linger, waits for a
// client at most 100 ms at a time, so that they are let go of in time.
std::optional<tcp::socket> HttpServer::Impl::acceptNext(boost::system::error_code& ec) {
  const int listener = acceptor->native_handle();
  while (!refused.empty()) {
    lingerRefused(false);
    if (waitReady(listener, POLLIN, Clock::now() + std::chrono::milliseconds(100))) break;
    std::lock_guard lock(mutex);
    if (stopping) break;
  }
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    ec = boost::system::error_code(errno, boost::system::system_category());
    return std::nullopt;
  }
  tcp::socket socket(context);
  socket.assign(acceptor->local_endpoint(ec).protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::nullopt;
  }
  return socket;
}

void HttpServer::Impl::closeConnection(Connection& connection) {
  std::lock_guard lock(mutex);
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection.socket.close(ignored);
  connection.finished = true;
}

// Waits, idle, for the first byte of the next request; false when the wait ran out or the
// connection was closed meanwhile to admit another one. The mutex decides the race with
// evictLongestIdle(): a connection marked busy here is never closed for another.
bool HttpServer::Impl::awaitRequest(Connection& connection, Clock::time_point until,
                                    bool afterReply) {
  {
    std::lock_guard lock(mutex);
    connection.idle = true;
    // A new connection has waited since it was accepted, however late its thread started.
    if (afterReply) connection.idleSince = Clock::now();
  }
  const bool ready = waitReady(connection.socket.native_handle(), POLLIN, until);
  std::lock_guard lock(mutex);
  connection.idle = false;
  return ready && !connection.evicted;
}

// Serve()'s thread, under the mutex: closes the connection that has waited longest for a
// request; false when every connection has a request under way.
bool HttpServer::Impl::evictLongestIdle() {
  Connection* longest = nullptr;
  for (const auto& connection : connections) {
    if (!connection->idle || connection->evicted || connection->finished) continue;
    // Bytes that its thread has not looked at yet are a request under way.
    char next = 0;
    if (::recv(connection->socket.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
      continue;
    }
    if (longest == nullptr || connection->idleSince < longest->idleSince) {
      longest = connection.get();
    }
  }
  if (longest == nullptr) return false;
  longest->evicted = true;
  longest->idle = false;
  // Wakes its thread, which closes it; the socket itself is only closed by that thread.
  ::shutdown(longest->socket.native_handle(), SHUT_RDWR);
  return true;
}

// Under the mutex: connections that count against the cap (not ended, not being closed).
std::size_t HttpServer::Impl::liveConnections() {
  return static_cast<std::size_t>(
      std::count_if(connections.begin(), connections.end(),
                    [](const auto& c) { return !c->finished && !c->evicted; }));
}

// A request that could not be read gets its status when one fits (an end of stream, a broken
// or timed-out connection gets none).
void HttpServer::Impl::answerReadError(TimedStream& stream, const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) {
    answer(stream, 431);
  } else if (ec == http::error::body_limit) {
    answer(stream, 413);
  } else if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
             ec != http::error::end_of_stream && ec != http::error::partial_message) {
    answer(stream, 400);
  }
}

void HttpServer::Impl::answer(TimedStream& stream, unsigned status) {
  http::response<http::string_body> out;
  out.version(11);
  out.result(status);
  out.keep_alive(false);
  out.prepare_payload();
  boost::system::error_code ignored;
  http::write(stream, out, ignored);
}

void HttpServer::Impl::serveConnection(const std::shared_ptr<Connection>& connection) {
  tcp::socket& socket = connection->socket;
  TimedStream stream(socket, limits.stallTimeout);
  boost::system::error_code ec;
  std::string peer;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (!ec) peer = endpointText(remote);
  boost::beast::flat_buffer buffer;
  bool replied = false;
  // After a refusal the connection closes; the rest of an unread body is drained first, so that
  // closing does not reset the reply away.
  const auto closeAfterRefusal = [&](bool bodyUnread) {
    if (bodyUnread) {
      drainAndClose(stream, socket);
    } else {
      socket.shutdown(tcp::socket::shutdown_send, ec);
    }
  };
  for (;;) {
    http::request_parser<ReservedStringBody> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
    const Clock::time_point headerBy = Clock::now() + limits.headerTimeout;
    // Bytes of a pipelined request already in the buffer mean the connection is not idle.
    if (buffer.size() == 0 && !awaitRequest(*connection, headerBy, replied)) break;
    stream.readBy(headerBy);
    http::read_header(stream, buffer, parser, ec);
    if (ec) {
      answerReadError(stream, ec);
      break;  // end of stream is the normal close; everything else ends the connection
    }

    HttpRequest request = headOf(parser.get(), peer);
    const bool isHead = parser.get().method() == http::verb::head;
    const unsigned version = parser.get().version();
    if (service.screen) {
      std::optional<HttpResponse> screened;
      try {
        screened = service.screen(request);
      } catch (...) {
        screened = HttpResponse{500, {}, "Internal server error\n", false, nullptr};
      }
      if (screened) {
        screened->bodySource.reset();
        auto out = buildResponse(std::move(*screened), false, isHead, version);
        http::write(stream, out, ec);
        closeAfterRefusal(!parser.is_done());
        break;
      }
    }

    // The body's memory is counted against the server's bound before any of it is read.
    std::uint64_t reserved = 0;
    struct Release {
      Impl& impl;
      std::uint64_t& bytes;
      ~Release() {
        if (bytes > 0) impl.releaseBody(bytes);
      }
    } release{*this, reserved};
    const std::string busy =
        refusal(503, "Service Unavailable", "too many request bodies at once\n");
    if (!parser.is_done()) {
      const auto length = parser.content_length();
      const std::uint64_t announced =
          length ? std::min<std::uint64_t>(*length, kBodyLimit + 1) : kBodyLimit;
      if (!rebudgetBody(reserved, announced + kBodyPadding)) {
        net::write(stream, net::buffer(busy), ec);
        closeAfterRefusal(true);
        break;
      }
    }
    stream.readWithoutDeadline();
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> goOn{http::status::continue_, 11};
      http::write(stream, goOn, ec);
    }
    if (!ec) http::read(stream, buffer, parser, ec);
    if (ec) {
      answerReadError(stream, ec);
      break;
    }

    const bool keepAlive = parser.get().keep_alive();
    request.body = std::move(parser.release().body());
    // From here the request holds what it really takes: its body's bytes (an unannounced body
    // counted as the largest until now) and what handling it costs on top.
    if (reserved > 0) {
      const std::uint64_t extra = service.bodyCost ? service.bodyCost(request.body) : 0;
      if (!rebudgetBody(reserved, request.body.size() + kBodyPadding + extra)) {
        request = HttpRequest();
        net::write(stream, net::buffer(busy), ec);
        closeAfterRefusal(false);
        break;
      }
    }
    HttpResponse response;
    try {
      response = service.handler(request);
    } catch (...) {
      // Whatever a handler throws ends that request only, never the server.
      response = HttpResponse{500, {}, "Internal server error\n", false, nullptr};
    }
    // The body and what was made of it are gone: the request lets go of its share at once.
    request = HttpRequest();
    (void)rebudgetBody(reserved, 0);
    if (response.dropConnection) break;
    bool keepGoing = false;
    if (response.bodySource && !isHead) {
      auto out = buildStreamedResponse(std::move(response), keepAlive, version);
      keepGoing = out.keep_alive();
      http::write(stream, out, ec);
    } else {
      auto out = buildResponse(std::move(response), keepAlive, isHead, version);
      keepGoing = out.keep_alive();
      http::write(stream, out, ec);
    }
    if (ec || !keepGoing) break;
    replied = true;
  }
  closeConnection(*connection);
}

void HttpServer::Impl::reapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex);
    std::erase_if(connections, [&](const std::shared_ptr<Connection>& c) {
      if (!c->finished) return false;
      done.push_back(std::move(c->thread));
      return true;
    });
  }
  for (auto& thread : done) {
    if (thread.joinable()) thread.join();
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> state) : impl(std::move(state)) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(const std::string& host,
                                                       const std::string& port, HttpHandler handler,
                                                       HttpServerLimits limits) {
  return Listen(host, port, HttpService{std::move(handler), {}, {}}, limits);
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(const std::string& host,
                                                       const std::string& port, HttpService service,
                                                       HttpServerLimits limits) {
  const std::string shown = host + ":" + port;
  const auto portNumber = parsePort(port);
  if (!portNumber) return Fail("listen tcp " + shown + ": invalid port");
  auto endpoint = resolveListenAddress(host, *portNumber, shown);
  if (!endpoint) return Fail(endpoint.error());

  auto state = std::make_unique<Impl>(std::move(service), limits);
  auto open = [&](const tcp::endpoint& at) -> Status {
    auto listener = std::make_unique<tcp::acceptor>(state->context);
    boost::system::error_code ec;
    const std::string prefix = "listen tcp " + endpointText(at) + ": ";
    // Opened here rather than by Asio, so that it is close-on-exec from the start: a child
    // that inherited it would keep the port after this process is gone.
    const int fd = ::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(prefix + "socket: " + ErrnoText(errno));
    if (listener->assign(at.protocol(), fd, ec)) {
      ::close(fd);
      return Fail(prefix + "socket: " + ec.message());
    }
    listener->set_option(net::socket_base::reuse_address(true), ec);
    if (at.address().is_v6() && at.address().is_unspecified()) {
      listener->set_option(net::ip::v6_only(false), ec);
    }
    if (listener->bind(at, ec)) return Fail(prefix + "bind: " + ec.message());
    if (listener->listen(net::socket_base::max_listen_connections, ec)) {
      return Fail(prefix + "listen: " + ec.message());
    }
    state->acceptor = std::move(listener);
    return {};
  };
  Status opened = open(*endpoint);
  // A host without IPv6 still serves "every interface" on IPv4.
  if (!opened && host.empty())
    opened = open(tcp::endpoint(net::ip::address_v4::any(), *portNumber));
  if (!opened) return Fail(opened.error());
  boost::system::error_code ec;
  const tcp::endpoint bound = state->acceptor->local_endpoint(ec);
  if (ec) return Fail("listen tcp " + shown + ": " + ec.message());
  state->port = bound.port();
  state->address = endpointText(bound);
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

std::uint16_t HttpServer::Port() const { return impl->port; }

Status HttpServer::Serve() {
  {
    std::lock_guard lock(impl->mutex);
    if (impl->stopping || impl->serving) return {};
    impl->serving = true;
  }
  Status result;
  int backoffMs = 5;
  for (;;) {
    boost::system::error_code ec;
    std::optional<tcp::socket> socket = impl->acceptNext(ec);
    impl->reapFinished();
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory) {
      // Out of descriptors or memory usually passes once connections end: wait a little, the
      // way busy servers do, instead of giving up on every later client.
      std::this_thread::sleep_for(std::chrono::milliseconds(backoffMs));
      backoffMs = std::min(backoffMs * 2, 1000);
    } else {
      backoffMs = 5;
    }
    std::lock_guard lock(impl->mutex);
    if (impl->stopping) break;
    if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
        ec == net::error::no_memory || ec == net::error::connection_aborted ||
        ec == net::error::interrupted) {
      continue;
    }
    if (ec) {
      result = Fail("accept tcp " + impl->address + ": " + ec.message());
      break;
    }
    if (!socket) continue;
    if (impl->liveConnections() >= impl->limits.maxConnections && !impl->evictLongestIdle()) {
      impl->refuse(std::move(*socket), "too many connections\n");
      continue;
    }
    auto connection = std::make_shared<Impl::Connection>(std::move(*socket));
    try {
      connection->thread =
          std::thread([state = impl.get(), connection] { state->serveConnection(connection); });
    } catch (const std::system_error&) {
      // No thread to be had (a task limit, no memory): the client hears so, the server goes on.
      impl->refuse(std::move(connection->socket), "no thread to serve the connection\n");
      continue;
    }
    impl->connections.push_back(std::move(connection));
  }
  impl->lingerRefused(true);
  std::lock_guard lock(impl->mutex);
  boost::system::error_code ignored;
  impl->acceptor->close(ignored);
  impl->listenerClosed = true;
  impl->serving = false;
  impl->served.notify_all();
  return result;
}

void HttpServer::Start() {
  std::lock_guard lock(impl->mutex);
  if (impl->stopping || impl->serving || impl->serveThread.joinable()) return;
  impl->serveThread = std::thread([this] { (void)Serve(); });
}

void HttpServer::Stop() {
  if (!impl) return;
  std::vector<std::shared_ptr<Impl::Connection>> open;
  std::thread serveThread;
  {
    std::unique_lock lock(impl->mutex);
    impl->stopping = true;
    if (!impl->listenerClosed) {
      // Wakes a blocked accept(); a running Serve() then closes the listener itself.
      ::shutdown(impl->acceptor->native_handle(), SHUT_RDWR);
    }
    serveThread = std::move(impl->serveThread);
    if (!serveThread.joinable()) {
      // Serve() may run on a caller's thread: wait until it has let go of the listener.
      impl->served.wait(lock, [&] { return !impl->serving; });
    }
  }
  if (serveThread.joinable()) serveThread.join();
  {
    std::lock_guard lock(impl->mutex);
    if (!impl->listenerClosed) {
      boost::system::error_code ignored;
      impl->acceptor->close(ignored);
      impl->listenerClosed = true;
    }
    for (const auto& connection : impl->connections) {
      if (!connection->finished) ::shutdown(connection->socket.native_handle(), SHUT_RDWR);
    }
    open.swap(impl->connections);
  }
  for (auto& connection : open) {
    if (!connection->thread.joinable()) continue;
    // A handler that stops its own server cannot wait for itself; its thread ends on its own
    // once the handler returns, and the server must outlive it.
    if (connection->thread.get_id() == std::this_thread::get_id()) {
      connection->thread.detach();
    } else {
      connection->thread.join();
    }
  }
}

}  // namespace solvane
