// The HTTP plumbing on loopback: HttpServer framing, limits, keep-alive and shutdown, and the
// client's reuse, resend rules, bounds, error wording and proxy handling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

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
    // Port "0" lets the system pick a free port, which url() then reads back from the server. The
    // handler keeps `this`, which stays valid because the mutex member makes the struct impossible
    // to copy or move.
    auto listening = HttpServer::Listen("127.0.0.1", "0", [this](const HttpRequest& request) {
      // Thrown before the peer is recorded, so a request for /throw leaves no trace in `peers`,
      // while one for /drop does.
      if (request.Path() == "/throw") throw std::runtime_error("handler failed");
      HttpResponse response;
      if (request.Path() == "/drop") response.dropConnection = true;
      {
        std::lock_guard lock(mutex);
        peers.insert(request.peer);
      }
      // The length is wrong on purpose: the server has to replace it with the real size of the
      // body, and the tests check the number that arrives.
      response.headers = {{"Content-Type", "text/plain"}, {"Content-Length", "999"}};
      response.body = request.method + " " + request.target + " " + request.body;
      return response;
    });
    // The ASSERT macros return from the enclosing function and cannot be used in a constructor, so
    // a failed start is thrown instead.
    if (!listening) throw std::runtime_error(listening.error().Text());
    server = std::move(*listening);
    server->Start();
  }
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server->Port()) + std::string(path);
  }
  // Returns a copy made under the lock, because the handler may insert while the test is looking.
  std::set<std::string> seenPeers() {
    std::lock_guard lock(mutex);
    return peers;
  }

  std::mutex mutex;
  std::set<std::string> peers;
  // Declared last so that it is destroyed first, while the mutex and the set that its handler uses
  // still exist.
  std::unique_ptr<HttpServer> server;
};

// A port on 127.0.0.1 that nothing listens on.
std::string deadPort() {
  boost::asio::io_context context;
  // Binding to port 0 makes the system choose an unused port. The acceptor closes on return, so by
  // the time the caller has the number, connections to it are refused.
  tcp::acceptor acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return std::to_string(acceptor.local_endpoint().port());
}

// Writes raw bytes to the server and returns everything it sends back until it closes.
std::string rawExchange(std::uint16_t port, const std::string& bytes) {
  boost::asio::io_context context;
  tcp::socket socket(context);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  // Closing only the sending side after this write tells the server that no more requests follow,
  // while the replies can still be read.
  boost::asio::write(socket, boost::asio::buffer(bytes));
  ::shutdown(socket.native_handle(), SHUT_WR);
  std::string reply;
  boost::system::error_code ec;
  // With no completion condition the read goes on until an error, normally end of file. The error
  // code is therefore expected and ignored, and `reply` keeps whatever arrived before it.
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

// `peers` holds address and port, so ten requests over one connection collapse into a single
// entry, and a second connection would add another. The client's own count has to agree.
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

// These requests are written as raw bytes because they need framing that an ordinary client would
// not produce, such as pipelining, a malformed request line or a body that is announced but not
// sent.
TEST(HttpServerTest, RawExchanges) {
  EchoServer echo;
  struct Case {
    const char* name;
    std::string request;
    std::string expected;  // regex over the whole reply
  };
  // The regex must match the reply from start to end, which also catches stray bytes after the
  // last response. The lengths count the echoed body: "GET /1 " is 7 bytes with its trailing
  // space, "POST /c hi!" is 11 once the chunk framing is removed, and HEAD reports the 8 bytes of
  // "HEAD /h " without sending them. 67108865 is 64 MiB plus one, and no body follows, so the 413
  // has to come from the announced length alone.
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
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(std::size_t{70} * 1024, 'a') +
           "\r\n\r\n",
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
    // All cases go to the same server, so answering 400, 431 or 413 must leave it able to serve
    // the connections after it.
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
  // For a port in use the message shows the address that was tried, so "localhost" appears as
  // 127.0.0.1. For an invalid port the host stays as it was given. 65536 is one above the highest
  // port number.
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
  // The number must be read before the reset below destroys the server.
  const std::string port = std::to_string((*first)->Port());
  // The arrow goes through the result to the unique_ptr it holds, so this destroys the server and
  // leaves `first` holding a null pointer.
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
  // The kept connection is gone, so the client has to try a new one. An error about connecting
  // shows that the port itself is closed, not merely the old connection.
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
  // Serve blocks the thread that calls it until the server is stopped, so it gets a thread of its
  // own here.
  auto served = std::async(std::launch::async, [&] { return s.Serve(); });
  HttpConnection connection;
  // A completed request proves that Serve is already running, so the Stop below ends a server at
  // work and not one yet to start.
  ASSERT_TRUE(connection.Perform({"GET", "http://127.0.0.1:" + std::to_string(s.Port()), "", ""}));
  s.Stop();
  ASSERT_EQ(served.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Ending through Stop counts as success, not as an error from Serve.
  EXPECT_TRUE(served.get());
}

// A child started while the server listens and serves gets none of its sockets: once the
// server stops, its port can be bound again at once although the child lives on.
TEST(HttpServerTest, ChildProcessesInheritNoSocket) {
  auto first =
      HttpServer::Listen("127.0.0.1", "0", [](const HttpRequest&) { return HttpResponse{}; });
  ASSERT_TRUE(first);
  (*first)->Start();
  HttpConnection connection;
  const std::string url = "http://127.0.0.1:" + std::to_string((*first)->Port()) + "/";
  ASSERT_TRUE(connection.Perform({"GET", url, "", ""}));  // an accepted connection stays open
  pid_t child = 0;
  char sleepProgram[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleepProgram, seconds, nullptr};
  // With no file actions or attributes, the child receives every descriptor that is not marked
  // close-on-exec. The listening and the accepted socket must both carry that mark, or the
  // sleeping child would keep them open after the server is gone.
  ASSERT_EQ(::posix_spawn(&child, sleepProgram, nullptr, nullptr, argv, environ), 0);
  const std::string port = std::to_string((*first)->Port());
  first->reset();
  auto again =
      HttpServer::Listen("127.0.0.1", port, [](const HttpRequest&) { return HttpResponse{}; });
  // This check does not end the test when it fails, so the child is still killed and reaped below.
  EXPECT_TRUE(again) << again.error().Text();
  ::kill(child, SIGKILL);
  // waitpid collects the killed child so that it does not remain as a zombie.
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(HttpConnectionTest, DroppedConnectionIsATransportErrorNamingTheRequest) {
  EchoServer echo;
  HttpConnection connection;
  auto reply = connection.Perform({"POST", echo.url("/drop"), "{}", "application/json"});
  ASSERT_FALSE(reply);
  // The error gives the method as "Post" and repeats the whole URL, followed by the general
  // failure and then the detail in parentheses.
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
  // The elapsed time varies, so the text is matched as a regex, with the dots and parentheses
  // escaped to stand for themselves.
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
    // The old value is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after the change. A variable that was not set leaves `previous` empty, which the
    // destructor tells apart from one set to "".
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
  // Only the pointer is kept, so the name must outlive this object; string literals do.
  const char* name;
  std::optional<std::string> previous;
};

TEST(HttpConnectionTest, ProxyFromEnvironmentIsNotUsedForLoopback) {
  fakes::FakeDaemon daemon;
  // Nothing listens at the proxy's address, so a request sent through it would fail to connect.
  const std::string proxy = "http://127.0.0.1:" + deadPort();
  ScopedEnv http("http_proxy", proxy);
  ScopedEnv all("ALL_PROXY", proxy);
  // Replaces any inherited list that might name the loopback hosts. Going direct must then follow
  // from the host being loopback and not from this variable.
  ScopedEnv noProxy("no_proxy", "example.invalid");
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    // A new pool for each host means that no connection from the previous round can be reused.
    HttpConnectionPool pool;
    auto reply = pool.Perform(
        {"GET", "http://" + host + ":" + std::to_string(daemon.Port()) + "/status", "", ""});
    ASSERT_TRUE(reply) << reply.error().Text();
    EXPECT_EQ(reply->body, R"({"success":true,"data":{"tabs":{}}})");
  }
}

// A server that plays one script per connection it accepts, in order: each step reads one
// request and answers it with the step's bytes; a step "" closes the connection after reading,
// a step "hold" keeps it open without a word until the peer is destroyed. Once a connection's
// steps are done it is closed. Every wait is bounded.
class ScriptedPeer {
 public:
  // The acceptor is listening once it is constructed, so a client may connect before the thread
  // reaches accept; the connection waits in the queue.
  explicit ScriptedPeer(std::vector<std::vector<std::string>> scripts)
      : acceptor(context, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
        thread([this, scripts = std::move(scripts)] { play(scripts); }) {}
  ~ScriptedPeer() {
    {
      // The flag changes under the mutex so that a "hold" step cannot check it, miss the
      // notification and then go to sleep.
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    // The thread uses the members of this object, so it must have ended before they are destroyed.
    thread.join();
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) +
           std::string(path);
  }
  // Waits (at most 20 s) until `count` requests have been read; returns whether they were.
  bool waitForRequests(int count) {
    std::unique_lock lock(mutex);
    // The counters only grow, so requests read before this call count too and the wait then
    // returns at once.
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return requests >= count; });
  }
  // Waits (at most 20 s) until the first `count` connections have been closed by the peer.
  bool waitForClosed(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return closed >= count; });
  }
  int Requests() {
    std::lock_guard lock(mutex);
    return requests;
  }

 private:
  // Connections are served one after another: the next is accepted only when the current one has
  // been closed.
  void play(const std::vector<std::vector<std::string>>& scripts) {
    for (const auto& steps : scripts) {
      boost::system::error_code ec;
      tcp::socket socket(context);
      acceptor.accept(socket, ec);
      if (ec) return;
      // Holds bytes that were received beyond the current request, for the next step on this
      // connection.
      std::string pending;
      for (const std::string& step : steps) {
        // A client that closes early ends this connection's steps, and the next script then waits
        // for a new connection.
        if (!readRequest(socket, pending)) break;
        if (step == "hold") {
          std::unique_lock lock(mutex);
          // The wait gives up the mutex while it sleeps, so waitForRequests and the destructor can
          // still take it.
          changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
          break;
        }
        if (step.empty()) break;
        boost::asio::write(socket, boost::asio::buffer(step), ec);
      }
      // The socket is closed before the count goes up, so a successful waitForClosed means that
      // the close has already happened.
      socket.close(ec);
      {
        std::lock_guard lock(mutex);
        ++closed;
      }
      changed.notify_all();
    }
  }
  // Reads one request: its header block and a Content-Length body.
  bool readRequest(tcp::socket& socket, std::string& pending) {
    boost::system::error_code ec;
    // `headerEnd` is the offset just past the blank line. The read may bring in more than that, so
    // `pending` can already hold some or all of the body.
    const std::size_t headerEnd =
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(pending), "\r\n\r\n", ec);
    if (ec) return false;
    std::size_t length = 0;
    // A missing header gives npos, the largest value, which fails the comparison, as does a match
    // that lies in the body. The 16 skips "Content-Length: " and stoul stops at the carriage
    // return.
    if (const std::size_t at = pending.find("Content-Length: "); at < headerEnd) {
      length = std::stoul(pending.substr(at + 16));
    }
    if (pending.size() < headerEnd + length) {
      // Fetches just the missing part: with a body of "{}" and none of it here yet, exactly 2
      // bytes.
      boost::asio::read(socket, boost::asio::dynamic_buffer(pending),
                        boost::asio::transfer_exactly(headerEnd + length - pending.size()), ec);
      if (ec) return false;
    }
    pending.erase(0, headerEnd + length);
    {
      // The request counts only once its body is complete, so waiters know that the client has
      // sent all of it.
      std::lock_guard lock(mutex);
      ++requests;
    }
    changed.notify_all();
    return true;
  }

  boost::asio::io_context context;
  tcp::acceptor acceptor;
  std::mutex mutex;
  std::condition_variable changed;
  int requests = 0;  // guarded by mutex, as are the two below
  int closed = 0;
  bool released = false;
  // Declared last because members are initialized in this order: the thread starts using the
  // others as soon as it is constructed.
  std::thread thread;
};

// The exact length and the absence of a "Connection: close" header let the client keep the
// connection for its next call.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The second request reaches a kept connection that the server then closes without a reply:
// only the GET, which repeats no effect, is sent again on a new connection.
TEST(HttpConnectionTest, OnlyGetIsSentAgainWhenAKeptConnectionClosesWithoutReply) {
  for (const std::string method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    // The first connection answers one request, then reads a second and closes. With GET the
    // resend arrives on the second connection as request 3. With POST the count stays at 2 until
    // the test itself calls again, which opens the second connection, so both methods end with two
    // opened.
    ScriptedPeer peer({{kOk, ""}, {kOk, kOk}});
    HttpConnection connection;
    const std::string url = peer.url("/x");
    const HttpCall call{method, url, method == "POST" ? "{}" : "", ""};
    ASSERT_TRUE(connection.Perform(call));
    auto second = connection.Perform(call);
    if (method == "GET") {
      ASSERT_TRUE(second) << second.error().Text();
      EXPECT_EQ(second->body, "ok");
      EXPECT_EQ(peer.Requests(), 3);
    } else {
      ASSERT_FALSE(second);
      EXPECT_EQ(second.error().Text(), "Post \"" + peer.url("/x") +
                                           "\": Server returned nothing (no headers, no data) "
                                           "(Empty reply from server)");
      EXPECT_EQ(peer.Requests(), 2);
      ASSERT_TRUE(connection.Perform(call));  // the next one goes out on a new connection
    }
    EXPECT_EQ(connection.ConnectionsOpened(), 2);
  }
}

// A kept connection that the server closed while it was idle carries no request: the POST goes
// out on a new connection and is answered.
TEST(HttpConnectionTest, KeptConnectionClosedWhileIdleIsReplacedBeforeWriting) {
  ScriptedPeer peer({{kOk}, {kOk}});
  HttpConnection connection;
  const std::string url = peer.url("/x");
  const HttpCall call{"POST", url, "{}", "application/json"};
  ASSERT_TRUE(connection.Perform(call));
  // Without this wait the POST could be written before the close happened, and it would then fail
  // as in the test above.
  ASSERT_TRUE(peer.waitForClosed(1));
  auto second = connection.Perform(call);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(peer.Requests(), 2);
  EXPECT_EQ(connection.ConnectionsOpened(), 2);
}

// A server that never answers: the call ends at its timeout, or when its abort flag goes up.
TEST(HttpConnectionTest, SilentServerEndsAtTimeoutOrAbort) {
  {
    ScriptedPeer peer({{"hold"}});
    HttpConnection connection;
    const std::string url = peer.url("/slow");
    HttpCall call{"GET", url, "", ""};
    // Far below the 20 second hold of the peer, so the call's own limit is what ends it.
    call.timeout = std::chrono::milliseconds(200);
    auto reply = std::async(std::launch::async, [&] { return connection.Perform(call); });
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto result = reply.get();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().Text(),
                testing::MatchesRegex("Get \"http://127\\.0\\.0\\.1:[0-9]+/slow\": Timeout was "
                                      "reached \\(Operation timed out after [0-9]+ milliseconds "
                                      "with 0 bytes received\\)"));
  }
  {
    ScriptedPeer peer({{"hold"}});
    HttpConnection connection;
    // Declared before the future, whose destructor waits for the call, so the flag outlives every
    // use through the pointer.
    std::atomic<bool> aborted{false};
    const std::string url = peer.url("/slow");
    HttpCall call{"POST", url, "{}", ""};
    call.aborted = &aborted;
    auto reply = std::async(std::launch::async, [&] { return connection.Perform(call); });
    // The flag goes up only after the request has been read in full, so the abort hits a call that
    // is waiting for its reply and not one that has yet to send.
    ASSERT_TRUE(peer.waitForRequests(1));
    aborted = true;
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto result = reply.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().Text(),
              "Post \"" + peer.url("/slow") + "\": Operation was aborted (the call was given up)");
  }
}

TEST(HttpConnectionTest, BrokenRepliesNameWhatWentWrong) {
  const struct {
    const char* name;
    std::string answer;
    const char* error;
  } cases[] = {
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
       "Transferred a partial file (end of response with 7 bytes missing)"},
      {"not HTTP", "garbage\r\n\r\n", "Weird server reply (bad version)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({{c.answer}});
    HttpConnection connection;
    const std::string url = peer.url("/");
    auto reply = connection.Perform({"GET", url, "", ""});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().Text(), "Get \"" + peer.url("/") + "\": " + c.error);
  }
  HttpConnection connection;
  // No peer is needed here: the https URL is rejected for its form, and the error speaks of the
  // URL and not of a failed connection.
  auto bad = connection.Perform({"GET", "https://127.0.0.1:1/", "", ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(),
            "Get \"https://127.0.0.1:1/\": URL using bad/illegal format or missing URL");
}

}  // namespace
}  // namespace solvane
