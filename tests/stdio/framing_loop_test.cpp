// The framing loop driven in memory: whole sessions of raw bytes in, exact bytes and log lines
// out, with the input cut at every possible place and reads failing midway.
#include "mcp/server-stdio/framing_loop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mcp/server.h"
#include "tests/stdio/loop_transcript.h"
#include "tests/stdio/memory_io.h"

namespace solvane::stdio {
namespace {

using testing::RecordingSink;
using testing::ScriptedSource;

using testing::Frame;
using testing::Transcript;

// The run is synchronous: the source lives only for this call, and the returned transcript holds
// its own copies of what was written and logged. Without a sourceFailure the input ends normally
// after the last chunk.
Transcript runLoop(std::vector<std::string> chunks,
                   std::optional<std::string> sourceFailure = std::nullopt) {
  ScriptedSource source(std::move(chunks), std::move(sourceFailure));
  return testing::RunLoop(source);
}

// The strings at namespace scope are initialized in the order of their definitions, so the session
// and the expected writes built from these must stay below them. One id is a number and one a
// string, to check that each comes back with its own type.
const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
const std::string kUnknown = R"({"jsonrpc":"2.0","id":"two","method":"nope"})";
// This text is 166 bytes long, the length announced in the first expected write; a changed version
// string or capability changes that number too.
const std::string kInitializeResult =
    R"({"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":true}},)"
    R"("protocolVersion":"2024-11-05","serverInfo":{"name":"solvane-mcp","version":"1.0.0"}},)"
    R"("id":1})";
const std::string kUnknownResult =
    R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: nope"},"id":"two"})";

// Two messages in a row, as a client may send them, and what the loop must make of them.
const std::string kSession = Frame(kInitialize) + "X-Other: 1\r\n" + Frame(kUnknown);
// Each response goes out whole in one write, header and body together.
const std::vector<std::string> kSessionWrites = {"Content-Length: 166\r\n\r\n" + kInitializeResult,
                                                 "Content-Length: 87\r\n\r\n" + kUnknownResult};
// The log shows a string id without its quotes. A request for an unknown method still counts as
// completed, because the error response is its answer.
const std::vector<std::string> kSessionLog = {
    "Processing request: initialize (ID: 1)", "Completed request: initialize",
    "Processing request: nope (ID: two)", "Completed request: nope",
    "Input stream closed, shutting down MCP server"};

TEST(FramingLoopTest, AnswersASessionWithOneWritePerResponse) {
  const Transcript transcript = runLoop({kSession});
  EXPECT_EQ(transcript.writes, kSessionWrites);
  EXPECT_EQ(transcript.log, kSessionLog);
}

TEST(FramingLoopTest, SessionSplitAtEveryByte) {
  // The first and last splits leave one chunk empty, which the source skips, so they amount to the
  // unsplit session. Every split runs a fresh loop and server, so no state carries over.
  for (std::size_t split = 0; split <= kSession.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    const Transcript transcript = runLoop({kSession.substr(0, split), kSession.substr(split)});
    EXPECT_EQ(transcript.writes, kSessionWrites);
    EXPECT_EQ(transcript.log, kSessionLog);
  }
}

TEST(FramingLoopTest, SessionReadOneByteAtATime) {
  const Transcript transcript = runLoop(ScriptedSource::Pieces(kSession, 1));
  EXPECT_EQ(transcript.writes, kSessionWrites);
  EXPECT_EQ(transcript.log, kSessionLog);
}

TEST(FramingLoopTest, EndsOnFramesItCannotRead) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> sourceFailure;
    std::string lastLine;
  };
  // The header bound includes the line feed: 65535 letters and a line feed make 65536 bytes and
  // pass, one more letter fails. A Content-Length goes through three checks: syntax, 64-bit range,
  // then size. Negative values parse but count as a missing header, even the smallest 64-bit one,
  // while 67108865 is one byte over the body limit. At exactly 67108864 the loop goes on to the
  // body and fails only because 2 bytes follow.
  const Case cases[] = {
      {"read error in the header", "Content-Length: 5\r\n", "read test: broken",
       "Error reading header: read test: broken"},
      {"read error in the body", "Content-Length: 5\r\n\r\nab", "read test: broken",
       "Error reading body: read test: broken"},
      {"header line over the bound", std::string(kMaxHeaderLine, 'x') + "\n", std::nullopt,
       "Error reading header: line longer than 65536 bytes"},
      {"header line at the bound", std::string(kMaxHeaderLine - 1, 'x') + "\n", std::nullopt,
       "Input stream closed, shutting down MCP server"},
      {"letters", "Content-Length: abc\r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: invalid syntax in "abc")"},
      {"no value", "Content-Length: \r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: invalid syntax in "")"},
      {"blank inside", "Content-Length: 1 2\r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: invalid syntax in "1 2")"},
      {"two signs", "Content-Length: +-1\r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: invalid syntax in "+-1")"},
      {"hexadecimal", "Content-Length: 0x10\r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: invalid syntax in "0x10")"},
      {"above the 64-bit range", "Content-Length: 9223372036854775808\r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: value out of range in "9223372036854775808")"},
      {"below the 64-bit range", "Content-Length: -9223372036854775809\r\n\r\n", std::nullopt,
       R"(Invalid Content-Length: value out of range in "-9223372036854775809")"},
      {"largest 64-bit value", "Content-Length: 9223372036854775807\r\n\r\n", std::nullopt,
       "Content-Length 9223372036854775807 exceeds the limit of 67108864 bytes"},
      {"smallest 64-bit value", "Content-Length: -9223372036854775808\r\n\r\n", std::nullopt,
       "Missing Content-Length header"},
      {"negative", "Content-Length: -5\r\n\r\n", std::nullopt, "Missing Content-Length header"},
      {"one above the body limit", "Content-Length: 67108865\r\n\r\n", std::nullopt,
       "Content-Length 67108865 exceeds the limit of 67108864 bytes"},
      {"at the body limit, cut short", "Content-Length: 67108864\r\n\r\n{}", std::nullopt,
       "Error reading body: unexpected end of input after 2 of 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Transcript transcript = runLoop({c.input}, c.sourceFailure);
    // Nothing is written for such a frame, not even an error response: the client learns of it
    // only by the end of the loop.
    EXPECT_TRUE(transcript.writes.empty());
    // Comparing with a list of one line also checks that a failure is not followed by the usual
    // line about the closed input stream.
    EXPECT_EQ(transcript.log, std::vector<std::string>{c.lastLine});
  }
}

}  // namespace
}  // namespace solvane::stdio
