// TEMPORARY: a minimal stand-in for common/http_client.cpp and common/http_server.cpp so that
// the daemon builds and runs before those land on main. Delete this file after merging main.
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <curl/curl.h>

#include "common/http_client.h"
#include "common/http_server.h"

namespace solvane {

namespace {

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // curl takes any count other than the one it passed in as a write failure and ends the transfer,
  // so the full size must be returned.
  return size * count;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Keeps the curl type out of the header. `opened` adds up the connections that curl reports for
// each transfer.
struct HttpConnection::Handle {
  CURL* curl = nullptr;
  long opened = 0;
};

HttpConnection::HttpConnection() : handle(std::make_unique<Handle>()) {
  handle->curl = curl_easy_init();
}
HttpConnection::~HttpConnection() {
  if (handle && handle->curl) curl_easy_cleanup(handle->curl);
}
HttpConnection::HttpConnection(HttpConnection&&) noexcept = default;
HttpConnection& HttpConnection::operator=(HttpConnection&&) noexcept = default;

Result<HttpReply> HttpConnection::Perform(const HttpCall& call) {
  CURL* curl = handle->curl;
  // Clears the options of the previous call but keeps curl's live connections, which is what lets
  // the next call to the same host reuse one.
  curl_easy_reset(curl);
  std::string url(call.url);
  std::string method(call.method);
  // curl does not copy the data given as POSTFIELDS, so this string has to live until the transfer
  // has ended. It also supplies the terminating NUL that a string view need not have.
  std::string body(call.body);
  HttpReply reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  // Keeps curl from using signals, which act on the whole process and do not suit a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_slist* headers = nullptr;
  // A header name with nothing after the colon tells curl to leave that header out. Otherwise curl
  // may announce a larger body with "Expect: 100-continue" and pause for the server's go-ahead
  // before sending it.
  headers = curl_slist_append(headers, "Expect:");
  if (!call.contentType.empty()) {
    headers = curl_slist_append(headers, ("Content-Type: " + std::string(call.contentType)).c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // A POST with an empty body still takes this branch, so that it goes out with a body length of
  // 0.
  if (!body.empty() || method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The explicit size keeps a body with NUL bytes whole; without it curl would measure the body
    // with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  CURLcode code = curl_easy_perform(curl);
  // curl only borrows the header list, so it is freed after the transfer and before either return.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) {
    return Fail(method + " \"" + url + "\": " + curl_easy_strerror(code));
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  long count = 0;
  // Counts the new connections this transfer needed: 0 when it ran over one that was already open.
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &count);
  handle->opened += count;
  return reply;
}

long HttpConnection::ConnectionsOpened() const { return handle->opened; }

// Holds only connections that no call is using. A call takes one out and owns it until it is done,
// so the mutex guards the list and not the transfers.
struct HttpConnectionPool::State {
  std::mutex mutex;
  std::vector<HttpConnection> idle;
};

HttpConnectionPool::HttpConnectionPool() : state(std::make_unique<State>()) {}
HttpConnectionPool::~HttpConnectionPool() = default;

Result<HttpReply> HttpConnectionPool::Perform(const HttpCall& call) const {
  HttpConnection connection;
  {
    std::lock_guard lock(state->mutex);
    if (!state->idle.empty()) {
      // Takes the connection returned last. With none idle, the new one above is used, so calls at
      // the same time each get their own and never wait for one another.
      connection = std::move(state->idle.back());
      state->idle.pop_back();
    }
  }
  auto reply = connection.Perform(call);
  std::lock_guard lock(state->mutex);
  // Returned after a failed call too; the next Perform resets its options anyway.
  state->idle.push_back(std::move(connection));
  return reply;
}

long HttpConnectionPool::ConnectionsOpened() const { return 0; }

// Names are compared without regard to ASCII case, and the first match wins. An absent header and
// one with an empty value both give an empty string.
std::string HttpRequest::Header(std::string_view name) const {
  std::string wanted = lowerAscii(name);
  for (const auto& [key, value] : headers) {
    if (lowerAscii(key) == wanted) return value;
  }
  return {};
}

// Without a '?' find gives npos and the whole target is returned; "/status?x=1" gives "/status".
std::string HttpRequest::Path() const { return target.substr(0, target.find('?')); }

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// `ioc` comes first because the acceptor and the sockets refer to it: members are destroyed in
// reverse order, so it outlives them.
struct HttpServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  HttpHandler handler;
  std::mutex mutex;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
  std::thread serveThread;
  std::atomic<bool> stopped{false};

  void session(const std::shared_ptr<tcp::socket>& socket) {
    beast::error_code ec;
    // Lives across requests, since a read may already take in bytes of the next request on the
    // connection. The request object, in contrast, must be new on each pass.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(*socket, buffer, req, ec);
      if (ec) break;
      HttpRequest request;
      request.method = std::string(req.method_string());
      request.target = std::string(req.target());
      for (const auto& field : req) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = req.body();
      // Runs on this connection's own thread without the mutex, so handlers of different
      // connections can overlap and must guard whatever they share.
      HttpResponse response = handler(request);
      // Ends the connection without any response, so the client sees it close instead of getting a
      // status.
      if (response.dropConnection) break;
      http::response<http::string_body> res{static_cast<http::status>(response.status),
                                            req.version()};
      for (const auto& [key, value] : response.headers) res.set(key, value);
      res.body() = response.body;
      res.keep_alive(req.keep_alive());
      // Sets the length header from the body, so it has to follow the body's assignment.
      res.prepare_payload();
      http::write(*socket, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    socket->shutdown(tcp::socket::shutdown_both, ec);
  }
};

HttpServer::HttpServer(std::unique_ptr<Impl> state) : impl(std::move(state)) {}
HttpServer::~HttpServer() { Stop(); }

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(const std::string& host,
                                                       const std::string& port,
                                                       HttpHandler handler) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  beast::error_code ec;
  tcp::resolver resolver(impl->ioc);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec || endpoints.empty()) {
    return Fail("listen tcp " + host + ":" + port + ": " + ec.message());
  }
  // Only the first resolved address is tried. Each step below is skipped once `ec` is set, so the
  // message reports the first failure.
  tcp::endpoint endpoint = endpoints.begin()->endpoint();
  impl->acceptor.open(endpoint.protocol(), ec);
  // Has to precede bind to take effect; it lets a restarted server bind while old connections on
  // the port are still winding down.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Fail("listen tcp " + host + ":" + port + ": bind: " + ec.message());
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

// Asks the bound socket, so listening on port "0" gives the port that the system picked.
std::uint16_t HttpServer::Port() const { return impl->acceptor.local_endpoint().port(); }

Status HttpServer::Serve() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(impl->ioc);
    beast::error_code ec;
    impl->acceptor.accept(*socket, ec);
    // Tested before `ec`, because Stop makes the pending accept fail and that is a normal end, not
    // an error.
    if (impl->stopped) return {};
    if (ec) return Fail("accept: " + ec.message());
    std::lock_guard lock(impl->mutex);
    impl->sockets.push_back(socket);
    // The thread and the `sockets` list share ownership of the socket, so Stop can still use its
    // handle whatever the session does.
    impl->threads.emplace_back([this, socket] { impl->session(socket); });
  }
}

void HttpServer::Start() {
  impl->serveThread = std::thread([this] { (void)Serve(); });
}

void HttpServer::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (impl->stopped.exchange(true)) return;
  ::shutdown(impl->acceptor.native_handle(), SHUT_RDWR);
  // Joined before the lists are read: once the accept loop has ended, it adds no more sessions.
  if (impl->serveThread.joinable()) impl->serveThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl->mutex);
    // Shutting a socket down wakes a session blocked in a read, which then sees an error or the
    // end of the stream and leaves its loop; the joins below depend on that.
    for (auto& socket : impl->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    threads.swap(impl->threads);
  }
  for (auto& thread : threads) thread.join();
  beast::error_code ec;
  impl->acceptor.close(ec);
}

}  // namespace solvane
