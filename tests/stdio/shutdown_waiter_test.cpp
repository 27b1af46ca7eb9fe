// The wait of the start-up thread: the reader's completion and a queued signal each end it, and
// a signal is reported by the name that the shutdown line prints.
#include "mcp/server-stdio/shutdown_waiter.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <thread>

namespace solvane::stdio {
namespace {

// Create() blocks SIGINT and SIGTERM in the calling thread; give the test thread its mask back.
class ShutdownWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override { pthread_sigmask(SIG_SETMASK, nullptr, &savedMask); }
  void TearDown() override { pthread_sigmask(SIG_SETMASK, &savedMask, nullptr); }
  sigset_t savedMask{};
};

TEST_F(ShutdownWaiterTest, CompletionFromAnotherThreadEndsTheWait) {
  auto waiter = ShutdownWaiter::Create();
  ASSERT_TRUE(waiter) << waiter.error().Text();
  std::thread reader([&] { waiter->NotifyDone(); });
  const WakeReason wake = waiter->Wait();
  reader.join();
  EXPECT_EQ(wake.kind, WakeReason::Kind::InputDone);
}

TEST_F(ShutdownWaiterTest, QueuedSignalEndsTheWait) {
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case c : {Case{SIGTERM, "terminated"}, Case{SIGINT, "interrupt"}}) {
    SCOPED_TRACE(c.name);
    auto waiter = ShutdownWaiter::Create();
    ASSERT_TRUE(waiter) << waiter.error().Text();
    // Blocked, so it waits in the queue instead of ending the test.
    ASSERT_EQ(pthread_kill(pthread_self(), c.signal), 0);
    const WakeReason wake = waiter->Wait();
    EXPECT_EQ(wake.kind, WakeReason::Kind::Signal);
    EXPECT_EQ(wake.signal, c.signal);
    EXPECT_EQ(SignalName(wake.signal), c.name);
  }
}

}  // namespace
}  // namespace solvane::stdio
