/*
 * Moves bytes between file descriptors and the stdio transport's source and sink interfaces. Both
 * directions retry after EINTR and, when a non-blocking descriptor has nothing to give or no room,
 * sleep in waitReady before trying again. Read returns after one successful read, however short,
 * whereas Write keeps going until all pieces are out or the descriptor fails.
 */
#include "mcp/server-stdio/byte_io.h"

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "common/text.h"

namespace solvane::stdio {
namespace {

// Pieces gathered into one writev: far below IOV_MAX; a message has four at most.
constexpr std::size_t kPiecesPerCall = 8;

// Blocks until `fd` is ready for `events`; used only after EAGAIN on a non-blocking descriptor.
void waitReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  // Only an interrupted wait is repeated. Any other outcome, a hang-up included, returns to the
  // caller, whose next read or write finds out the descriptor's state.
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
    return Fail(SystemError("read " + sourceName));
  }
}

void FdByteSink::Write(std::span<const std::string_view> pieces) {
  while (!pieces.empty()) {
    // Ten pieces go out as eight and then two, so a batch always fits writeAll's array. After a
    // failed batch the later ones are not tried.
    const std::size_t batch = std::min(pieces.size(), kPiecesPerCall);
    if (!writeAll(pieces.first(batch))) return;
    pieces = pieces.subspan(batch);
  }
}

bool FdByteSink::writeAll(std::span<const std::string_view> pieces) {
  std::array<iovec, kPiecesPerCall> parts{};
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    // Empty pieces are dropped because a writev of nothing but empty parts returns 0, which the
    // loop below takes for failure.
    if (!piece.empty()) parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
  }
  std::size_t next = 0;
  while (next < count) {
    const ssize_t n = ::writev(fd, &parts[next], static_cast<int>(count - next));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitReady(fd, POLLOUT);
      continue;
    }
    if (n <= 0) return false;
    // Steps past the parts written in full, then trims the one cut short. With parts of 10 and 20
    // bytes and 15 written, the first is passed and the second resumes 5 bytes in with 15 left.
    auto written = static_cast<std::size_t>(n);
    while (next < count && written >= parts[next].iov_len) written -= parts[next++].iov_len;
    if (next < count) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + written;
      parts[next].iov_len -= written;
    }
  }
  return true;
}

}  // namespace solvane::stdio
