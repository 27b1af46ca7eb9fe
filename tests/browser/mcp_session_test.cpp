// An assistant's session end to end: JSON-RPC tool calls to mcp-http, which drives
// solvane-webdriver, which drives headless Chromium, on pages served from 127.0.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/json_writer.h"
#include "daemon/png_file.h"
#include "tests/browser/browser_fixture.h"
#include "tests/support/child_process.h"

namespace solvane::testing {
namespace {

// Each test gets a page server, a daemon and an mcp-http process of its own, and what is typed,
// opened or entered in one call is still there for the next, so the calls within a test depend on
// their order. The first test posts JSON-RPC over HTTP, and its checks go through later tool calls
// or through the files that screenshots leave on disk. The second starts an mcp-stdio child
// against the same daemon and exchanges lines with it over pipes.
constexpr auto kMcpReadyTimeout = std::chrono::seconds(20);

class McpSessionTest : public ::testing::Test {
 protected:
  // An ASSERT that fails here leaves the later members empty and skips the test body, but TearDown
  // still runs, which is why it tests each process before stopping it.
  void SetUp() override {
    auto server = StartTestPages();
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    pages = std::move(*server);
    auto daemon = DaemonUnderTest::Start();
    ASSERT_TRUE(daemon.has_value()) << daemon.error().Text();
    solvane = std::move(*daemon);

    // The port is chosen before the child exists because both mcpUrl and the child's environment
    // need it.
    auto port = daemon::FreeLoopbackPort();
    ASSERT_TRUE(port.has_value());
    mcpUrl = "http://127.0.0.1:" + std::to_string(*port);
    // The last colon is the one before the port, not the one after the scheme: a base URL ending
    // in ":9000" gives "9000".
    std::string daemonPort = solvane->BaseUrl().substr(solvane->BaseUrl().rfind(':') + 1);
    SpawnOptions options;
    options.program = MCP_HTTP_PATH;
    options.setEnvironment = {{"SOLVANE_HOST", "127.0.0.1"},
                              {"SOLVANE_PORT", daemonPort},
                              {"MCP_HOST", "127.0.0.1"},
                              {"MCP_PORT", std::to_string(*port)}};
    auto child = ChildProcess::Spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error().Text();
    mcp.emplace(std::move(*child));
    auto deadline = std::chrono::steady_clock::now() + kMcpReadyTimeout;
    bool healthy = false;
    // Spawn returning does not mean that the child listens yet. A request that fails counts as
    // "not yet", like any status but 200, and is tried again after 50 ms until the deadline.
    while (!healthy && std::chrono::steady_clock::now() < deadline) {
      auto health = connection.Perform({"GET", mcpUrl + "/health", "", ""});
      healthy = health && health->status == 200;
      if (!healthy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(healthy) << "mcp-http did not answer /health";
  }

  void TearDown() override {
    // mcp-http is a client of the daemon, so it goes first. Its exit status is ignored, while the
    // daemon must exit with 0.
    if (mcp) {
      (void)mcp->Signal(SIGTERM);
      (void)mcp->WaitExit();
    }
    if (solvane) {
      EXPECT_EQ(solvane->Stop(), 0);
      // Asked after the check on Stop, so that a bad exit status also prints the log.
      if (HasFailure()) std::cerr << "solvane-webdriver log:\n" << solvane->Log();
    }
  }

  // The result of one tools/call; fails the test when the exchange itself fails.
  Json callTool(const std::string& name, const Json& arguments) {
    Json request = {{"jsonrpc", "2.0"},
                    {"id", ++nextId},
                    {"method", "tools/call"},
                    {"params", {{"name", name}, {"arguments", arguments}}}};
    std::string body = EncodeJson(request);
    auto reply = connection.Perform({"POST", mcpUrl + "/mcp", body, "application/json"});
    // ADD_FAILURE rather than ASSERT, which cannot be used in a function that returns a value. The
    // test therefore goes on with a null Json.
    if (!reply || reply->status != 200) {
      ADD_FAILURE() << name << ": " << (reply ? reply->body : reply.error().Text());
      return Json();
    }
    auto decoded = DecodeJson(reply->body, JsonInput::FirstValue);
    // A tool that fails still has a "result", with "success" false in it. A reply without one is a
    // protocol error, and is reported whole.
    const Json* result = decoded ? FindMember(*decoded, "result") : nullptr;
    if (result == nullptr) {
      ADD_FAILURE() << name << ": " << reply->body;
      return Json();
    }
    return *result;
  }

  // "data" of a tool call that must succeed.
  Json toolData(const std::string& name, const Json& arguments) {
    Json result = callTool(name, arguments);
    EXPECT_EQ(result["success"], true) << name << " " << arguments.dump() << ": " << result.dump();
    // A result without "data" gives null, which a caller's comparison with an expected value then
    // rejects.
    const Json* data = FindMember(result, "data");
    return data ? *data : Json();
  }

  // Members are destroyed in reverse order, so the page server outlasts the processes that load
  // pages from it.
  std::unique_ptr<TestPageServer> pages;
  std::unique_ptr<DaemonUnderTest> solvane;
  std::optional<ChildProcess> mcp;
  std::string mcpUrl;
  HttpConnection connection;
  double nextId = 0;
};

TEST_F(McpSessionTest, AnAssistantFillsAFormReadsThePageWorksInAnIframeAndTakesScreenshots) {
  // Navigate with a screenshot: the server opens its own tab for the first page.
  Json navigated =
      callTool("web_navigate", {{"url", pages->Url("/form.html")}, {"screenshot", true}});
  // Fatal, because the reads below throw when a field is missing or is not a string.
  ASSERT_EQ(navigated["success"], true) << navigated.dump();
  std::string tab = navigated["data"]["tab"].get<std::string>();
  // The screenshot comes back as a path beside "data", not as image bytes, so the test has to
  // remove the file itself.
  std::string shot = navigated["screenshot"].get<std::string>();
  EXPECT_TRUE(daemon::ReadPngSize(ReadWholeFile(shot)).has_value()) << shot;
  std::filesystem::remove(shot);

  // No tab is named from here on: the calls act on the one that the server opened for the
  // navigation.
  toolData("web_interact", {{"action", "fill"}, {"selector", "#name"}, {"value", "Grace Hopper"}});
  toolData("web_interact", {{"action", "click"}, {"selector", "#change"}});
  EXPECT_EQ(toolData("web_extract", {{"type", "element"}, {"selector", "#status"}}),
            "<p id=\"status\">changed</p>");
  EXPECT_EQ(toolData("web_extract", {{"type", "javascript"}, {"code", "document.title"}}),
            "Changed");
  // Code may be a bare expression, as above, or a body with its own return.
  EXPECT_EQ(toolData("web_extract", {{"type", "javascript"},
                                     {"code", "return document.forms.signup.elements.name.value"}}),
            "Grace Hopper");
  // An object comes back as text with its keys sorted: b is given first, yet a is printed first.
  // The parentheses make the braces an object literal instead of a block.
  EXPECT_EQ(toolData("web_extract", {{"type", "javascript"}, {"code", "({b: 2, a: 'x'})"}}),
            "map[a:x b:2]");
  toolData("web_interact", {{"action", "submit"}, {"selector", "#send"}});
  Json source = toolData("web_extract", {{"type", "source"}});
  ASSERT_TRUE(source.is_string());
  EXPECT_NE(source.get<std::string>().find("Grace Hopper"), std::string::npos);

  // The daemon's own tab list names the server's tab as current.
  Json tabs = toolData("web_manage_tabs", {{"action", "list"}});
  ASSERT_TRUE(tabs.is_array());
  bool listed = false;
  for (const auto& info : tabs) {
    if (info["id"] == tab) {
      listed = true;
      EXPECT_EQ(info["is_current"], true);
      EXPECT_EQ(info["url"], pages->Url("/echo"));
    }
  }
  EXPECT_TRUE(listed) << tabs.dump();

  // Into an iframe and out again.
  toolData("web_navigate", {{"url", pages->Url("/frame.html")}});
  // callTool, not toolData, because "iframe_mode" stands beside "data" in the result and toolData
  // would drop it.
  Json entered = callTool("web_iframe", {{"action", "enter"}, {"selector", "#inner"}});
  EXPECT_EQ(entered["success"], true) << entered.dump();
  EXPECT_EQ(entered["iframe_mode"], true);
  toolData("web_interact", {{"action", "fill"}, {"selector", "#inner-text"}, {"value", "nested"}});
  EXPECT_EQ(toolData("web_extract", {{"type", "javascript"}, {"code", "document.title"}}),
            "Inner page");
  Json exited = callTool("web_iframe", {{"action", "exit"}});
  EXPECT_EQ(exited["iframe_mode"], false);
  EXPECT_EQ(toolData("web_extract", {{"type", "javascript"}, {"code", "document.title"}}),
            "Outer page");

  // A full-page screenshot of a tall page in a second tab.
  Json opened = toolData("web_manage_tabs", {{"action", "open"}});
  toolData("web_navigate", {{"url", pages->Url("/long.html")}});
  // The process id keeps test runs at the same time from writing to one file.
  std::string output = "/tmp/solvane-mcp-shot-" + std::to_string(::getpid()) + ".png";
  Json screenshot = callTool("web_screenshot", {{"output", output}, {"full_page", true}});
  EXPECT_EQ(screenshot["success"], true) << screenshot.dump();
  auto size = daemon::ReadPngSize(ReadWholeFile(output));
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->height, 3000u);
  std::filesystem::remove(output);
  toolData("web_manage_tabs", {{"action", "close"}, {"tab", opened["tab"]}});

  // A failing tool call carries the daemon's message.
  Json missing =
      callTool("web_interact", {{"action", "click"}, {"selector", "#missing"}, {"timeout", 1}});
  EXPECT_EQ(missing["success"], false);
  // dump() escapes the quotes inside the message, so the text sought has a backslash before each
  // of them.
  EXPECT_NE(missing.dump().find("no element matches \\\"#missing\\\" within 1 s"),
            std::string::npos)
      << missing.dump();
}

// A standard host (JSON-RPC a line at a time on mcp-stdio) clicks a link that downloads a file:
// the file lands in the daemon's download folder, never ~/Downloads, and a result names it.
TEST_F(McpSessionTest, AStandardHostIsToldWhereADownloadWent) {
  // Differs from the name in the link's URL, so the check on the file name below shows that the
  // download attribute was honoured.
  const std::string name = "invoice-" + std::to_string(::getpid()) + ".txt";
  pages->AddPage("/invoice.txt", "amount due: 42\n");
  pages->AddPage("/get.html",
                 "<!doctype html><title>Get</title><a id=\"get\" href=\"/invoice.txt\" "
                 "download=\"" +
                     name + "\">Get the invoice</a>");
  SpawnOptions options;
  options.program = MCP_STDIO_PATH;
  options.setEnvironment = {
      {"SOLVANE_HOST", "127.0.0.1"},
      {"SOLVANE_PORT", solvane->BaseUrl().substr(solvane->BaseUrl().rfind(':') + 1)}};
  auto host = ChildProcess::Spawn(options);
  ASSERT_TRUE(host.has_value()) << host.error().Text();
  int lastId = 0;
  // The result of one request; its answer is the line that carries its id.
  auto request = [&](const std::string& method, const Json& params) -> Json {
    const int id = ++lastId;
    Json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    EXPECT_TRUE(host->Write(EncodeJson(message) + "\n").has_value());
    Json answer;
    auto answered = host->WaitUntil(
        [&] {
          std::size_t start = 0;
          const std::string& out = host->Stdout();
          // Each call of the predicate scans the whole output again from its start, and only up to
          // the last newline: an answer that has arrived in part is left until its line is
          // complete.
          for (std::size_t end; (end = out.find('\n', start)) != std::string::npos;
               start = end + 1) {
            auto line = DecodeJson(out.substr(start, end - start), JsonInput::WholeText);
            // value() needs an object, hence the check before it. A line without an id, such as a
            // notification, yields null and matches no request.
            if (line && line->is_object() && line->value("id", Json()) == Json(id)) {
              answer = *line;
              return true;
            }
          }
          return false;
        },
        method);
    EXPECT_TRUE(answered.has_value()) << answered.error().Text() << host->Stderr();
    return answer.value("result", Json());
  };
  auto textOf = [](const Json& result) { return result["content"][0]["text"].get<std::string>(); };
  (void)request("initialize", {{"protocolVersion", "2025-06-18"},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
  Json loaded = request(
      "tools/call", {{"name", "web_navigate"}, {"arguments", {{"url", pages->Url("/get.html")}}}});
  // Here the outcome is in "isError" and the text in "content", unlike the "success" and "data"
  // that mcp-http returns.
  ASSERT_EQ(loaded["isError"], false) << loaded.dump();
  Json clicked = request(
      "tools/call",
      {{"name", "web_interact"}, {"arguments", {{"action", "click"}, {"selector", "#get"}}}});
  ASSERT_EQ(clicked["isError"], false) << clicked.dump();
  // The download finishes a moment after the click; a later call names it if the click's
  // result could not (at most 50 calls).
  std::string told = textOf(clicked);
  // Listing the tabs serves only to get another result in which the download may be named.
  for (int i = 0; i < 50 && told.find("Downloaded file: ") == std::string::npos; ++i) {
    told = textOf(
        request("tools/call", {{"name", "web_manage_tabs"}, {"arguments", {{"action", "list"}}}}));
  }
  const auto at = told.find("Downloaded file: ");
  ASSERT_NE(at, std::string::npos) << told;
  // 17 is the length of "Downloaded file: ". With the prefix at 5 and the newline at 40, the path
  // starts at 22 and has 18 characters. Without a newline the count is huge, and substr stops at
  // the end of the text.
  const std::string path = told.substr(at + 17, told.find('\n', at) - at - 17);
  const std::filesystem::path file(path);
  EXPECT_EQ(file.filename(), name);
  EXPECT_EQ(file.parent_path().filename().string().rfind("solvane-downloads-", 0), 0u) << path;
  EXPECT_EQ(ReadWholeFile(path), "amount due: 42\n");
  std::filesystem::remove(file);
  // End of input tells the host to finish, so it has to come before the wait. TearDown knows
  // nothing of this child.
  host->CloseStdin();
  (void)host->WaitExit();
}

}  // namespace
}  // namespace solvane::testing
