/*
 * Talks HTTP over plain loopback sockets, without an HTTP library, so tests see the exact bytes of
 * a reply. A request text goes through one function that connects, writes it all, and then reads
 * until the server closes; a single deadline covers the writing and the reading. The health wait
 * repeats that exchange until the server answers 200. Errors come back as values, and sockets
 * close themselves on every return path.
 */
#include "tests/http/http_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/text.h"

namespace solvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Owner of one socket descriptor.
class Socket {
 public:
  // Accepts a failed descriptor too: callers check Get() for a negative value, and the destructor
  // then closes nothing.
  explicit Socket(int descriptor) : fd(descriptor) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same descriptor twice, possibly hitting an unrelated one that had
  // reused the number.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  [[nodiscard]] int Get() const { return fd; }

 private:
  int fd;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Returning the bare unexpected value lets functions with different Result types share this
// helper.
tl::unexpected<Error> systemError(const char* what) { return Fail(SystemError(what)); }

// Waits for `events` on the socket until the deadline; false on timeout.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  // The cast drops fractions, so less than one millisecond left already counts as a timeout.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, static_cast<int>(left)) > 0;
}

}  // namespace

Result<std::string> Exchange(std::uint16_t port, std::string_view request,
                             std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) return systemError("socket");
  const sockaddr_in address = loopback(port);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return systemError("connect");
  }
  std::size_t sent = 0;
  // send may accept only part of the data, so each round continues at the first unsent byte.
  while (sent < request.size()) {
    if (!waitFor(socket.Get(), POLLOUT, deadline)) return Fail("timed out writing the request");
    // With MSG_NOSIGNAL a connection closed by the peer yields an error here; otherwise SIGPIPE
    // would end the test program.
    const ssize_t n =
        ::send(socket.Get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("send");
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buffer[4096];
  for (;;) {
    if (!waitFor(socket.Get(), POLLIN, deadline)) {
      return Fail("timed out reading the reply after " + std::to_string(reply.size()) + " bytes");
    }
    const ssize_t n = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    // An interrupted read is repeated through waitFor, so the deadline still applies.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("recv");
    if (n == 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string PostRequest(std::uint16_t port, std::string_view target, std::string_view body,
                        std::string_view extraHeaders) {
  // The extra headers are inserted as they are, so each must end with its own "\r\n", as in
  // "Authorization: Bearer secret\r\n".
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\n" + std::string(extraHeaders) +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

std::string BodyOf(std::string_view reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string() : std::string(reply.substr(end + 4));
}

Result<std::uint16_t> FreePort() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) return systemError("socket");
  // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back.
  sockaddr_in address = loopback(0);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return systemError("bind");
  }
  socklen_t length = sizeof address;
  if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return systemError("getsockname");
  }
  return ntohs(address.sin_port);
}

Status WaitUntilHealthy(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string request =
      "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string last = "no attempt";
  while (Clock::now() < deadline) {
    // An attempt has its own limit of two seconds, so one begun just before the deadline can run
    // past it.
    auto reply = Exchange(port, request, std::chrono::milliseconds(2000));
    if (reply && reply->rfind("HTTP/1.1 200 ", 0) == 0) return {};
    // Keeps the latest reply or error so that the final failure message shows why the server was
    // not healthy.
    last = reply ? *reply : reply.error().Text();
    // The program is still starting: poll again shortly (bounded by the deadline).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Fail("no healthy reply on port " + std::to_string(port) + ": " + last);
}

}  // namespace solvane::testing
