// The stdio programs against a daemon that is down, refuses, is slow, breaks off, talks garbage,
// sends 50 MB or never answers: every tool call gets an answer (or the program ends at once on
// SIGINT/SIGTERM with status 0), and the program keeps serving afterwards.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/faults/raw_daemon.h"
#include "tests/http/http_exchange.h"
#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"

namespace solvane {
namespace {

using fakes::FakeDaemon;
using fakes::Reply;
using testing::ChildProcess;

// Bounds one exchange and the wait for a command to reach the daemon; the source test passes a
// longer limit and the signal test sets a shorter one for the exit.
constexpr std::chrono::milliseconds kTimeout{20000};

// Tool calls carry id 1 and kInitialize id 2, so when both go through one program their replies
// can be told apart.
const std::string kEvalCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_extract",)"
    R"("arguments":{"type":"javascript","code":"1","tab":"T1"}}})";
const std::string kSourceCall =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_extract",)"
    R"("arguments":{"type":"source","tab":"T1"}}})";
const std::string kInitialize = R"({"jsonrpc":"2.0","id":2,"method":"initialize"})";

// The length counts the body's bytes only, without the blank line: kInitialize is 46 bytes, so its
// frame starts "Content-Length: 46".
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// A stdio program talking to the daemon on `daemonPort`, with framed exchanges.
class StdioPeer {
 public:
  StdioPeer(const std::string& program, std::uint16_t daemonPort) {
    testing::SpawnOptions options;
    options.program = program;
    options.setEnvironment = {{"SOLVANE_HOST", "127.0.0.1"},
                              {"SOLVANE_PORT", std::to_string(daemonPort)}};
    auto started = ChildProcess::Spawn(options);
    // A constructor cannot use the fatal ASSERT macros, so a failed spawn is recorded here and
    // leaves `child` empty; Call then returns "".
    EXPECT_TRUE(started) << started.error().Text();
    if (started) child.emplace(std::move(*started));
  }

  // Sends one request and returns the body of the next framed response ("" on failure).
  std::string Call(std::string_view body, std::chrono::milliseconds timeout = kTimeout) {
    if (!child || !child->Write(frame(body))) return {};
    std::size_t bodyStart = 0;
    std::size_t length = 0;
    // The condition searches the collected output afresh each time it runs, so a header or body
    // that arrives in pieces is simply not ready yet.
    const Status got = child->WaitUntil(
        [&] {
          const std::string& out = child->Stdout();
          const std::size_t end = out.find("\r\n\r\n", consumed);
          if (end == std::string::npos) return false;
          // 16 is the length of "Content-Length: ", which must open the frame. With `consumed` 0
          // and a 46-byte body, `end` is 18, the digits are the 2 characters from 16, the body
          // starts at 22 and the frame is complete at 68 bytes.
          length = std::stoul(out.substr(consumed + 16, end - consumed - 16));
          bodyStart = end + 4;
          return out.size() >= bodyStart + length;
        },
        "a framed response", timeout);
    EXPECT_TRUE(got) << got.error().Text() << "\nstandard error:\n" << child->Stderr();
    if (!got) return {};
    // Moves past this frame only on success, so the next Call parses from the first byte after it.
    consumed = bodyStart + length;
    return child->Stdout().substr(bodyStart, length);
  }

  // Public so that a test can write a request without waiting for its reply, signal the program
  // and watch it exit.
  std::optional<ChildProcess> child;

 private:
  // Offset in the program's standard output of the first byte no Call has returned yet.
  std::size_t consumed = 0;
};

// The backslashes are literal: the reply is compared as raw JSON text, where the quotes around the
// URL are escaped.
std::string errorPrefix(std::uint16_t port) {
  return R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"failed to extract javascript: )"
         R"(Post \"http://127.0.0.1:)" +
         std::to_string(port) + R"(/command\": )";
}

// Compared with the whole body, so key order and spacing count too.
const std::string kInitialized =
    R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},)"
    R"("id":2})";

struct BrokenDaemon {
  const char* name;
  std::string answer;     // raw bytes after the request; "" closes without a word
  // Searched for anywhere in the reply; an empty text matches every reply, which leaves that case
  // to the prefix check alone.
  std::string errorText;  // part of the message the tool call must end in
};

TEST(DaemonFaults, EveryBrokenAnswerBecomesAnErrorAndTheProgramServesOn) {
  // The lengths matter: the cut-off reply promises 100 bytes and sends 13, while "<html>oops" is
  // exactly the 10 promised, so it arrives whole and fails only when decoded.
  const std::vector<BrokenDaemon> cases = {
      {"closes without answering", "", "Server returned nothing"},
      {"breaks off mid-reply",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n"
       R"({"success":tr)",
       "Transferred a partial file"},
      {"answers bytes that are not HTTP", "garbage garbage garbage\r\n\r\n", ""},
      {"answers JSON that is not JSON", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n<html>oops",
       "decode reply of Post"},
      {"answers 500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nboom",
       "unexpected status code: 500, body: boom"},
  };
  for (const BrokenDaemon& broken : cases) {
    SCOPED_TRACE(broken.name);
    faults::RawDaemon daemon(broken.answer);
    StdioPeer peer(MCP_STDIO_LEAN_PATH, daemon.Port());
    const std::string answer = peer.Call(kEvalCall);
    // These two arrive as complete HTTP replies, so their messages are held only to the shorter
    // prefix, without the URL. The choice goes by name: renaming a case means changing it here as
    // well.
    if (std::string(broken.name) == "answers JSON that is not JSON" ||
        std::string(broken.name) == "answers 500") {
      EXPECT_NE(answer.find(broken.errorText), std::string::npos) << answer;
      EXPECT_EQ(
          answer.rfind(
              R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"failed to extract javascript: )",
              0),
          0u)
          << answer;
    } else {
      EXPECT_EQ(answer.rfind(errorPrefix(daemon.Port()), 0), 0u) << answer;
      EXPECT_NE(answer.find(broken.errorText), std::string::npos) << answer;
    }
    // Sent to the same process that just reported the error, which shows that it survived and that
    // its output is still framed correctly.
    EXPECT_EQ(peer.Call(kInitialize), kInitialized);
  }
}

TEST(DaemonFaults, DaemonDownIsAnErrorNotAHang) {
  auto closed = testing::ClosedPort::Reserve();
  ASSERT_TRUE(closed) << closed.error().Text();
  StdioPeer peer(MCP_STDIO_LEAN_PATH, closed->Port());
  const std::string answer = peer.Call(kEvalCall);
  // Matching at position 0 requires the connection error to follow the URL directly.
  EXPECT_EQ(answer.rfind(errorPrefix(closed->Port()) + "Couldn't connect to server", 0), 0u)
      << answer;
  EXPECT_EQ(peer.Call(kInitialize), kInitialized);
}

TEST(DaemonFaults, SlowDaemonIsWaitedFor) {
  FakeDaemon daemon;
  daemon.Script("eval-js", Reply{200, R"({"success":true,"data":"late"})",
                                 std::chrono::milliseconds(400), false});
  StdioPeer peer(MCP_STDIO_LEAN_PATH, daemon.Port());
  // The 400 ms delay is well inside Call's limit; `iframe_mode` is absent from the daemon's reply
  // and must be added by the program.
  EXPECT_EQ(
      peer.Call(kEvalCall),
      R"({"jsonrpc":"2.0","result":{"success":true,"data":"late","iframe_mode":false},"id":1})");
}

TEST(DaemonFaults, FiftyMegabytePageArrivesWhole) {
  std::string page;
  // Quotes, a newline and two- and three-byte UTF-8 characters exercise escaping throughout. A
  // unit is 36 bytes, so the loop stops at 52,428,780, 20 short of 50 MiB.
  const std::string unit = "<p class=\"x\">caf\xc3\xa9 & \"more\" \xe2\x82\xac</p>\n";
  while (page.size() + unit.size() <= (std::size_t{50} << 20)) page += unit;
  std::string data;
  AppendJsonString(data, page);
  FakeDaemon daemon;
  daemon.Script("get-source", Reply::Data(data));
  StdioPeer peer(MCP_STDIO_LEAN_PATH, daemon.Port());
  // Bounded generously: a sanitizer build on a busy machine moves 50 MB slowly.
  const std::string answer = peer.Call(kSourceCall, std::chrono::minutes(3));
  auto decoded = DecodeJson(answer, JsonInput::WholeText);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  const Json* result = FindKey(*decoded, "result");
  const Json* got = result ? FindKey(*result, "data") : nullptr;
  ASSERT_TRUE(got != nullptr && got->is_string());
  // A plain comparison keeps a failure from printing two 50 MB strings.
  EXPECT_TRUE(got->get_ref<const std::string&>() == page);
  EXPECT_EQ(peer.Call(kInitialize), kInitialized);
}

// A daemon that never answers holds the tool call forever; a signal still ends the program at
// once with status 0.
TEST(DaemonFaults, SignalEndsAProgramStuckOnASilentDaemon) {
  for (const char* program : {MCP_STDIO_LEAN_PATH, MCP_STDIO_PATH}) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(program) + " signal " + std::to_string(signal));
      FakeDaemon daemon;
      daemon.Script("eval-js", Reply{200, R"({"success":true})", std::chrono::hours(1), false});
      StdioPeer peer(program, daemon.Port());
      ASSERT_TRUE(peer.child);
      // Written directly because Call would wait for a reply that is an hour away.
      ASSERT_TRUE(peer.child->Write(frame(kEvalCall)));
      // The signal must find the call pending at the daemon; sent earlier, it could hit a program
      // still starting up.
      ASSERT_TRUE(daemon.WaitForCommands(1, kTimeout));
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(peer.child->Signal(signal));
      auto status = peer.child->WaitExit(std::chrono::milliseconds(5000));
      ASSERT_TRUE(status) << status.error().Text();
      EXPECT_TRUE(status->Success()) << status->Text();
      EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(5000));
      // The abandoned call must leave no reply, not even part of a frame.
      EXPECT_EQ(peer.child->Stdout(), "");
    }
  }
}

}  // namespace
}  // namespace solvane
