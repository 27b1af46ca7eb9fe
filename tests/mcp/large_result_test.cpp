// A page source of megabytes is encoded while it is written, by every transport in both
// dialects: the bytes must be exactly those of encoding it whole. The reference is the same call
// with a small page, sent the way small results always go, with the page's encoding put in its
// place (and the length that announces it).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/json_writer.h"
#include "mcp/server-stdio/framing_loop.h"
#include "mcp/server/http_routes.h"
#include "net/http_server.h"
#include "tests/common/escape_heavy_text.h"
#include "tests/fakes/fake_daemon.h"
#include "tests/http/http_exchange.h"
#include "tests/stdio/memory_io.h"

namespace solvane::mcp {
namespace {

// A tab to read from, then its source.
constexpr std::string_view kOpen =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"web_manage_tabs",)"
    R"("arguments":{"action":"open"}}})";
constexpr std::string_view kCall =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_extract",)"
    R"("arguments":{"type":"source"}}})";

enum class Transport { Framed, Line, Http, HttpStandard };

std::string framed(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// What `transport` writes for the two calls (mcp-http: for the second) when the daemon's page
// is `page`.
std::string answer(Transport transport, const std::string& page) {
  fakes::FakeDaemon daemon;
  std::string reply;
  AppendJsonString(reply, page);
  daemon.Script("get-source", fakes::Reply::Data(reply));
  if (transport == Transport::Framed || transport == Transport::Line) {
    const std::string input = transport == Transport::Framed
                                  ? framed(kOpen) + framed(kCall)
                                  : std::string(kOpen) + "\n" + std::string(kCall) + "\n";
    stdio::testing::ScriptedSource source({input});
    stdio::FrameReader reader(source);
    MCPServer server = NewMCPServer("127.0.0.1", daemon.Port());
    stdio::testing::RecordingSink sink;
    stdio::FramingLoop loop(reader, server, sink, [](std::string_view) {});
    loop.Run();
    return sink.Text();
  }
  MCPServer server = NewMCPServer("127.0.0.1", daemon.Port(), kHttpRules);
  HttpRoutes routes(server, HttpConfig{});
  auto listening = HttpServer::Listen("127.0.0.1", "0",
                                      [&routes](const HttpRequest& r) { return routes.Handle(r); });
  EXPECT_TRUE(listening);
  if (!listening) return {};
  (*listening)->Start();
  const std::uint16_t port = (*listening)->Port();
  const std::string_view headers =
      transport == Transport::HttpStandard ? "Accept: application/json, text/event-stream\r\n" : "";
  constexpr std::chrono::seconds kBound{60};
  EXPECT_TRUE(testing::Exchange(port, testing::PostRequest(port, "/mcp", kOpen, headers), kBound));
  auto exchanged =
      testing::Exchange(port, testing::PostRequest(port, "/mcp", kCall, headers), kBound);
  EXPECT_TRUE(exchanged);
  return exchanged ? *exchanged : std::string();
}

// `text` with its only `from` replaced by `to`.
std::string replaceOnce(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from.substr(0, 80);
  EXPECT_EQ(text.find(from, at + 1), std::string::npos);
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

TEST(McpLargeResultTest, PageSourceOfMegabytesArrivesAsIfEncodedWhole) {
  // Beyond what the standard record carries, so that both pages are "data_in_text" there.
  const std::string small(5000, 'm');
  const std::string page = testing::EscapeHeavyText(3 << 20);
  // The page as the daemon's reply decodes: invalid bytes became U+FFFD on the way.
  const std::string decoded = [&] {
    std::string reply;
    AppendJsonString(reply, page);
    return DecodeJson(reply, JsonInput::WholeText)->get<std::string>();
  }();
  for (const Transport transport :
       {Transport::Framed, Transport::Line, Transport::Http, Transport::HttpStandard}) {
    SCOPED_TRACE(static_cast<int>(transport));
    const bool standard = transport == Transport::Line || transport == Transport::HttpStandard;
    std::string smallEncoded;
    std::string pageEncoded;
    if (standard) {
      smallEncoded = small;
      AppendPlainJsonText(pageEncoded, decoded);
    } else {
      AppendJsonString(smallEncoded, small);
      AppendJsonString(pageEncoded, decoded);
    }
    const std::string reference = answer(transport, small);
    std::string expected = replaceOnce(reference, smallEncoded, pageEncoded);
    if (transport != Transport::Line) {
      // The length of the last reply grows by what the page added.
      const std::size_t at = expected.rfind("Content-Length: ");
      ASSERT_NE(at, std::string::npos);
      const std::size_t end = expected.find("\r\n", at);
      const std::size_t length = std::stoul(expected.substr(at + 16, end - at - 16));
      expected.replace(at + 16, end - at - 16,
                       std::to_string(length + pageEncoded.size() - smallEncoded.size()));
    }
    const std::string got = answer(transport, page);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);  // not EXPECT_EQ: a failure would print megabytes
    EXPECT_EQ(got.find(smallEncoded), std::string::npos);
  }
}

}  // namespace
}  // namespace solvane::mcp
