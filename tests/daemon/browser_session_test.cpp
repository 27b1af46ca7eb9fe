#include "daemon/browser_session.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

TEST(BrowserSessionTest, ASessionKeepsItsTabsAndTimeoutsUntilItEnds) {
  BrowserSession session;
  EXPECT_FALSE(session.Active());
  session.Begin("S1");
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(session.Id(), "S1");
  session.Tabs().Add("T1");
  session.RecordTimeout("script", 5000);
  EXPECT_TRUE(session.HasTimeout("script", 5000));
  EXPECT_FALSE(session.HasTimeout("script", 6000));
  EXPECT_FALSE(session.HasTimeout("pageLoad", 5000));

  session.End();
  EXPECT_FALSE(session.Active());
  EXPECT_TRUE(session.Tabs().Empty());
  session.Begin("S2");
  EXPECT_FALSE(session.HasTimeout("script", 5000));
}

TEST(BrowserSessionTest, ALossIsToldToItsCommandAndToTheNextStart) {
  BrowserSession session;
  session.Begin("S1");
  EXPECT_FALSE(session.PreviousWasLost());
  session.MarkLost("chrome not reachable");
  session.End();
  EXPECT_EQ(session.LostReason(), "chrome not reachable");
  session.ClearLostReason();
  EXPECT_EQ(session.LostReason(), "");
  EXPECT_TRUE(session.PreviousWasLost());
  session.Begin("S2");
  EXPECT_FALSE(session.PreviousWasLost());
}

}  // namespace
}  // namespace solvane::daemon
