// The WebDriver transport gives up at its deadline or when the daemon aborts, against a server
// that holds every reply until the test releases it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "daemon/webdriver_client.h"
#include "net/http_server.h"

namespace solvane::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// Answers {"value":1} only once released (or after 20 s), and tells when a request arrives.
class HoldingServer {
 public:
  HoldingServer() {
    auto listening = HttpServer::Listen("127.0.0.1", "0", [this](const HttpRequest&) {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [this] { return released; });
      HttpResponse response;
      response.body = R"({"value":1})";
      return response;
    });
    EXPECT_TRUE(listening.has_value());
    if (listening) {
      server = std::move(*listening);
      server->Start();
    }
  }
  ~HoldingServer() {
    Release();
    if (server) server->Stop();
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;

  [[nodiscard]] std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(server ? server->Port() : 0);
  }
  bool WaitForRequests(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  std::unique_ptr<HttpServer> server;
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  bool released = false;
};

TEST(DeadlineConnectionTest, AStalledRequestEndsAtItsDeadlineOrWhenAborted) {
  HoldingServer holding;
  std::atomic<bool> aborted{false};
  WebDriverClient client(holding.Url(), &aborted);

  auto late = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::milliseconds(300));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code, kDeadlineError);
  EXPECT_EQ(late.error().message, "no reply within 1 s");

  std::thread aborter([&] {
    if (holding.WaitForRequests(2)) aborted = true;
  });
  auto stopped = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(60));
  aborter.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, kAbortedError);
  // Once aborted, nothing more is sent.
  auto after = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(60));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().code, kAbortedError);

  holding.Release();
  WebDriverClient fresh(holding.Url());
  auto answered = fresh.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ(*answered, 1);
}

}  // namespace
}  // namespace solvane::daemon
