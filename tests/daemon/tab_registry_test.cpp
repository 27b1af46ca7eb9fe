/*
 * Exercises the registry of open tabs, which keeps a sorted list of tabs, a history in order of
 * use whose last entry is the current tab, and a path of entered iframes per tab. Opening, using,
 * removing and reconciling tabs all move that shared state, and the tests check the views of it
 * against each other. The last test renders the state as the JSON status reply.
 */
#include "daemon/tab_registry.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

using Strings = std::vector<std::string>;

TEST(TabRegistryTest, CurrentIsTheLastOpenedOrUsedAndHistoryKeepsOrderOfUse) {
  TabRegistry registry;
  EXPECT_TRUE(registry.Empty());
  EXPECT_EQ(registry.Current(), "");
  registry.Add("A");
  registry.Add("B");
  registry.Add("C");
  EXPECT_EQ(registry.Current(), "C");
  registry.Use("A");
  EXPECT_EQ(registry.Current(), "A");
  // Using A moves its one entry to the end instead of adding a second, so A, B, C becomes B, C, A,
  // while Tabs() keeps key order.
  EXPECT_EQ(registry.History(), (Strings{"B", "C", "A"}));
  EXPECT_EQ(registry.Tabs(), (Strings{"A", "B", "C"}));
  // An unknown tab is ignored; it neither joins the registry nor becomes current.
  registry.Use("nope");
  EXPECT_EQ(registry.Current(), "A");

  // Removing the current tab falls back to the one used before it, here C; removing B, which is
  // not current, leaves C in place.
  registry.Remove("A");
  EXPECT_EQ(registry.Current(), "C");
  EXPECT_EQ(registry.History(), (Strings{"B", "C"}));
  registry.Remove("B");
  EXPECT_EQ(registry.Current(), "C");
  registry.Remove("C");
  EXPECT_EQ(registry.Current(), "");
  EXPECT_TRUE(registry.Empty());
}

TEST(TabRegistryTest, ReconcileDropsClosedTabsAndAddsForeignOnesWithoutMakingThemCurrent) {
  TabRegistry registry;
  registry.Add("A");
  registry.Add("B");
  registry.EnterFrame("B", "#f");
  registry.Reconcile({"B", "P"});
  EXPECT_EQ(registry.Tabs(), (Strings{"B", "P"}));
  EXPECT_EQ(registry.Current(), "B");
  // P was not opened through Add, so it goes to the front of the history, where it cannot displace
  // B as the current tab.
  EXPECT_EQ(registry.History(), (Strings{"P", "B"}));
  EXPECT_EQ(registry.FramePath("B"), (Strings{"#f"}));

  TabRegistry empty;
  // With no earlier history the foreign tab is also the last entry, and so becomes current.
  empty.Reconcile({"X"});
  EXPECT_EQ(empty.Current(), "X");

  // A tab the daemon removed (a hung page it closed, still being torn down) stays removed,
  // listed or not, while one the page opened meanwhile is added.
  registry.Remove("P");
  registry.Reconcile({"B", "P", "Q"});
  EXPECT_EQ(registry.Tabs(), (Strings{"B", "Q"}));
}

TEST(TabRegistryTest, FramePathsArePerTabAndLeftTogether) {
  TabRegistry registry;
  registry.Add("A");
  registry.Add("B");
  registry.EnterFrame("A", "#outer");
  registry.EnterFrame("A", "iframe.inner");
  registry.EnterFrame("B", "#other");
  // Entering a frame of an unknown tab must leave no trace, which the empty path below confirms.
  registry.EnterFrame("unknown", "#x");
  EXPECT_EQ(registry.FramePath("A"), (Strings{"#outer", "iframe.inner"}));
  EXPECT_EQ(registry.FramePath("B"), (Strings{"#other"}));
  EXPECT_EQ(registry.FramePath("unknown"), Strings{});
  registry.LeaveFrames("A");
  EXPECT_EQ(registry.FramePath("A"), Strings{});
  EXPECT_EQ(registry.FramePath("B"), (Strings{"#other"}));
  // Removing a tab drops its frame path too; a tab added later under the same name starts at the
  // top.
  registry.Remove("B");
  registry.Add("B");
  EXPECT_EQ(registry.FramePath("B"), Strings{});
}

TEST(TabRegistryTest, StatusReplyListsTabsInKeyOrderWithCurrentHistoryAndTitles) {
  TabRegistry registry;
  registry.Add("T2");
  registry.Add("T1");
  registry.Use("T2");
  EXPECT_EQ(BuildStatusReply(registry, {{"T1", "about:blank"}, {"T2", "http://x/?a=1&b=<2>"}},
                             {{"T2", "Sign <up>"}}),
            "{\"success\":true,\"data\":{\"tabs\":{\"T1\":\"about:blank\",\"T2\":"
            "\"http://x/?a=1\\u0026b=\\u003c2\\u003e\"},\"current_tab\":\"T2\","
            "\"tab_history\":[\"T1\",\"T2\"],\"titles\":{\"T1\":\"\",\"T2\":"
            "\"Sign \\u003cup\\u003e\"}}}");
  // A tab whose URL and title could not be read is still listed.
  registry.Add("T3");
  EXPECT_EQ(BuildStatusReply(registry, {}),
            "{\"success\":true,\"data\":{\"tabs\":{\"T1\":\"\",\"T2\":\"\",\"T3\":\"\"},"
            "\"current_tab\":\"T3\",\"tab_history\":[\"T1\",\"T2\",\"T3\"],"
            "\"titles\":{\"T1\":\"\",\"T2\":\"\",\"T3\":\"\"}}}");
  // Without a current tab the `current_tab` member is left out altogether.
  EXPECT_EQ(BuildStatusReply(TabRegistry(), {}),
            "{\"success\":true,\"data\":{\"tabs\":{},\"tab_history\":[],\"titles\":{}}}");
}

}  // namespace
}  // namespace solvane::daemon
