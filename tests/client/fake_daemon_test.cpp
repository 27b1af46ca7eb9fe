// The fake daemon's own promises that other suites build on: bounded waits, and a Stop() that
// is not held up by a reply scripted to come late.
#include "tests/fakes/fake_daemon.h"

#include <gtest/gtest.h>

#include <future>

#include "client/client.h"
#include "net/http_client.h"

namespace solvane::fakes {
namespace {

TEST(FakeDaemonTest, WaitForCommandsIsBounded) {
  FakeDaemon daemon;
  EXPECT_FALSE(daemon.WaitForCommands(1, std::chrono::milliseconds(20)));
  const client::Client client(daemon.BaseURL());
  ASSERT_TRUE(client.SendCommand("switch-main", {}));
  EXPECT_TRUE(daemon.WaitForCommands(1, std::chrono::milliseconds(0)));
}

TEST(FakeDaemonTest, StopCutsADelayedReplyShort) {
  FakeDaemon daemon;
  daemon.Script("load-url", Reply{200, R"({"success":true})", std::chrono::hours(1), false});
  const client::Client client(daemon.BaseURL());
  auto pending = std::async(std::launch::async, [&] { return client.LoadURL("", "u", 0); });
  ASSERT_TRUE(daemon.WaitForCommands(1, std::chrono::seconds(20)));
  daemon.Stop();
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const Status result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text().rfind("Post \"" + daemon.BaseURL() + "/command\": ", 0), 0u)
      << result.error().Text();
}

TEST(FakeDaemonTest, UnknownPathsAreNotFound) {
  FakeDaemon daemon;
  HttpConnection connection;
  auto reply = connection.Perform({"GET", daemon.BaseURL() + "/command", "", ""});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(daemon.Requests().size(), 1u);
  EXPECT_TRUE(daemon.Commands().empty());
}

}  // namespace
}  // namespace solvane::fakes
