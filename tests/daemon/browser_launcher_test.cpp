// The browser's start: what its environment sets, and what a browser that ends at start-up is
// reported as, with real (stand-in) processes.
#include "daemon/browser_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/process_group.h"

namespace solvane::daemon {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

TEST(BrowserLauncherTest, TheBrowsersTemporaryFolderIsItsProfileWhereItsSocketFits) {
  EXPECT_EQ(BrowserEnvironment("/tmp/solvane-profile-abc123"),
            (std::vector<std::string>{"TMPDIR=/tmp/solvane-profile-abc123"}));
  // Chromium's single-instance socket would not fit a Unix socket address below it.
  EXPECT_TRUE(BrowserEnvironment("/" + std::string(70, 'x')).empty());
}

// Pages may not use the DevTools endpoint: Chromium refuses WebSocket handshakes that carry an
// Origin unless --remote-allow-origins allows it. The sandbox goes only where it is not wanted.
TEST(BrowserLauncherTest, TheCommandLineAllowsNoOriginAndKeepsTheSandboxWhenAskedTo) {
  for (bool sandboxed : {false, true}) {
    SCOPED_TRACE(sandboxed ? "sandboxed" : "without a sandbox");
    const auto argv = BrowserLaunchCommand(DaemonOptions{}, "/tmp/p", sandboxed);
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--no-sandbox"), sandboxed ? 0 : 1);
    for (const auto& arg : argv)
      EXPECT_EQ(arg.find("--remote-allow-origins"), std::string::npos) << arg;
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--remote-debugging-port=0"), 1);
  }
}

// A child gets the variables set for it on top of the daemon's own environment.
TEST(BrowserLauncherTest, AChildSeesTheEnvironmentSetForIt) {
  auto dir = TempDir::Create("solvane-launcher-test-");
  ASSERT_TRUE(dir.has_value());
  const std::string out = dir->Path() + "/out";
  auto child = ChildProcess::Spawn({"/bin/sh", "-c", "echo \"$TMPDIR:${PATH:+path}\""}, out,
                                   BrowserEnvironment(dir->Path()));
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  ASSERT_TRUE(testing::HoldsWithin([&] { return !child->Running(); }, kWait));
  EXPECT_EQ(testing::ReadProcFile(out), dir->Path() + ":path\n");
}

// A browser that ends before it opens its DevTools endpoint: its status, and where it ran
// sandboxed, the option that starts it without.
TEST(BrowserLauncherTest, ABrowserThatEndsAtStartUpNamesNoSandboxWhenItWasSandboxed) {
  auto dir = TempDir::Create("solvane-launcher-test-");
  ASSERT_TRUE(dir.has_value());
  for (bool sandboxed : {false, true}) {
    SCOPED_TRACE(sandboxed ? "sandboxed" : "without a sandbox");
    auto browser = ChildProcess::Spawn({"/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(browser.has_value());
    auto address = AwaitDevtoolsAddress(*browser, dir->Path(),
                                        std::chrono::steady_clock::now() + kWait, sandboxed);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error().Text(),
              std::string("the browser exited at start-up (status 3)") +
                  (sandboxed ? "; if its sandbox cannot start here (a container), run "
                               "solvane-webdriver with --no-sandbox"
                             : ""));
  }
}

}  // namespace
}  // namespace solvane::daemon
