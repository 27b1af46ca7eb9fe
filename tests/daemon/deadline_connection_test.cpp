// The WebDriver transport gives up at its deadline or when the daemon aborts, against a server
// that holds every reply until the test releases it; it keeps an endpoint's secret path out of
// its messages.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/webdriver_client.h"
#include "net/http_server.h"

namespace solvane::daemon {
namespace {

using Clock = std::chrono::steady_clock;

// Answers {"value":1} only once released (or after 20 s), and tells when a request arrives.
class HoldingServer {
 public:
  HoldingServer() {
    // Port "0" lets the system pick a free port, which Url() reads back from the server.
    auto listening = HttpServer::Listen("127.0.0.1", "0", [this](const HttpRequest&) {
      std::unique_lock lock(mutex);
      ++arrived;
      changed.notify_all();
      // Waiting gives up the mutex, so WaitForRequests and Release can take it meanwhile. Once
      // released is set, later requests pass through here without waiting.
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
    // Releasing first lets a held handler return now instead of after up to 20 s. The explicit
    // stop matters because server is declared first and thus destroyed last, after the mutex and
    // condition variable that its handler uses.
    Release();
    if (server) server->Stop();
  }
  // The handler keeps this object's address, so the object must not be copied.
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
  // The limit of 300 ms is told as 1 s, not as 0 s.
  EXPECT_EQ(late.error().message, "no reply within 1 s");

  std::thread aborter([&] {
    // The count includes the request that timed out above, so the second arrival means that the
    // call below is under way. Should it not come within 10 s, the flag stays false and the call
    // runs to its own deadline, failing the check for kAbortedError.
    if (holding.WaitForRequests(2)) aborted = true;
  });
  auto stopped = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(60));
  // Joined before the next ASSERT, which may return from the test: destroying a thread that is
  // still joinable ends the program.
  aborter.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().code, kAbortedError);
  // Once aborted, nothing more is sent.
  auto after = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(60));
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().code, kAbortedError);

  holding.Release();
  // The first client still sees aborted as true, so a new one without a flag shows that the server
  // does answer.
  WebDriverClient fresh(holding.Url());
  auto answered = fresh.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ(*answered, 1);
}

// The daemon's own chromedriver serves under a secret first path segment: every request carries
// it, and no failure message shows it.
TEST(WebDriverClientTest, RequestsGoUnderTheSecretPathWhichNoFailureNames) {
  std::mutex mutex;
  std::vector<std::string> targets;
  auto listening = HttpServer::Listen("127.0.0.1", "0", [&](const HttpRequest& request) {
    // The handler runs on a thread of the server, so targets is shared with the test's own thread.
    std::lock_guard lock(mutex);
    targets.push_back(request.target);
    HttpResponse response;
    response.body = R"({"value":1})";
    return response;
  });
  ASSERT_TRUE(listening.has_value());
  auto server = std::move(*listening);
  server->Start();
  const std::string url = "http://127.0.0.1:" + std::to_string(server->Port());
  WebDriverClient client(url, nullptr, "s3cr3t");
  auto answered = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(targets, std::vector<std::string>{"/s3cr3t/status"});
  }
  // With the server stopped, nobody listens on the port and the same call fails in the transport.
  server->Stop();
  auto refused = client.Call("GET", "/status", nullptr, Clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, kTransportError);
  EXPECT_EQ(refused.error().message.find("s3cr3t"), std::string::npos) << refused.error().message;
  // The message still names the address and the path as the caller gave it, only without the
  // secret segment.
  EXPECT_NE(refused.error().message.find(url + "/status"), std::string::npos)
      << refused.error().message;
}

}  // namespace
}  // namespace solvane::daemon
