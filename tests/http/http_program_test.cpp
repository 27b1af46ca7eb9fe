// The built mcp-http over real HTTP: exact reply bytes on its routes, its start-up lines, and
// exit status 1 with "HTTP server failed: ..." when it cannot listen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/http/http_exchange.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"

namespace solvane {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;
using testing::ChildProcess;
using testing::LogMessages;
using testing::SpawnOptions;
using Lines = std::vector<std::string>;

// Applies to each single wait or exchange, not to a test as a whole.
constexpr std::chrono::milliseconds kTimeout{10000};

// The listen port is text so that a test can also pass values that are no valid port, such as "-1"
// or "70000".
SpawnOptions programOptions(std::string listenPort, std::uint16_t daemonPort) {
  SpawnOptions options;
  options.program = MCP_HTTP_PATH;
  options.setEnvironment = {{"MCP_HOST", "127.0.0.1"},
                            {"MCP_PORT", std::move(listenPort)},
                            {"SOLVANE_HOST", "127.0.0.1"},
                            {"SOLVANE_PORT", std::to_string(daemonPort)}};
  // Lists inherited from the calling shell would change which origins and hosts are accepted, and
  // with them the expected replies.
  options.unsetEnvironment = {"MCP_ALLOWED_ORIGINS", "MCP_ALLOWED_HOSTS"};
  return options;
}

// The operational log without the warning that only appears when the debug log cannot be
// opened on this machine.
Lines withoutDebugLogWarning(Lines messages) {
  // Only the first message is looked at, so the same warning further down would stay and fail the
  // comparison.
  if (!messages.empty() &&
      messages.front().rfind("Warning: Failed to initialize debug logger: ", 0) == 0) {
    messages.erase(messages.begin());
  }
  return messages;
}

// The order matters, since callers compare the whole list and also count on its length of five.
Lines startupLines(const std::string& addr, std::uint16_t daemonPort) {
  const std::string daemon = "127.0.0.1:" + std::to_string(daemonPort);
  return {"Starting MCP HTTP server on " + addr, "Connecting to solvane daemon at " + daemon,
          "MCP HTTP server listening on http://" + addr, "MCP endpoint: http://" + addr + "/mcp",
          "Health check: http://" + addr + "/health"};
}

// A reply to a request that asked for "Connection: close".
std::string reply(const std::string& statusLine, const std::string& headers,
                  const std::string& body) {
  // The length is computed from the expected body, so a wrong Content-Length in the real reply
  // shows up as a difference. The header block must end in "\r\n" or be empty, because
  // Content-Length follows it directly.
  return "HTTP/1.1 " + statusLine + "\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const std::string kMcpHeaders =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\nContent-Type: application/json\r\n";
const std::string kPlainHeaders =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: Content-Type\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "X-Content-Type-Options: nosniff\r\n";
// The health and description replies carry no Access-Control headers, unlike those of /mcp.
const std::string kJsonHeaders = "Content-Type: application/json\r\n";

// Gives each test its own fake daemon and its own mcp-http process, so logs, tabs and command
// counts start from nothing.
class HttpProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto free = testing::FreePort();
    ASSERT_TRUE(free) << free.error().Text();
    port = *free;
    // Taken before the program starts, so the second in its debug log's name cannot be earlier
    // than this value.
    startedAt = std::time(nullptr);
    auto started = ChildProcess::Spawn(programOptions(std::to_string(port), daemon.Port()));
    ASSERT_TRUE(started) << started.error().Text();
    child.emplace(std::move(*started));
    auto healthy = testing::WaitUntilHealthy(port, kTimeout);
    // A failed assertion in SetUp keeps the test body from running, so tests can rely on a program
    // that has answered /health. The program's standard error is added because it usually tells
    // why it did not start.
    ASSERT_TRUE(healthy) << healthy.error().Text() << "\nstandard error:\n" << child->Stderr();
  }

  // Despite its name it sends any method, as long as the request has no body; OPTIONS goes through
  // here too.
  std::string get(const std::string& method, const std::string& target,
                  const std::string& extraHeaders = "") {
    auto answer = testing::Exchange(port,
                                    method + " " + target +
                                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\n" + extraHeaders + "Connection: close\r\n\r\n",
                                    kTimeout);
    // ASSERT cannot be used in a function that returns a value. The failure is recorded here, and
    // the empty string returned then fails the caller's comparison as well.
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? *answer : std::string();
  }

  std::string post(const std::string& target, const std::string& body,
                   const std::string& extraHeaders = "") {
    auto answer =
        testing::Exchange(port, testing::PostRequest(port, target, body, extraHeaders), kTimeout);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer ? *answer : std::string();
  }

  // Declared before the child and therefore destroyed after it, so the daemon outlives the program
  // that talks to it.
  FakeDaemon daemon;
  std::uint16_t port = 0;
  std::time_t startedAt = 0;  // when SetUp started the program
  std::optional<ChildProcess> child;
};

// The requests run in a fixed order because the log is compared line by line at the end. Adding,
// removing or moving a request to /mcp can change the expected lines and their count.
TEST_F(HttpProgramTest, ServesEveryRouteWithExactBytes) {
  const std::string daemonAddr = "127.0.0.1:" + std::to_string(daemon.Port());
  // The port is a JSON string here, not a number, and the body ends in a newline that counts
  // towards Content-Length.
  const std::string health = R"({"solvane_host":"127.0.0.1","solvane_port":")" +
                             std::to_string(daemon.Port()) + R"(","status":"healthy"})" + "\n";
  const std::string description =
      R"({"endpoints":{"health":"/health","mcp":"/mcp"},"service":"Solvane MCP Server",)"
      R"("solvane_daemon":")" +
      daemonAddr + R"(","version":"1.0.0"})" + "\n";
  const std::string initialized =
      R"({"result":{"capabilities":{"tools":{"listChanged":true}},"protocolVersion":)"
      R"("2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},"id":1})"
      "\n";

  EXPECT_EQ(get("GET", "/health"), reply("200 OK", kJsonHeaders, health));
  EXPECT_EQ(post("/health", "{}"), reply("200 OK", kJsonHeaders, health));
  EXPECT_EQ(get("GET", "/mcp/"), reply("200 OK", kJsonHeaders, description));
  EXPECT_EQ(get("GET", "/"), reply("200 OK", kJsonHeaders, description));
  EXPECT_EQ(get("OPTIONS", "/mcp"), reply("200 OK", kMcpHeaders, ""));
  EXPECT_EQ(get("GET", "/mcp"),
            reply("405 Method Not Allowed", kPlainHeaders, "Method not allowed\n"));
  // An empty body is not valid JSON. This is the request behind the decoding error that is later
  // taken out of the log at index 5.
  EXPECT_EQ(post("/mcp", ""), reply("400 Bad Request", kPlainHeaders, "Invalid JSON\n"));
  EXPECT_EQ(post("/mcp", R"({"jsonrpc":"2.0","method":"initialize","id":1})"),
            reply("200 OK", kMcpHeaders, initialized));
  // Neither the missing "jsonrpc" member nor the Authorization header may change the reply.
  EXPECT_EQ(post("/mcp", R"({"method":"initialize","id":1})", "Authorization: Bearer secret\r\n"),
            reply("200 OK", kMcpHeaders, initialized));
  // A page on a loopback port is still a page: refused unless its origin is listed.
  EXPECT_EQ(post("/mcp", R"({"method":"initialize","id":1})", "Origin: http://localhost:3000\r\n"),
            reply("403 Forbidden", kPlainHeaders, "Forbidden\n"));
  EXPECT_EQ(post("/mcp", R"({"method":"initialize","id":1})", "Origin: https://evil.example\r\n"),
            reply("403 Forbidden", kPlainHeaders, "Forbidden\n"));
  EXPECT_EQ(get("OPTIONS", "/mcp", "Origin: https://evil.example\r\n"),
            reply("403 Forbidden", kPlainHeaders, "Forbidden\n"));
  // A rebound name reaches the loopback listener with a foreign Host.
  auto rebound =
      testing::Exchange(port,
                        "POST /mcp HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) +
                            "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
                        kTimeout);
  ASSERT_TRUE(rebound) << rebound.error().Text();
  EXPECT_EQ(*rebound, reply("403 Forbidden", kPlainHeaders, "Forbidden\n"));

  // This is the first tool call of a fresh program, so the history holds just the tab it opened.
  // The string id "t" has to come back as a string.
  EXPECT_EQ(testing::BodyOf(post(
                "/mcp", R"({"method":"tools/call","id":"t","params":{"name":"web_manage_tabs",)"
                        R"("arguments":{"action":"open"}}})")),
            R"({"result":{"success":true,"data":{"action":"opened","tab":"T1"},)"
            R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false},"id":"t"})"
            "\n");

  const std::string addr = "127.0.0.1:" + std::to_string(port);
  Lines expected = startupLines(addr, daemon.Port());
  for (const char* line :
       {"Processing HTTP request: initialize (ID: 1)", "Completed HTTP request: initialize",
        "Processing HTTP request: initialize (ID: 1)", "Completed HTTP request: initialize",
        "Refused request from origin http://localhost:3000",
        "Refused request from origin https://evil.example",
        "Refused request from origin https://evil.example",
        "Refused request for host evil.example:"}) {
    expected.emplace_back(line);
  }
  // The last entry of the list stops at "evil.example:" because the port is known only at run
  // time. It is completed here, before more lines are appended and back() means another one.
  expected.back() += std::to_string(port);
  expected.emplace_back("Processing HTTP request: tools/call (ID: t)");
  expected.emplace_back("Completed HTTP request: tools/call");
  // The 400 reply logs the decoder's own words, which are not ours to fix here.
  auto waited = child->WaitUntil(
      [&] { return withoutDebugLogWarning(LogMessages(child->Stderr())).size() >= 16; },
      "sixteen log lines", kTimeout);
  // A log line may reach the test later than the reply it belongs to, hence the wait. The sixteen
  // lines are five from start-up, one decoding error, eight from the list above and two for
  // tools/call.
  ASSERT_TRUE(waited) << waited.error().Text() << "\n" << child->Stderr();
  Lines messages = withoutDebugLogWarning(LogMessages(child->Stderr()));
  // The wait ends at sixteen or more, so this exact check catches surplus lines.
  ASSERT_EQ(messages.size(), 16u) << child->Stderr();
  EXPECT_EQ(messages[5].rfind("Error decoding request: ", 0), 0u) << messages[5];
  // Index 5 is the first line after the five start-up lines. Once it is removed, fifteen messages
  // remain to match the fifteen expected ones.
  messages.erase(messages.begin() + 5);
  EXPECT_EQ(messages, expected);
}

// The text of the mcp-http debug log files in the shared log directory that were opened from
// `since` on (the name holds the second of opening; older files, however large, are not read).
// Processes started in the same second share a file, so callers look for entries that only their
// run can write.
std::string allHttpDebugLogs(std::time_t since) {
  std::string text;
  std::error_code error;
  // With the error code overload a missing or unreadable directory gives an empty range instead of
  // an exception, and the function returns an empty text.
  for (const auto& entry : std::filesystem::directory_iterator("/tmp/solvane-mcp-logs", error)) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view kPrefix = "mcp-http-";
    if (name.rfind(kPrefix, 0) != 0) continue;
    // strtoll stops at the first character that is not a digit, so whatever follows the number in
    // the name is ignored. With since = 1000, a name going on with 1002 is read and one with 999
    // is skipped; a name without a number counts as 0 and is skipped too.
    if (std::strtoll(name.c_str() + kPrefix.size(), nullptr, 10) < since) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // Directory order is unspecified, so callers may search for entries but must not rely on the
    // order between files.
    text += content.str();
  }
  return text;
}

TEST_F(HttpProgramTest, DebugLogTracesStartUpAndMasksCredentials) {
  // This is the last of the start-up lines, so once it is there, a warning about the debug log
  // would already stand at the front.
  auto started = child->WaitForStderr("Health check: ", kTimeout);
  ASSERT_TRUE(started) << started.error().Text();
  const Lines messages = LogMessages(child->Stderr());
  ASSERT_FALSE(messages.empty());
  if (messages.front().rfind("Warning: Failed to initialize debug logger: ", 0) == 0) {
    GTEST_SKIP() << "no debug log on this machine: " << messages.front();
  }
  // The port makes the secret specific to this run, which matters because the log directory is
  // shared with other processes.
  const std::string secret = "secret-" + std::to_string(port);
  const std::string answer =
      post("/mcp", R"({"method":"initialize","id":1})", "Authorization: Bearer " + secret + "\r\n");
  ASSERT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;

  const std::string text = allHttpDebugLogs(startedAt);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  // Each entry holds the whole end of a line. The header dump is sorted by name, shows the
  // credential only as "***", and gives 30 as the length of the initialize body sent above.
  for (const std::string& entry :
       {std::string(": MCP HTTP Server starting up\n"),
        ": HTTP server will listen on " + addr + "\n",
        ": Connecting to solvane daemon at 127.0.0.1:" + std::to_string(daemon.Port()) + "\n",
        ": ServeHTTP: Request headers: map[Authorization:[***] Connection:[close] "
        "Content-Length:[30] Content-Type:[application/json] Host:[" +
            addr + "]]\n"}) {
    EXPECT_NE(text.find(entry), std::string::npos) << entry;
  }
  // Searches everything that was read, so the secret may not turn up in any other entry either.
  EXPECT_EQ(text.find(secret), std::string::npos);
}

// What one tool call reported, or why it could not be read.
struct CallRecord {
  std::string problem;  // empty when the call was answered with a result
  std::string target;   // the tab the call opened or switched to
  std::string currentTab;
  std::vector<std::string> history;
};

// Each lookup runs only if the one before it found something, so a missing member at any level
// ends as a null pointer and is handled by the single check below.
CallRecord readResult(const std::string& rawReply) {
  CallRecord record;
  auto decoded = DecodeJson(testing::BodyOf(rawReply), JsonInput::WholeText);
  const Json* result = decoded ? FindMember(*decoded, "result") : nullptr;
  const Json* data = result ? FindMember(*result, "data") : nullptr;
  const Json* tab = data ? FindMember(*data, "tab") : nullptr;
  const Json* current = result ? FindMember(*result, "current_tab") : nullptr;
  const Json* history = result ? FindMember(*result, "tab_history") : nullptr;
  // The types are checked before the values are taken, since asking for a string from another JSON
  // type throws. This runs on client threads, where an uncaught exception would end the whole test
  // program.
  if (!tab || !tab->is_string() || !current || !current->is_string() || !history ||
      !history->is_array()) {
    record.problem = "unexpected reply: " + rawReply;
    return record;
  }
  record.target = tab->get<std::string>();
  record.currentTab = current->get<std::string>();
  for (const Json& entry : *history) {
    // An entry that is not a string is kept as its JSON text, so it shows up in later comparisons
    // instead of being lost.
    record.history.push_back(entry.is_string() ? entry.get<std::string>() : EncodeJson(entry));
  }
  return record;
}

// What must hold for every result, whatever else ran at the same time: the tab the call chose
// is current and last in the history, and no tab appears twice.
std::string inconsistency(const CallRecord& record) {
  // Comes first because a record with a problem has its other fields empty. An empty return value
  // means that the record is consistent.
  if (!record.problem.empty()) return record.problem;
  if (record.currentTab != record.target) return "current tab is not " + record.target;
  // The emptiness test has to come before back(), which is undefined on an empty vector.
  if (record.history.empty() || record.history.back() != record.target) {
    return "history does not end with " + record.target;
  }
  // A set drops repeats: a history of P1, P2, P1 gives two distinct names against three entries
  // and is reported.
  const std::set<std::string> distinct(record.history.begin(), record.history.end());
  if (distinct.size() != record.history.size()) return "history repeats a tab";
  return {};
}

// Clients on 32 connections at once, each opening a tab (a slow daemon command) and switching
// among the tabs it has seen: tool calls run one at a time, so every result is consistent, no
// daemon command overlaps another, and no opened tab is lost from the history.
TEST_F(HttpProgramTest, ParallelClientsNeverOverlap) {
  constexpr int kClients = 32;
  // Scripts one reply per client, "P1" to "P32". Which client receives which tab depends on the
  // order in which the calls arrive. The delay keeps each command open long enough for an overlap
  // to show.
  for (int i = 1; i <= kClients; ++i) {
    Reply slow = Reply::Data("\"P" + std::to_string(i) + "\"");
    slow.delay = std::chrono::milliseconds(15);
    daemon.ScriptOnce("open-tab", slow);
  }
  // The limit is longer than kTimeout because calls queue behind one another: 32 opens of 15 ms
  // take at least 480 ms in sequence. A failed exchange becomes the record's problem, which the
  // main thread reports after the join.
  const auto toolCall = [this](const std::string& arguments) {
    auto answer = testing::Exchange(
        port,
        testing::PostRequest(port, "/mcp",
                             R"({"method":"tools/call","id":1,"params":{"name":"web_manage_tabs",)"
                             R"("arguments":)" +
                                 arguments + "}}"),
        std::chrono::milliseconds(30000));
    return answer ? readResult(*answer) : CallRecord{answer.error().Text(), {}, {}, {}};
  };

  // Sized before the threads start and never resized afterwards. Each thread appends only to its
  // own element, so no lock is needed.
  std::vector<std::vector<CallRecord>> records(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // The index is copied because the loop goes on changing it; what is captured by reference
    // lives until after the join.
    clients.emplace_back([&, i] {
      CallRecord opened = toolCall(R"({"action":"open"})");
      records[static_cast<std::size_t>(i)].push_back(opened);
      // A failed open leaves the history empty, and front() below must not be reached then.
      if (!opened.problem.empty()) return;
      const std::vector<std::string> seen = opened.history;
      // Switches to the oldest tab seen, a middle one and the client's own. With five tabs seen
      // the middle index is 2; with a single tab all three are the same.
      for (const std::string& tab : {seen.front(), seen[seen.size() / 2], opened.target}) {
        records[static_cast<std::size_t>(i)].push_back(
            toolCall(R"({"action":"switch","tab":")" + tab + R"("})"));
      }
    });
  }
  // Joining makes the records written by the threads visible here, so nothing may read them
  // earlier.
  for (std::thread& client : clients) client.join();

  std::set<std::string> openedTabs;
  for (const auto& calls : records) {
    ASSERT_FALSE(calls.empty());
    // The first record of a client is its open call, so its target is the tab that client was
    // given.
    openedTabs.insert(calls.front().target);
    for (const CallRecord& record : calls) EXPECT_EQ(inconsistency(record), "");
  }
  EXPECT_EQ(openedTabs.size(), static_cast<std::size_t>(kClients));
  // Only the 32 opens reach the daemon; the up to 96 switches are answered without a daemon
  // command.
  EXPECT_EQ(daemon.Commands().size(), static_cast<std::size_t>(kClients));
  EXPECT_EQ(daemon.PeakCommandsInFlight(), 1u);

  // P1 is among the opened tabs once the checks above hold. After this last switch the history
  // must still contain all of them; sets are compared because the order depends on how the threads
  // ran.
  const CallRecord last = toolCall(R"({"action":"switch","tab":"P1"})");
  ASSERT_EQ(inconsistency(last), "");
  EXPECT_EQ(std::set<std::string>(last.history.begin(), last.history.end()), openedTabs);
}

TEST(HttpProgramListen, FailsWithStatusOneWhenItCannotListen) {
  FakeDaemon occupant;  // holds a port, so that listening there fails
  const struct {
    const char* name;
    std::string port;
    // The leading letter of "ddress already in use" is left out so that the match does not depend
    // on its case.
    const char* errorPart;
  } cases[] = {
      {"negative port", "-1", "invalid port"},
      {"port out of range", "70000", "invalid port"},
      {"address in use", std::to_string(occupant.Port()), "ddress already in use"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::Spawn(programOptions(c.port, 8989));
    ASSERT_TRUE(child) << child.error().Text();
    auto status = child->WaitExit(kTimeout);
    ASSERT_TRUE(status) << status.error().Text();
    // Checked apart from the code, so that a program ended by a signal is not mistaken for one
    // that returned a status.
    EXPECT_TRUE(status->exited) << status->Text();
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(child->Stdout(), "");
    Lines messages = withoutDebugLogWarning(LogMessages(child->Stderr()));
    // The five start-up lines, including "listening on", are logged even though listening fails;
    // the sixth is the failure itself.
    ASSERT_EQ(messages.size(), 6u) << child->Stderr();
    const std::string failure = messages.back();
    messages.pop_back();
    Lines expected = startupLines("127.0.0.1:" + c.port, 8989);
    expected[1] = "Connecting to solvane daemon at 127.0.0.1:8989";
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(failure.rfind("HTTP server failed: ", 0), 0u) << failure;
    // Only a part of the reason is compared, so the words around it may differ.
    EXPECT_NE(failure.find(c.errorPart), std::string::npos) << failure;
  }
}

}  // namespace
}  // namespace solvane
