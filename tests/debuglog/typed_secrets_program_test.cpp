// Text typed into a page and the credentials of a URL, followed through a whole standard-dialect
// session of the built mcp-stdio and mcp-http against the fake daemon: neither program's debug
// log nor any result it answers carries them. CTest gives these tests the log directory's lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/fake_daemon.h"
#include "tests/http/http_exchange.h"
#include "tests/support/child_process.h"

namespace solvane::mcp {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;
using solvane::testing::ChildProcess;
using solvane::testing::SpawnOptions;

constexpr std::chrono::milliseconds kTimeout{10000};
const std::string kLogWarning = "Warning: Failed to initialize debug logger: ";

// The text of the log files of `program` ("mcp-stdio", "mcp-http") opened from `since` on; a
// file is named after the second it was opened in.
std::string logsSince(const std::string& program, std::time_t since) {
  std::string text;
  std::error_code error;
  const std::string prefix = program + "-";
  for (const auto& entry : std::filesystem::directory_iterator("/tmp/solvane-mcp-logs", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    if (std::strtoll(name.c_str() + prefix.size(), nullptr, 10) < since) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A login as a model does it: load the page with credentials in its URL, fill both fields at
// once (the second fails the first time), again, then one field alone, and press a key that
// types. `marker` names the fields, so that this run's entries can be told from others'.
std::vector<std::string> loginSession(const std::string& secret, const std::string& marker) {
  const std::string call = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":")";
  const std::string fields =
      R"({"#user)" + marker + R"(":"ada","#pw)" + marker + R"(":")" + secret + R"("})";
  return {
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
      call + R"(web_navigate","arguments":{"url":"https://ada:)" + secret +
          R"(@shop.test/login"}},"id":2})",
      call + R"(web_interact","arguments":{"action":"fill","fields":)" + fields + R"(}},"id":3})",
      call + R"(web_interact","arguments":{"action":"fill","fields":)" + fields + R"(}},"id":4})",
      call + R"(web_interact","arguments":{"action":"fill","selector":"#pw)" + marker +
          R"(","value":")" + secret + R"("}},"id":5})",
      call + R"(web_interact","arguments":{"action":"press","key":")" + secret.substr(0, 1) +
          R"(","selector":"#pw)" + marker + R"("}},"id":6})",
  };
}

void scriptDaemon(FakeDaemon& daemon) {
  daemon.ScriptOnce("fill-form", Reply::Ok());
  daemon.ScriptOnce("fill-form", Reply::Refuse("element not interactable"));
}

// What a run of one program left: its answers and the log text it wrote.
struct SessionRecord {
  std::vector<std::string> answers;
  std::string log;
  std::string skipped;  // why the program kept no log here
};

void expectNoSecret(const SessionRecord& run, const std::string& secret,
                    const std::string& marker) {
  ASSERT_EQ(run.answers.size(), 5u);
  for (const std::string& answer : run.answers) {
    EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
  }
  // The first fill failed at its second field (fields go in key order), and names the one it
  // filled without its text.
  EXPECT_NE(run.answers[1].find("\"isError\":true"), std::string::npos) << run.answers[1];
  EXPECT_NE(run.answers[1].find("failed to fill #user" + marker + " (filled before it: #pw" +
                                marker + ")"),
            std::string::npos)
      << run.answers[1];
  EXPECT_NE(run.answers[2].find(R"("#pw)" + marker + R"(":{"characters":20})"), std::string::npos)
      << run.answers[2];
  // The log holds this run's calls, each typed text and the URL's credentials redacted.
  EXPECT_GE(occurrences(run.log, "#user" + marker), 4u);
  EXPECT_GE(occurrences(run.log, "[redacted, 20 bytes]"), 4u);
  EXPECT_NE(run.log.find("https://***@shop.test/login"), std::string::npos);
  const std::size_t leaked = run.log.find(secret);
  EXPECT_EQ(leaked, std::string::npos) << run.log.substr(
      leaked == std::string::npos ? 0 : leaked - std::min<std::size_t>(leaked, 300), 400);
}

std::string uniqueMarker(std::uint16_t port) {
  return "-" + std::to_string(::getpid()) + "-" + std::to_string(port);
}

TEST(TypedSecretsProgramTest, McpStdioLogsAndAnswersNoTypedTextNorUrlCredentials) {
  FakeDaemon daemon;
  scriptDaemon(daemon);
  const std::string marker = uniqueMarker(daemon.Port());
  const std::string typed =
      ("Zq7" + std::to_string(::getpid()) + "xK9wPzzzzzzzzzzzzz").substr(0, 20);
  const std::time_t since = std::time(nullptr);

  SpawnOptions options;
  options.program = MCP_STDIO_PATH;
  options.setEnvironment = {{"SOLVANE_HOST", "127.0.0.1"},
                            {"SOLVANE_PORT", std::to_string(daemon.Port())}};
  options.unsetEnvironment = {"SOLVANE_DEBUG_LOG"};
  auto child = ChildProcess::Spawn(options);
  ASSERT_TRUE(child) << child.error().Text();
  std::string input;
  for (const std::string& line : loginSession(typed, marker)) input += line + "\n";
  ASSERT_TRUE(child->Write(input));
  child->CloseStdin();
  auto status = child->WaitExit();
  ASSERT_TRUE(status) << status.error().Text();
  if (child->Stderr().find(kLogWarning) != std::string::npos) {
    GTEST_SKIP() << "no debug log on this machine: " << child->Stderr();
  }

  SessionRecord run;
  std::istringstream lines(child->Stdout());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"id\":1}") == std::string::npos) run.answers.push_back(line);
  }
  run.log = logsSince("mcp-stdio", since);
  expectNoSecret(run, typed, marker);
}

TEST(TypedSecretsProgramTest, McpHttpLogsAndAnswersNoTypedTextNorUrlCredentials) {
  FakeDaemon daemon;
  scriptDaemon(daemon);
  auto port = solvane::testing::FreePort();
  ASSERT_TRUE(port) << port.error().Text();
  const std::string marker = uniqueMarker(*port);
  const std::string typed = ("Zq7" + std::to_string(*port) + "xK9wPzzzzzzzzzzz").substr(0, 20);
  const std::time_t since = std::time(nullptr);

  SpawnOptions options;
  options.program = MCP_HTTP_PATH;
  options.setEnvironment = {{"MCP_HOST", "127.0.0.1"},
                            {"MCP_PORT", std::to_string(*port)},
                            {"SOLVANE_HOST", "127.0.0.1"},
                            {"SOLVANE_PORT", std::to_string(daemon.Port())}};
  options.unsetEnvironment = {"SOLVANE_DEBUG_LOG", "MCP_ALLOWED_ORIGINS", "MCP_ALLOWED_HOSTS"};
  auto child = ChildProcess::Spawn(options);
  ASSERT_TRUE(child) << child.error().Text();
  auto healthy = solvane::testing::WaitUntilHealthy(*port, kTimeout);
  ASSERT_TRUE(healthy) << healthy.error().Text() << "\n" << child->Stderr();

  SessionRecord run;
  std::vector<std::string> session = loginSession(typed, marker);
  for (std::size_t i = 0; i < session.size(); ++i) {
    auto reply = solvane::testing::Exchange(
        *port,
        solvane::testing::PostRequest(*port, "/mcp", session[i],
                                      "Accept: application/json, text/event-stream\r\n"),
        kTimeout);
    ASSERT_TRUE(reply) << reply.error().Text();
    if (i > 0) run.answers.push_back(*reply);
  }
  ASSERT_TRUE(child->Signal(SIGTERM));
  auto status = child->WaitExit();
  ASSERT_TRUE(status) << status.error().Text();
  if (child->Stderr().find(kLogWarning) != std::string::npos) {
    GTEST_SKIP() << "no debug log on this machine: " << child->Stderr();
  }
  run.log = logsSince("mcp-http", since);
  expectNoSecret(run, typed, marker);
}

}  // namespace
}  // namespace solvane::mcp
