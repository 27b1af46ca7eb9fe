#include "daemon/window_focus.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

TEST(WindowFocusTest, SwitchIsSkippedOnlyForTheTopLevelOfTheTabLastEntered) {
  WindowFocus focus;
  EXPECT_FALSE(focus.MaySkipSwitch("A", true));
  focus.EnteredTop("A");
  EXPECT_FALSE(focus.MaySkipSwitch("B", true));
  EXPECT_FALSE(focus.MaySkipSwitch("A", false));
  EXPECT_TRUE(focus.MaySkipSwitch("A", true));
  focus.ResetEntry();

  // Whatever may move the session forgets where it is.
  const char* moving[] = {"/window", "/frame"};
  for (const char* path : moving) {
    SCOPED_TRACE(path);
    focus.EnteredTop("A");
    focus.BeforeCall(path);
    EXPECT_FALSE(focus.MaySkipSwitch("A", true));
  }
  focus.EnteredTop("A");
  focus.AfterCall("/url", true);
  EXPECT_FALSE(focus.MaySkipSwitch("A", true));
  focus.EnteredTop("A");
  focus.Forget();
  EXPECT_FALSE(focus.MaySkipSwitch("A", true));
}

TEST(WindowFocusTest, ACommandRunsAgainWhenItsSkippedSwitchMetAClosedWindow) {
  struct Case {
    const char* firstPath;
    bool closed;
    bool rerun;
  };
  const Case cases[] = {
      {"/source", true, true},
      {"/source", false, false},
      // Timeouts are the session's and say nothing about the window: the next call decides.
      {"/timeouts", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstPath);
    WindowFocus focus;
    focus.EnteredTop("A");
    ASSERT_TRUE(focus.MaySkipSwitch("A", true));
    focus.BeforeCall(c.firstPath);
    focus.AfterCall(c.firstPath, c.closed);
    focus.AfterCall("/execute/sync", true);
    EXPECT_EQ(focus.MustRerun(), c.rerun);
    focus.ResetEntry();
    EXPECT_FALSE(focus.MustRerun());
  }
  // A command that made the switch is never run again.
  WindowFocus focus;
  focus.AfterCall("/source", true);
  EXPECT_FALSE(focus.MustRerun());
}

}  // namespace
}  // namespace solvane::daemon
