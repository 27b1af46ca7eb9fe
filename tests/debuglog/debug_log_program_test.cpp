// The built mcp-stdio writing its debug log where it always does, "/tmp/solvane-mcp-logs": the
// entries of a run in order, the banners around it, and responses identical to mcp-stdio-lean.
// CTest gives these tests a resource lock shared with every test that starts mcp-stdio, because
// two runs started within one second write into the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/debuglog/log_test_support.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"

namespace solvane::mcp {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;
using solvane::testing::ChildProcess;
using solvane::testing::SpawnOptions;
using testing::Entry;
using testing::EntryPrefix;
using testing::Messages;
using testing::ParseEntries;
using Lines = std::vector<std::string>;

const std::string kLogDirectory = "/tmp/solvane-mcp-logs";
const std::string kStarted = "=== MCP STDIO Server Debug Log Started ===\n";
const std::string kEnded = "=== MCP STDIO Server Debug Log Ended ===\n";
const std::string kReadyLine = "MCP stdio server ready, waiting for requests...";
constexpr int kAttempts = 3;

std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string toolCall(int id, std::string_view tool, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":")" + std::string(tool) +
         R"(","arguments":)" + std::string(arguments) + R"(},"id":)" + std::to_string(id) + "}";
}

// Expected messages as the file holds them: each ends with a line feed.
Lines entries(std::initializer_list<std::string_view> messages) {
  Lines all;
  for (std::string_view message : messages) all.push_back(std::string(message) + "\n");
  return all;
}

// A JSON dump entry: the label, a colon, and the indented text on the following lines.
std::string dump(std::string_view label, std::string_view indented) {
  return std::string(label) + ":\n" + std::string(indented);
}

// Indented JSON placed one level deeper, as a member's value.
std::string nested(std::string_view indented) {
  std::string deeper;
  for (char c : indented) {
    deeper += c;
    if (c == '\n') deeper += "  ";
  }
  return deeper;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::int64_t unixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string logPath(std::int64_t second) {
  return kLogDirectory + "/mcp-stdio-" + std::to_string(second) + ".log";
}

// Size of `path`, 0 when it does not exist.
std::uintmax_t sizeOf(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

std::string readFrom(const std::string& path, std::uintmax_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

struct LoggedRun {
  solvane::testing::ExitStatus status;
  std::string out;
  std::string err;
  std::string log;  // what this run appended to its log file
  std::vector<Entry> entries;
  // The program's warning when it could not open its log (the directory belongs to another user,
  // say); the run then has no log to test.
  std::string refusal;
};

const std::string kRefusal = "Warning: Failed to initialize debug logger: ";

// What one attempt appended to the log files of the seconds it spanned, or why it cannot be told
// apart from another mcp-stdio that opened a file in the same second (outside this test suite's
// resource lock, for instance another checkout's test run).
struct Appended {
  std::string text;
  std::string interference;  // empty when `text` is this run's alone
};

Appended appendedSince(std::int64_t first, std::int64_t last,
                       const std::map<std::int64_t, std::uintmax_t>& sizesBefore) {
  Appended appended;
  std::size_t filesGrown = 0;
  for (std::int64_t second = first; second <= last; ++second) {
    const std::string path = logPath(second);
    const auto known = sizesBefore.find(second);
    const std::uintmax_t before = known == sizesBefore.end() ? 0 : known->second;
    if (sizeOf(path) <= before) continue;
    ++filesGrown;
    appended.text = readFrom(path, before);
  }
  std::string location;
  if (filesGrown != 1) {
    appended.interference = std::to_string(filesGrown) + " log files grew during the run";
  } else if (EntryPrefix(appended.text, location) == 0 ||
             appended.text.compare(EntryPrefix(appended.text, location), kStarted.size(),
                                   kStarted) != 0) {
    appended.interference = "the appended part does not open with the banner";
  } else if (occurrences(appended.text, kStarted) != 1) {
    appended.interference = "another run opened the same file";
  }
  return appended;
}

// Starts mcp-stdio with the options `prepare` returns, lets `drive` talk to it, waits for its
// exit and reads what it appended to its log file. The file is named after the second of
// opening, which lies between the second before the start and the second after the exit; a file
// of that name may exist already, so only the bytes past its earlier size count. When another
// process wrote into the same file, the run is repeated (a few times at most) with a fresh
// `prepare`. Fails the test and returns nothing when there is no clean run.
std::optional<LoggedRun> runLogged(const std::function<SpawnOptions()>& prepare,
                                   const std::function<Status(ChildProcess&)>& drive) {
  std::string interference;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const SpawnOptions options = prepare();
    const std::int64_t first = unixSeconds();
    // Files of later seconds do not exist yet: whatever they hold by the end is new.
    const std::map<std::int64_t, std::uintmax_t> sizesBefore = {{first, sizeOf(logPath(first))}};

    auto child = ChildProcess::Spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error().Text();
      return std::nullopt;
    }
    if (auto driven = drive(*child); !driven) {
      ADD_FAILURE() << driven.error().Text() << "\nstandard error so far:\n" << child->Stderr();
      return std::nullopt;
    }
    auto status = child->WaitExit();
    if (!status) {
      ADD_FAILURE() << status.error().Text() << "\nstandard error so far:\n" << child->Stderr();
      return std::nullopt;
    }
    const std::int64_t last = unixSeconds();
    if (const auto at = child->Stderr().find(kRefusal); at != std::string::npos) {
      LoggedRun refused;
      refused.refusal = child->Stderr().substr(at, child->Stderr().find('\n', at) - at);
      return refused;
    }

    Appended appended = appendedSince(first, last, sizesBefore);
    if (!appended.interference.empty()) {
      interference = appended.interference;
      continue;
    }
    LoggedRun run;
    run.status = *status;
    run.out = child->Stdout();
    run.err = child->Stderr();
    run.log = std::move(appended.text);
    run.entries = ParseEntries(run.log);
    return run;
  }
  ADD_FAILURE() << "no run of mcp-stdio had its log file to itself in " << kAttempts
                << " attempts; last: " << interference;
  return std::nullopt;
}

SpawnOptions optionsFor(const char* program, const FakeDaemon* daemon) {
  SpawnOptions options;
  options.program = program;
  if (daemon != nullptr) {
    options.setEnvironment = {{"SOLVANE_HOST", "127.0.0.1"},
                              {"SOLVANE_PORT", std::to_string(daemon->Port())}};
  } else {
    options.unsetEnvironment = {"SOLVANE_HOST", "SOLVANE_PORT"};
  }
  return options;
}

// A run without a daemon: the address is the default one, localhost:8989, never contacted.
std::function<SpawnOptions()> withoutDaemon() {
  return [] { return optionsFor(MCP_STDIO_PATH, nullptr); };
}

// A run against a fresh fake daemon, kept in `daemon` until the next attempt.
std::function<SpawnOptions()> withDaemon(std::unique_ptr<FakeDaemon>& daemon,
                                         const std::function<void(FakeDaemon&)>& script = {}) {
  return [&daemon, script] {
    daemon.reset();
    daemon = std::make_unique<FakeDaemon>();
    if (script) script(*daemon);
    return optionsFor(MCP_STDIO_PATH, daemon.get());
  };
}

// Sends `input`, then the end of input.
std::function<Status(ChildProcess&)> sendAndClose(std::string input) {
  return [input = std::move(input)](ChildProcess& child) -> Status {
    if (auto written = child.Write(input); !written) return written;
    child.CloseStdin();
    return {};
  };
}

// Sends `input`, waits until standard error shows `served` (the last line of the last request),
// then sends SIGTERM while the program waits for more input.
std::function<Status(ChildProcess&)> sendThenTerminate(std::string input, std::string served) {
  return [input = std::move(input), served = std::move(served)](ChildProcess& child) -> Status {
    if (auto ready = child.WaitForStderr(kReadyLine + "\n"); !ready) return ready;
    if (auto written = child.Write(input); !written) return written;
    if (!served.empty()) {
      if (auto done = child.WaitForStderr(served + "\n"); !done) return done;
    }
    return child.Signal(SIGTERM);
  };
}

// The framing loop's entries from reading a body to handing the request on.
Lines requestReceived(const std::string& body, const std::string& method, const std::string& id) {
  return entries({"Reading request body of length: " + std::to_string(body.size()),
                  "Raw request body: " + body,
                  "Successfully parsed request: " + method + " (ID: " + id + ")",
                  "HandleRequest called with method: " + method + ", ID: " + id});
}

// The entries from the end of HandleRequest to the response written.
Lines responseSent(const std::string& body, const std::string& method) {
  return entries({"HandleRequest completed for method: " + method,
                  "Sending response with Content-Length: " + std::to_string(body.size()),
                  "Raw response: " + body, "Response sent successfully for request: " + method});
}

const Lines kOpening =
    entries({"=== MCP STDIO Server Debug Log Started ===", "MCP STDIO Server starting up",
             "Connecting to solvane daemon at localhost:8989"});
const Lines kClosing = entries({"=== MCP STDIO Server Debug Log Ended ==="});

constexpr std::string_view kInitializeResult = R"({
  "capabilities": {
    "tools": {
      "listChanged": true
    }
  },
  "protocolVersion": "2024-11-05",
  "serverInfo": {
    "name": "solvane-mcp",
    "version": "1.0.0"
  }
})";

TEST(DebugLogProgramTest, InitializeWithoutParamsIsTracedInOrder) {
  const std::string request = R"({"jsonrpc":"2.0","method":"initialize","id":1})";
  const std::string response =
      R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},)"
      R"("id":1})";
  ASSERT_EQ(response.size(), 166u);
  const auto run = runLogged(withoutDaemon(), sendAndClose(frame(request)));
  ASSERT_TRUE(run);
  if (!run->refusal.empty()) GTEST_SKIP() << run->refusal;
  EXPECT_EQ(run->status.Text(), "exit status 0");
  EXPECT_EQ(run->out, frame(response));

  const Lines expected = concat({
      kOpening,
      requestReceived(request, "initialize", "1"),
      entries({
          dump("Incoming Request", R"({
  "jsonrpc": "2.0",
  "method": "initialize",
  "params": null,
  "id": 1
})"),
          "Handling initialize request",
          "handleInitialize: Processing initialize request",
          dump("Initialize request params", "null"),
          dump("Initialize response result", kInitializeResult),
          dump("Response", "{\n  \"result\": " + nested(kInitializeResult) + ",\n  \"id\": 1\n}"),
      }),
      responseSent(response, "initialize"),
      kClosing,
  });
  EXPECT_EQ(Messages(run->entries), expected);
  // The very text of the dump: label, colon, line feed, the word null.
  EXPECT_NE(run->log.find(": Initialize request params:\nnull\n"), std::string::npos) << run->log;
}

TEST(DebugLogProgramTest, SuccessfulToolCallIsTracedInOrder) {
  std::unique_ptr<FakeDaemon> daemon;
  const std::string request = toolCall(2, "web_navigate", R"({"url":"http://a/"})");
  const std::string response =
      R"({"jsonrpc":"2.0","result":{"success":true,"data":{"tab":"T1","url":"http://a/"},)"
      R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false},"id":2})";
  const auto run = runLogged(withDaemon(daemon), sendAndClose(frame(request)));
  ASSERT_TRUE(run);
  if (!run->refusal.empty()) GTEST_SKIP() << run->refusal;
  EXPECT_EQ(run->status.Text(), "exit status 0");
  EXPECT_EQ(run->out, frame(response));

  const std::string finalResponse = R"({
  "result": {
    "success": true,
    "data": {
      "tab": "T1",
      "url": "http://a/"
    },
    "current_tab": "T1",
    "tab_history": [
      "T1"
    ],
    "iframe_mode": false
  },
  "id": 2
})";
  const Lines expected = concat({
      entries({
          "=== MCP STDIO Server Debug Log Started ===",
          "MCP STDIO Server starting up",
          "Connecting to solvane daemon at 127.0.0.1:" + std::to_string(daemon->Port()),
      }),
      requestReceived(request, "tools/call", "2"),
      entries({
          dump("Incoming Request", R"({
  "jsonrpc": "2.0",
  "method": "tools/call",
  "params": {
    "arguments": {
      "url": "http://a/"
    },
    "name": "web_navigate"
  },
  "id": 2
})"),
          "Handling tools/call request",
          "handleToolCall: Processing tool call request",
          dump("Tool call request params", R"({
  "arguments": {
    "url": "http://a/"
  },
  "name": "web_navigate"
})"),
          "handleToolCall: Tool name extracted: web_navigate",
          dump("Tool arguments", R"({
  "url": "http://a/"
})"),
          "handleToolCall: Dispatching to tool handler: web_navigate",
          // As the handler returned it: the browsing state is added afterwards.
          dump("Tool execution result", R"({
  "success": true,
  "data": {
    "tab": "T1",
    "url": "http://a/"
  },
  "iframe_mode": false
})"),
          dump("Final tool call response", finalResponse),
          "handleToolCall: Completed successfully for tool: web_navigate",
          dump("Response", finalResponse),
      }),
      responseSent(response, "tools/call"),
      kClosing,
  });
  EXPECT_EQ(Messages(run->entries), expected);
}

// Responses of a session with tool calls, failures among them; tab ids come from the fake
// daemon, which each run gets fresh.
TEST(DebugLogProgramTest, StandardOutputMatchesTheLeanBuild) {
  const std::string input =
      frame(
          R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2024-11-05"},"id":1})") +
      frame(R"({"jsonrpc":"2.0","method":"tools/list","id":2})") +
      frame(toolCall(3, "web_navigate", R"({"url":"http://a/?q=<b>&c"})")) +
      frame(toolCall(4, "web_extract", R"({"type":"element","selector":"h1"})")) +
      frame(toolCall(5, "web_interact", R"({"action":"click","selector":"#missing"})")) +
      frame(toolCall(6, "web_navigate", R"("not an object")")) +
      frame(toolCall(7, "Web_Navigate", "{}")) +
      frame(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":""},"id":"eight"})") +
      frame(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") +
      frame(toolCall(9, "web_manage_tabs", R"({"action":"list"})"));
  const auto script = [](FakeDaemon& daemon) {
    daemon.ScriptOnce("get-element", Reply::Data(R"("<h1>Hi</h1>")"));
    daemon.ScriptOnce("click-element", Reply::Refuse("element not found: #missing"));
    daemon.ScriptStatus(Reply::Data(R"({"tabs":{"T1":"http://a/"}})"));
  };

  std::unique_ptr<FakeDaemon> fullDaemon;
  const auto full = runLogged(withDaemon(fullDaemon, script), sendAndClose(input));
  ASSERT_TRUE(full);
  if (!full->refusal.empty()) GTEST_SKIP() << full->refusal;
  EXPECT_EQ(full->status.Text(), "exit status 0");

  FakeDaemon leanDaemon;
  script(leanDaemon);
  auto lean = ChildProcess::Spawn(optionsFor(MCP_STDIO_LEAN_PATH, &leanDaemon));
  ASSERT_TRUE(lean) << lean.error().Text();
  ASSERT_TRUE(lean->Write(input));
  lean->CloseStdin();
  auto leanStatus = lean->WaitExit();
  ASSERT_TRUE(leanStatus) << leanStatus.error().Text();
  EXPECT_EQ(leanStatus->Text(), "exit status 0");

  EXPECT_EQ(full->out, lean->Stdout());
  EXPECT_EQ(occurrences(full->out, "Content-Length: "), 10u) << full->out;
  EXPECT_NE(full->out.find(R"("code":-32603,"message":"failed to click element: )"),
            std::string::npos)
      << full->out;
  // The operational log carries no debug-log line either; only the daemon's port differs.
  Lines fullLines = solvane::testing::LogMessages(full->err);
  Lines leanLines = solvane::testing::LogMessages(lean->Stderr());
  ASSERT_FALSE(fullLines.empty());
  ASSERT_FALSE(leanLines.empty());
  EXPECT_EQ(fullLines.front(),
            "Starting MCP stdio server, connecting to solvane daemon at "
            "127.0.0.1:" +
                std::to_string(fullDaemon->Port()));
  fullLines.erase(fullLines.begin());
  leanLines.erase(leanLines.begin());
  EXPECT_EQ(fullLines, leanLines);

  // Every response on standard output is in the debug log as it was sent.
  std::string logged;
  for (const std::string& message : Messages(full->entries)) {
    const std::string_view prefix = "Raw response: ";
    if (message.rfind(prefix, 0) == 0) {
      logged += frame(
          std::string_view(message).substr(prefix.size(), message.size() - prefix.size() - 1));
    }
  }
  EXPECT_EQ(logged, full->out);
}

TEST(DebugLogProgramTest, BannersOpenAndCloseTheRun) {
  const std::string request = R"({"jsonrpc":"2.0","method":"initialize","params":{},"id":1})";
  struct Case {
    const char* name;
    std::function<Status(ChildProcess&)> drive;
    std::string out;
  };
  const Case cases[] = {
      {"end of input at once", sendAndClose(""), ""},
      {"end of input after a request", sendAndClose(frame(request)), "request"},
      {"SIGTERM while waiting", sendThenTerminate("", ""), ""},
      {"SIGTERM while waiting after a request",
       sendThenTerminate(frame(request), "Completed request: initialize"), "request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = runLogged(withoutDaemon(), c.drive);
    ASSERT_TRUE(run);
    if (!run->refusal.empty()) GTEST_SKIP() << run->refusal;
    EXPECT_EQ(run->status.Text(), "exit status 0");
    EXPECT_EQ(run->out.empty(), c.out.empty()) << run->out;
    const Lines messages = Messages(run->entries);
    ASSERT_GE(messages.size(), kOpening.size() + kClosing.size()) << run->log;
    EXPECT_EQ(Lines(messages.begin(), messages.begin() + 3), kOpening);
    EXPECT_EQ(messages.back(), kClosing.back());
    EXPECT_EQ(occurrences(run->log, kEnded), 1u) << run->log;
    EXPECT_TRUE(run->log.ends_with(": " + kEnded)) << run->log;
    if (c.out.empty()) {
      EXPECT_EQ(messages, concat({kOpening, kClosing}));
    }
  }
}

// A password typed with fill, in the framed dialect and in a standard host's line dialect (whose
// results carry the record again as text): the log gives its length, never its bytes, while the
// responses still carry it.
TEST(DebugLogProgramTest, TypedPasswordReachesNoEntry) {
  const std::string password = "hunter2-S3cr3t!";
  const std::string requests[] = {
      toolCall(1, "web_navigate", R"({"url":"http://a/"})"),
      toolCall(2, "web_interact",
               R"({"value":")" + password + R"(","action":"fill","selector":"#pw"})"),
  };
  // The system's own clients get the value back in the result; a standard host's result only
  // counts its characters.
  const struct {
    const char* dialect;
    std::string input;
    bool resultRepeatsIt;
    std::size_t redactions;
  } cases[] = {
      // Raw body, three dumps of the arguments, the result, two of the response, the raw response.
      {"framed", frame(requests[0]) + frame(requests[1]), true, 7},
      // Raw body and three dumps of the arguments.
      {"line", requests[0] + "\n" + requests[1] + "\n", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    std::unique_ptr<FakeDaemon> daemon;
    const auto run = runLogged(withDaemon(daemon), sendAndClose(c.input));
    ASSERT_TRUE(run);
    if (!run->refusal.empty()) GTEST_SKIP() << run->refusal;
    EXPECT_EQ(run->out.find(password) != std::string::npos, c.resultRepeatsIt) << run->out;
    EXPECT_EQ(run->log.find("hunter2"), std::string::npos) << run->log;
    EXPECT_GE(occurrences(run->log, "[redacted, 15 bytes]"), c.redactions) << run->log;
    EXPECT_NE(
        run->log.find("Tool arguments:\n{\n  \"action\": \"fill\",\n  \"selector\": \"#pw\",\n"
                      "  \"value\": \"[redacted, 15 bytes]\"\n}\n"),
        std::string::npos)
        << run->log;
  }
}

// A request nested 9000 levels deep: its dump indents no deeper than 32 levels and is cut at
// 1 MiB with a note, so the whole log stays a few MiB; the request is still answered.
TEST(DebugLogProgramTest, DeepRequestWritesBoundedEntries) {
  constexpr int kDepth = 9000;
  std::string params;
  for (int level = 0; level < kDepth; ++level) params += R"({"a":)";
  params += "1" + std::string(kDepth, '}');
  const std::string request =
      R"({"jsonrpc":"2.0","method":"ping","params":)" + params + R"(,"id":1})";
  const auto run = runLogged(withoutDaemon(), sendAndClose(frame(request)));
  ASSERT_TRUE(run);
  if (!run->refusal.empty()) GTEST_SKIP() << run->refusal;
  EXPECT_EQ(run->status.Text(), "exit status 0");
  EXPECT_NE(run->out.find(R"("id":1)"), std::string::npos) << run->out;
  EXPECT_LT(run->log.size(), std::size_t{4} << 20);
  EXPECT_EQ(run->log.find(std::string(66, ' ')), std::string::npos);
  EXPECT_NE(run->log.find("\n" + std::string(64, ' ') + "\"a\": {\n"), std::string::npos);
  bool cut = false;
  for (const auto& entry : run->entries) {
    EXPECT_LE(entry.message.size(), (std::size_t{1} << 20) + 64);
    cut = cut || entry.message.find("\n[entry cut: ") != std::string::npos;
  }
  EXPECT_TRUE(cut);
  EXPECT_EQ(Messages(run->entries).back(), kEnded);
}

// SOLVANE_DEBUG_LOG=off: the program serves as before and its request reaches no log file (other
// programs may write theirs meanwhile, so the files are searched for this run's unique id).
TEST(DebugLogProgramTest, SwitchedOffWritesNoEntry) {
  const std::string id =
      "\"off-" + std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "\"";
  const std::string request = R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}";
  SpawnOptions options = optionsFor(MCP_STDIO_PATH, nullptr);
  options.setEnvironment.emplace_back("SOLVANE_DEBUG_LOG", "off");
  const std::int64_t first = unixSeconds();
  auto child = ChildProcess::Spawn(options);
  ASSERT_TRUE(child) << child.error().Text();
  ASSERT_TRUE(child->Write(frame(request)));
  child->CloseStdin();
  auto status = child->WaitExit();
  ASSERT_TRUE(status) << status.error().Text();
  const std::int64_t last = unixSeconds();
  EXPECT_EQ(status->Text(), "exit status 0");
  EXPECT_NE(child->Stdout().find(id), std::string::npos) << child->Stdout();
  EXPECT_EQ(child->Stderr().find(kRefusal), std::string::npos) << child->Stderr();
  for (std::int64_t second = first; second <= last; ++second) {
    EXPECT_EQ(readFrom(logPath(second), 0).find(id), std::string::npos) << logPath(second);
  }
}

}  // namespace
}  // namespace solvane::mcp
