#include "mcp/browsing_state.h"

#include <algorithm>

namespace solvane::mcp {
namespace {

void erase(std::vector<std::string>& history, const std::string& tabID) {
  if (auto it = std::find(history.begin(), history.end(), tabID); it != history.end()) {
    history.erase(it);
  }
}

}  // namespace

std::string BrowsingState::resolveTabID(const std::string& tabID) const {
  return tabID.empty() ? value.currentTab : tabID;
}

void BrowsingState::activateTab(const std::string& tabID) {
  erase(value.tabHistory, tabID);
  value.tabHistory.push_back(tabID);
  value.currentTab = tabID;
}

void BrowsingState::removeTabFromHistory(const std::string& tabID) {
  erase(value.tabHistory, tabID);
  if (value.currentTab == tabID) {
    value.currentTab = value.tabHistory.empty() ? std::string() : value.tabHistory.back();
  }
}

void BrowsingState::recordOpenedTab(const std::string& tabID) {
  value.currentTab = tabID;
  value.tabHistory.push_back(tabID);
}

}  // namespace solvane::mcp
