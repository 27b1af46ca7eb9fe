// A small synchronous HTTP/1.1 server on Boost.Beast: one thread per connection, keep-alive,
// and a handler that turns a request into a response. Used by mcp-http, the reference daemon
// and the fake daemon of the tests. Stop() closes the listener and every open connection and
// joins every thread it started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  // Close the connection without writing anything (for tests of broken peers).
  bool dropConnection = false;
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  // Resolves host:port and listens there (port "0" picks a free port). Errors read like
  // "listen tcp 127.0.0.1:8990: bind: Address already in use".
  [[nodiscard]] static Result<std::unique_ptr<HttpServer>> Listen(const std::string& host,
                                                                  const std::string& port,
                                                                  HttpHandler handler);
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
