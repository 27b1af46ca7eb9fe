// HTTP requests through libcurl: kept-alive connections, no overall time limit, and errors that
// name the request ("Post \"http://host:port/command\": Couldn't connect to server: ...").
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace solvane {

struct HttpReply {
  long status = 0;
  std::string body;
};

struct HttpCall {
  std::string_view method;  // "GET", "POST", "DELETE"
  std::string_view url;
  std::string_view body;         // sent only when not empty or when the method is POST
  std::string_view contentType;  // header left out when empty
};

// One connection (a curl easy handle) that stays open between requests to the same host.
// Move-only; one thread at a time.
class HttpConnection {
 public:
  HttpConnection();
  ~HttpConnection();
  HttpConnection(HttpConnection&&) noexcept;
  HttpConnection& operator=(HttpConnection&&) noexcept;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  [[nodiscard]] Result<HttpReply> Perform(const HttpCall& call);

  // How many TCP connections this handle has opened so far (for tests of reuse).
  [[nodiscard]] long ConnectionsOpened() const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle;
};

// Connections shared by threads: each Perform borrows an idle connection (or opens a new one)
// and returns it afterwards, so one thread calling in sequence always reuses the same one.
class HttpConnectionPool {
 public:
  HttpConnectionPool();
  ~HttpConnectionPool();
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  [[nodiscard]] Result<HttpReply> Perform(const HttpCall& call) const;

  // Total TCP connections opened by all connections of the pool.
  [[nodiscard]] long ConnectionsOpened() const;

 private:
  struct State;
  std::unique_ptr<State> state;
};

}  // namespace solvane
