// The synchronous Beast server behind HttpServer. Blocking calls are woken for Stop() with
// shutdown(2) on the listening and connection sockets: on Linux that ends a blocked accept or
// read at once, where closing the descriptor from another thread would not.
#include "net/http_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/env.h"
#include "common/text.h"

namespace solvane {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint64_t kBodyLimit = 64ULL << 20;
constexpr std::uint32_t kHeaderLimit = 64U << 10;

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

// Turns what the handler returned into the bytes on the wire.
http::response<http::string_body> buildResponse(HttpResponse&& response, bool keepAlive,
                                                bool isHead, unsigned version) {
  http::response<http::string_body> out;
  out.version(version);
  out.result(response.status);
  bool handlerCloses = false;
  for (auto& [name, value] : response.headers) {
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
  const std::size_t length = response.body.size();
  out.body() = isHead ? std::string() : std::move(response.body);
  out.prepare_payload();
  if (isHead) out.content_length(length);
  out.keep_alive(keepAlive && !handlerCloses);
  return out;
}

HttpRequest toRequest(http::request<http::string_body>&& in, std::string peer) {
  HttpRequest request;
  request.method = std::string(in.method_string());
  request.target = std::string(in.target());
  for (const auto& field : in) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(in.body());
  request.peer = std::move(peer);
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

struct HttpServer::Impl {
  // One accepted connection. The socket is closed only under the server's mutex, so that Stop()
  // never shuts down a descriptor number that has been reused meanwhile.
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    tcp::socket socket;
    std::thread thread;
    bool finished = false;  // guarded by Impl::mutex
  };

  explicit Impl(HttpHandler h) : handler(std::move(h)) {}

  void serveConnection(const std::shared_ptr<Connection>& connection);
  static void answer(tcp::socket& socket, unsigned status);
  void reapFinished();
  void closeConnection(Connection& connection);

  net::io_context context;
  std::unique_ptr<tcp::acceptor> acceptor;
  HttpHandler handler;
  std::uint16_t port = 0;
  std::string address;  // "ip:port" of the listener, for messages

  std::mutex mutex;
  bool stopping = false;                                 // guarded by mutex
  bool listenerClosed = false;                           // guarded by mutex
  bool serving = false;                                  // guarded by mutex; Serve() is running
  std::condition_variable served;                        // signalled when Serve() returns
  std::vector<std::shared_ptr<Connection>> connections;  // guarded by mutex
  std::thread serveThread;
};

void HttpServer::Impl::closeConnection(Connection& connection) {
  std::lock_guard lock(mutex);
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection.socket.close(ignored);
  connection.finished = true;
}

void HttpServer::Impl::answer(tcp::socket& socket, unsigned status) {
  http::response<http::string_body> out;
  out.version(11);
  out.result(status);
  out.keep_alive(false);
  out.prepare_payload();
  boost::system::error_code ignored;
  http::write(socket, out, ignored);
}

void HttpServer::Impl::serveConnection(const std::shared_ptr<Connection>& connection) {
  tcp::socket& socket = connection->socket;
  boost::system::error_code ec;
  std::string peer;
  const tcp::endpoint remote = socket.remote_endpoint(ec);
  if (!ec) peer = endpointText(remote);
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
    http::read_header(socket, buffer, parser, ec);
    if (!ec && boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> goOn{http::status::continue_, 11};
      http::write(socket, goOn, ec);
    }
    if (!ec) http::read(socket, buffer, parser, ec);
    if (ec == http::error::header_limit) answer(socket, 431);
    if (ec == http::error::body_limit) answer(socket, 413);
    if (ec && ec.category() == make_error_code(http::error::end_of_stream).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message &&
        ec != http::error::header_limit && ec != http::error::body_limit) {
      answer(socket, 400);
    }
    if (ec) break;  // end of stream is the normal close; everything else ends the connection

    http::request<http::string_body> in = parser.release();
    const bool keepAlive = in.keep_alive();
    const bool isHead = in.method() == http::verb::head;
    const unsigned version = in.version();
    HttpResponse response;
    try {
      response = handler(toRequest(std::move(in), peer));
    } catch (...) {
      // Whatever a handler throws ends that request only, never the server.
      response = HttpResponse{500, {}, "Internal server error\n", false};
    }
    if (response.dropConnection) break;
    auto out = buildResponse(std::move(response), keepAlive, isHead, version);
    const bool keepGoing = out.keep_alive();
    http::write(socket, out, ec);
    if (ec || !keepGoing) break;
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
                                                       const std::string& port,
                                                       HttpHandler handler) {
  const std::string shown = host + ":" + port;
  const auto portNumber = parsePort(port);
  if (!portNumber) return Fail("listen tcp " + shown + ": invalid port");
  auto endpoint = resolveListenAddress(host, *portNumber, shown);
  if (!endpoint) return Fail(endpoint.error());

  auto state = std::make_unique<Impl>(std::move(handler));
  auto open = [&](const tcp::endpoint& at) -> Status {
    auto listener = std::make_unique<tcp::acceptor>(state->context);
    boost::system::error_code ec;
    const std::string prefix = "listen tcp " + endpointText(at) + ": ";
    if (listener->open(at.protocol(), ec)) return Fail(prefix + "socket: " + ec.message());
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
    tcp::socket socket(impl->context);
    boost::system::error_code ec;
    impl->acceptor->accept(socket, ec);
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
    auto connection = std::make_shared<Impl::Connection>(std::move(socket));
    connection->thread =
        std::thread([state = impl.get(), connection] { state->serveConnection(connection); });
    impl->connections.push_back(std::move(connection));
  }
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
