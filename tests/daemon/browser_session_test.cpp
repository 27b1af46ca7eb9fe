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

// A session whose creation is on its way holds its tabs and counts as active before it has an
// id; the loss of the one before it is still known when the id comes and logs the start.
TEST(BrowserSessionTest, ASessionBeingCreatedIsActiveBeforeItsId) {
  BrowserSession session;
  session.Begin("S1");
  session.MarkLost("chrome not reachable");
  session.End();

  session.BeginCreating();
  EXPECT_TRUE(session.Active());
  EXPECT_TRUE(session.Creating());
  EXPECT_EQ(session.Id(), "");
  session.Tabs().Add("T1");
  EXPECT_TRUE(session.PreviousWasLost());
  session.Created("S2");
  EXPECT_FALSE(session.Creating());
  EXPECT_EQ(session.Id(), "S2");
  EXPECT_TRUE(session.Tabs().Has("T1"));
  EXPECT_FALSE(session.PreviousWasLost());

  // One that ends before its id came is not active any more.
  session.BeginCreating();
  session.End();
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(session.Creating());
}

}  // namespace
}  // namespace solvane::daemon
