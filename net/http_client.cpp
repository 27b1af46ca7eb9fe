// HttpConnection on Boost.Beast. Every step runs as an asynchronous operation on the
// connection's own io_context, driven on the caller's thread, because only those honour the
// stream's expiry; that is what bounds a call by HttpCall::timeout. Sockets are opened
// close-on-exec, so a child process never inherits a connection.
#include "net/http_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>
#include <mutex>
#include <optional>

#include "common/json.h"
#include "common/text.h"

namespace solvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kAbortedText = "Operation was aborted (the call was given up)";
constexpr std::uint32_t kHeaderLimit = 64U << 10;
// A Content-Length above this is not trusted for reserving memory ahead of the body.
constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 30;
// Beast's most per read of a body; a body larger than this is read through a buffer this big.
constexpr std::size_t kBodyReadBytes = std::size_t{64} << 10;

// "POST" -> "Post": the request named the way the error messages of the system name it.
std::string methodName(std::string_view method) {
  std::string name = AsciiLower(method);
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

struct Url {
  std::string host;  // without brackets, as the resolver wants it
  std::string port;
  std::string authority;  // the Host header: as written in the URL
  std::string target;     // path and query, at least "/"
};

std::optional<Url> parseUrl(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  if (!StartsWithIgnoringCase(text, kScheme)) return std::nullopt;
  text.remove_prefix(kScheme.size());
  const std::size_t end = text.find_first_of("/?#");
  Url url;
  url.authority = std::string(text.substr(0, end));
  url.target = end == std::string_view::npos ? "/" : std::string(text.substr(end));
  if (url.target.front() != '/') url.target.insert(0, "/");
  if (const std::size_t fragment = url.target.find('#'); fragment != std::string::npos) {
    url.target.resize(fragment);
  }
  std::string_view authority = url.authority;
  std::size_t portAt = std::string_view::npos;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      portAt = close + 2;
    }
  } else {
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portAt = colon + 1;
  }
  url.port = portAt == std::string_view::npos ? "80" : std::string(authority.substr(portAt));
  if (url.host.empty() || url.port.empty() ||
      url.port.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return url;
}

// Beast 1.74 takes boost's string_view.
beast::string_view beastView(std::string_view text) { return {text.data(), text.size()}; }

long millisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Whether a kept connection can no longer carry a request: the server closed it (or reset it,
// or sent bytes nobody asked for) while it was idle.
bool closedWhileIdle(int fd) {
  pollfd check{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&check, 1, 0) != 0;
}

bool isConnectionEnd(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

struct HttpConnection::Impl {
  asio::io_context context{1};
  std::optional<beast::tcp_stream> stream;
  std::string connectedTo;  // "host:port" of the open stream
  beast::flat_buffer buffer;
  long opened = 0;

  std::optional<Clock::time_point> deadline;
  Clock::time_point started;
  const std::atomic<bool>* aborted = nullptr;

  void close() {
    stream.reset();
    buffer.clear();
    connectedTo.clear();
  }

  // Runs the operation that `start` begins until it completes or the deadline passes.
  template <typename Start>
  beast::error_code run(Start start, std::size_t* transferred = nullptr) {
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return beast::error::timeout;
      stream->expires_after(left);
    } else {
      stream->expires_never();
    }
    beast::error_code result = asio::error::would_block;
    start([&result, transferred](beast::error_code ec, std::size_t n) {
      result = ec;
      if (transferred != nullptr) *transferred = n;
    });
    context.restart();
    if (aborted == nullptr) {
      context.run();
      return result;
    }
    constexpr std::chrono::milliseconds kAbortCheck{100};
    while (!context.stopped()) {
      context.run_for(kAbortCheck);
      if (result == asio::error::would_block && aborted->load()) {
        beast::error_code ignored;
        stream->socket().close(ignored);  // the operation completes with operation_aborted
      }
    }
    // A failure once the flag is up is the abort, whatever error closing the socket caused.
    return result && aborted->load() ? beast::error_code(asio::error::operation_aborted) : result;
  }

  std::string timeoutText(std::string_view during, std::size_t received) const {
    return "Timeout was reached (" + std::string(during) + " timed out after " +
           std::to_string(millisecondsSince(started)) + " milliseconds with " +
           std::to_string(received) + " bytes received)";
  }

  // Opens a connection to the first address of `url` that accepts one.
  Status connect(const Url& url) {
    tcp::resolver resolver(context);
    beast::error_code ec;
    const auto addresses = resolver.resolve(url.host, url.port, ec);
    if (ec || addresses.empty()) {
      return Fail("Could not resolve host: " + url.host + " (Could not resolve host: " + url.host +
                  ")");
    }
    for (const auto& entry : addresses) {
      const tcp::endpoint endpoint = entry.endpoint();
      const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) return Fail("Couldn't connect to server (" + ErrnoText(errno) + ")");
      stream.emplace(context);
      stream->socket().assign(endpoint.protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        return Fail("Couldn't connect to server (" + ec.message() + ")");
      }
      ec = run([&](auto handler) { stream->async_connect(endpoint, withoutCount(handler)); });
      if (!ec) break;
      stream.reset();
      if (ec == asio::error::operation_aborted) return Fail(std::string(kAbortedText));
      if (ec == beast::error::timeout) {
        return Fail("Timeout was reached (Connection timed out after " +
                    std::to_string(millisecondsSince(started)) + " milliseconds)");
      }
    }
    if (!stream) {
      return Fail("Couldn't connect to server (Failed to connect to " + url.host + " port " +
                  url.port + " after " + std::to_string(millisecondsSince(started)) +
                  " ms: " + ec.message() + ")");
    }
    stream->socket().set_option(tcp::no_delay(true), ec);
    connectedTo = url.host + ":" + url.port;
    ++opened;
    return {};
  }

  // async_connect hands over no byte count; the other operations do.
  template <typename Handler>
  static auto withoutCount(Handler handler) {
    return [handler](beast::error_code ec) mutable { handler(ec, 0); };
  }
};

HttpConnection::HttpConnection() : impl(std::make_unique<Impl>()) {}
HttpConnection::~HttpConnection() = default;
HttpConnection::HttpConnection(HttpConnection&& other) noexcept = default;
HttpConnection& HttpConnection::operator=(HttpConnection&& other) noexcept = default;

long HttpConnection::ConnectionsOpened() const { return impl ? impl->opened : 0; }

Result<HttpReply> HttpConnection::Perform(const HttpCall& call) {
  const std::string name = methodName(call.method) + " \"" + std::string(call.url) + "\"";
  const auto fail = [&name](std::string_view cause) {
    return Fail(name + ": " + std::string(cause));
  };
  if (!impl) return fail("the connection was moved away");
  const std::optional<Url> url = parseUrl(call.url);
  if (!url) return fail("URL using bad/illegal format or missing URL");
  Impl& c = *impl;
  c.started = Clock::now();
  c.deadline.reset();
  if (call.timeout.count() > 0) c.deadline = c.started + call.timeout;
  c.aborted = call.aborted;
  if (c.aborted != nullptr && c.aborted->load()) return fail(kAbortedText);

  http::request<http::string_body> request;
  request.method_string(beastView(call.method));
  request.target(url->target);
  request.version(11);
  request.set(http::field::host, url->authority);
  request.set(http::field::accept, "*/*");
  if (!call.contentType.empty())
    request.set(http::field::content_type, beastView(call.contentType));
  if (!call.body.empty() || call.method == "POST") {
    request.body() = std::string(call.body);
    request.prepare_payload();
  }

  const bool idempotent = call.method == "GET" || call.method == "HEAD";
  if (c.stream && (c.connectedTo != url->host + ":" + url->port ||
                   closedWhileIdle(c.stream->socket().native_handle()))) {
    c.close();
  }
  for (int attempt = 0;; ++attempt) {
    const bool reused = c.stream.has_value();
    if (!reused) {
      if (auto connected = c.connect(*url); !connected) return fail(connected.error().Text());
    }

    std::size_t written = 0;
    beast::error_code ec =
        c.run([&](auto handler) { http::async_write(*c.stream, request, handler); }, &written);
    if (ec == asio::error::operation_aborted) {
      c.close();
      return fail(std::string(kAbortedText));
    }
    if (ec) {
      c.close();
      // Not one byte left: the request was never sent, so a fresh connection may carry it.
      if (reused && written == 0 && attempt == 0 && ec != beast::error::timeout) continue;
      if (ec == beast::error::timeout) return fail(c.timeoutText("Operation", 0));
      return fail("Failed sending data to the peer (Send failure: " + ec.message() + ")");
    }

    http::response_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit; boost::none would refuse every Content-Length in Beast 1.74.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (call.method == "HEAD") parser.skip(true);
    ec =
        c.run([&](auto handler) { http::async_read_header(*c.stream, c.buffer, parser, handler); });
    if (!ec && !parser.is_done()) {
      // Room for the whole announced body and the decoder's padding, in one allocation.
      const auto length = parser.content_length();
      if (length && *length <= kMostReserved) {
        parser.get().body().reserve(static_cast<std::size_t>(*length) + kJsonReadPadding);
      }
      // Beast reads no more at a time than the buffer has room for, and the buffer holds only
      // what the header needed: a large body would come in thousands of reads of 512 bytes.
      const bool large = !length || *length > kBodyReadBytes;
      if (large) c.buffer.reserve(kBodyReadBytes);
      ec = c.run([&](auto handler) { http::async_read(*c.stream, c.buffer, parser, handler); });
      if (large) c.buffer.shrink_to_fit();
    }
    if (ec) {
      const bool nothing = !parser.got_some();
      const std::size_t received = parser.get().body().size();
      // Beast asserts when asked for the remaining length before the header has been read.
      const auto missing = parser.is_header_done() ? parser.content_length_remaining()
                                                   : boost::optional<std::uint64_t>();
      c.close();
      if (ec == asio::error::operation_aborted) return fail(std::string(kAbortedText));
      if (ec == beast::error::timeout) return fail(c.timeoutText("Operation", received));
      if (nothing && isConnectionEnd(ec)) {
        // A kept connection that the server closed as the request arrived: only a request
        // that repeats no effect is sent again.
        if (reused && idempotent && attempt == 0) continue;
        return fail("Server returned nothing (no headers, no data) (Empty reply from server)");
      }
      if (parser.is_header_done() && (isConnectionEnd(ec) || ec == http::error::partial_message)) {
        return fail(missing ? "Transferred a partial file (end of response with " +
                                  std::to_string(*missing) + " bytes missing)"
                            : std::string("Transferred a partial file (transfer closed with "
                                          "outstanding read data remaining)"));
      }
      return fail("Weird server reply (" + ec.message() + ")");
    }
    HttpReply reply;
    reply.status = parser.get().result_int();
    reply.body = std::move(parser.get().body());
    if (!parser.get().keep_alive()) c.close();
    return reply;
  }
}

struct HttpConnectionPool::State {
  std::mutex mutex;
  std::vector<std::unique_ptr<HttpConnection>> idle;  // guarded by mutex
  std::atomic<long> connectionsOpened{0};
};

HttpConnectionPool::HttpConnectionPool() : state(std::make_unique<State>()) {}
HttpConnectionPool::~HttpConnectionPool() = default;

Result<HttpReply> HttpConnectionPool::Perform(const HttpCall& call) const {
  std::unique_ptr<HttpConnection> connection;
  {
    std::lock_guard lock(state->mutex);
    if (!state->idle.empty()) {
      connection = std::move(state->idle.back());
      state->idle.pop_back();
    }
  }
  if (!connection) connection = std::make_unique<HttpConnection>();
  const long before = connection->ConnectionsOpened();
  Result<HttpReply> reply = connection->Perform(call);
  state->connectionsOpened += connection->ConnectionsOpened() - before;
  std::lock_guard lock(state->mutex);
  state->idle.push_back(std::move(connection));
  return reply;
}

long HttpConnectionPool::ConnectionsOpened() const { return state->connectionsOpened.load(); }

}  // namespace solvane
