/*
 * Opens loopback TCP sockets and moves whole messages over them with plain system calls.
 * HttpPeer::Exchange writes a prepared request with SendAll, then MessageReader finds the blank
 * line that ends the reply's header, takes the body length from Content-Length and returns exactly
 * that many bytes. Bytes read beyond one message stay in the reader's buffer for the next, so a
 * descriptor must keep the same reader while it is in use. Each exchange reads its reply before
 * the next request goes out on that connection.
 */
#include "bench/wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace solvane::bench {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads errno when called, so it has to run before any call that may overwrite errno, close
// included.
std::string errnoText(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of the Content-Length line of a header block, or -1.
long long contentLength(std::string_view head) {
  constexpr std::string_view kName = "content-length:";
  for (std::size_t at = 0; at + kName.size() <= head.size(); ++at) {
    // The name counts only at the start of a line, so "X-Content-Length: 5" does not match.
    if (at != 0 && head[at - 1] != '\n') continue;
    bool same = true;
    for (std::size_t i = 0; i < kName.size() && same; ++i) same = lower(head[at + i]) == kName[i];
    if (!same) continue;
    long long value = 0;
    for (std::size_t i = at + kName.size(); i < head.size(); ++i) {
      // Blanks are skipped, and the first other character that is no digit ends the number: "
      // 42\r" gives 42.
      if (head[i] == ' ') continue;
      if (head[i] < '0' || head[i] > '9') break;
      value = value * 10 + (head[i] - '0');
    }
    return value;
  }
  return -1;
}

}  // namespace

Result<std::pair<int, std::uint16_t>> ListenLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(errnoText("socket"));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the kernel pick a free port; getsockname then writes the chosen one into the same
  // structure, in network byte order.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 1024) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string message = errnoText("listen");
    ::close(fd);
    return Fail(message);
  }
  return std::pair{fd, ntohs(address.sin_port)};
}

Result<int> ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Fail(errnoText("socket"));
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const std::string message = errnoText("connect");
    ::close(fd);
    return Fail(message);
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool SendAll(int fd, std::initializer_list<std::string_view> pieces) {
  std::vector<iovec> parts;
  for (std::string_view piece : pieces) {
    // Empty pieces are dropped, so every entry still to be sent has bytes left. writev only reads
    // through the pointer, though iovec wants it non-const.
    if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t next = 0;
  while (next < parts.size()) {
    const ssize_t n = ::writev(fd, parts.data() + next,
                               static_cast<int>(std::min<std::size_t>(parts.size() - next, 64)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write can stop inside a piece. With pieces of 10 and 20 bytes and 15 written, the
    // first is finished and the second resumes at its byte 5 with 15 left.
    auto written = static_cast<std::size_t>(n);
    while (next < parts.size() && written >= parts[next].iov_len) written -= parts[next++].iov_len;
    if (next < parts.size()) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + written;
      parts[next].iov_len -= written;
    }
  }
  return true;
}

bool MessageReader::fill() {
  // The buffer is emptied only once all of it has been consumed; begin is an offset into it, so
  // both are reset together.
  if (begin > 0 && begin == buffer.size()) {
    buffer.clear();
    begin = 0;
  }
  const std::size_t old = buffer.size();
  buffer.resize(old + 65536);
  ssize_t n = 0;
  do {
    n = ::read(fd, buffer.data() + old, 65536);
  } while (n < 0 && errno == EINTR);
  // Cuts the buffer back to what arrived; a failed read counts as 0 bytes and leaves the earlier
  // contents as they were.
  buffer.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  return n > 0;
}

Result<Message> MessageReader::Next() {
  std::size_t end = 0;
  while ((end = buffer.find("\r\n\r\n", begin)) == std::string::npos) {
    if (!fill()) return Fail("end of input");
  }
  // This view points into the buffer, so nothing may refill the buffer while it is in use.
  const std::string_view head(buffer.data() + begin, end - begin);
  const long long length = contentLength(head);
  if (length < 0) return Fail("no Content-Length in \"" + std::string(head) + "\"");
  Message message;
  message.startLine = std::string(head.substr(0, head.find("\r\n")));
  begin = end + 4;
  const auto want = static_cast<std::size_t>(length);
  message.body.reserve(want);
  // Part of the body may have arrived with the header: of 100 bytes with 30 buffered, 30 are
  // copied here and 70 are read below. Anything buffered beyond the body belongs to the next
  // message.
  const std::size_t have = std::min(want, buffer.size() - begin);
  message.body.append(buffer, begin, have);
  begin += have;
  // Large bodies go straight into place instead of through the buffer.
  std::size_t filled = message.body.size();
  message.body.resize(want);
  while (filled < want) {
    const ssize_t n = ::read(fd, message.body.data() + filled, want - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("end of input inside a body");
    filled += static_cast<std::size_t>(n);
  }
  return message;
}

Result<HttpPeer> HttpPeer::Connect(std::uint16_t port) {
  auto fd = ConnectLoopback(port);
  if (!fd) return Fail(fd.error());
  return HttpPeer(*fd, port);
}

HttpPeer::~HttpPeer() {
  if (fd >= 0) ::close(fd);
}

// The source is left with -1, so the descriptor is closed once. The reader moves along with any
// bytes it has already buffered.
HttpPeer::HttpPeer(HttpPeer&& other) noexcept
    : fd(std::exchange(other.fd, -1)), port(other.port), reader(std::move(other.reader)) {}

std::string HttpPeer::PostRequest(std::string_view path, std::string_view body) const {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

std::string HttpPeer::GetRequest(std::string_view path) const {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\n\r\n";
}

Result<std::string> HttpPeer::Exchange(std::string_view request) {
  if (!SendAll(fd, {request})) return Fail(errnoText("send"));
  auto reply = reader.Next();
  if (!reply) return Fail(reply.error());
  // Checked after the body has been read, so a refused request still leaves the connection at the
  // start of the next reply.
  if (reply->startLine.find(" 200 ") == std::string::npos) {
    return Fail("status line \"" + reply->startLine + "\"");
  }
  return std::move(reply->body);
}

}  // namespace solvane::bench
