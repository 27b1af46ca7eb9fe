// A server wired to a fake daemon, with helpers that make a tool call and show exactly what the
// daemon received and what the client gets back.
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

class ToolTest : public ::testing::Test {
 protected:
  explicit ToolTest(Variant variant = Variant::Stdio)
      : server(NewMCPServer("127.0.0.1", daemon.Port(), variant)) {}

  // The encoded response (with "jsonrpc" set as the stdio transport does) to a tools/call of
  // `tool` with the arguments given as JSON text.
  std::string call(std::string_view tool, std::string_view argumentsJson,
                   Dialect dialect = Dialect::Solvane) {
    return request(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                       std::string(tool) + R"(","arguments":)" + std::string(argumentsJson) + "}}",
                   dialect);
  }

  std::string request(const std::string& body, Dialect dialect = Dialect::Solvane) {
    auto decoded = DecodeRequest(body, JsonInput::WholeText, RequestLayout::WithJsonRpc);
    EXPECT_TRUE(decoded) << body;
    if (!decoded) return {};
    MCPResponse response = server.HandleRequest(std::move(*decoded), dialect);
    response.JSONRPC = "2.0";
    return EncodeResponse(response);
  }

  // Bodies of the commands the daemon received since the last call of this function.
  std::vector<std::string> newCommands() {
    std::vector<std::string> bodies;
    const auto commands = daemon.Commands();
    for (std::size_t i = seen; i < commands.size(); ++i) bodies.push_back(commands[i].body);
    seen = commands.size();
    return bodies;
  }

  static std::string result(std::string_view recordJson) {
    return R"({"jsonrpc":"2.0","result":)" + std::string(recordJson) + R"(,"id":1})";
  }

  static std::string error(int code, std::string_view message) {
    std::string out =
        R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":)";
    AppendJsonString(out, message);
    return out + R"(},"id":1})";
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

  fakes::FakeDaemon daemon;
  MCPServer server;
  std::size_t seen = 0;
};

}  // namespace solvane::mcp
