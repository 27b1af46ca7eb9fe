// A small synchronous HTTP/1.1 server on Boost.Beast: one thread per connection, keep-alive,
// and a handler that turns a request into a response. Used by mcp-http, the reference daemon
// and the fake daemon of the tests. Stop() closes the listener and every open connection and
// joins every thread it started. Connections, waits and the memory of request bodies are
// bounded (HttpServerLimits), and every descriptor it opens is close-on-exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace solvane {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // as sent, letter case kept
  std::string target;  // path and query as received
  HeaderList headers;  // in arrival order
  std::string body;
  std::string peer;  // "host:port" of the client

  // First value of the header `name` (compared without regard to case), or empty.
  [[nodiscard]] std::string Header(std::string_view name) const;
  [[nodiscard]] std::string Path() const;  // target without the query
};

// A body made while it is written, so that a large one never has to exist whole in memory.
class HttpBodySource {
 public:
  virtual ~HttpBodySource() = default;
  // Exactly the number of bytes that Next() hands out in all.
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // The next bytes, valid until the next call; empty when all are out. May throw, which ends
  // the connection.
  [[nodiscard]] virtual std::string_view Next() = 0;
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  // Close the connection without writing anything (for tests of broken peers).
  bool dropConnection = false;
  // When set, the body comes from here instead of `body`.
  std::shared_ptr<HttpBodySource> bodySource;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// Looks at a request as soon as its header is in (`body` still empty). A response it returns is
// sent instead of reading the body and calling the handler, and the connection closes: a refusal
// here costs the server neither the body nor a handler.
using HttpHeaderScreen = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// Memory that handling a request with this body takes beyond the body's own bytes (the values
// decoded from it, the copies made of them); an upper bound, counted with the body.
using HttpBodyCost = std::function<std::uint64_t(const std::string& body)>;

// What a server does with requests; only the handler is required. All three may be called from
// many connection threads at once.
struct HttpService {
  HttpHandler handler;
  HttpHeaderScreen screen;
  HttpBodyCost bodyCost;
};

// What one server lets its clients take. Beyond a bound a client gets 503 (connections, body
// memory) or its connection closed (a header not complete in time, a stalled body or reply).
struct HttpServerLimits {
  // Served at once. At the cap a new connection takes the place of the one that has waited
  // longest for a request (never one whose request is under way); when none waits, it gets 503
  // without a thread.
  std::size_t maxConnections = 256;
  // Whole header of a request, the wait for it on a kept-alive connection included.
  std::chrono::milliseconds headerTimeout{30000};
  // Longest wait for the next byte of a body, or for room to write the reply.
  std::chrono::milliseconds stallTimeout{30000};
  // Memory of the requests with a body, all connections together: while a body is received it
  // counts with its announced length (an unannounced, chunked one as the largest allowed,
  // 64 MiB), and once it is in, with its length and its HttpBodyCost until the handler returns.
  std::uint64_t maxBodyBytesInFlight = std::uint64_t{256} << 20;

  // The defaults, changed by SOLVANE_HTTP_MAX_CONNECTIONS, SOLVANE_HTTP_TIMEOUT (seconds, for
  // both waits) and SOLVANE_HTTP_BODY_MEMORY_MIB; a value that is not a positive integer keeps
  // the default.
  [[nodiscard]] static HttpServerLimits FromEnvironment();
};

class HttpServer {
 public:
  // Resolves host:port and listens there (port "0" picks a free port). Errors read like
  // "listen tcp 127.0.0.1:8990: bind: Address already in use".
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> Listen(
      const std::string& host, const std::string& port, HttpHandler handler,
      HttpServerLimits limits = HttpServerLimits::FromEnvironment());
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> Listen(
      const std::string& host, const std::string& port, HttpService service,
      HttpServerLimits limits = HttpServerLimits::FromEnvironment());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const;

  // Accepts connections until Stop(); returns the error that ended accepting, if any.
  Status Serve();
  // Serve() on a thread of the server's own.
  void Start();
  // Closes the listener and all connections; joins all threads, so it also waits for handlers
  // that are running to return. Idempotent; the destructor calls it. A handler must not stop
  // its own server.
  void Stop();

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> state);
  std::unique_ptr<Impl> impl;
};

}  // namespace solvane
