// The HTTP plumbing on loopback: HttpServer framing, limits, keep-alive and shutdown, and the
// curl connection's reuse, error wording and proxy handling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "net/http_client.h"
#include "net/http_server.h"
#include "tests/fakes/fake_daemon.h"

namespace solvane {
namespace {

using tcp = boost::asio::ip::tcp;

// A server on 127.0.0.1 that answers every request with "<method> <target> <body>" and
// remembers the peers it saw.
struct EchoServer {
  EchoServer() {
    auto listening = HttpServer::Listen("127.0.0.1", "0", [this](const HttpRequest& request) {
      if (request.Path() == "/throw") throw std::runtime_error("handler failed");
      HttpResponse response;
      if (request.Path() == "/drop") response.dropConnection = true;
      {
        std::lock_guard lock(mutex);
        peers.insert(request.peer);
      }
      response.headers = {{"Content-Type", "text/plain"}, {"Content-Length", "999"}};
      response.body = request.method + " " + request.target + " " + request.body;
      return response;
    });
    if (!listening) throw std::runtime_error(listening.error().Text());
    server = std::move(*listening);
    server->Start();
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->Port()) + std::string(path);
  }
  std::set<std::string> seenPeers() {
    std::lock_guard lock(mutex);
    return peers;
  }

  std::mutex mutex;
  std::set<std::string> peers;
  std::unique_ptr<HttpServer> server;
};

// A port on 127.0.0.1 that nothing listens on.
std::string deadPort() {
  boost::asio::io_context context;
  tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return std::to_string(acceptor.local_endpoint().port());
}

// Writes raw bytes to the server and returns everything it sends back until it closes.
std::string rawExchange(std::uint16_t port, const std::string& bytes) {
  boost::asio::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  boost::asio::write(socket, boost::asio::buffer(bytes));
  ::shutdown(socket.native_handle(), SHUT_WR);
  std::string reply;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
  return reply;
}

TEST(HttpServerTest, AnswersWithHandlerBodyAndOwnContentLength) {
  EchoServer echo;
  HttpConnection connection;
  auto reply = connection.Perform({"POST", echo.url("/a?b=c"), "payload", "text/plain"});
  ASSERT_TRUE(reply) << reply.error().Text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "POST /a?b=c payload");
  const auto peers = echo.seenPeers();
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_THAT(*peers.begin(), testing::MatchesRegex(R"(127\.0\.0\.1:[0-9]+)"));
}

TEST(HttpServerTest, KeepAliveServesSequentialRequestsOnOneConnection) {
  EchoServer echo;
  HttpConnection connection;
  for (int i = 0; i < 10; ++i) {
    auto reply = connection.Perform({"GET", echo.url("/n"), "", ""});
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->body, "GET /n ");
  }
  EXPECT_EQ(connection.ConnectionsOpened(), 1);
  EXPECT_EQ(echo.seenPeers().size(), 1u);
}

TEST(HttpServerTest, RawExchanges) {
  EchoServer echo;
  struct Case {
    const char* name;
    std::string request;
    std::string expected;  // regex over the whole reply
  };
  const Case cases[] = {
      {"two pipelined requests",
       "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nhi",
       "HTTP/1\\.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\nGET /1 "
       "HTTP/1\\.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n"
       "Connection: close\r\n\r\nPOST /2 hi"},
      {"HEAD gets the length without the body",
       "HEAD /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1\\.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 8\r\nConnection: "
       "close\r\n\r\n"},
      {"expect 100-continue",
       "POST /e HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
       "Connection: close\r\n\r\nok",
       "HTTP/1\\.1 100 Continue\r\n\r\nHTTP/1\\.1 200 OK\r\n.*\r\n\r\nPOST /e ok"},
      {"chunked request body",
       "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
       "2\r\nhi\r\n1\r\n!\r\n0\r\n\r\n",
       "HTTP/1\\.1 200 OK\r\n.*Content-Length: 11\r\n.*\r\n\r\nPOST /c hi!"},
      {"malformed request line", "NOT HTTP\r\n\r\n", "HTTP/1\\.1 400 Bad Request\r\n.*"},
      {"header over 64 KiB",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1\\.1 431 .*"},
      {"body over 64 MiB announced",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n",
       "HTTP/1\\.1 413 Payload Too Large\r\n.*"},
      {"handler throws", "GET /throw HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1\\.1 500 Internal Server Error\r\n.*Internal server error\n"},
      {"dropped by handler", "GET /drop HTTP/1.1\r\nHost: x\r\n\r\n", ""},
      {"closed before any request", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = rawExchange(echo.server->Port(), c.request);
    EXPECT_THAT(reply, testing::MatchesRegex(c.expected));
  }
}

TEST(HttpServerTest, ListenErrors) {
  EchoServer busy;
  const std::string busyPort = std::to_string(busy.server->Port());
  struct Case {
    std::string host;
    std::string port;
    std::string message;
  };
  const Case cases[] = {
      {"127.0.0.1", busyPort,
       "listen tcp 127.0.0.1:" + busyPort + ": bind: Address already in use"},
      {"localhost", busyPort,
       "listen tcp 127.0.0.1:" + busyPort + ": bind: Address already in use"},
      {"localhost", "-1", "listen tcp localhost:-1: invalid port"},
      {"localhost", "65536", "listen tcp localhost:65536: invalid port"},
      {"localhost", "http", "listen tcp localhost:http: invalid port"},
      {"localhost", "", "listen tcp localhost:: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.port);
    auto server =
        HttpServer::Listen(c.host, c.port, [](const HttpRequest&) { return HttpResponse{}; });
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().Text(), c.message);
  }
}

TEST(HttpServerTest, DestroyingAServerThatNeverServedFreesItsPort) {
  auto handler = [](const HttpRequest&) { return HttpResponse{}; };
  auto first = HttpServer::Listen("127.0.0.1", "0", handler);
  ASSERT_TRUE(first);
  const std::string port = std::to_string((*first)->Port());
  first->reset();
  auto second = HttpServer::Listen("127.0.0.1", port, handler);
  EXPECT_TRUE(second) << second.error().Text();
}

TEST(HttpServerTest, StopReturnsWithIdleKeepAliveClientAndClosesPort) {
  EchoServer echo;
  HttpConnection connection;
  ASSERT_TRUE(connection.Perform({"GET", echo.url("/"), "", ""}));
  // The client's connection stays open and idle; Stop must not wait for it to speak.
  auto stopped = std::async(std::launch::async, [&] { echo.server->Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  echo.server->Stop();  // idempotent
  auto after = connection.Perform({"GET", echo.url("/"), "", ""});
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().Text().find("Couldn't connect to server"), std::string::npos)
      << after.error().Text();
}

TEST(HttpServerTest, ServeOnCallersThreadEndsWithStop) {
  auto server =
      HttpServer::Listen("127.0.0.1", "0", [](const HttpRequest&) { return HttpResponse{}; });
  ASSERT_TRUE(server);
  HttpServer& s = **server;
  auto served = std::async(std::launch::async, [&] { return s.Serve(); });
  HttpConnection connection;
  ASSERT_TRUE(connection.Perform({"GET", "http://127.0.0.1:" + std::to_string(s.Port()), "", ""}));
  s.Stop();
  ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(served.get());
}

TEST(HttpConnectionTest, DroppedConnectionIsATransportErrorNamingTheRequest) {
  EchoServer echo;
  HttpConnection connection;
  auto reply = connection.Perform({"POST", echo.url("/drop"), "{}", "application/json"});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Text(), "Post \"" + echo.url("/drop") +
                                      "\": Server returned nothing (no headers, no data) "
                                      "(Empty reply from server)");
}

TEST(HttpConnectionTest, RefusedConnectionNamesRequestAndCause) {
  const std::string port = deadPort();
  const std::string url = "http://127.0.0.1:" + port + "/command";
  HttpConnection connection;
  auto reply = connection.Perform({"POST", url, "{}", "application/json"});
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().Text(),
              testing::MatchesRegex(
                  "Post \"http://127\\.0\\.0\\.1:" + port +
                  "/command\": Couldn't connect to server \\(Failed to connect to 127\\.0\\.0\\.1 "
                  "port " +
                  port + " after [0-9]+ ms: Connection refused\\)"));
}

// Sets an environment variable for the length of a scope and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* variable, const std::string& value) : name(variable) {
    if (const char* old = std::getenv(variable)) previous = old;
    setenv(variable, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (previous) {
      setenv(name, previous->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name;
  std::optional<std::string> previous;
};

TEST(HttpConnectionTest, ProxyFromEnvironmentIsNotUsedForLoopback) {
  fakes::FakeDaemon daemon;
  const std::string proxy = "http://127.0.0.1:" + deadPort();
  ScopedEnv http("http_proxy", proxy);
  ScopedEnv all("ALL_PROXY", proxy);
  ScopedEnv noProxy("no_proxy", "example.invalid");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    HttpConnectionPool pool;
    auto reply = pool.Perform(
        {"GET", "http://" + host + ":" + std::to_string(daemon.Port()) + "/status", "", ""});
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->body, R"({"success":true,"data":{"tabs":{}}})");
  }
}

}  // namespace
}  // namespace solvane
