// The fake-daemon program as other test suites use it: it prints its port first, serves the
// default behaviour there, and ends with status 0 on SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>

#include "client/client.h"

namespace solvane {
namespace {

// Reads one line from `fd`, waiting at most `timeoutMs` for each piece of it.
std::string readLine(int fd, int timeoutMs) {
  std::string line;
  char c = 0;
  for (int i = 0; i < 64; ++i) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs) != 1 || read(fd, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

TEST(FakeDaemonProgramTest, PrintsPortServesAndEndsOnSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(SOLVANE_FAKE_DAEMON_PATH, SOLVANE_FAKE_DAEMON_PATH, "0", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const std::string port = readLine(out[0], 20000);
  close(out[0]);
  ASSERT_FALSE(port.empty());
  ASSERT_EQ(port.find_first_not_of("0123456789"), std::string::npos) << port;

  const client::Client client = client::NewClient("127.0.0.1", std::stoll(port));
  auto tab = client.OpenTab(0);
  EXPECT_EQ(tab.value_or("error: " + (tab ? "" : tab.error().Text())), "T1");
  auto tabs = client.ListTabs();
  ASSERT_TRUE(tabs) << tabs.error().Text();

  ASSERT_EQ(kill(child, SIGTERM), 0);
  auto ended = std::async(std::launch::async, [child] {
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const int status = ended.get();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace solvane
