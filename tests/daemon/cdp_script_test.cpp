// Reading Runtime.evaluate answers of the script wrapper into chromedriver's results and texts.
#include "daemon/cdp_script.h"

#include <gtest/gtest.h>

#include "daemon/cdp_connection.h"

namespace solvane::daemon {
namespace {

// The loop in DecodesEveryAnswer compares all three outcome fields for each case, so a kind that
// carries no value expects "null" and one that carries no message expects "".
struct DecodeCase {
  const char* name;
  const char* reply;  // the "result" of Runtime.evaluate
  EvaluationKind kind;
  const char* value;  // JSON, for Value
  const char* text;   // for ScriptError
};

// In a wrapper answer "k" picks the kind. For "v" the result travels as JSON text inside the
// string "j", so it is decoded a second time: "[1,{\"a\":null}]" becomes an array of two elements.
// Messages stop at their first line break, so "boom\nmore" gives "boom", and a SyntaxError's
// description also loses its "SyntaxError: " prefix.
TEST(CdpScriptTest, DecodesEveryAnswer) {
  const DecodeCase cases[] = {
      {"value", R"({"result":{"type":"object","value":{"k":"v","j":"[1,{\"a\":null}]"}}})",
       EvaluationKind::Value, R"([1,{"a":null}])", ""},
      {"large integer as JavaScript spells it",
       R"({"result":{"type":"object","value":{"k":"v","j":"123456789012345680"}}})",
       EvaluationKind::Value, "123456789012345680", ""},
      {"thrown message", R"({"result":{"type":"object","value":{"k":"e","m":"boom\nmore"}}})",
       EvaluationKind::ScriptError, "null", "javascript error: boom"},
      {"kept value", R"({"result":{"type":"object","value":{"k":"kv"}}})",
       EvaluationKind::KeptValue, "null", ""},
      {"kept exception", R"({"result":{"type":"object","value":{"k":"kt"}}})",
       EvaluationKind::KeptException, "null", ""},
      {"syntax error",
       R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught","exception":{
           "type":"object","subtype":"error","className":"SyntaxError",
           "description":"SyntaxError: Unexpected identifier 'error'\n    at x"}}})",
       EvaluationKind::ScriptError, "null", "javascript error: Unexpected identifier 'error'"},
      {"exception without object",
       R"({"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught"}})",
       EvaluationKind::ScriptError, "null", "javascript error: Uncaught"},
      {"odd answer", R"({"result":{"type":"number","value":3}})", EvaluationKind::ScriptError,
       "null", "the browser gave no script result"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = DecodeJson(c.reply, JsonInput::WholeText);
    // A failed ASSERT leaves the whole test, so the cases after a malformed reply would not run.
    ASSERT_TRUE(reply) << reply.error().Text();
    Evaluation evaluation = DecodeEvaluation(*reply);
    EXPECT_EQ(evaluation.kind, c.kind);
    EXPECT_EQ(evaluation.value, *DecodeJson(c.value, JsonInput::WholeText));
    EXPECT_EQ(evaluation.text, c.text);
  }
}

TEST(CdpScriptTest, WrapsTheBodyAsAFunction) {
  std::string expression = EvaluationExpression("return 1 + 1");
  // The line breaks around the body matter: without the last one, a body ending in a // comment
  // would swallow the closing "})".
  EXPECT_NE(expression.find("(function() {\nreturn 1 + 1\n})"), std::string::npos);
}

TEST(CdpScriptTest, ParsesWebSocketUrls) {
  auto address = ParseWebSocketUrl("ws://127.0.0.1:9222/devtools/browser/abc");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, "127.0.0.1");
  EXPECT_EQ(address->port, "9222");
  EXPECT_EQ(address->target, "/devtools/browser/abc");
  // An IPv6 host is written in brackets, which keep its colons apart from the port's, and comes
  // back without them.
  auto v6 = ParseWebSocketUrl("ws://[::1]:9/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host, "::1");
  // In turn: a scheme other than ws, no port, and an empty host.
  for (const char* bad : {"http://127.0.0.1:9/x", "ws://hostonly/x", "ws://:9/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseWebSocketUrl(bad));
  }
}

}  // namespace
}  // namespace solvane::daemon
