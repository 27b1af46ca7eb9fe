#include "mcp/server-stdio/byte_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace solvane::stdio {
namespace {

// Blocks until `fd` is ready for `events`; used only after EAGAIN on a non-blocking descriptor.
void waitReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

FdByteSource::FdByteSource(int descriptor, std::string name)
    : fd(descriptor), sourceName(std::move(name)) {}

Result<std::size_t> FdByteSource::Read(char* buffer, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, capacity);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      waitReady(fd, POLLIN);
      continue;
    }
    return Fail("read " + sourceName + ": " + std::strerror(errno));
  }
}

void FdByteSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitReady(fd, POLLOUT);
      continue;
    }
    return;
  }
}

}  // namespace solvane::stdio
