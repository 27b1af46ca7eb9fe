// mcp-http's configuration from the environment and the masked header dump of its debug log.
#include <gtest/gtest.h>

#include <cstdlib>

#include "mcp/server/header_dump.h"
#include "mcp/server/http_config.h"

namespace solvane::mcp {
namespace {

// The environment belongs to the whole process, so it is emptied before each test to drop values
// from the calling shell, and again afterwards so that nothing leaks into the next test.
class HttpConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {"SOLVANE_HOST", "SOLVANE_PORT", "MCP_HOST", "MCP_PORT",
                             "MCP_ALLOWED_ORIGINS", "MCP_ALLOWED_HOSTS"}) {
      ::unsetenv(name);
    }
  }
};

// Covers an empty value, a word and a fraction, with the other variables unset. "89.5" must fall
// back to 8989 and not be cut to 89.
TEST_F(HttpConfigTest, DefaultsWhenUnsetEmptyOrMalformed) {
  ::setenv("MCP_HOST", "", 1);
  ::setenv("MCP_PORT", "letters", 1);
  ::setenv("SOLVANE_PORT", "89.5", 1);
  const HttpConfig config = ReadHttpConfig();
  EXPECT_EQ(config.solvaneHost, "localhost");
  EXPECT_EQ(config.solvanePort, 8989);
  EXPECT_EQ(config.httpHost, "localhost");
  EXPECT_EQ(config.httpPort, 8990);
  EXPECT_TRUE(config.allowedOrigins.empty());
  EXPECT_TRUE(config.allowedHosts.empty());
  EXPECT_EQ(ListenAddress(config), "localhost:8990");
}

// Values are taken literally where possible: the spaces in " daemon " stay, "+9000" becomes 9000,
// and -1 is accepted here, to be refused only when listening. The origin list splits at commas
// into four pieces, of which the blank and the empty one are dropped, leaving two.
TEST_F(HttpConfigTest, ReadsEveryVariable) {
  ::setenv("SOLVANE_HOST", " daemon ", 1);
  ::setenv("SOLVANE_PORT", "+9000", 1);
  ::setenv("MCP_HOST", "::1", 1);
  ::setenv("MCP_PORT", "-1", 1);
  ::setenv("MCP_ALLOWED_ORIGINS", "https://a.example, ,http://b.example:8080,", 1);
  ::setenv("MCP_ALLOWED_HOSTS", "mcp.internal", 1);
  const HttpConfig config = ReadHttpConfig();
  EXPECT_EQ(config.solvaneHost, " daemon ");
  EXPECT_EQ(config.solvanePort, 9000);
  EXPECT_EQ(config.httpHost, "::1");
  EXPECT_EQ(config.httpPort, -1);
  EXPECT_EQ(config.allowedOrigins,
            (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
  EXPECT_EQ(config.allowedHosts, std::vector<std::string>{"mcp.internal"});
  EXPECT_EQ(ListenAddress(config), "::1:-1");
}

// "accept" and "Accept" fold into one entry that keeps both values in order of arrival. The
// credential headers are masked however their names are spelled.
TEST(DumpHeaders, SortsCanonicalNamesAndMasksCredentials) {
  const HeaderList headers = {{"content-type", "application/json"},
                              {"Authorization", "Bearer secret-token"},
                              {"accept", "*/*"},
                              {"COOKIE", "session=abc"},
                              {"Accept", "text/plain"},
                              {"proxy-authorization", "Basic dXNlcjpwYXNz"},
                              {"X-Request-ID", "7"}};
  EXPECT_EQ(DumpHeaders(headers),
            "map[Accept:[*/* text/plain] Authorization:[***] Content-Type:[application/json] "
            "Cookie:[***] Proxy-Authorization:[***] X-Request-Id:[7]]");
  EXPECT_EQ(DumpHeaders({}), "map[]");
}

}  // namespace
}  // namespace solvane::mcp
