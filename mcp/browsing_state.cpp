// The browsing-state operations the tools share, and the opening order of tabs that standard
// hosts see in listings and new-tab notices.
#include "mcp/browsing_state.h"

#include <algorithm>
#include <tuple>

namespace solvane::mcp {
namespace {

// The size at which noteListedTabs starts pruning, not a hard cap: noteTab appends past it, and
// tabs still in the listing survive the pruning.
constexpr std::size_t kMaxRememberedTabs = 4096;

// Removes the first match only, and does nothing when the id is absent, so callers need not check
// first.
void erase(std::vector<std::string>& history, const std::string& tabID) {
  if (auto it = std::find(history.begin(), history.end(), tabID); it != history.end()) {
    history.erase(it);
  }
}

}  // namespace

std::string BrowsingState::resolveTabID(const std::string& tabID) const {
  return tabID.empty() ? value.currentTab : tabID;
}

void BrowsingState::noteTab(const std::string& tabID) {
  if (std::find(openingOrder.begin(), openingOrder.end(), tabID) == openingOrder.end()) {
    openingOrder.push_back(tabID);
  }
}

std::vector<client::TabInfo> BrowsingState::noteListedTabs(
    const std::vector<client::TabInfo>& listing) {
  // Ids are never reused, so a closed tab's entry only costs memory: a bound keeps that small.
  if (openingOrder.size() > kMaxRememberedTabs) {
    // Tabs still listed keep their entries, and so their relative order; losing one would make an
    // open tab count as fresh again below.
    std::erase_if(openingOrder, [&](const std::string& id) {
      return std::none_of(listing.begin(), listing.end(),
                          [&](const client::TabInfo& tab) { return tab.ID == id; });
    });
  }
  std::vector<client::TabInfo> fresh;
  // The sorted copy is complete before the loop starts, so appending to openingOrder inside it
  // cannot disturb the order being walked.
  for (const client::TabInfo& tab : inOpeningOrder(listing)) {
    if (std::find(openingOrder.begin(), openingOrder.end(), tab.ID) != openingOrder.end()) continue;
    fresh.push_back(tab);
    openingOrder.push_back(tab.ID);
  }
  listed = true;
  return fresh;
}

std::vector<client::TabInfo> BrowsingState::inOpeningOrder(
    std::vector<client::TabInfo> listing) const {
  // An unknown tab gets openingOrder.size() as its first key, past every known position. With A
  // and B known, B ranks 1 and a new tab 2; among new tabs, a negative HistoryIndex sorts after
  // the others.
  auto rank = [&](const client::TabInfo& tab) {
    const auto known = std::find(openingOrder.begin(), openingOrder.end(), tab.ID);
    // Unknown tabs after known ones; among them, the daemon's history order, then the id.
    return std::make_tuple(known - openingOrder.begin(), tab.HistoryIndex < 0, tab.HistoryIndex,
                           tab.ID);
  };
  std::stable_sort(
      listing.begin(), listing.end(),
      [&](const client::TabInfo& a, const client::TabInfo& b) { return rank(a) < rank(b); });
  return listing;
}

void BrowsingState::activateTab(const std::string& tabID) {
  noteTab(tabID);
  // Erasing before appending moves the tab instead of repeating it: A, B, C becomes B, C, A when A
  // is activated.
  erase(value.tabHistory, tabID);
  value.tabHistory.push_back(tabID);
  value.currentTab = tabID;
}

void BrowsingState::removeTabFromHistory(const std::string& tabID) {
  erase(value.tabHistory, tabID);
  // openingOrder keeps the id, so a late listing that still shows the tab does not report it as
  // new.
  erase(openedHere, tabID);
  if (value.currentTab == tabID) {
    value.currentTab = value.tabHistory.empty() ? std::string() : value.tabHistory.back();
  }
}

void BrowsingState::forgetTabsGoneIn(std::string_view failure) {
  constexpr std::string_view kSessionGone[] = {"every tab of it is gone", "every tab is gone"};
  for (std::string_view said : kSessionGone) {
    if (failure.find(said) == std::string_view::npos) continue;
    // The reset also leaves iframe mode, while openingOrder, listed and the file names survive.
    value = BrowsingSnapshot{};
    openedHere.clear();
    return;
  }
  constexpr std::string_view kNoSuchTab = "no such tab: ";
  const std::size_t at = failure.find(kNoSuchTab);
  if (at == std::string_view::npos) return;
  const std::string_view rest = failure.substr(at + kNoSuchTab.size());
  // The id ends at the first space, or at the end of the text when there is none: "no such tab: T1
  // (closed)" yields "T1".
  const std::string tab(rest.substr(0, rest.find(' ')));
  if (!tab.empty()) removeTabFromHistory(tab);
}

void BrowsingState::recordOpenedTab(const std::string& tabID) {
  noteTab(tabID);
  value.currentTab = tabID;
  value.tabHistory.push_back(tabID);
  openedHere.push_back(tabID);
}

}  // namespace solvane::mcp
