// Byte-level plumbing of the benchmarks: loopback sockets, whole writes, and a reader of
// Content-Length delimited messages that serves HTTP/1.1 (both directions) and the stdio framing
// alike. Kept free of libraries so that the floor costs as little as possible.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/error.h"

namespace solvane::bench {

// A listening TCP socket on 127.0.0.1 at a free port: (descriptor, port).
[[nodiscard]] Result<std::pair<int, std::uint16_t>> ListenLoopback();
// A connected TCP socket to 127.0.0.1:port with TCP_NODELAY.
[[nodiscard]] Result<int> ConnectLoopback(std::uint16_t port);
// Writes every piece in order with one gathering write where possible.
[[nodiscard]] bool SendAll(int fd, std::initializer_list<std::string_view> pieces);

struct Message {
  std::string startLine;  // first header line ("HTTP/1.1 200 OK", "POST /mcp HTTP/1.1", ...)
  std::string body;
};

// Reads messages made of header lines, an empty line and Content-Length body bytes. Does not
// own the descriptor.
class MessageReader {
 public:
  explicit MessageReader(int descriptor) : fd(descriptor) {}
  // The next message; an error at the end of input or on a malformed header.
  [[nodiscard]] Result<Message> Next();

 private:
  bool fill();
  int fd;
  std::string buffer;
  std::size_t begin = 0;
};

// One kept-alive HTTP/1.1 connection that sends prepared requests and checks for status 200.
class HttpPeer {
 public:
  [[nodiscard]] static Result<HttpPeer> Connect(std::uint16_t port);
  ~HttpPeer();
  HttpPeer(HttpPeer&& other) noexcept;
  HttpPeer& operator=(HttpPeer&&) = delete;
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // The bytes of a request, built once and sent many times.
  [[nodiscard]] std::string PostRequest(std::string_view path, std::string_view body) const;
  [[nodiscard]] std::string GetRequest(std::string_view path) const;
  // Sends one prepared request and returns the reply body.
  [[nodiscard]] Result<std::string> Exchange(std::string_view request);

 private:
  HttpPeer(int descriptor, std::uint16_t serverPort)
      : fd(descriptor), port(serverPort), reader(fd) {}
  int fd;
  std::uint16_t port;
  MessageReader reader;
};

}  // namespace solvane::bench
