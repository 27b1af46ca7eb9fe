/*
 * Serves fixed HTTP replies on a loopback socket, with one accepting thread and one thread per
 * connection. The acceptor records each descriptor and thread under the mutex, and each connection
 * thread removes and closes its own descriptor. Stop depends on that split: it joins the acceptor
 * first, so nothing new can be recorded, then shuts the remaining connections down and joins their
 * threads.
 */
#include "bench/fast_daemon.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/wire.h"

namespace solvane::bench {
namespace {

const std::string kOpenTab = R"({"success":true,"data":"T1"})";
const std::string kEval = R"({"success":true,"data":"1"})";
const std::string kDone = R"({"success":true})";
const std::string kStatus = R"({"success":true,"data":{"tabs":{"T1":"about:blank"}}})";

bool sendReply(int fd, const std::string& body) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // Head and body go out as two pieces, so a page of many megabytes is not copied into a joined
  // string.
  return SendAll(fd, {head, body});
}

}  // namespace

Result<std::unique_ptr<FastDaemon>> FastDaemon::Start() {
  auto listening = ListenLoopback();
  if (!listening) return Fail(listening.error());
  auto daemon = std::unique_ptr<FastDaemon>(new FastDaemon(listening->first, listening->second));
  // The thread keeps a plain pointer, which stays valid because moving the unique_ptr does not
  // move the object, and its destructor joins the thread.
  daemon->acceptor = std::thread([raw = daemon.get()] { raw->acceptLoop(); });
  return daemon;
}

FastDaemon::FastDaemon(int listenFd, std::uint16_t boundPort)
    : listener(listenFd), port(boundPort), pageReply(std::make_shared<const std::string>(kDone)) {}

FastDaemon::~FastDaemon() { Stop(); }

void FastDaemon::SetPage(std::string replyBody) {
  // The string is built before the lock is taken. A connection still sending the previous page
  // holds its own shared_ptr, so replacing the page cannot free it midway.
  auto shared = std::make_shared<const std::string>(std::move(replyBody));
  std::lock_guard lock(mutex);
  pageReply = std::move(shared);
}

std::shared_ptr<const std::string> FastDaemon::page() const {
  std::lock_guard lock(mutex);
  return pageReply;
}

void FastDaemon::Stop() {
  // Only the first call does the work, so an explicit Stop followed by the destructor is fine.
  if (stopping.exchange(true)) return;
  ::shutdown(listener, SHUT_RDWR);
  // The shutdown wakes a blocked accept. The listener is closed only after the join, so its number
  // cannot be reused while the acceptor still uses it.
  if (acceptor.joinable()) acceptor.join();
  ::close(listener);
  std::vector<std::thread> running;
  {
    std::lock_guard lock(mutex);
    // Shut down, not closed: this ends the blocked read, and the connection's own thread then does
    // the closing.
    for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
    running.swap(threads);
  }
  // Joined without the mutex, because serve needs it to finish; holding it here would deadlock.
  for (auto& thread : running) thread.join();
}

void FastDaemon::acceptLoop() {
  while (!stopping) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Held until the thread is stored, so a connection that ends at once waits before it erases
    // its descriptor.
    std::lock_guard lock(mutex);
    connections.push_back(fd);
    threads.emplace_back([this, fd] { serve(fd); });
  }
}

void FastDaemon::serve(int fd) {
  MessageReader reader(fd);
  for (;;) {
    auto message = reader.Next();
    if (!message) break;
    const std::string_view body = message->body;
    bool sent = false;
    if (message->startLine.starts_with("GET")) {
      sent = sendReply(fd, kStatus);
    } else if (body.find("\"get-source\"") != std::string_view::npos) {
      sent = sendReply(fd, *page());
    } else if (body.find("\"eval-js\"") != std::string_view::npos) {
      sent = sendReply(fd, kEval);
    } else if (body.find("\"open-tab\"") != std::string_view::npos) {
      sent = sendReply(fd, kOpenTab);
    } else {
      sent = sendReply(fd, kDone);
    }
    if (!sent) break;
  }
  // Erasing and closing under one lock keeps Stop from shutting down a number that has already
  // been reused.
  std::lock_guard lock(mutex);
  std::erase(connections, fd);
  ::close(fd);
}

}  // namespace solvane::bench
