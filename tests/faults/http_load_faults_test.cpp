// mcp-http under hostile and heavy clients: a stalled half request does not stop others from
// being served, clients that vanish mid-request leave nothing behind, 256 connections at once
// are all answered, tool calls from many connections never overlap at the daemon, and 10,000
// connections in a row leave the descriptor and thread counts where they were; beyond its limits
// (connections, body memory, time for a header or a body) a client gets 503 or is closed while
// the server serves on, idle connections at the cap make way for a new client, bodies that
// would decode to more than the memory bound are refused before they are decoded, and every
// descriptor it holds is close-on-exec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/unique_fd.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/http/http_exchange.h"
#include "tests/support/child_process.h"

namespace solvane {
namespace {

using fakes::FakeDaemon;
using testing::ChildProcess;

constexpr std::chrono::milliseconds kTimeout{20000};
const std::string kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
const std::string kEvalCall = R"({"id":1,"method":"tools/call","params":{"name":"web_extract",)"
                              R"("arguments":{"type":"javascript","code":"1","tab":"T1"}}})";

UniqueFd connectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Received {
  std::string bytes;
  bool closed = false;  // the server ended the stream (or broke it) before the timeout
};

// Everything the server sends until it closes, waiting at most `timeout` in all.
Received receiveToClose(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Received received;
  char buffer[8192];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return received;
    }
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      received.closed = true;
      return received;
    }
    received.bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string readToClose(int fd, std::chrono::milliseconds timeout) {
  return receiveToClose(fd, timeout).bytes;
}

std::size_t entries(const std::string& directory) {
  std::error_code ec;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(directory, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

class HttpLoadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    auto free = testing::FreePort();
    ASSERT_TRUE(free) << free.error().Text();
    port = *free;
    testing::SpawnOptions options;
    options.program = MCP_HTTP_PATH;
    options.setEnvironment = {{"MCP_HOST", "127.0.0.1"},
                              {"MCP_PORT", std::to_string(port)},
                              {"SOLVANE_HOST", "127.0.0.1"},
                              {"SOLVANE_PORT", std::to_string(daemon.Port())}};
    options.setEnvironment.insert(options.setEnvironment.end(), limits.begin(), limits.end());
    options.unsetEnvironment = {"MCP_ALLOWED_ORIGINS", "MCP_ALLOWED_HOSTS",
                                "SOLVANE_HTTP_MAX_CONNECTIONS", "SOLVANE_HTTP_TIMEOUT",
                                "SOLVANE_HTTP_BODY_MEMORY_MIB"};
    auto started = ChildProcess::Spawn(options);
    ASSERT_TRUE(started) << started.error().Text();
    child.emplace(std::move(*started));
    auto healthy = testing::WaitUntilHealthy(port, kTimeout);
    ASSERT_TRUE(healthy) << healthy.error().Text() << "\n" << child->Stderr();
  }

  void TearDown() override {
    // A sanitizer build reports races and leaks on the program's standard error.
    if (child) {
      (void)child->WaitUntil([] { return true; }, "collected output", kTimeout);
      EXPECT_EQ(child->Stderr().find("Sanitizer"), std::string::npos) << child->Stderr();
    }
  }

  std::string list() {
    auto answer = testing::Exchange(port, testing::PostRequest(port, "/mcp", kList), kTimeout);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? *answer : std::string();
  }

  // The daemon answers every eval-js after `delay`.
  void scriptEval(std::chrono::milliseconds delay) {
    daemon.Script("eval-js", fakes::Reply{200, R"({"success":true,"data":"1"})", delay, false});
  }

  [[nodiscard]] std::string proc(const char* what) const {
    return "/proc/" + std::to_string(child->Pid()) + "/" + what;
  }

  FakeDaemon daemon;
  std::uint16_t port = 0;
  std::optional<ChildProcess> child;
  std::vector<std::pair<std::string, std::string>> limits;  // set before SetUp
};

// mcp-http with small limits: four connections and 1 MiB of bodies at once.
class HttpCapFaults : public HttpLoadFaults {
 protected:
  HttpCapFaults() {
    limits = {{"SOLVANE_HTTP_MAX_CONNECTIONS", "4"}, {"SOLVANE_HTTP_BODY_MEMORY_MIB", "1"}};
  }
};

// mcp-http with 8 MiB for requests with a body, all at once.
class HttpBodyMemoryFaults : public HttpLoadFaults {
 protected:
  HttpBodyMemoryFaults() { limits = {{"SOLVANE_HTTP_BODY_MEMORY_MIB", "8"}}; }
};

// mcp-http that gives a client one second to send a header or the next piece of a body.
class HttpTimeoutFaults : public HttpLoadFaults {
 protected:
  HttpTimeoutFaults() { limits = {{"SOLVANE_HTTP_TIMEOUT", "1"}}; }
};

bool busy(const std::string& reply, std::string_view why) {
  return reply.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0 &&
         reply.find(why) != std::string::npos;
}

bool answered(const std::string& reply) {
  return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
         reply.find(R"("name":"web_navigate")") != std::string::npos;
}

TEST_F(HttpLoadFaults, StalledHalfRequestsDoNotBlockOthers) {
  const std::vector<std::string> halves = {
      "POST /mcp HTT",
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n",
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"",
  };
  std::vector<UniqueFd> stalled;
  for (const std::string& half : halves) {
    stalled.push_back(connectTo(port));
    ASSERT_TRUE(stalled.back().Valid());
    ASSERT_TRUE(sendAll(stalled.back().Get(), half));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(answered(list()));
}

TEST_F(HttpLoadFaults, ClientsThatVanishMidRequestLeaveNothingBehind) {
  EXPECT_TRUE(answered(list()));
  const std::size_t descriptors = entries(proc("fd"));
  for (int i = 0; i < 200; ++i) {
    UniqueFd fd = connectTo(port);
    ASSERT_TRUE(fd.Valid());
    const std::string request = testing::PostRequest(port, "/mcp", kList);
    ASSERT_TRUE(sendAll(fd.Get(), std::string_view(request).substr(0, request.size() / 2)));
  }
  EXPECT_TRUE(answered(list()));
  const Status settled = child->WaitUntil([&] { return entries(proc("fd")) <= descriptors + 1; },
                                          "descriptors released", kTimeout);
  EXPECT_TRUE(settled) << settled.error().Text() << ": " << entries(proc("fd")) << " open, "
                       << descriptors << " before";
}

TEST_F(HttpLoadFaults, TwoHundredFiftySixConnectionsAtOnceAreAllAnswered) {
  const std::string request = testing::PostRequest(port, "/mcp", kList);
  std::vector<UniqueFd> open;
  for (int i = 0; i < 256; ++i) {
    open.push_back(connectTo(port));
    ASSERT_TRUE(open.back().Valid()) << "connection " << i;
    ASSERT_TRUE(sendAll(open.back().Get(), request));
  }
  int good = 0;
  for (UniqueFd& fd : open) good += answered(readToClose(fd.Get(), kTimeout)) ? 1 : 0;
  EXPECT_EQ(good, 256);
}

TEST_F(HttpLoadFaults, ToolCallsFromManyConnectionsNeverOverlapAtTheDaemon) {
  scriptEval(std::chrono::milliseconds(5));
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&] {
      auto answer =
          testing::Exchange(port, testing::PostRequest(port, "/mcp", kEvalCall), kTimeout);
      if (answer && answer->find(R"("success":true,"data":"1")") != std::string::npos) ++good;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(good.load(), 32);
  EXPECT_EQ(daemon.Commands().size(), 32u);
  EXPECT_EQ(daemon.PeakCommandsInFlight(), 1u);
}

// Only tool calls are serialised: a catalogue request does not wait behind a tool call that the
// daemon holds for longer than the catalogue request is given.
TEST_F(HttpLoadFaults, ToolsListIsAnsweredWhileAToolCallWaitsOnTheDaemon) {
  scriptEval(std::chrono::milliseconds(60000));
  std::thread heldCall([&] {
    (void)testing::Exchange(port, testing::PostRequest(port, "/mcp", kEvalCall), kTimeout);
  });
  ASSERT_TRUE(daemon.WaitForCommands(1, kTimeout));
  auto answer = testing::Exchange(port, testing::PostRequest(port, "/mcp", kList),
                                  std::chrono::milliseconds(10000));
  daemon.Stop();  // releases the held call
  heldCall.join();
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_TRUE(answered(*answer));
}

TEST_F(HttpLoadFaults, TenThousandConnectionsInSequenceLeakNoDescriptorsOrThreads) {
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n";
  auto once = [&] {
    UniqueFd fd = connectTo(port);
    return fd.Valid() && sendAll(fd.Get(), health) &&
           readToClose(fd.Get(), kTimeout).rfind("HTTP/1.1 200 OK", 0) == 0;
  };
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(once());
  const std::size_t descriptors = entries(proc("fd"));
  const std::size_t threads = entries(proc("task"));
  int good = 0;
  for (int i = 0; i < 10000; ++i) good += once() ? 1 : 0;
  EXPECT_EQ(good, 10000);
  // A finished connection's thread is reaped at the next accept, so one may still be there.
  EXPECT_LE(entries(proc("fd")), descriptors + 1);
  EXPECT_LE(entries(proc("task")), threads + 1);
}

// Past the cap a connection is answered 503 at once, without a thread, and once the held
// connections go the server serves as before.
TEST_F(HttpCapFaults, ConnectionsBeyondTheCapGet503AndTheServerServesOn) {
  const std::size_t before = entries(proc("task"));
  std::vector<UniqueFd> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(connectTo(port));
    ASSERT_TRUE(held.back().Valid());
    ASSERT_TRUE(sendAll(held.back().Get(), "GET /health HTTP/1.1\r\n"));  // a header, unfinished
  }
  // Connections are accepted in the order they were made: the four held ones come first.
  for (int i = 0; i < 20; ++i) {
    UniqueFd extra = connectTo(port);
    ASSERT_TRUE(extra.Valid());
    ASSERT_TRUE(sendAll(extra.Get(), testing::PostRequest(port, "/mcp", kList)));
    EXPECT_TRUE(busy(readToClose(extra.Get(), kTimeout), "too many connections")) << i;
  }
  EXPECT_LE(entries(proc("task")), before + 4);  // a thread for each held connection, no more
  held.clear();
  // The held connections' threads end as they see the close; until then a client may still
  // hear 503, so a bounded number of tries must reach three answers.
  int good = 0;
  for (int i = 0; i < 200 && good < 3; ++i) good += answered(list()) ? 1 : 0;
  EXPECT_EQ(good, 3);
}

// At the cap, a connection that waits for a request (never sent one, or was kept alive after
// its reply) is closed, the longest-waiting first, to serve a new client; one whose request is
// under way is never closed for another.
TEST_F(HttpCapFaults, IdleConnectionsAtTheCapMakeWayForANewClient) {
  const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  enum class Held { NeverSentARequest, KeptAliveAfterItsReply, HeaderUnderWay };
  const Held kinds[] = {Held::NeverSentARequest, Held::HeaderUnderWay, Held::KeptAliveAfterItsReply,
                        Held::HeaderUnderWay};
  std::vector<UniqueFd> held;
  for (const Held kind : kinds) {
    held.push_back(connectTo(port));
    const int fd = held.back().Get();
    ASSERT_TRUE(held.back().Valid());
    if (kind == Held::HeaderUnderWay) {
      ASSERT_TRUE(sendAll(fd, health));
    }
    if (kind == Held::KeptAliveAfterItsReply) {
      ASSERT_TRUE(sendAll(fd, health + "\r\n"));
      pollfd ready{fd, POLLIN, 0};
      ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kTimeout.count())), 1);
      char reply[4096];
      ASSERT_GT(::read(fd, reply, sizeof reply), 0);
    }
  }
  const auto stillOpen = [&](Held kind) {
    const auto at = std::find(std::begin(kinds), std::end(kinds), kind) - std::begin(kinds);
    pollfd ready{held[static_cast<std::size_t>(at)].Get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
  };
  const auto closedInTime = [&](Held kind) {
    const auto at = std::find(std::begin(kinds), std::end(kinds), kind) - std::begin(kinds);
    return receiveToClose(held[static_cast<std::size_t>(at)].Get(), kTimeout).closed;
  };
  // A new client is served in place of the connection that has waited longest.
  EXPECT_TRUE(answered(list()));
  EXPECT_TRUE(closedInTime(Held::NeverSentARequest));
  EXPECT_TRUE(stillOpen(Held::KeptAliveAfterItsReply));
  // Once the cap is full again, the next client takes the place of the other idle connection.
  const auto startRequest = [&] {
    held.push_back(connectTo(port));
    return held.back().Valid() && sendAll(held.back().Get(), health);
  };
  ASSERT_TRUE(startRequest());
  EXPECT_TRUE(answered(list()));
  EXPECT_TRUE(closedInTime(Held::KeptAliveAfterItsReply));
  // With only requests under way at the cap, a new client hears 503 as before.
  ASSERT_TRUE(startRequest());
  UniqueFd extra = connectTo(port);
  ASSERT_TRUE(extra.Valid());
  ASSERT_TRUE(sendAll(extra.Get(), testing::PostRequest(port, "/mcp", kList)));
  EXPECT_TRUE(busy(readToClose(extra.Get(), kTimeout), "too many connections"));
  // The requests under way were kept, and are answered once complete.
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i < std::size(kinds) && kinds[i] != Held::HeaderUnderWay) continue;
    ASSERT_TRUE(sendAll(held[i].Get(), "Connection: close\r\n\r\n"));
    EXPECT_EQ(readToClose(held[i].Get(), kTimeout).rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i;
  }
}

// An unfinished header and a stalled body are cut off after the timeout (one second here).
TEST_F(HttpTimeoutFaults, IncompleteRequestsTimeOut) {
  const std::vector<std::string> incomplete = {
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n",
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"",
      "",  // a kept-alive connection that never sends a request
  };
  for (const std::string& bytes : incomplete) {
    SCOPED_TRACE(bytes);
    UniqueFd fd = connectTo(port);
    ASSERT_TRUE(fd.Valid());
    ASSERT_TRUE(sendAll(fd.Get(), bytes));
    EXPECT_TRUE(receiveToClose(fd.Get(), kTimeout).closed);
  }
  EXPECT_TRUE(answered(list()));
}

// Two bodies of 700 KB cannot be received at once within 1 MiB: whichever comes second gets 503.
TEST_F(HttpCapFaults, BodiesBeyondTheMemoryBoundGet503) {
  const std::string header =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 700000\r\n\r\n";
  UniqueFd first = connectTo(port);
  UniqueFd second = connectTo(port);
  ASSERT_TRUE(first.Valid() && second.Valid());
  ASSERT_TRUE(sendAll(first.Get(), header + "{"));
  ASSERT_TRUE(sendAll(second.Get(), header + "{"));
  // The one that was refused hears so at once; the other waits for the rest of its body.
  pollfd ready[2] = {{first.Get(), POLLIN, 0}, {second.Get(), POLLIN, 0}};
  ASSERT_EQ(::poll(ready, 2, static_cast<int>(kTimeout.count())), 1);
  const int refused = (ready[0].revents & POLLIN) != 0 ? first.Get() : second.Get();
  const std::string reply = readToClose(refused, kTimeout);
  EXPECT_TRUE(busy(reply, "too many request bodies at once")) << reply;
  first = UniqueFd();
  second = UniqueFd();
  EXPECT_TRUE(answered(list()));
}

// The memory bound counts what a body decodes to. Four bodies of 2 MiB of small numbers at once
// would each take tens of MiB decoded; against an 8 MiB bound they are refused once received,
// and the program's peak memory grows by no more than the bound and its buffers. A request
// whose decoding fits is served.
TEST_F(HttpBodyMemoryFaults, BodiesThatWouldDecodeBeyondTheBoundAreRefused) {
  EXPECT_TRUE(answered(list()));
  const auto peakKiB = [&] {
    std::ifstream status(proc("status"));
    std::string key;
    while (status >> key) {
      if (key == "VmHWM:") {
        std::uint64_t kib = 0;
        status >> kib;
        return kib;
      }
    }
    return std::uint64_t{0};
  };
  const std::uint64_t before = peakKiB();
  ASSERT_GT(before, 0u);
  std::string numbers = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"n":[)";
  while (numbers.size() < (std::size_t{2} << 20)) numbers += "1,";
  numbers += "1]}}";
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(connectTo(port));
    ASSERT_TRUE(clients.back().Valid());
  }
  std::vector<std::thread> senders;
  for (UniqueFd& client : clients) {
    senders.emplace_back(
        [&, fd = client.Get()] { (void)sendAll(fd, testing::PostRequest(port, "/mcp", numbers)); });
  }
  for (UniqueFd& client : clients) {
    EXPECT_TRUE(busy(readToClose(client.Get(), kTimeout), "too many request bodies at once"));
  }
  for (auto& sender : senders) sender.join();
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // A sanitizer's shadow memory grows with every byte the program touches, refused bodies too.
  EXPECT_LT(peakKiB(), before + (std::uint64_t{16} << 10)) << "peak KiB before: " << before;
#endif

  std::string padded = R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"pad":")";
  padded.append(std::size_t{512} << 10, 'a');
  padded += R"("}})";
  auto answer = testing::Exchange(port, testing::PostRequest(port, "/mcp", padded), kTimeout);
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_TRUE(answered(*answer));
}

// No socket or log file of the server, listening and accepted sockets included, reaches a child.
// (Descriptors it inherited from whoever started it are not its own to mark.)
TEST_F(HttpLoadFaults, EveryDescriptorIsCloseOnExec) {
  UniqueFd open = connectTo(port);
  ASSERT_TRUE(open.Valid());
  ASSERT_TRUE(sendAll(open.Get(), "GET /health HTTP/1.1\r\n"));
  EXPECT_TRUE(answered(list()));
  std::error_code ec;
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(proc("fdinfo"), ec)) {
    const std::string fd = entry.path().filename();
    const std::string target = std::filesystem::read_symlink(proc("fd") + "/" + fd, ec).string();
    if (target.rfind("socket:", 0) != 0 && target.find("solvane-mcp-logs") == std::string::npos) {
      continue;
    }
    std::ifstream info(entry.path());
    std::string key;
    std::string flags;
    while (info >> key && key != "flags:") {
    }
    info >> flags;
    // O_CLOEXEC is 02000000 in the octal flags that fdinfo shows.
    const unsigned long value = std::stoul(flags, nullptr, 8);
    EXPECT_NE(value & 02000000UL, 0UL) << "descriptor " << fd << " -> " << target;
    ++checked;
  }
  EXPECT_GE(checked, 2);  // the listener and the held connection at least
}

}  // namespace
}  // namespace solvane
