// The browsing state of one server: the current tab, the order in which tabs were opened or
// activated, and whether commands go into an iframe. It lives behind its own lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "client/client.h"
#include "mcp/default_file_names.h"

namespace solvane::mcp {

// The state as a value, copied into every tool result.
struct BrowsingSnapshot {
  std::string currentTab;               // empty when there is none
  std::vector<std::string> tabHistory;  // oldest first; the current tab is usually last
  bool iframeMode = false;
};

// The state and its operations. Not thread-safe by itself: reach it through
// GuardedBrowsingState::Hold.
class BrowsingState {
 public:
  // The tab a command goes to: the one named, or else the current tab (possibly none).
  [[nodiscard]] std::string resolveTabID(const std::string& tabID) const;
  // Makes `tabID` current and moves it to the end of the history.
  void activateTab(const std::string& tabID);
  // Forgets `tabID`; when it was current, the most recent remaining tab becomes current.
  void removeTabFromHistory(const std::string& tabID);
  // A tab the daemon has just opened: current, and last in the history.
  void recordOpenedTab(const std::string& tabID);
  void setIframeMode(bool on) { value.iframeMode = on; }
  // Takes in a failure's text: where the daemon says tabs no longer exist (a tab its page
  // closed, or every tab of a browser session that ended), they are forgotten, so that the next
  // call does not name them again.
  void forgetTabsGoneIn(std::string_view failure);

  // Tabs this server opened through the daemon and has not seen closed, oldest first: what a
  // session leaves behind in a long-running daemon unless it closes them.
  [[nodiscard]] const std::vector<std::string>& tabsOpenedHere() const { return openedHere; }

  [[nodiscard]] const BrowsingSnapshot& Snapshot() const { return value; }

  // Tabs in the order this server first learned of them: opened through it, named to it, or
  // seen in the daemon's listing. knowsTabs() says whether a listing has been seen at all.
  [[nodiscard]] bool knowsTabs() const { return listed; }
  // Takes in the daemon's listing and returns the tabs in it never seen before, in opening
  // order.
  std::vector<client::TabInfo> noteListedTabs(const std::vector<client::TabInfo>& listing);
  // The listing in opening order (tabs never seen last, by the daemon's history position).
  [[nodiscard]] std::vector<client::TabInfo> inOpeningOrder(
      std::vector<client::TabInfo> listing) const;

  // Default screenshot names given out in this run.
  DefaultFileNames& fileNames() { return names; }

 private:
  void noteTab(const std::string& tabID);

  BrowsingSnapshot value;
  std::vector<std::string> openingOrder;
  std::vector<std::string> openedHere;
  bool listed = false;
  DefaultFileNames names;
};

// The one browsing state of a server with the lock that guards it. A Hold gives sole use of the
// state for as long as it lives; the state cannot be reached any other way.
class GuardedBrowsingState {
 public:
  class Hold {
   public:
    BrowsingState& operator*() { return *state; }
    BrowsingState* operator->() { return state; }

   private:
    friend class GuardedBrowsingState;
    explicit Hold(GuardedBrowsingState& owner) : lock(owner.mutex), state(&owner.state) {}
    std::unique_lock<std::mutex> lock;
    BrowsingState* state;
  };

  [[nodiscard]] Hold Take() { return Hold(*this); }
  [[nodiscard]] BrowsingSnapshot Copy() { return Take()->Snapshot(); }

 private:
  std::mutex mutex;
  BrowsingState state;
};

}  // namespace solvane::mcp
