// Request decoding, response encoding and method dispatch, byte for byte.
#include "mcp/protocol.h"

#include <gtest/gtest.h>

#include "mcp/server.h"

namespace solvane::mcp {
namespace {

// Decodes `body` as the stdio programs do, answers it and encodes the reply with "2.0" set.
std::string answer(MCPServer& server, std::string_view body) {
  // Text after the first value is an error in this mode, and a "jsonrpc" member must be a string
  // or null.
  auto request = DecodeRequest(body, JsonInput::WholeText, RequestLayout::WithJsonRpc);
  EXPECT_TRUE(request) << body;
  // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a string.
  // The empty string makes the caller's comparison fail instead.
  if (!request) return {};
  MCPResponse response = server.HandleRequest(std::move(*request));
  // Without this the encoded reply has no "jsonrpc" member, as the mcp-http test below shows.
  response.JSONRPC = "2.0";
  return EncodeResponse(response);
}

// Member names match in any case, unknown members are skipped, and a body of null gives an empty
// request. The id may be any JSON value. It is kept as a value and not as its text, so 7.0 comes
// back as 7 and an object has its keys sorted.
TEST(DecodeRequest, AcceptsWhatTheProtocolAllows) {
  const struct {
    const char* body;
    const char* method;
    const char* id;      // encoded
    const char* params;  // encoded
  } cases[] = {
      {R"({"jsonrpc":"2.0","method":"initialize","id":1})", "initialize", "1", "null"},
      {"null", "", "null", "null"},
      {R"({"METHOD":"tools/list","ID":"a","Params":{"x":1}})", "tools/list", R"("a")",
       R"({"x":1})"},
      {R"({"method":null,"params":null,"jsonrpc":null})", "", "null", "null"},
      {R"({"method":"m","id":{"b":1,"a":[2]},"extra":[1,2]})", "m", R"({"a":[2],"b":1})", "null"},
      {" \n{\"method\":\"m\",\"id\":7.0}\n ", "m", "7", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto request = DecodeRequest(c.body, JsonInput::WholeText, RequestLayout::WithJsonRpc);
    ASSERT_TRUE(request) << request.error().Text();
    EXPECT_EQ(request->Method, c.method);
    // Comparing the encoded form covers every kind of value with one column. A missing member and
    // an explicit null both come out as "null".
    EXPECT_EQ(EncodeJson(request->ID), c.id);
    EXPECT_EQ(EncodeJson(request->Params), c.params);
  }
}

// A null body is accepted above, but other bodies that are not objects are refused, including an
// array of requests. So are a method that is not a string, params that are not an object, a second
// value after the first, and text that ends too early.
TEST(DecodeRequest, RefusesWrongKindsAndExtraValues) {
  for (const char* body : {"", "[]", R"([{"method":"initialize"}])", R"("initialize")", "7", "true",
                           R"({"method":1})", R"({"jsonrpc":2})", R"({"params":[]})",
                           R"({"params":"x"})", R"({"method":"a"} {"method":"b"})", "{"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(DecodeRequest(body, JsonInput::WholeText, RequestLayout::WithJsonRpc));
  }
}

TEST(DecodeRequest, HttpLayoutIgnoresJsonRpcAndReadsTheFirstValue) {
  // Both halves of this body would be refused in the stdio setting: the numeric "jsonrpc" and the
  // second object. Here the first is ignored and the second is left unread.
  auto request = DecodeRequest(R"({"jsonrpc":5,"method":"m"}{"method":"n"})", JsonInput::FirstValue,
                               RequestLayout::WithoutJsonRpc);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Method, "m");
  // Encoding writes the absent params and id as null and adds no "jsonrpc".
  EXPECT_EQ(EncodeRequest(*request), R"({"method":"m","params":null,"id":null})");
}

TEST(HandleRequest, InitializeAnswerIs166Bytes) {
  MCPServer server = NewMCPServer("localhost", 8989);
  const std::string expected =
      R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
      R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},)"
      R"("id":1})";
  // Checks the literal above, so that an accidental edit to it shows up here and not as a fault of
  // the server.
  EXPECT_EQ(expected.size(), 166U);
  EXPECT_EQ(answer(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"), expected);
  // The params of initialize have no effect on the answer.
  EXPECT_EQ(answer(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":1}})"),
            expected);
}

TEST(HandleRequest, UnknownMethodsAndIdEcho) {
  MCPServer server = NewMCPServer("localhost", 8989);
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"method":"Initialize","id":"x"})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Initialize"},"id":"x"})"},
      {R"({"id":2})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: "},"id":2})"},
      {"null",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: "},"id":null})"},
      {R"({"method":"ping","id":1.5})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: ping"},"id":1.5})"},
      {R"({"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":null})"},
      {R"({"method":"x<y>&","id":12345678901234567890})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: x\u003cy\u003e\u0026"},"id":12345678901234567000})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(answer(server, c.body), c.expected);
  }
}

// `answer` is of no use here, because it decodes with the stdio layout and sets "2.0" on the
// reply. Under these rules the message also leaves out the method that was asked for.
TEST(HandleRequest, HttpVariantHasNoMethodNameAndNoJsonRpc) {
  MCPServer server = NewMCPServer("localhost", 8989, kHttpRules);
  auto request = DecodeRequest(R"({"jsonrpc":"2.0","method":"ping","id":7})", JsonInput::FirstValue,
                               RequestLayout::WithoutJsonRpc);
  ASSERT_TRUE(request);
  EXPECT_EQ(EncodeResponse(server.HandleRequest(std::move(*request))),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":7})");
}

TEST(HandleRequest, ToolsListIsTheFixedCatalogue) {
  MCPServer server = NewMCPServer("localhost", 8989);
  const std::string first = answer(server, R"j({"method":"tools/list","id":1})j");
  // The cursor is ignored: the whole catalogue comes in one answer.
  EXPECT_EQ(answer(server, R"j({"method":"tools/list","id":1,"params":{"cursor":"x"}})j"), first);
  // The delimiter j is needed because the text contains )" after "current tab", which would end a
  // plain raw string early. Keys are in alphabetical order at each level, so "description" comes
  // before "inputSchema" and "name".
  const std::string expectedStart =
      R"j({"jsonrpc":"2.0","result":{"tools":[{"description":"Navigate to a URL and optionally take a screenshot",)j"
      R"j("inputSchema":{"properties":{"screenshot":{"description":"Take screenshot after navigation","type":"boolean"},)j"
      R"j("tab":{"description":"Tab ID (optional, uses current tab)","type":"string"},)j"
      R"j("timeout":{"default":5,"description":"Timeout in seconds","type":"integer"},)j"
      R"j("url":{"description":"URL to navigate to","type":"string"}},"required":["url"],"type":"object"},)j"
      R"j("name":"web_navigate"},)j";
  EXPECT_EQ(first.substr(0, expectedStart.size()), expectedStart);
  // The closing brackets and the id are included, which shows that web_iframe is the last tool and
  // that nothing follows the list.
  const std::string iframe =
      R"j({"description":"Switch iframe context for subsequent operations","inputSchema":{"properties":)j"
      R"j({"action":{"enum":["enter","exit"],"type":"string"},)j"
      R"j("selector":{"description":"Iframe CSS selector (for enter action)","type":"string"},)j"
      R"j("tab":{"description":"Tab ID (optional)","type":"string"}},"required":["action"],"type":"object"},)j"
      R"j("name":"web_iframe"}]},"id":1})j";
  // With a shorter answer the subtraction below would wrap round and substr would throw, so the
  // test stops here first.
  ASSERT_GE(first.size(), iframe.size());
  EXPECT_EQ(first.substr(first.size() - iframe.size()), iframe);
  // Between the fixed start and end, two schemas are spot-checked: one with a boolean default and
  // one with an enum.
  EXPECT_NE(
      first.find(
          R"j("full_page":{"default":false,"description":"Capture full page","type":"boolean"})j"),
      std::string::npos);
  EXPECT_NE(first.find(R"j("action":{"enum":["click","fill","submit","upload"],"type":"string"})j"),
            std::string::npos);
}

}  // namespace
}  // namespace solvane::mcp
