// The built mcp-stdio-lean (and mcp-stdio) run as a client would run them: raw frames on
// standard input, exact bytes expected on standard output, the operational log on standard
// error (compared without its date and time) and the exit status.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"

namespace solvane {
namespace {

using testing::ChildProcess;
using testing::LogMessages;
using testing::SpawnOptions;
using Lines = std::vector<std::string>;

// Whole log messages are compared with these constants, so a change to the wording the programs
// log has to be made here as well.
const std::string kStartLine =
    "Starting MCP stdio server, connecting to solvane daemon at localhost:8989";
const std::string kReadyLine = "MCP stdio server ready, waiting for requests...";
const std::string kInputClosedLine = "Input stream closed, shutting down MCP server";
// Logged when the framing loop ends by itself, whatever ended it; a run stopped by a signal goes
// from the signal line straight to the shutdown line.
const std::string kCompletedLine = "Input processing completed";
const std::string kShutdownLine = "MCP stdio server shutdown complete";

// The length counts the bytes of the body alone, so "null" becomes "Content-Length: 4", an empty
// line and those four bytes. No line feed follows the body, because the next frame has to start
// right after it.
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string initializeRequest(std::string_view idJson) {
  return R"({"jsonrpc":"2.0","method":"initialize","params":{},"id":)" + std::string(idJson) + "}";
}

// The keys stand in the exact order the program writes them, since the comparison is byte for byte
// and not on parsed JSON. The id is inserted as raw JSON, so a string id must bring its own
// quotes.
std::string initializeResponse(std::string_view idJson) {
  return R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
         R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},)"
         R"("id":)" +
         std::string(idJson) + "}";
}

// The message is pasted in without JSON escaping, so it must hold no quotes, backslashes or
// control characters.
std::string errorResponse(int code, std::string_view message, std::string_view idJson) {
  return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         std::string(message) + R"("},"id":)" + std::string(idJson) + "}";
}

// Environment with neither daemon variable set, so every run names localhost:8989.
SpawnOptions programOptions(const char* program = MCP_STDIO_LEAN_PATH) {
  SpawnOptions options;
  options.program = program;
  options.unsetEnvironment = {"SOLVANE_HOST", "SOLVANE_PORT"};
  return options;
}

struct Outcome {
  testing::ExitStatus status;
  std::string out;
  Lines messages;
};

// Runs the program on `input` followed by the end of input.
Outcome runWithInput(const std::string& input, const SpawnOptions& options = programOptions()) {
  Outcome outcome;
  auto child = ChildProcess::Spawn(options);
  // The function returns a value, so gtest's ASSERT macros cannot be used here; ADD_FAILURE
  // records the problem and the caller gets a default outcome.
  if (!child) {
    ADD_FAILURE() << child.error().Text();
    return outcome;
  }
  // A failed write does not end the run, so the exit status and the log, which may explain it, are
  // still collected.
  if (auto written = child->Write(input); !written) ADD_FAILURE() << written.error().Text();
  // End of input is what makes the program leave its loop in runs without a framing error; with
  // the pipe left open, WaitExit would run into its timeout.
  child->CloseStdin();
  auto status = child->WaitExit();
  if (!status) {
    ADD_FAILURE() << status.error().Text() << "; standard error so far:\n" << child->Stderr();
  } else {
    outcome.status = *status;
  }
  // WaitExit succeeds only after both output streams have ended, so after a success these texts
  // are complete; after a timeout they hold what had arrived by then.
  outcome.out = child->Stdout();
  outcome.messages = LogMessages(child->Stderr());
  return outcome;
}

// The lines of a run that ends through the framing loop: start-up, `loopLines`, shutdown.
Lines loopRunLines(Lines loopLines) {
  Lines lines{kStartLine, kReadyLine};
  lines.insert(lines.end(), loopLines.begin(), loopLines.end());
  lines.push_back(kCompletedLine);
  lines.push_back(kShutdownLine);
  return lines;
}

struct SessionCase {
  const char* name;
  std::string input;
  std::string out;  // exact bytes on standard output
  Lines loopLines;  // standard error between the ready line and "Input processing completed"
};

// Each case gets a process of its own. The expectations are non-fatal, so one bad case still lets
// the others run, and the trace names the case that failed.
void checkSessions(const std::vector<SessionCase>& cases) {
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = runWithInput(c.input);
    // Zero is expected for framing errors too: a bad length or a cut-off body ends the loop but
    // does not show in the exit status.
    EXPECT_EQ(outcome.status.Text(), "exit status 0");
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.messages, loopRunLines(c.loopLines));
  }
}

const Lines kInitializeServed = {"Processing request: initialize (ID: 1)",
                                 "Completed request: initialize"};

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Pins the length as a literal number, because frame() derives it from the body and so could not
// notice that the expected text itself had changed.
TEST(StdioProgramTest, InitializeResponseIs166Bytes) {
  const std::string body = initializeResponse("1");
  ASSERT_EQ(body.size(), 166u);
  checkSessions(
      {{"initialize with id 1", frame(initializeRequest("1")), "Content-Length: 166\r\n\r\n" + body,
        concat({kInitializeServed, {kInputClosedLine}})}});
}

// A request whose method is missing, empty or unknown gets error -32601, and names are matched
// case-sensitively. A missing name leaves two blanks in the log line before "(ID". The body null
// is taken as a request without method and id, and a message without an id is still answered, with
// id null.
TEST(StdioProgramTest, Methods) {
  checkSessions({
      {"unknown method",
       frame(R"({"jsonrpc":"2.0","method":"foo","id":1})"),
       frame(errorResponse(-32601, "Method not found: foo", "1")),
       {"Processing request: foo (ID: 1)", "Completed request: foo", kInputClosedLine}},
      {"no method",
       frame(R"({"jsonrpc":"2.0","id":1})"),
       frame(errorResponse(-32601, "Method not found: ", "1")),
       {"Processing request:  (ID: 1)", "Completed request: ", kInputClosedLine}},
      {"empty method",
       frame(R"({"jsonrpc":"2.0","method":"","id":1})"),
       frame(errorResponse(-32601, "Method not found: ", "1")),
       {"Processing request:  (ID: 1)", "Completed request: ", kInputClosedLine}},
      {"method in other letter case",
       frame(R"({"jsonrpc":"2.0","method":"Initialize","id":1})"),
       frame(errorResponse(-32601, "Method not found: Initialize", "1")),
       {"Processing request: Initialize (ID: 1)", "Completed request: Initialize",
        kInputClosedLine}},
      {"body null",
       frame("null"),
       frame(errorResponse(-32601, "Method not found: ", "null")),
       {"Processing request:  (ID: <nil>)", "Completed request: ", kInputClosedLine}},
      {"notification of an unknown method",
       frame(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
       frame(errorResponse(-32601, "Method not found: notifications/initialized", "null")),
       {"Processing request: notifications/initialized (ID: <nil>)",
        "Completed request: notifications/initialized", kInputClosedLine}},
      {"tool call without a name",
       frame(R"({"jsonrpc":"2.0","method":"tools/call","params":{},"id":3})"),
       frame(errorResponse(-32602, "Missing tool name", "3")),
       {"Processing request: tools/call (ID: 3)", "Completed request: tools/call",
        kInputClosedLine}},
      {"initialize twice", frame(initializeRequest("1")) + frame(initializeRequest("1")),
       frame(initializeResponse("1")) + frame(initializeResponse("1")),
       concat({kInitializeServed, kInitializeServed, {kInputClosedLine}})},
  });
}

// The id comes back as a JSON value, not as the text that was sent: 7.0 returns as 7, and an
// object returns with its keys sorted. Response and log format it differently, so each has its own
// expected member.
TEST(StdioProgramTest, IdsComeBackUnchanged) {
  struct Case {
    const char* name;
    std::string idJson;   // as sent
    std::string echoed;   // as written back
    std::string idInLog;  // as the log line prints it
  };
  // One million shows the two formats side by side: the response carries 1000000 while the log
  // prints 1e+06. The object stays JSON in the response but is map[a:[2 x] b:1] in the log, where
  // the string x loses its quotes.
  const Case cases[] = {
      {"string", R"("abc")", R"("abc")", "abc"},
      {"integer", "7", "7", "7"},
      {"integer written as a decimal", "7.0", "7", "7"},
      {"fraction", "1.5", "1.5", "1.5"},
      {"one million", "1000000", "1000000", "1e+06"},
      {"null", "null", "null", "<nil>"},
      {"object with keys out of order", R"({"b":1,"a":[2,"x"]})", R"({"a":[2,"x"],"b":1})",
       "map[a:[2 x] b:1]"},
  };
  std::vector<SessionCase> sessions;
  for (const Case& c : cases) {
    sessions.push_back({c.name,
                        frame(initializeRequest(c.idJson)),
                        frame(initializeResponse(c.echoed)),
                        {"Processing request: initialize (ID: " + c.idInLog + ")",
                         "Completed request: initialize", kInputClosedLine}});
  }
  // Added separately because initializeRequest() always writes an id member. An absent id is
  // expected to look the same as an explicit null, both in the response and in the log.
  sessions.push_back({"missing",
                      frame(R"({"jsonrpc":"2.0","method":"initialize"})"),
                      frame(initializeResponse("null")),
                      {"Processing request: initialize (ID: <nil>)",
                       "Completed request: initialize", kInputClosedLine}});
  checkSessions(sessions);
}

// Two kinds of failure are told apart. When the length is missing, invalid, over the limit or
// larger than what arrives, the loop ends with that one message and without kInputClosedLine. When
// a complete body cannot be decoded, the error is logged, nothing goes to standard output, and the
// next frame is served.
TEST(StdioProgramTest, Framing) {
  const std::string body = initializeRequest("1");
  const std::string size = std::to_string(body.size());
  const std::string answer = frame(initializeResponse("1"));
  const Lines served = concat({kInitializeServed, {kInputClosedLine}});
  const std::string emptyBodyError =
      "Error decoding request body: parse error at line 1, column 1: syntax error while parsing "
      "value - unexpected end of input; expected '[', '{', or a literal";
  // Some expectations are easy to misread. A length of -1 counts as no length at all. The extra
  // line feed after a body reads as an empty header block, which ends the loop before the second
  // request, so one answer is expected. In the cut-off body, {"id":1} supplies 8 of the 100
  // announced bytes. 67108865 is one more than 64 * 1024 * 1024 and is refused by its header. An
  // end of input inside the headers is an ordinary close.
  checkSessions({
      {"length header in lower case", "content-length: " + size + "\r\n\r\n" + body, answer,
       served},
      {"length header in upper case", "CONTENT-LENGTH: " + size + "\r\n\r\n" + body, answer,
       served},
      {"length header in mixed case", "cOnTeNt-LeNgTh: " + size + "\r\n\r\n" + body, answer,
       served},
      {"blanks around the value", "Content-Length:  \t" + size + " \t \r\n\r\n" + body, answer,
       served},
      {"value with a plus sign", "Content-Length: +" + size + "\r\n\r\n" + body, answer, served},
      {"bare line feeds", "Content-Length: " + size + "\n\n" + body, answer, served},
      {"the last of several length lines counts",
       "Content-Length: 3\r\nContent-Length: 99999\r\nContent-Length: " + size + "\r\n\r\n" + body,
       answer, served},
      {"other header lines are ignored",
       "Content-Type: application/json\r\nContent-Length: " + size + "\r\nX-Trace: a:b\r\n\r\n" +
           body,
       answer, served},
      {"two messages in one write", frame(body) + frame(body), answer + answer,
       concat({kInitializeServed, kInitializeServed, {kInputClosedLine}})},
      {"length line without the blank",
       "Content-Length:" + size + "\r\n\r\n" + body,
       "",
       {"Missing Content-Length header"}},
      {"no header lines at all", "\r\n" + body, "", {"Missing Content-Length header"}},
      {"negative length", "Content-Length: -1\r\n\r\n", "", {"Missing Content-Length header"}},
      {"value that is not a number",
       "Content-Length: abc\r\n\r\n",
       "",
       {R"(Invalid Content-Length: invalid syntax in "abc")"}},
      {"value beyond 64 bits",
       "Content-Length: 99999999999999999999\r\n\r\n",
       "",
       {R"(Invalid Content-Length: value out of range in "99999999999999999999")"}},
      {"length 0, then a request", "Content-Length: 0\r\n\r\n" + frame(body), answer,
       concat({{emptyBodyError}, served})},
      {"line feed after the body", frame(body) + "\r\n" + frame(body), answer,
       concat({kInitializeServed, {"Missing Content-Length header"}})},
      {"body shorter than announced",
       "Content-Length: 100\r\n\r\n{\"id\":1}",
       "",
       {"Error reading body: unexpected end of input after 8 of 100 bytes"}},
      {"params an array, then a request",
       frame(R"({"jsonrpc":"2.0","method":"initialize","params":[1],"id":1})") + frame(body),
       answer,
       concat({{"Error decoding request body: cannot decode array into request member "
                "\"params\" of type object"},
               served})},
      {"a batch, then a request", frame("[" + body + "]") + frame(body), answer,
       concat(
           {{"Error decoding request body: cannot decode array into a request object"}, served})},
      {"body announced beyond 64 MiB",
       "Content-Length: 67108865\r\n\r\n{}",
       "",
       {"Content-Length 67108865 exceeds the limit of 67108864 bytes"}},
      {"end of input inside a header block", "Content-Length: 5\r\n", "", {kInputClosedLine}},
      {"last line without a line feed", "Content-Length: 5", "", {kInputClosedLine}},
      {"nothing at all", "", "", {kInputClosedLine}},
  });
}

TEST(StdioProgramTest, StartUpLineNamesTheDaemonAddress) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string address;
  };
  // A port that does not parse as an integer falls back to 8989, and a leading plus sign is
  // dropped. No range is applied to one that does parse, hence 0, -1 and 70000 appear as numbers.
  // An empty host means localhost, whereas blanks in a host are kept.
  const Case cases[] = {
      {"nothing set", {}, "localhost:8989"},
      {"port 8990", {{"SOLVANE_PORT", "8990"}}, "localhost:8990"},
      {"port with a plus sign", {{"SOLVANE_PORT", "+8990"}}, "localhost:8990"},
      {"port in letters", {{"SOLVANE_PORT", "abc"}}, "localhost:8989"},
      {"port after a blank", {{"SOLVANE_PORT", " 8990"}}, "localhost:8989"},
      {"port empty", {{"SOLVANE_PORT", ""}}, "localhost:8989"},
      {"port 0", {{"SOLVANE_PORT", "0"}}, "localhost:0"},
      {"port -1", {{"SOLVANE_PORT", "-1"}}, "localhost:-1"},
      {"port above the TCP range", {{"SOLVANE_PORT", "70000"}}, "localhost:70000"},
      {"host empty", {{"SOLVANE_HOST", ""}}, "localhost:8989"},
      {"host with blanks", {{"SOLVANE_HOST", " daemon host "}}, " daemon host :8989"},
      {"host and port",
       {{"SOLVANE_HOST", "127.0.0.1"}, {"SOLVANE_PORT", "9000"}},
       "127.0.0.1:9000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions options = programOptions();
    options.setEnvironment = c.environment;
    const Outcome outcome = runWithInput("", options);
    EXPECT_EQ(outcome.status.Text(), "exit status 0");
    EXPECT_EQ(outcome.out, "");
    Lines expected = loopRunLines({kInputClosedLine});
    // Replaces kStartLine, which loopRunLines puts first and which names the default address.
    expected[0] = "Starting MCP stdio server, connecting to solvane daemon at " + c.address;
    EXPECT_EQ(outcome.messages, expected);
  }
}

// Standard input stays open throughout, so the exit is not caused by the end of input. The log
// then has neither kInputClosedLine nor kCompletedLine, which is why loopRunLines is not used.
TEST(StdioProgramTest, SignalEndsTheProgramWithStatusZero) {
  struct Case {
    const char* name;
    int signal;
    std::string input;  // sent and answered before the signal
    std::string out;
    Lines served;
    std::string signalLine;
  };
  const Case cases[] = {
      {"SIGTERM while waiting", SIGTERM, "", "", {}, "Received signal terminated, shutting down"},
      {"SIGINT while waiting", SIGINT, "", "", {}, "Received signal interrupt, shutting down"},
      {"SIGTERM after a request", SIGTERM, frame(initializeRequest("1")),
       frame(initializeResponse("1")), kInitializeServed,
       "Received signal terminated, shutting down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = ChildProcess::Spawn(programOptions());
    ASSERT_TRUE(child) << child.error().Text();
    // Waiting for the ready line keeps the signal from arriving during start-up, when the log
    // could end at a different point.
    ASSERT_TRUE(child->WaitForStderr(kReadyLine)) << child->Stderr();
    ASSERT_TRUE(child->Write(c.input));
    // Cases without input have no line to wait for, and back() on an empty list is undefined.
    if (!c.served.empty()) {
      // The request's last log line is written after its response.
      ASSERT_TRUE(child->WaitForStderr(c.served.back() + "\n")) << child->Stderr();
    }
    ASSERT_TRUE(child->Signal(c.signal));
    auto status = child->WaitExit();
    ASSERT_TRUE(status) << status.error().Text() << "\n" << child->Stderr();
    EXPECT_EQ(status->Text(), "exit status 0");
    EXPECT_EQ(child->Stdout(), c.out);
    EXPECT_EQ(LogMessages(child->Stderr()),
              concat({{kStartLine, kReadyLine}, c.served, {c.signalLine, kShutdownLine}}));
  }
}

// mcp-stdio differs from mcp-stdio-lean only by its debug log: the same bytes out, the same
// operational log, plus a warning line when the log cannot be opened.
TEST(StdioProgramTest, DebugLogBuildServesLikeTheLeanBuild) {
  const std::string input = frame(initializeRequest("1")) + frame(R"({"method":"x","id":2})");
  const Outcome lean = runWithInput(input);
  Outcome full = runWithInput(input, programOptions(MCP_STDIO_PATH));
  EXPECT_EQ(full.status.Text(), "exit status 0");
  EXPECT_EQ(full.out, lean.out);
  const std::string warning = "Warning: Failed to initialize debug logger: ";
  // rfind with position 0 tests for a prefix. The text after the colon is left open, so the
  // warning is recognised by its beginning and removed. It is accepted as the first line alone,
  // and its absence is fine too.
  if (!full.messages.empty() && full.messages.front().rfind(warning, 0) == 0) {
    full.messages.erase(full.messages.begin());
  }
  EXPECT_EQ(full.messages, lean.messages);
}

}  // namespace
}  // namespace solvane
