// The frame reader under every way its input can be cut into reads: the result must not depend
// on where a read ends (a position advanced twice on a short read shows up here).
#include "mcp/server-stdio/frame_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/stdio/memory_io.h"

namespace solvane::stdio {
namespace {

using testing::ScriptedSource;

// A fixed sequence of reads, written down as a trace: "L[...]" a line, "B[...]" a body,
// "E" the end of input, "F[...]" a failure.
std::string readScript(ByteSource& source) {
  FrameReader reader(source);
  std::string trace;
  std::string line;
  // ReadLine has three outcomes: an error, true with the text in `line`, or false at the end of
  // input. The error must be ruled out first, since *got is meaningful only when got holds a
  // value.
  auto readLine = [&] {
    auto got = reader.ReadLine(line, 1024);
    if (!got) {
      trace += "F[" + got.error().Text() + "]";
    } else {
      trace += *got ? "L[" + line + "]" : "E";
    }
  };
  auto readBody = [&](std::size_t length) {
    // The body starts with a marker byte, so the trace shows that ReadExact appends to the string:
    // reading hello gives <hello, and a read of 0 bytes leaves just <.
    std::string body = "<";
    auto read = reader.ReadExact(length, body);
    trace += read ? "B[" + body + "]" : "F[" + read.error().Text() + "]";
  };
  // The calls follow kInput: three lines up to the blank one, 5 body bytes, one more line, an
  // empty body, then two calls on the unfinished last line. The second of these checks that the
  // end is reported again when asked for again.
  readLine();
  readLine();
  readLine();
  readBody(5);
  readLine();
  readBody(0);
  readLine();
  readLine();
  return trace;
}

constexpr std::string_view kInput = "Content-Length: 5\r\nX: y\n\r\nhellonext\ncut-off last line";
// Lines keep their terminators as they came, with or without a carriage return. The last line has
// no line feed, so its text is not returned and the call shows as E.
constexpr std::string_view kTrace =
    "L[Content-Length: 5\r\n]L[X: y\n]L[\r\n]B[<hello]L[next\n]B[<]EE";

TEST(FrameReaderTest, EveryReadSizeGivesTheSameResult) {
  for (std::size_t step = 1; step <= kInput.size(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    ScriptedSource source(ScriptedSource::Pieces(kInput, step));
    EXPECT_EQ(readScript(source), kTrace);
  }
}

TEST(FrameReaderTest, EverySplitPointGivesTheSameResult) {
  // At 0 and at kInput.size() one of the two chunks is empty. ScriptedSource skips it, because a
  // read of 0 bytes would mean the end of input.
  for (std::size_t split = 0; split <= kInput.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    ScriptedSource source(
        {std::string(kInput.substr(0, split)), std::string(kInput.substr(split))});
    EXPECT_EQ(readScript(source), kTrace);
  }
}

TEST(FrameReaderTest, BodiesLongerThanTheBufferKeepTheBytesThatFollow) {
  std::string body;
  // Running numbers make a lost, repeated or moved stretch of bytes show up in the comparison,
  // which a body of one repeated byte could hide.
  for (int i = 0; body.size() < 3 * FrameReader::kBufferSize + 100; ++i) {
    body += std::to_string(i) + ",";
  }
  const std::string input = "x\n" + body + "after\n";
  // Steps just below, at and just above the buffer size test the edges of a refill. The leading
  // line of 2 bytes keeps the body from starting at the first byte of the input.
  for (std::size_t step : {std::size_t{1}, std::size_t{7}, FrameReader::kBufferSize - 1,
                           FrameReader::kBufferSize, FrameReader::kBufferSize + 1, input.size()}) {
    SCOPED_TRACE("step " + std::to_string(step));
    ScriptedSource source(ScriptedSource::Pieces(input, step));
    FrameReader reader(source);
    std::string line;
    auto first = reader.ReadLine(line, 100);
    ASSERT_TRUE(first && *first);
    std::string got;
    ASSERT_TRUE(reader.ReadExact(body.size(), got));
    EXPECT_EQ(got, body);
    auto last = reader.ReadLine(line, 100);
    ASSERT_TRUE(last && *last);
    EXPECT_EQ(line, "after\n");
  }
}

TEST(FrameReaderTest, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::optional<std::string> sourceFailure;
    std::string trace;
  };
  const Case cases[] = {
      {"body cut short",
       {"a\nb\n\nabc"},
       std::nullopt,
       "L[a\n]L[b\n]L[\n]F[unexpected end of input after 3 of 5 bytes]"},
      {"nothing at all", {}, std::nullopt, "EEEF[unexpected end of input after 0 of 5 bytes]"},
      {"read error in a line", {"a\nb"}, "read test: broken", "L[a\n]F[read test: broken]"},
      {"read error in a body",
       {"a\nb\n\nab"},
       "read test: broken",
       "L[a\n]L[b\n]L[\n]F[read test: broken]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSource source(c.chunks, c.sourceFailure);
    std::string trace = readScript(source);
    // readScript goes on after a failure; only its first failure is of interest here.
    if (const auto failure = trace.find("F["); failure != std::string::npos) {
      // The cut ends at the first closing bracket after the failure, so the failure texts in the
      // cases must not contain that character themselves.
      trace.erase(trace.find(']', failure) + 1);
    }
    EXPECT_EQ(trace, c.trace);
  }
}

TEST(FrameReaderTest, LineLengthIsBounded) {
  struct Case {
    std::size_t maxLength;
    bool fits;
  };
  const std::string input = std::string(10, 'a') + "\n";
  // The input is 11 bytes, ten letters and the line feed, and the bound counts the line feed: 11
  // fits, 10 does not.
  for (const Case c : {Case{11, true}, Case{10, false}, Case{5, false}}) {
    SCOPED_TRACE("max " + std::to_string(c.maxLength));
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, input.size()}) {
      ScriptedSource source(ScriptedSource::Pieces(input, step));
      FrameReader reader(source);
      std::string line;
      auto got = reader.ReadLine(line, c.maxLength);
      if (c.fits) {
        ASSERT_TRUE(got);
        EXPECT_EQ(line, input);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "line longer than " + std::to_string(c.maxLength) + " bytes");
      }
    }
  }
}

}  // namespace
}  // namespace solvane::stdio
