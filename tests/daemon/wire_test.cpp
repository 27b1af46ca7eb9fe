// WebDriver reply decoding and the screenshot byte helpers.
#include <gtest/gtest.h>

#include "daemon/png_file.h"
#include "daemon/webdriver_client.h"

namespace solvane::daemon {
namespace {

TEST(WireReplyTest, SuccessYieldsValueAndErrorsYieldCodeAndFirstLine) {
  auto ok = DecodeWireReply(200, R"({"value":{"handle":"H"}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, Json({{"handle", "H"}}));

  // The raw string needs the `j` delimiter because the text contains `)"`, which would end a plain
  // one. Its `\n` is a JSON escape, decoded to a line feed, and the message is cut there.
  auto missing = DecodeWireReply(
      404, R"j({"value":{"error":"no such element","message":"no such element: Unable to locate\n  (Session info: chrome=1)","stacktrace":"#0"}})j");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "no such element");
  EXPECT_EQ(missing.error().message, "no such element: Unable to locate");

  struct Case {
    long status;
    std::string body;
    std::string code;
    std::string message;
  };
  // Replies that do not have WebDriver's shape get the code "protocol", whatever their HTTP
  // status. An error without a message uses its code as the message.
  const Case cases[] = {
      {200, "", "protocol", "undecodable WebDriver reply: "},
      {200, R"({"sessionId":"x"})", "protocol", "WebDriver reply without \"value\""},
      {500, "<html>oops</html>\nmore", "protocol", "WebDriver status 500: <html>oops</html>"},
      {500, R"({"value":{"error":"timeout"}})", "timeout", "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = DecodeWireReply(c.status, c.body);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().code, c.code);
    // Only the start is compared, because the JSON parser's own words may follow the first row's
    // text.
    EXPECT_EQ(reply.error().message.substr(0, c.message.size()), c.message);
  }
}

// Under the general code "unknown error" the message decides. A closed window is no lost session:
// other windows may still be open in it.
TEST(WireReplyTest, SessionGoneIsRecognised) {
  EXPECT_TRUE(MeansSessionGone({"transport", "Couldn't connect to server"}));
  EXPECT_TRUE(MeansSessionGone({"invalid session id", "invalid session id"}));
  EXPECT_TRUE(MeansSessionGone({"unknown error", "unknown error: chrome not reachable"}));
  EXPECT_TRUE(MeansSessionGone({"unknown error", "disconnected: not connected to DevTools"}));
  EXPECT_FALSE(MeansSessionGone({"no such window", "no such window: target window already closed"}));
  EXPECT_FALSE(MeansSessionGone({"no such element", "no such element"}));
}

TEST(PngFileTest, Base64DecodesAndRefusesGarbage) {
  EXPECT_EQ(DecodeBase64("aGVsbG8="), "hello");
  EXPECT_EQ(DecodeBase64("aGk="), "hi");
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(DecodeBase64(""), "");
  // Seven characters fail the length check; the next input has eight and fails on the `!` instead.
  EXPECT_EQ(DecodeBase64("aGVsbG8").error().Text(),
            "invalid base64 data: length is not a multiple of 4");
  EXPECT_EQ(DecodeBase64("aG!sbG8=").error().Text(), "invalid base64 data");
}

TEST(PngFileTest, ReadsTheSizeFromTheHeaderChunk) {
  // The length is passed explicitly because the text contains zero bytes. The 24 bytes are the
  // signature (8), chunk length (4), chunk type (4), width (4) and height (4), big-endian: 5 * 256
  // = 1280 and 2 * 256 + 145 = 657.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x05\0\0\0\x02\x91", 24);
  auto size = ReadPngSize(png);
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->width, 1280u);
  EXPECT_EQ(size->height, 657u);
  // With 23 bytes the last byte of the height is missing.
  EXPECT_FALSE(ReadPngSize(png.substr(0, 23)).has_value());
  EXPECT_FALSE(ReadPngSize("GIF89a" + png).has_value());
}

TEST(PngFileTest, WriteFailuresNameThePath) {
  // The parent directory does not exist and must not be created; the system's reason follows the
  // path in the message.
  auto written = WriteFileBytes("/nonexistent-dir/x.png", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().Text(), "failed to write /nonexistent-dir/x.png: No such file or directory");
}

}  // namespace
}  // namespace solvane::daemon
