// scripts/stack.sh stopped as users stop it: its output piped into a reader that has gone
// (`stack.sh | head -c0`), and Ctrl-C. Either way no process of the stack (the daemon, mcp-http,
// chromedriver, Chromium) and no browser profile may be left.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/driver_process.h"
#include "tests/support/child_process.h"
#include "tests/support/process_group.h"

namespace solvane::testing {
namespace {

constexpr Timeout kRunTimeout{120000};
constexpr auto kCleanupLimit = std::chrono::milliseconds(20000);

// Live processes whose environment holds `entry`: everything the stack started inherits the
// daemon's port setting, which is this test's own.
std::vector<pid_t> processesWithEnvironment(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const char state = ReadProcStat(name).state;
    if (state == 0 || state == 'Z') continue;
    const std::string environment = ReadProcFile(proc.path().string() + "/environ");
    if (environment.find(std::string(1, '\0') + entry + '\0') != std::string::npos ||
        environment.rfind(entry + '\0', 0) == 0) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

bool noneLeftWithin(const std::string& entry, std::chrono::milliseconds limit) {
  return HoldsWithin([&] { return processesWithEnvironment(entry).empty(); }, limit);
}

// A private temporary directory for one run of the stack: the daemon makes its browser profile
// there, so that what is left in it is this run's alone.
struct ScratchDir {
  ScratchDir() {
    char pattern[] = "/tmp/solvane-stack-test-XXXXXX";
    path = ::mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] std::vector<std::string> Profiles() const {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(daemon::kProfileDirPrefix, 0) == 0) found.push_back(name);
    }
    return found;
  }

  std::string path;
};

enum class Stop { StdoutClosed, BothClosed, CtrlC };

struct StopCase {
  const char* name;
  Stop stop;
  int exitCode;
};

TEST(StackScriptTest, EveryStopEndsEveryProcessAndRemovesTheProfile) {
  const StopCase cases[] = {
      {"output into a closed pipe", Stop::StdoutClosed, 1},
      // As after Ctrl-C on `stack.sh 2>&1 | tee log`: the programs' own messages go nowhere.
      {"output and messages into a closed pipe", Stop::BothClosed, 1},
      {"Ctrl-C", Stop::CtrlC, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path.empty());
    const std::string messages = scratch.path + "/messages";
    auto daemonPort = daemon::FreeLoopbackPort();
    auto mcpPort = daemon::FreeLoopbackPort();
    ASSERT_TRUE(daemonPort && mcpPort);
    const std::string marker = "SOLVANE_PORT=" + std::to_string(*daemonPort);

    SpawnOptions options;
    options.program = "/bin/bash";
    switch (c.stop) {
      case Stop::StdoutClosed:
        options.arguments = {"-c", R"("$0" 2>"$1" | head -c0; exit "${PIPESTATUS[0]}")",
                             STACK_SCRIPT_PATH, messages};
        break;
      case Stop::BothClosed:
        options.arguments = {"-c", R"("$0" 2>&1 | head -c0; exit "${PIPESTATUS[0]}")",
                             STACK_SCRIPT_PATH};
        break;
      case Stop::CtrlC:
        options.program = STACK_SCRIPT_PATH;
        break;
    }
    options.setEnvironment = {{"STACK_BUILD_DIR", STACK_BUILD_DIR},
                              {"STACK_SKIP_BUILD", "1"},
                              {"TMPDIR", scratch.path},
                              {"SOLVANE_HOST", "127.0.0.1"},
                              {"SOLVANE_PORT", std::to_string(*daemonPort)},
                              {"MCP_HOST", "127.0.0.1"},
                              {"MCP_PORT", std::to_string(*mcpPort)},
                              {"SOLVANE_DEBUG_LOG", "off"}};
    auto stack = ChildProcess::Spawn(options);
    ASSERT_TRUE(stack.has_value()) << stack.error().Text();
    if (c.stop == Stop::CtrlC) {
      ASSERT_TRUE(stack->WaitUntil(
          [&] { return stack->Stdout().find("The stack is running.") != std::string::npos; },
          "the stack running", kRunTimeout))
          << stack->Stderr();
      EXPECT_EQ(scratch.Profiles().size(), 1u) << "the browser runs on a profile in TMPDIR";
      ASSERT_TRUE(stack->Signal(SIGINT));
    }
    auto status = stack->WaitExit(kRunTimeout);
    ASSERT_TRUE(status.has_value()) << status.error().Text() << "\n" << stack->Stderr();
    EXPECT_EQ(status->Text(), "exit status " + std::to_string(c.exitCode)) << stack->Stderr();

    const std::string log = c.stop == Stop::StdoutClosed ? ReadProcFile(messages) : stack->Stderr();
    if (c.stop != Stop::BothClosed) {
      EXPECT_NE(log.find("Browser profile " + scratch.path), std::string::npos) << log;
      EXPECT_NE(log.find("Stopped"), std::string::npos) << "the daemon shut down in order: " << log;
    }
    EXPECT_TRUE(noneLeftWithin(marker, kCleanupLimit))
        << processesWithEnvironment(marker).size() << " processes left; " << log;
    EXPECT_EQ(scratch.Profiles(), std::vector<std::string>());
    // A failed case still leaves this machine clean for the next test.
    for (pid_t pid : processesWithEnvironment(marker)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace solvane::testing
