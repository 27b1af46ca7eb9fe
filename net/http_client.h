// A small HTTP/1.1 client on Boost.Beast: one kept-alive connection per HttpConnection, plain
// http only, no proxies, and errors that name the request in the wording the system has always
// used ("Post \"http://host:port/command\": Couldn't connect to server (...)").
#pragma once

#include <atomic>
#include <chrono>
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
  std::string_view method;       // "GET", "POST", "DELETE"
  std::string_view url;          // "http://host:port/path"
  std::string_view body;         // sent only when not empty or when the method is POST
  std::string_view contentType;  // header left out when empty
  // Bound on the whole exchange (connect, write, read); zero waits as long as the server takes.
  // When it passes, the connection is closed and the call fails with "Timeout was reached".
  std::chrono::milliseconds timeout{0};
  // When set, the call is given up within about 100 ms of *aborted becoming true (the
  // connection is closed), failing with "Operation was aborted". A failure after the timeout
  // passed, or after *aborted became true, is that and nothing else.
  const std::atomic<bool>* aborted = nullptr;
};

// One TCP connection that stays open between requests to the same host and port. A request is
// sent at most once, with two exceptions that cannot repeat an effect: a kept connection found
// closed by the server before any byte of the request was written is replaced, and a GET whose
// kept connection closed without any reply is sent again on a new one. Move-only; one thread at
// a time.
class HttpConnection {
 public:
  HttpConnection();
  ~HttpConnection();
  HttpConnection(HttpConnection&& other) noexcept;
  HttpConnection& operator=(HttpConnection&& other) noexcept;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  [[nodiscard]] Result<HttpReply> Perform(const HttpCall& call);

  // How many TCP connections this connection has opened so far (for tests of reuse).
  [[nodiscard]] long ConnectionsOpened() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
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
