// The built stdio programs with both dialects on one input. A session in the system's own framed
// dialect must get exactly the bytes and log lines that were recorded from the program before it
// learnt the standard dialect (transcripts/); framed messages and standard lines mixed in any
// order are each answered in their own dialect.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/fake_daemon.h"
#include "tests/support/child_process.h"
#include "tests/support/log_lines.h"

namespace solvane {
namespace {

using fakes::Reply;
using testing::ChildProcess;
using testing::LogMessages;
using Lines = std::vector<std::string>;

std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string request(std::string_view idJson, std::string_view method, std::string_view params) {
  std::string body = R"({"jsonrpc":"2.0","id":)" + std::string(idJson) + R"(,"method":")" +
                     std::string(method) + "\"";
  if (!params.empty()) body += R"(,"params":)" + std::string(params);
  return body + "}";
}

std::string toolCall(std::string_view idJson, std::string_view tool, std::string_view arguments) {
  return request(
      idJson, "tools/call",
      R"({"name":")" + std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Lines splitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Daemon replies that give the tools something to return and to fail on.
void scriptDaemon(fakes::FakeDaemon& daemon) {
  daemon.ScriptOnce("get-element", Reply::Data(R"("<h1>Hi & bye</h1>")"));
  daemon.ScriptOnce("get-source", Reply::Data(R"("<html>\u2028</html>")"));
  daemon.ScriptOnce("click-element", Reply::Refuse("element not found: #missing"));
  daemon.ScriptOnce("load-url", Reply::Status(500, "daemon broke"));
  daemon.ScriptStatus(Reply::Data(R"({"tabs":{"T1":"http://a/","T2":"http://b/"}})"));
}

// Everything the framed dialect knows: header variants, ids of every kind, each tool with
// success and failure, protocol errors, bodies that do not decode, notifications, and a "{"
// line inside a header block; it ends on a line feed after the last body, which ends the loop.
std::string solvaneSession() {
  std::string in;
  in += frame(request("1", "initialize", R"({"protocolVersion":"2025-06-18"})"));
  const std::string list = request("2", "tools/list", "");
  in += "content-length: " + std::to_string(list.size()) + "\n\n" + list;
  const std::string again = request("3", "initialize", "");
  in += "X-Trace: a\r\n{\"not\":\"a message here\"}\r\nContent-Length:  " +
        std::to_string(again.size()) + " \r\n\r\n" + again;
  in += frame(request(R"("s")", "ping", ""));
  in += frame(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  in += frame(toolCall("4", "web_navigate", R"({"url":"http://a/"})"));
  in += frame(toolCall("5", "web_interact", R"({"action":"fill","selector":"#q","value":"x"})"));
  in += frame(toolCall("6", "web_extract", R"({"type":"element","selector":"h1"})"));
  in += frame(toolCall("7.0", "web_extract", R"({"type":"source"})"));
  in += frame(toolCall("1.5", "web_screenshot", R"({"output":"/tmp/dialect-shot.png"})"));
  in += frame(toolCall("null", "web_manage_tabs", R"({"action":"open"})"));
  in += frame(toolCall(R"({"b":1,"a":2})", "web_manage_tabs", R"({"action":"list"})"));
  in += frame(toolCall("8", "web_iframe", R"({"action":"enter","selector":"iframe"})"));
  in += frame(toolCall("9", "web_interact", R"({"action":"click","selector":"#missing"})"));
  in += frame(toolCall("10", "web_navigate", R"({"url":"http://c/","tab":"T9"})"));
  in += frame(toolCall("11", "web_navigate", "{}"));
  in += frame(toolCall("12", "web_nothing", "{}"));
  in += frame(request("13", "tools/call", R"({"name":""})"));
  in += frame(request("14", "Initialize", ""));
  in += "Content-Length: 0\r\n\r\n";
  in += frame(request("15", "initialize", "[1]"));
  in += frame("[" + request("16", "initialize", "") + "]");
  in += frame(request("17", "initialize", "")) + "\r\n";
  return in;
}

struct ProgramRun {
  std::string out;
  Lines messages;  // without the start-up line, which names the daemon's port
};

ProgramRun runProgram(const std::string& program, const std::string& input,
                      std::uint16_t daemonPort) {
  ProgramRun run;
  testing::SpawnOptions options;
  options.program = program;
  options.setEnvironment = {{"SOLVANE_HOST", "127.0.0.1"},
                            {"SOLVANE_PORT", std::to_string(daemonPort)}};
  auto child = ChildProcess::Spawn(options);
  if (!child) {
    ADD_FAILURE() << child.error().Text();
    return run;
  }
  if (auto written = child->Write(input); !written) ADD_FAILURE() << written.error().Text();
  child->CloseStdin();
  auto status = child->WaitExit();
  if (!status) {
    ADD_FAILURE() << status.error().Text() << "\n" << child->Stderr();
    return run;
  }
  EXPECT_EQ(status->Text(), "exit status 0");
  run.out = child->Stdout();
  run.messages = LogMessages(child->Stderr());
  if (!run.messages.empty()) run.messages.erase(run.messages.begin());
  return run;
}

TEST(DialectProgramTest, FramedSessionGetsTheRecordedBytes) {
  const std::string expectedOut = readFile(SOLVANE_TRANSCRIPT_DIR "/solvane_session.out");
  const Lines expectedLog = splitLines(readFile(SOLVANE_TRANSCRIPT_DIR "/solvane_session.log"));
  ASSERT_FALSE(expectedOut.empty());
  for (const char* program : {MCP_STDIO_LEAN_PATH, MCP_STDIO_PATH}) {
    SCOPED_TRACE(program);
    fakes::FakeDaemon daemon;
    scriptDaemon(daemon);
    const ProgramRun run = runProgram(program, solvaneSession(), daemon.Port());
    EXPECT_EQ(run.out, expectedOut);
    Lines messages = run.messages;
    // mcp-stdio may be unable to open its debug log here; that warning is not the loop's.
    if (!messages.empty() && messages.front().rfind("Warning: Failed to initialize", 0) == 0) {
      messages.erase(messages.begin());
    }
    EXPECT_EQ(messages, expectedLog);
    // A framed session's tabs stay open: its clients may come back to them.
    for (const auto& command : daemon.Commands()) EXPECT_NE(command.action, "close-tab");
  }
}

TEST(DialectProgramTest, MixedInputIsAnsweredMessageByMessage) {
  fakes::FakeDaemon daemon;
  const std::string line = "\n";
  const std::string input =
      request("0", "initialize", R"({"protocolVersion":"2025-06-18","capabilities":{}})") + line +
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + line +
      frame(request("1", "initialize", "")) +
      toolCall("2", "web_navigate", R"({"url":"http://a/"})") + "\r\n" +
      frame(toolCall("3", "web_navigate", "{}")) + toolCall("4", "web_navigate", "{}") + line +
      request("5", "ping", "") + line + frame(request("6", "ping", "")) + "{]" + line +
      frame(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");

  const std::string initialize =
      R"("result":{"capabilities":{"tools":{"listChanged":true}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}})";
  // The fake daemon lists no tabs, so the state line counts none.
  const std::string state = R"("current_tab":"T1","open_tabs":0,"iframe_mode":false)";
  const std::string stateLine = R"(\nState: current tab T1; 0 open tabs)";
  const std::string expected =
      R"({"jsonrpc":"2.0",)" + initialize + R"(,"id":0})" + "\n" +
      frame(R"({"jsonrpc":"2.0",)" + initialize + R"(,"id":1})") +
      R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"{\"tab\":\"T1\",)"
      R"(\"url\":\"http://a/\"})" +
      stateLine +
      R"("}],"structuredContent":{"success":true,"data":{"tab":"T1","url":"http://a/"},)" + state +
      R"(},"isError":false},"id":2})" + "\n" +
      frame(
          R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"url parameter is required"},"id":3})") +
      R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"url parameter is required)" +
      stateLine + R"("}],"structuredContent":{"success":false,)" + state +
      R"(,"error":"url parameter is required"},"isError":true},"id":4})" + "\n" +
      R"({"jsonrpc":"2.0","result":{},"id":5})" + "\n" +
      frame(
          R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: ping"},"id":6})") +
      R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})" + "\n" +
      frame(
          R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":null})");

  const ProgramRun run = runProgram(MCP_STDIO_LEAN_PATH, input, daemon.Port());
  EXPECT_EQ(run.out, expected);
  const Lines expectedLog = {
      "MCP stdio server ready, waiting for requests...",
      "Processing request: initialize (ID: 0)",
      "Completed request: initialize",
      "Processing request: notifications/initialized (ID: <nil>)",
      "Completed request: notifications/initialized",
      "Processing request: initialize (ID: 1)",
      "Completed request: initialize",
      "Processing request: tools/call (ID: 2)",
      "Completed request: tools/call",
      "Processing request: tools/call (ID: 3)",
      "Completed request: tools/call",
      "Processing request: tools/call (ID: 4)",
      "Completed request: tools/call",
      "Processing request: ping (ID: 5)",
      "Completed request: ping",
      "Processing request: ping (ID: 6)",
      "Completed request: ping",
      "Error decoding request body: parse error at line 1, column 2: syntax error while parsing "
      "object key - unexpected ']'; expected string literal",
      "Processing request: notifications/initialized (ID: <nil>)",
      "Completed request: notifications/initialized",
      "Input stream closed, shutting down MCP server",
      "Input processing completed",
      "Tabs this session opened, now closed: 1",
      "MCP stdio server shutdown complete",
  };
  EXPECT_EQ(run.messages, expectedLog);
  // The session had standard messages, so the tab it opened is not left in the daemon.
  const auto commands = daemon.Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back().action, "close-tab");
  EXPECT_EQ(commands.back().params, (std::map<std::string, std::string>{{"tab", "T1"}}));
}

}  // namespace
}  // namespace solvane
