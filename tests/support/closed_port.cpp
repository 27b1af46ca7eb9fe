/*
 * Binds a loopback TCP socket without ever listening on it, then moves the descriptor and its port
 * number into the returned object.
 */
#include "tests/support/closed_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"

namespace solvane::testing {

Result<ClosedPort> ClosedPort::Reserve() {
  UniqueFd socketFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socketFd.Get() < 0) return Fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  if (::bind(socketFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail(std::string("bind: ") + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  if (::getsockname(socketFd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Fail(std::string("getsockname: ") + std::strerror(errno));
  }
  // The kernel reports the port in network byte order, hence ntohs.
  return ClosedPort(std::move(socketFd), ntohs(address.sin_port));
}

}  // namespace solvane::testing
