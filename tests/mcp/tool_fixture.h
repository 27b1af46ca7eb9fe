// One server per program row (the stdio programs and mcp-http), each wired to its own fake
// daemon, so that a tool's cases read as one table with a column per program: the same call goes
// to both, and each column says what that program answers.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json_writer.h"
#include "mcp/server.h"
#include "tests/fakes/fake_daemon.h"

namespace solvane::mcp {

// What one program answers to a call: a result record, or a JSON-RPC error.
struct Expected {
  std::string record;  // the result; empty for an error
  int code = 0;
  std::string message;
};

inline Expected Record(std::string record) { return {std::move(record), 0, {}}; }
// A tool that failed, as the stdio programs report it.
inline Expected Fails(std::string message) { return {{}, -32603, std::move(message)}; }
inline Expected Refused(int code, std::string message) { return {{}, code, std::move(message)}; }

// One program: its server, its fake daemon and what that daemon has received.
class ProgramUnderTest {
 public:
  explicit ProgramUnderTest(const ProgramRules& programRules)
      : rules(programRules), server(NewMCPServer("127.0.0.1", daemon.Port(), programRules)) {}

  // The encoded response, as the program's own transport writes it (the stdio programs set
  // "jsonrpc", mcp-http never does), to a tools/call of `tool` with arguments as JSON text.
  std::string call(std::string_view tool, std::string_view argumentsJson,
                   Dialect dialect = Dialect::Solvane) {
    return request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                       std::string(tool) + R"(","arguments":)" + std::string(argumentsJson) + "}}",
                   dialect);
  }

  std::string request(const std::string& body, Dialect dialect = Dialect::Solvane) {
    auto decoded = DecodeRequest(body, JsonInput::WholeText, rules.requestLayout);
    EXPECT_TRUE(decoded) << body;
    if (!decoded) return {};
    MCPResponse response = server.HandleRequest(std::move(*decoded), dialect);
    if (ownsJsonRpc()) response.JSONRPC = "2.0";
    return EncodeResponse(response);
  }

  // The bytes this program writes for `expected`, with id 1.
  [[nodiscard]] std::string wire(const Expected& expected) const {
    std::string out = ownsJsonRpc() ? R"({"jsonrpc":"2.0",)" : "{";
    if (expected.code == 0) {
      out += R"("result":)" + expected.record;
    } else {
      out += R"("error":{"code":)" + std::to_string(expected.code) + R"(,"message":)";
      AppendJsonString(out, expected.message);
      out += "}";
    }
    return out + R"(,"id":1})";
  }

  // Bodies of the commands the daemon received since the last call of this function.
  std::vector<std::string> newCommands() {
    std::vector<std::string> bodies;
    const auto commands = daemon.Commands();
    for (std::size_t i = seen; i < commands.size(); ++i) bodies.push_back(commands[i].body);
    seen = commands.size();
    return bodies;
  }

  [[nodiscard]] const char* name() const { return ownsJsonRpc() ? "stdio" : "mcp-http"; }

  const ProgramRules& rules;
  fakes::FakeDaemon daemon;
  MCPServer server;

 private:
  [[nodiscard]] bool ownsJsonRpc() const {
    return rules.requestLayout == RequestLayout::WithJsonRpc;
  }
  std::size_t seen = 0;
};

// A row of a tool's table: the arguments, what each program answers, and the commands that each
// program's daemon receives (the same for both).
struct ToolCase {
  const char* args;
  Expected stdio;
  Expected http;
  std::vector<std::string> commands = {};
};

// A row whose answer is the same record from both programs.
inline ToolCase SameRecord(const char* args, const std::string& record,
                           std::vector<std::string> commands = {}) {
  return {args, Record(record), Record(record), std::move(commands)};
}

class ToolTest : public ::testing::Test {
 protected:
  // Calls `tool` on both programs and checks each column, then the commands each daemon got.
  void both(std::string_view tool, const ToolCase& c) {
    SCOPED_TRACE(c.args);
    for (ProgramUnderTest* program : {&stdio, &http}) {
      SCOPED_TRACE(program->name());
      const Expected& expected = program == &stdio ? c.stdio : c.http;
      EXPECT_EQ(program->call(tool, c.args), program->wire(expected));
      EXPECT_EQ(program->newCommands(), c.commands);
    }
  }

  void run(std::string_view tool, const std::vector<ToolCase>& cases) {
    for (const ToolCase& c : cases) both(tool, c);
  }

  // Both programs do `args` with `tool`, whatever they answer; their daemons' commands are
  // then forgotten.
  void setUpBoth(std::string_view tool, std::string_view args) {
    for (ProgramUnderTest* program : {&stdio, &http}) {
      EXPECT_NE(program->call(tool, args), "");
      program->newCommands();
    }
  }

  // Scripts the same reply on both daemons.
  template <typename F>
  void onBothDaemons(F script) {
    script(stdio.daemon);
    script(http.daemon);
  }

  // The clock-named path "<prefix><unix seconds>.png" that `text` contains, and its seconds;
  // seconds is -1 when there is none.
  struct TimedPath {
    std::string path;
    long seconds = -1;
  };
  static TimedPath findTimedPath(const std::string& text, const std::string& prefix) {
    const auto start = text.find(prefix);
    if (start == std::string::npos) return {};
    auto end = start + prefix.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == start + prefix.size() || text.compare(end, 4, ".png") != 0) return {};
    return {text.substr(start, end + 4 - start),
            std::stol(text.substr(start + prefix.size(), end - start - prefix.size()))};
  }

  ProgramUnderTest stdio{kStdioRules};
  ProgramUnderTest http{kHttpRules};
};

}  // namespace solvane::mcp
