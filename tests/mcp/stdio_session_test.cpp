// An assistant's session through the built mcp-stdio-lean against the fake daemon: every tool
// reached over real framing, with the exact bytes that come back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fakes/fake_daemon.h"
#include "tests/support/child_process.h"

namespace solvane {
namespace {

using fakes::Reply;
using ::testing::ElementsAre;

// Feeds a child process seven framed JSON-RPC requests in one write, closes its input, waits for
// it to exit, then compares everything it printed with one expected string. Replies are scripted
// on the fake daemon before the child is spawned, and the child finds that daemon through its
// environment. The same framing helper builds requests and expected replies, so the lengths on
// both sides are byte counts of the bodies. The daemon's command log is then checked for the order
// of actions.
std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// The arguments are spliced in as they are, so they must already be JSON text, and the tool name
// must need no escaping.
std::string toolCall(int id, std::string_view tool, std::string_view arguments) {
  return frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
               R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
               R"(","arguments":)" + std::string(arguments) + "}}");
}

TEST(StdioSession, EveryToolOverFraming) {
  fakes::FakeDaemon daemon;
  daemon.ScriptOnce("get-element", Reply::Data(R"("<h1>Hi</h1>")"));
  daemon.ScriptOnce("click-element", Reply::Refuse("element not found: #missing"));
  daemon.ScriptStatus(
      Reply::Data(R"({"tabs":{"T1":"http://a/"},"current_tab":"T1","tab_history":["T1"]})"));

  testing::SpawnOptions options;
  options.program = MCP_STDIO_LEAN_PATH;
  options.setEnvironment = {{"SOLVANE_HOST", "127.0.0.1"},
                            {"SOLVANE_PORT", std::to_string(daemon.Port())}};
  auto child = testing::ChildProcess::Spawn(options);
  ASSERT_TRUE(child) << child.error().Text();
  const std::string input =
      toolCall(1, "web_navigate", R"({"url":"http://a/"})") +
      toolCall(2, "web_interact", R"({"action":"fill","selector":"#q","value":"solvane"})") +
      toolCall(3, "web_extract", R"({"type":"element","selector":"h1"})") +
      toolCall(4, "web_screenshot", R"({"output":"/tmp/s.png"})") +
      toolCall(5, "web_manage_tabs", R"({"action":"list"})") +
      toolCall(6, "web_iframe", R"({"action":"enter","selector":"iframe"})") +
      toolCall(7, "web_interact", R"({"action":"click","selector":"#missing"})");
  // All requests are queued before any reply is read, so the replies must come out in request
  // order.
  ASSERT_TRUE(child->Write(input));
  child->CloseStdin();
  auto status = child->WaitExit();
  ASSERT_TRUE(status) << status.error().Text();
  // A refused click is an ordinary reply, so the exit status must still be a success.
  EXPECT_TRUE(status->Success()) << status->Text();

  // Ends with the brace that closes the result object, so each use adds just the id. Reply 6
  // spells its state out because entering the iframe turns the flag on.
  const std::string state = R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":false})";
  const std::string expected =
      frame(R"({"jsonrpc":"2.0","result":{"success":true,"data":{"tab":"T1","url":"http://a/"},)" +
            state + R"(,"id":1})") +
      frame(
          R"({"jsonrpc":"2.0","result":{"success":true,"data":{"action":"filled","selector":"#q","value":"solvane"},)" +
          state + R"(,"id":2})") +
      frame(
          R"({"jsonrpc":"2.0","result":{"success":true,"data":"\u003ch1\u003eHi\u003c/h1\u003e",)" +
          state + R"(,"id":3})") +
      frame(
          R"({"jsonrpc":"2.0","result":{"success":true,"data":{"full_page":false,"output":"/tmp/s.png","tab":"T1"},)"
          R"("screenshot":"/tmp/s.png",)" +
          state + R"(,"id":4})") +
      frame(
          R"({"jsonrpc":"2.0","result":{"success":true,"data":[{"id":"T1","url":"http://a/","is_current":true,"history_index":0}],)" +
          state + R"(,"id":5})") +
      frame(
          R"({"jsonrpc":"2.0","result":{"success":true,"data":{"action":"entered","selector":"iframe"},)"
          R"("current_tab":"T1","tab_history":["T1"],"iframe_mode":true},"id":6})") +
      frame(
          R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"failed to click element: failed to click element: element not found: #missing"},"id":7})");
  EXPECT_EQ(child->Stdout(), expected);

  std::vector<std::string> actions;
  for (const auto& command : daemon.Commands()) actions.push_back(command.action);
  // Seven calls give seven actions, but not one each: navigating without a tab opens one and then
  // loads the URL, while listing tabs adds nothing here.
  EXPECT_THAT(actions, ElementsAre("open-tab", "load-url", "fill-form", "get-element", "screenshot",
                                   "switch-iframe", "click-element"));
}

}  // namespace
}  // namespace solvane
