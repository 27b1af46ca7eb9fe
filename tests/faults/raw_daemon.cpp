#include "tests/faults/raw_daemon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace solvane::faults {

RawDaemon::RawDaemon(std::string answerBytes) : answer(std::move(answerBytes)) {
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();  // nothing can be tested without a listener
  }
  port = ntohs(address.sin_port);
  thread = std::thread([this] { serve(); });
}

RawDaemon::~RawDaemon() {
  stopping = true;
  ::shutdown(listener, SHUT_RDWR);
  thread.join();
  ::close(listener);
}

void RawDaemon::serve() {
  while (!stopping) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++connections;
    // Read the header block, bounded in time so that a silent client cannot hold the thread.
    std::string request;
    char buffer[4096];
    // The header block and the body it announces, so that closing never discards unread
    // request bytes (which would turn the close into a reset).
    auto complete = [&request] {
      const std::size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const std::size_t at = request.find("Content-Length: ");
      const std::size_t length = at == std::string::npos || at > end
                                     ? 0
                                     : std::strtoul(request.c_str() + at + 16, nullptr, 10);
      return request.size() >= end + 4 + length;
    };
    while (!complete()) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 5000) <= 0) break;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t sent = 0;
    while (sent < answer.size()) {
      const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
}

}  // namespace solvane::faults
