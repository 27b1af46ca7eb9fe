// The daemon's own record of its tabs: which exist (WebDriver window handles), which is current,
// the order of use, and for each tab the path of iframes that its commands act in. Pure
// bookkeeping with no browser calls, so that every rule is testable on its own.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace solvane::daemon {

// Not thread-safe: the browser that owns it serialises every use under its one lock.
class TabRegistry {
 public:
  [[nodiscard]] bool Has(const std::string& tab) const;
  [[nodiscard]] bool Empty() const { return tabs.empty(); }
  // Open tabs in the order they became known.
  [[nodiscard]] std::vector<std::string> Tabs() const;
  // The tab that a command without "tab" goes to: the one last opened or used; empty when none.
  [[nodiscard]] const std::string& Current() const { return current; }
  // Tab ids in order of use, least recent first; every open tab appears once.
  [[nodiscard]] const std::vector<std::string>& History() const { return history; }

  // A new tab becomes known and current.
  void Add(const std::string& tab);
  // The tab becomes current and moves to the end of the history. Unknown tabs are ignored.
  void Use(const std::string& tab);
  // Forgets the tab; when it was current, the most recently used remaining tab becomes current.
  void Remove(const std::string& tab);
  // Brings the record in line with the browser's list of windows: closed ones are removed,
  // unknown ones (opened by a page) are added at the end of the order without becoming current.
  // A tab removed before is never added again: a page being closed (a hung one takes a while)
  // may still be listed.
  void Reconcile(const std::vector<std::string>& openTabs);
  void Clear();

  // The CSS selectors of the iframes that the tab's commands act in, outermost first.
  [[nodiscard]] std::vector<std::string> FramePath(const std::string& tab) const;
  void EnterFrame(const std::string& tab, const std::string& selector);
  // Back to the page itself.
  void LeaveFrames(const std::string& tab);

 private:
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> tabs;  // tab -> frame path
  std::vector<std::string> history;
  std::string current;
  std::set<std::string> removed;
};

// The body of the reply to GET /status: {"success":true,"data":{"tabs":{id:url,...},
// "current_tab":id,"tab_history":[...],"titles":{id:title,...}}}. "current_tab" is left out when
// there is none; "titles" is the daemon's own addition. `urls` and `titles` hold what is known
// of each open tab; a tab missing from one is listed with an empty string.
[[nodiscard]] std::string BuildStatusReply(const TabRegistry& registry,
                                           const std::map<std::string, std::string>& urls,
                                           const std::map<std::string, std::string>& titles = {});

}  // namespace solvane::daemon
