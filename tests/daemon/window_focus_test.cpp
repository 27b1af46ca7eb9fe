#include "daemon/window_focus.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

using Frames = std::vector<std::string>;

TEST(WindowFocusTest, OnlyTheContextLastEnteredIsReachedWithoutASwitch) {
  WindowFocus focus;
  const Frames top;
  const Frames inner = {"#outer", "#inner"};
  EXPECT_EQ(focus.Route("A", top), FocusRoute::Switch);
  focus.Entered("A", top);
  EXPECT_EQ(focus.Route("B", top), FocusRoute::Switch);
  EXPECT_EQ(focus.Route("A", inner), FocusRoute::Switch);
  EXPECT_EQ(focus.Route("A", top), FocusRoute::Skip);
  focus.ResetEntry();

  // Inside iframes the session is only believed to be there until a script confirms it, and the
  // mark that confirms it names this entry and no earlier one.
  focus.Entered("A", inner);
  EXPECT_EQ(focus.Route("A", inner), FocusRoute::Verify);
  EXPECT_EQ(focus.Route("A", Frames{"#outer"}), FocusRoute::Switch);
  const std::string firstCheck = focus.MarkCheckScript();
  focus.Entered("A", inner);
  EXPECT_NE(focus.MarkCheckScript(), firstCheck);

  // Whatever may move the session forgets where it is.
  const char* moving[] = {"/window", "/frame"};
  for (const Frames& frames : {top, inner}) {
    for (const char* path : moving) {
      SCOPED_TRACE(path);
      focus.Entered("A", frames);
      focus.BeforeCall(path);
      EXPECT_EQ(focus.Route("A", frames), FocusRoute::Switch);
    }
    focus.Entered("A", frames);
    focus.AfterCall("/url", true);
    EXPECT_EQ(focus.Route("A", frames), FocusRoute::Switch);
    focus.Entered("A", frames);
    focus.Forget();
    EXPECT_EQ(focus.Route("A", frames), FocusRoute::Switch);
  }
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
    focus.Entered("A", {});
    ASSERT_EQ(focus.Route("A", {}), FocusRoute::Skip);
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
