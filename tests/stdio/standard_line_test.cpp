// The framing loop with newline-delimited messages of standard MCP hosts: each such line answered
// in the standard dialect, framed messages beside them answered as always, in any order and with
// the input cut anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/json_writer.h"
#include "mcp/debug_logger.h"
#include "mcp/server-stdio/framing_loop.h"
#include "mcp/server.h"
#include "tests/debuglog/log_test_support.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/stdio/loop_transcript.h"
#include "tests/stdio/memory_io.h"

namespace solvane::stdio {
namespace {

using fakes::Reply;
using testing::RecordingSink;
using testing::ScriptedSource;

using testing::Frame;
using testing::Transcript;

// "{", then "x" up to `length` bytes with the final line feed, then the end of input, made as
// it is read: a line of tens of megabytes costs no copy of its own.
class LongLineSource final : public ByteSource {
 public:
  // The length counts the opening brace and the line feed, so it can be compared directly with the
  // loop's bound on a line. It must be at least 2, or the brace takes the place of the line feed.
  explicit LongLineSource(std::size_t lineLength) : length(lineLength) {}

  // Once position reaches length, n is 0, which the reader takes as the end of input.
  Result<std::size_t> Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::min(capacity, length - position);
    for (std::size_t i = 0; i < n; ++i, ++position) {
      // The bytes depend only on the position in the whole line, not on the read, so any capacity
      // gives the same text: a length of 4 gives a brace, two x and a line feed. The opening brace
      // makes the loop treat the input as a message line and not as a header.
      buffer[i] = position == 0 ? '{' : position + 1 == length ? '\n' : 'x';
    }
    return n;
  }

 private:
  std::size_t length;
  std::size_t position = 0;
};

// The port matters only to tests that call tools; the others keep the default and never contact a
// daemon.
Transcript runLoop(std::vector<std::string> chunks, std::uint16_t daemonPort = 8989,
                   std::optional<std::string> sourceFailure = std::nullopt) {
  ScriptedSource source(std::move(chunks), std::move(sourceFailure));
  return testing::RunLoop(source, daemonPort);
}

std::string line(std::string_view message) { return std::string(message) + "\n"; }

const std::string kInputClosed = "Input stream closed, shutting down MCP server";
// Only the result member is kept here, without the envelope, so that each expected response can
// add its own id and its own framing. Constants built from it must be defined further down, since
// initialization follows the order of definition.
const std::string kInitializeResult =
    R"("result":{"capabilities":{"tools":{"listChanged":true}},)"
    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}})";
// The id is null even when the line carried a readable one, as in the cases where params or method
// has the wrong type. The line feed is part of the expected write.
const std::string kParseError =
    R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"
    "\n";

// The id is given as the log prints it: strings without quotes, and <nil> both for a missing id
// and for a null one.
std::vector<std::string> served(std::string_view method, std::string_view id) {
  return {"Processing request: " + std::string(method) + " (ID: " + std::string(id) + ")",
          "Completed request: " + std::string(method)};
}

TEST(StandardLineTest, EachLineIsAnsweredWithOneLineInOneWrite) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> writes;
    std::vector<std::string> log;
  };
  std::vector<std::string> initializeServed = served("initialize", "0");
  initializeServed.push_back(kInputClosed);
  const std::string initialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  const std::string initializeReply = R"({"jsonrpc":"2.0",)" + kInitializeResult + R"(,"id":0})";
  // The broken line has three bytes: a brace, a blank and a quote. The parser notices the missing
  // closing quote one past them, hence column 4.
  const std::string openQuoteError =
      "Error decoding request body: parse error at line 1, column 4: syntax error while parsing "
      "object key - invalid string: missing closing quote; last read: '\"'; expected string "
      "literal";
  // Carriage returns before the line feed are dropped, however many there are, and the reply ends
  // in a line feed alone. The columns in the parse errors count from 1 within the line: the ping
  // object takes 40 bytes and a blank follows, so the stray x is at column 42. A line that fails
  // to decode logs no processing line, only the error, and the loop goes on to the next line.
  const Case cases[] = {
      {"initialize, line feed", initialize + "\n", {initializeReply + "\n"}, initializeServed},
      {"initialize, carriage return and line feed",
       initialize + "\r\n",
       {initializeReply + "\n"},
       initializeServed},
      {"initialize, several carriage returns",
       initialize + "\r\r\n",
       {initializeReply + "\n"},
       initializeServed},
      {"ping",
       line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})"),
       {"{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":\"p\"}\n"},
       {"Processing request: ping (ID: p)", "Completed request: ping", kInputClosed}},
      {"unknown method keeps its JSON-RPC error",
       line(R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})"),
       {R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: resources/list"},"id":4})"
        "\n"},
       {"Processing request: resources/list (ID: 4)", "Completed request: resources/list",
        kInputClosed}},
      {"notification without an id: handled, not answered",
       line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
       {},
       {"Processing request: notifications/initialized (ID: <nil>)",
        "Completed request: notifications/initialized", kInputClosed}},
      {"notification with a null id",
       line(R"({"jsonrpc":"2.0","method":"ping","id":null})"),
       {},
       {"Processing request: ping (ID: <nil>)", "Completed request: ping", kInputClosed}},
      {"an id of 0 is not a notification",
       line(R"({"jsonrpc":"2.0","method":"ping","id":0})"),
       {"{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":0}\n"},
       {"Processing request: ping (ID: 0)", "Completed request: ping", kInputClosed}},
      {"not JSON",
       line("{jsonrpc"),
       {kParseError},
       {"Error decoding request body: parse error at line 1, column 2: syntax error while parsing "
        "object key - invalid literal; last read: '{j'; expected string literal",
        kInputClosed}},
      {"a line that is only a brace",
       line("{"),
       {kParseError},
       {"Error decoding request body: parse error at line 1, column 2: syntax error while parsing "
        "object key - unexpected end of input; expected string literal",
        kInputClosed}},
      {"text after the object",
       line(R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)"),
       {kParseError},
       {"Error decoding request body: parse error at line 1, column 42: syntax error while "
        "parsing value - invalid literal; last read: '\"ping\"} x'; expected end of input",
        kInputClosed}},
      {"params an array",
       line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})"),
       {kParseError},
       {"Error decoding request body: cannot decode array into request member \"params\" of "
        "type object",
        kInputClosed}},
      {"method a number",
       line(R"({"jsonrpc":"2.0","id":1,"method":7})"),
       {kParseError},
       {"Error decoding request body: cannot decode number into request member \"method\" of "
        "type string",
        kInputClosed}},
      {"a line that does not decode does not stop the loop",
       line("{ \"") + initialize + "\n",
       {kParseError, initializeReply + "\n"},
       {openQuoteError, "Processing request: initialize (ID: 0)", "Completed request: initialize",
        kInputClosed}},
      {"last line without a line feed is dropped at the end of input",
       initialize,
       {},
       {kInputClosed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transcript transcript = runLoop({c.input});
    // For notifications the expected list is empty, so even an empty write would fail the test.
    EXPECT_EQ(transcript.writes, c.writes);
    EXPECT_EQ(transcript.log, c.log);
  }
}

// Framed messages and lines alternate; each is answered in its own dialect, in order.
const std::string kMixedSession =
    Frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})") +
    line(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{}})") +
    line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") +
    Frame(R"({"jsonrpc":"2.0","method":"notifications/initialized"})") +
    line(R"({"jsonrpc":"2.0","id":3,"method":"ping"})") +
    Frame(R"({"jsonrpc":"2.0","id":4,"method":"ping"})") + line("{oops") +
    "X-Trace: 1\r\n{\"not\":\"a message inside a header block\"}\r\n" +
    Frame(R"({"jsonrpc":"2.0","id":5,"method":"initialize"})") +
    line(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})");

// Despite its name this is an answer: the framed dialect replies to a notification with an error
// and a null id, where the same message sent as a line gets no reply.
const std::string kUnansweredNotification =
    R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":null})";
// The framed dialect does not know ping, while the line with id 3 in the same session gets an
// empty result.
const std::string kPingNotFound =
    R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: ping"},"id":4})";

// Nine messages give eight writes, since the notification sent as a line is not answered. The
// brace line after X-Trace gives no write either: once a header block has begun, a line that
// starts with a brace belongs to the block and is skipped. Responses to lines end in a line feed,
// framed ones carry a length header and no line feed.
const std::vector<std::string> kMixedWrites = {
    "Content-Length: 166\r\n\r\n"
    R"({"jsonrpc":"2.0",)" +
        kInitializeResult + R"(,"id":1})",
    R"({"jsonrpc":"2.0",)" + kInitializeResult + R"(,"id":2})" + "\n",
    Frame(kUnansweredNotification),
    "{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":3}\n",
    Frame(kPingNotFound),
    kParseError,
    "Content-Length: 166\r\n\r\n"
    R"({"jsonrpc":"2.0",)" +
        kInitializeResult + R"(,"id":5})",
    R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Missing tool name"},"id":6})"
    "\n",
};

std::vector<std::string> mixedLog() {
  std::vector<std::string> log;
  // The lines are appended in the order of the calls below, which must follow the order of the
  // messages in kMixedSession.
  auto add = [&log](std::vector<std::string> lines) {
    log.insert(log.end(), lines.begin(), lines.end());
  };
  add(served("initialize", "1"));
  add(served("initialize", "2"));
  // The two notifications, one as a line and one framed, log the same text although only the
  // framed one is answered.
  add(served("notifications/initialized", "<nil>"));
  add(served("notifications/initialized", "<nil>"));
  add(served("ping", "3"));
  add(served("ping", "4"));
  // The undecodable line leaves this single entry in place of the usual pair, because no method or
  // id is known for it.
  log.emplace_back(
      "Error decoding request body: parse error at line 1, column 2: syntax error while parsing "
      "object key - invalid literal; last read: '{o'; expected string literal");
  add(served("initialize", "5"));
  // The call has no tool name and is answered with an error, yet it is logged as completed like
  // any other request.
  add(served("tools/call", "6"));
  log.push_back(kInputClosed);
  return log;
}

TEST(StandardLineTest, MixedSessionAnswersEachMessageInItsOwnDialect) {
  const Transcript transcript = runLoop({kMixedSession});
  EXPECT_EQ(transcript.writes, kMixedWrites);
  EXPECT_EQ(transcript.log, mixedLog());
}

TEST(StandardLineTest, MixedSessionSplitAtEveryByte) {
  // The expected log does not depend on the split, so it is built once, outside the loop.
  const std::vector<std::string> log = mixedLog();
  for (std::size_t split = 0; split <= kMixedSession.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    const Transcript transcript =
        runLoop({kMixedSession.substr(0, split), kMixedSession.substr(split)});
    // ASSERT ends the test at the first split that differs; EXPECT would print the whole session
    // again for each further one.
    ASSERT_EQ(transcript.writes, kMixedWrites);
    ASSERT_EQ(transcript.log, log);
  }
}

TEST(StandardLineTest, MixedSessionReadOneByteAtATime) {
  // Here every boundary between bytes is also a boundary between reads, so a carriage return is
  // always parted from its line feed, and a header from its body.
  const Transcript transcript = runLoop(ScriptedSource::Pieces(kMixedSession, 1));
  EXPECT_EQ(transcript.writes, kMixedWrites);
  EXPECT_EQ(transcript.log, mixedLog());
}

// A line carries what a body carries, so it is bounded like a body, not like a header line.
TEST(StandardLineTest, LinesAreBoundedLikeBodies) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  // The total excludes the line feed. It must be at least the size of head and tail together, 60
  // bytes, because the subtraction is unsigned and would wrap around below that.
  auto pingOfSize = [&](std::size_t total) {
    return head + std::string(total - head.size() - tail.size(), 'x') + tail;
  };
  const std::string pong = "{\"jsonrpc\":\"2.0\",\"result\":{},\"id\":1}\n";

  {
    SCOPED_TRACE("a line far beyond the header bound");
    // Four times 65536 gives a message of 262144 bytes, and the line feed adds one. The pong shows
    // that the line was read whole and decoded.
    const Transcript transcript = runLoop({line(pingOfSize(kMaxHeaderLine * 4))});
    EXPECT_EQ(transcript.writes, std::vector<std::string>{pong});
  }
  // Lines of the size of the bound are made as they are read and are not JSON, so that the cost
  // is the reading alone: one that fits is read whole and answered (with a parse error); one a
  // byte longer ends the loop.
  {
    SCOPED_TRACE("a line at the bound, line feed included");
    LongLineSource source(kMaxMessageLine);
    const Transcript transcript = testing::RunLoop(source);
    // The parse error is the proof that the line was accepted: a line over the bound gets no
    // response.
    EXPECT_EQ(transcript.writes, std::vector<std::string>{kParseError});
  }
  {
    SCOPED_TRACE("a line one byte beyond the bound");
    // The loop cannot answer here, so there are no writes, and the single log entry shows that it
    // stopped without the usual closing line. The message speaks of a request line, which tells
    // this bound from the one on headers.
    LongLineSource source(kMaxMessageLine + 1);
    const Transcript transcript = testing::RunLoop(source);
    EXPECT_TRUE(transcript.writes.empty());
    EXPECT_EQ(transcript.log, std::vector<std::string>{
                                  "Error reading request line: line longer than 67108864 bytes"});
  }
  {
    SCOPED_TRACE("a header line keeps its own bound");
    // The first byte is not a brace, so the input is read as a header line and held to the smaller
    // bound, although it would be short enough for a message line.
    const Transcript transcript = runLoop({"X" + std::string(kMaxHeaderLine, 'x') + "\n"});
    EXPECT_EQ(transcript.log,
              std::vector<std::string>{"Error reading header: line longer than 65536 bytes"});
  }
}

TEST(StandardLineTest, ReadFailures) {
  struct Case {
    const char* name;
    std::string input;
    std::string lastLine;
  };
  // The first byte decides which kind of input is being read. Before it arrives the failure is
  // reported as one of the header, after an opening brace as one of the request line. After a
  // whole line the loop is back at the start, so the failure is a header error again.
  const Case cases[] = {
      {"before any byte", "", "Error reading header: read test: broken"},
      {"inside a line", R"({"jsonrpc":"2.0")", "Error reading request line: read test: broken"},
      {"after a whole line", line(R"({"jsonrpc":"2.0","method":"ping"})"),
       "Error reading header: read test: broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is spelled out only to reach the parameter after it. In the case with empty input
    // the source skips the empty chunk and fails on the very first read.
    const Transcript transcript = runLoop({c.input}, 8989, "read test: broken");
    // This must be an ASSERT, because back() on an empty vector is undefined behavior.
    ASSERT_FALSE(transcript.log.empty());
    // Only the last entry is compared, since the case with a whole line logs the handling of its
    // ping first.
    EXPECT_EQ(transcript.log.back(), c.lastLine);
  }
}

// Tool calls in the standard dialect: the value and a state line as text, a small record as
// structured content, failures inside the result with isError, and the protocol's own errors as
// JSON-RPC errors.
TEST(StandardLineTest, ToolCallsThroughTheLoop) {
  // The daemon is declared before the loop runs and stays alive until the test ends, so its port
  // remains valid for every tool call in the session.
  fakes::FakeDaemon daemon;
  // This refusal is meant for the click of call 2, whose expected error text ends with the message
  // given here.
  daemon.ScriptOnce("click-element", Reply::Refuse("element not found: #missing"));
  // The params are pasted in as raw JSON, so they must be valid and free of line feeds, or one
  // call would turn into several lines.
  auto call = [](int id, std::string_view params) {
    return line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"tools/call","params":)" + std::string(params) + "}");
  };
  // Calls 3 and 6 both leave out the url, once as a line and once framed, to show how each dialect
  // reports the same failure.
  const std::string input =
      call(1, R"({"name":"web_navigate","arguments":{"url":"http://a/"}})") +
      call(2, R"({"name":"web_interact","arguments":{"action":"click","selector":"#missing"}})") +
      call(3, R"({"name":"web_navigate","arguments":{}})") +
      call(4, R"({"name":"web_nothing","arguments":{}})") + call(5, R"({"arguments":{}})") +
      Frame(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"web_navigate"}})");
  const Transcript transcript = runLoop({input}, daemon.Port());

  // The fake daemon lists no tabs, so the state line counts none.
  const std::string state = R"("current_tab":"T1","open_tabs":0,"iframe_mode":false)";
  // In a raw string the \n stays a backslash and an n, which is how a line break looks inside the
  // JSON text of the response.
  const std::string stateLine = R"(\nState: current tab T1; 0 open tabs)";
  // The prefix appears twice in the message that the client receives, so the repetition belongs to
  // the expected text.
  const std::string clickFailure =
      "failed to click element: failed to click element: element not found: #missing";
  // The framed dialect turns a failed tool into a JSON-RPC error, while call 3 gets a result with
  // isError set to true and the same message as text.
  const std::string kFramedFailure =
      R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"url parameter is required"},"id":6})";
  // The value of call 1 appears twice: as text with its quotes escaped, and unescaped under data
  // in the structured content. Calls 4 and 5 never reach a tool, so they get protocol errors with
  // no state line: -32601 for an unknown tool, -32602 for a missing name.
  const std::vector<std::string> expected = {
      R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"{\"tab\":\"T1\",)"
      R"(\"url\":\"http://a/\"})" +
          stateLine +
          R"("}],"structuredContent":{"success":true,"data":{"tab":"T1",)"
          R"("url":"http://a/"},)" +
          state + R"(},"isError":false},"id":1})" + "\n",
      R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":")" + clickFailure +
          stateLine + R"("}],"structuredContent":{"success":false,)" + state + R"(,"error":")" +
          clickFailure + R"("},"isError":true},"id":2})" + "\n",
      R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"url parameter is required)" +
          stateLine + R"("}],"structuredContent":{"success":false,)" + state +
          R"(,"error":"url parameter is required"},"isError":true},"id":3})"
          "\n",
      R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Unknown tool: web_nothing"},"id":4})"
      "\n",
      R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Missing tool name"},"id":5})"
      "\n",
      Frame(kFramedFailure),
  };
  EXPECT_EQ(transcript.writes, expected);
}

// The debug log follows a line like a framed body, naming the line instead of a length header.
TEST(StandardLineTest, DebugLogTracesLines) {
  mcp::testing::ScratchDir dir;
  auto opened = mcp::NewDebugLogger(mcp::DebugLogProgram::Stdio, dir.path);
  ASSERT_TRUE(opened) << opened.error().Text();
  // The loop logs through this global, so it has to be set before the run.
  mcp::debugLogger = *opened;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string note = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  runLoop({line(ping) + line(note) + line("{x")});
  // The log is closed before it is read back, and the global is then replaced by a default logger
  // so that later tests in the same process do not use this one.
  mcp::debugLogger.Close();
  mcp::debugLogger = mcp::DebugLogger();

  std::vector<std::string> loopLines;
  for (const std::string& message : mcp::testing::Messages(mcp::testing::ParseEntries(
           mcp::testing::ReadFile(dir.Sub(mcp::testing::ListDir(dir.path).at(0)))))) {
    // Only the loop's own lines; the dispatcher's trace is not this transport's business.
    for (const char* prefix : {"Reading request", "Raw re", "Successfully", "Sending",
                               "Response sent", "Notification", "Error decoding"}) {
      // With a start position of 0, rfind can match only at the beginning, so this is a test for a
      // prefix. No prefix in the list begins another, so a message is added at most once; "Raw re"
      // covers both requests and responses.
      if (message.rfind(prefix, 0) == 0) loopLines.push_back(message);
    }
  }
  // The lengths leave out the line feed: 40 for the ping, 36 for its response, 54 for the
  // notification and 2 for the broken line. The notification has an entry that says no response
  // was sent, in place of the three about sending. After the decoding error no entry about sending
  // follows, although the client does get a parse error.
  const std::vector<std::string> expected = {
      "Reading request line of length: 40\n",
      "Raw request body: " + ping + "\n",
      "Successfully parsed request: ping (ID: 1)\n",
      "Sending response line of length: 36\n",
      "Raw response: {\"jsonrpc\":\"2.0\",\"result\":{},\"id\":1}\n",
      "Response sent successfully for request: ping\n",
      "Reading request line of length: 54\n",
      "Raw request body: " + note + "\n",
      "Successfully parsed request: notifications/initialized (ID: <nil>)\n",
      "Notification handled, no response sent: notifications/initialized\n",
      "Reading request line of length: 2\n",
      "Raw request body: {x\n",
      "Error decoding request body: parse error at line 1, column 2: syntax error while parsing "
      "object key - invalid literal; last read: '{x'; expected string literal\n",
  };
  EXPECT_EQ(loopLines, expected);
}

}  // namespace
}  // namespace solvane::stdio
