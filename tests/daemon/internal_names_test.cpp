// Failure texts without the daemon's own addresses and ids: chromedriver's URL (with any base
// path), the DevTools address and WebDriver session ids become words, everything else stays.
#include "daemon/internal_names.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

TEST(InternalNamesTest, ScrubsNotedEndpointsAndSessionIdsOnly) {
  InternalNames names;
  names.NoteEndpoint("http://127.0.0.1:40123/a1b2c3");
  names.NoteEndpoint("localhost:9222");
  names.NoteSession("4f2a9c0d1e8b7a6f5e4d3c2b1a0f9e8d");
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"the browser session ended (Post \"http://127.0.0.1:40123/a1b2c3/session/"
       "4f2a9c0d1e8b7a6f5e4d3c2b1a0f9e8d/execute/sync\": Couldn't connect to server (Failed to "
       "connect to 127.0.0.1 port 40123 after 0 ms: Connection refused))",
       "the browser session ended (the browser driver: Couldn't connect to server (Failed to "
       "connect to the browser driver after 0 ms: Connection refused))"},
      {"cannot start a browser session at http://127.0.0.1:40123/a1b2c3: session not created",
       "cannot start a browser session at the browser driver: session not created"},
      {"no reply from ws://localhost:9222/devtools/page/ABCDEF within 5 s",
       "no reply from the browser driver within 5 s"},
      {"DevTools at 127.0.0.1:9222 closed", "DevTools at the browser driver closed"},
      {"invalid session id 4f2a9c0d1e8b7a6f5e4d3c2b1a0f9e8d",
       "invalid session id the browser session"},
      // A page's own address, another port and a longer id are the page's business.
      {"http://127.0.0.1:8080/form.html: net::ERR_CONNECTION_REFUSED",
       "http://127.0.0.1:8080/form.html: net::ERR_CONNECTION_REFUSED"},
      {"127.0.0.1:401234 and 127.0.0.1:4012", "127.0.0.1:401234 and 127.0.0.1:4012"},
      {"x4f2a9c0d1e8b7a6f5e4d3c2b1a0f9e8d", "x4f2a9c0d1e8b7a6f5e4d3c2b1a0f9e8d"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(names.Scrub(c.in), c.out);
  }
}

TEST(InternalNamesTest, KeepsTheLastFewEndpoints) {
  InternalNames names;
  for (int port = 41000; port < 41020; ++port) {
    names.NoteEndpoint("http://127.0.0.1:" + std::to_string(port));
  }
  EXPECT_EQ(names.Scrub("127.0.0.1:41019"), "the browser driver");
  EXPECT_EQ(names.Scrub("127.0.0.1:41000"), "127.0.0.1:41000");
}

}  // namespace
}  // namespace solvane::daemon
