// Standing parameters: carried by every command besides its own until set again, and gone
// without a trace (the exact request bytes of before) once cleared.
#include <gtest/gtest.h>

#include "client/client.h"
#include "tests/fakes/fake_daemon.h"

namespace solvane::client {
namespace {

TEST(StandingParamsTest, EveryCommandCarriesThemUntilTheyAreCleared) {
  fakes::FakeDaemon daemon;
  Client client(daemon.BaseURL());
  client.SetStandingParams({{"extended", "true"}, {"tab", "T0"}});
  ASSERT_TRUE(client.SendCommand("click-element", {{"selector", "e3"}, {"tab", "T1"}}));
  ASSERT_TRUE(client.ClickElement("", "#b", 0, 0));
  client.SetStandingParams({});
  ASSERT_TRUE(client.SendCommand("click-element", {{"selector", "#c"}}));
  const auto requests = daemon.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(
      requests[0].body,
      R"({"action":"click-element","params":{"extended":"true","selector":"e3","tab":"T1"}})");
  EXPECT_EQ(
      requests[1].body,
      R"({"action":"click-element","params":{"extended":"true","selector":"#b","tab":"T0"}})");
  EXPECT_EQ(requests[2].body, R"({"action":"click-element","params":{"selector":"#c"}})");
}

}  // namespace
}  // namespace solvane::client
