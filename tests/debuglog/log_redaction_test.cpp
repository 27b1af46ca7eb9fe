// Secrets in the JSON text of log entries: replaced with their length, every other byte kept.
#include "mcp/log_redaction.h"

#include <gtest/gtest.h>

#include <random>

namespace solvane::mcp {
namespace {

// Pins down what RedactSecrets changes and what it leaves alone, comparing whole strings so that a
// stray edit outside a secret fails too. One table pairs inputs with their redacted text, a second
// lists texts that must come back as they went in, and the last test feeds random and truncated
// text. No state passes between the tests. A new redaction rule needs a row in the first table,
// and its nearest harmless lookalike needs one in the second.
TEST(RedactSecrets, ReplacesFillValuesAndSecretNamedMembersOnly) {
  struct Case {
    const char* name;
    std::string in;
    // The full expected text, with member order, spacing and escapes outside the secret exactly as
    // in the input.
    std::string out;
  };
  const Case cases[] = {
      {"fill arguments", R"({"action":"fill","selector":"#pw","value":"hunter2"})",
       R"({"action":"fill","selector":"#pw","value":"[redacted, 7 bytes]"})"},
      {"value before action", R"({"value":"hunter2","action":"fill"})",
       R"({"value":"[redacted, 7 bytes]","action":"fill"})"},
      {"fill result inside a response",
       R"({"result":{"success":true,"data":{"action":"filled","selector":"#pw","value":"a\"b"}}})",
       R"({"result":{"success":true,"data":{"action":"filled","selector":"#pw","value":"[redacted, 3 bytes]"}}})"},
      {"escapes counted as the bytes they stand for", R"({"Password":"\u00e9\n"})",
       R"({"Password":"[redacted, 3 bytes]"})"},
      {"names by their parts, any case, numbers too",
       R"({"user":{"apiKey":"k","API_KEY":"k2","db_passwd":"p","refresh_token":12345,"x":"y"}})",
       R"({"user":{"apiKey":"[redacted, 1 bytes]","API_KEY":"[redacted, 2 bytes]","db_passwd":"[redacted, 1 bytes]","refresh_token":"[redacted, 5 bytes]","x":"y"}})"},
      {"text around, indented",
       "Tool arguments:\n{\n  \"action\": \"fill\",\n  \"value\": \"pw\"\n}",
       "Tool arguments:\n{\n  \"action\": \"fill\",\n  \"value\": \"[redacted, 2 bytes]\"\n}"},
      {"a record carried as text",
       R"({"content":[{"type":"text","text":"{\"action\":\"filled\",\"value\":\"pw\u003c\"}"}]})",
       R"({"content":[{"type":"text","text":"{\"action\":\"filled\",\"value\":\"[redacted, 3 bytes]\"}"}]})"},
      {"cut short", R"(Raw request body: {"params":{"arguments":{"password":"abc)",
       R"(Raw request body: {"params":{"arguments":{"password":"[redacted, 3 bytes]")"},
      {"several fields at once, action after them",
       R"({"fields":{"e1":"ada","#pw":"hunter2"},"selector":"x","action":"fill"})",
       R"({"fields":{"e1":"[redacted, 3 bytes]","#pw":"[redacted, 7 bytes]"},"selector":"x","action":"fill"})"},
      {"a standard fill result carried as text",
       R"({"text":"{\"action\":\"filled\",\"fields\":{\"e1\":\"ada\"}}"})",
       R"({"text":"{\"action\":\"filled\",\"fields\":{\"e1\":\"[redacted, 3 bytes]\"}}"})"},
      {"the daemon's fill command",
       R"({"action":"fill-form","params":{"selector":"#pw","tab":"T1","value":"hunter2"}})",
       R"({"action":"fill-form","params":{"selector":"#pw","tab":"T1","value":"[redacted, 7 bytes]"}})"},
      {"a press that types", R"({"action":"press","key":"x","selector":"#pw"})",
       R"({"action":"press","key":"[redacted, 1 bytes]","selector":"#pw"})"},
      {"a press that types, by its value and shifted",
       R"([{"action":"press","value":"Shift+Q"},{"action":"pressed","key":"é"}])",
       R"([{"action":"press","value":"[redacted, 7 bytes]"},{"action":"pressed","key":"[redacted, 2 bytes]"}])"},
      {"the daemon's press command that types", R"({"action":"press","params":{"key":"q"}})",
       R"({"action":"press","params":{"key":"[redacted, 1 bytes]"}})"},
      {"credentials in URLs, in JSON and in plain text",
       R"(navigate to https://ada:pw@a.test/x {"url":"http://u@b.test","u2":"ws://a@b:c@d/"})",
       R"(navigate to https://***@a.test/x {"url":"http://***@b.test","u2":"ws://***@d/"})"},
      {"a prompt's answer, as asked for and as sent to the daemon",
       R"([{"action":"accept","text":"pw1"},{"action":"dialog","params":{"answer":"accept","text":"pw1"}}])",
       R"([{"action":"accept","text":"[redacted, 3 bytes]"},{"action":"dialog","params":{"answer":"accept","text":"[redacted, 3 bytes]"}}])"},
      {"credentials in a URL with escaped slashes", R"({"url":"https:\/\/ada:pw@a.test\/"})",
       R"({"url":"https:\/\/***@a.test\/"})"},
  };
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactSecrets(c.in), c.out);
  }
}

TEST(RedactSecrets, LeavesEverythingElseByteForByte) {
  // Near misses of the rules above. A secret name holding an object or array, as in a tool schema,
  // is kept; "fill" counts only as the value of "action", so under "a" it does not make "value"
  // secret. Named keys and shortcuts such as Enter or Control+A type no text and stay readable,
  // unlike x or Shift+Q. An @ outside the host part of a URL, in a mail address, query or
  // fragment, marks no credentials.
  const std::string kept[] = {
      R"({"action":"click","selector":"#b","value":"shown"})",
      R"({"value":{"description":"Value to fill","type":"string"},"action":{"enum":["click","fill"]}})",
      R"({"password":{"type":"string"},"tokens":["a","b"]})",
      R"(["fill","value","password"])",
      "HandleRequest called with method: tools/call, ID: map[password:x]",
      R"({"a" : "fill" , "value" :"x", "b":[{"c":"}"}]})",
      "",
      "{{{[[[",
      R"({"text":"{not json \"value\":\"x\""})",
      R"({"action":"press","key":"Enter"})",
      R"({"action":"pressed","key":"Control+A","selector":"#q"})",
      R"({"action":"press","params":{"key":"Shift+Tab","value":"v"}})",
      R"({"action":"click","fields":{"a":"b"},"params":{"value":"v"}})",
      R"({"action":"wait-for","params":{"text":"Welcome"}})",
      R"({"content":[{"type":"text","text":"Done"}]})",
      R"({"method":"tools/call","params":{"name":"web_navigate","arguments":{"url":"http://a/"}}})",
      "mail ada@a.test about https://a.test/x?to=b@c.test#d@e",
  };
  for (const auto& text : kept) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RedactSecrets(text), text);
  }
}

// Any text at all, JSON or not, cut anywhere: an answer, never a crash (the sanitizer builds run
// this too). Texts without a secret come back unchanged.
TEST(RedactSecrets, AnyTextIsHandled) {
  // Structural characters, a backslash and the letters needed to spell action, fill, value,
  // password and token, so random texts lean towards broken JSON that resembles the real thing.
  // There is no slash, so URL credentials, whose replacement lacks the mark checked below, cannot
  // turn up.
  const std::string alphabet = "{}[]\":,\\ \nactionfilvuepasswordtken0u";
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20261217);
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 63, so empty text is among the possible inputs.
    std::string text(random() % 64, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    const std::string out = RedactSecrets(text);
    // The right answer for a random text is unknown, so only this much is checked: output that
    // differs must carry a redaction mark.
    if (out != text) {
      EXPECT_NE(out.find("[redacted, "), std::string::npos) << text;
    }
  }
  const std::string kept = R"({"action":"click","value":"x"})";
  // Starts at 0 and includes the full size, so the 30-byte text is tried as 31 prefixes, from
  // empty to complete. A cut inside "click" or before the closing quote must not make the value
  // look secret.
  for (std::size_t cut = 0; cut <= kept.size(); ++cut) {
    EXPECT_EQ(RedactSecrets(kept.substr(0, cut)), kept.substr(0, cut));
  }
}

}  // namespace
}  // namespace solvane::mcp
