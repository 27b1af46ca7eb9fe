/*
 * Keeps the daemon's tab record and writes it out as the status reply. The order, the frame paths
 * and the history hold the same set of tabs, so whatever adds or drops a tab changes all three
 * together. The current tab is the last entry of the history, and it is empty exactly when the
 * history is.
 */
#include "daemon/tab_registry.h"

#include <algorithm>

#include "common/json_writer.h"

namespace solvane::daemon {

namespace {

void erase(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

bool TabRegistry::Has(const std::string& tab) const { return tabs.contains(tab); }

std::vector<std::string> TabRegistry::Tabs() const { return order; }

void TabRegistry::Add(const std::string& tab) {
  if (!Has(tab)) {
    order.push_back(tab);
    tabs[tab] = {};
  }
  Use(tab);
}

void TabRegistry::Use(const std::string& tab) {
  if (!Has(tab)) return;
  // Erased before it is appended, so a tab used again moves rather than appearing twice: using a
  // in [a, b, c] gives [b, c, a].
  erase(history, tab);
  history.push_back(tab);
  current = tab;
}

void TabRegistry::Remove(const std::string& tab) {
  if (!Has(tab)) return;
  // Remembered even though the tab is gone, because Reconcile consults this set when the browser
  // still lists the window.
  removed.insert(tab);
  tabs.erase(tab);
  erase(order, tab);
  erase(history, tab);
  // Works only after the erase above: with history [a, b, c] and c current, the last entry is now
  // b, which takes over.
  if (current == tab) current = history.empty() ? std::string() : history.back();
}

void TabRegistry::Reconcile(const std::vector<std::string>& openTabs) {
  // Tabs() returns a copy, so Remove can shorten `order` without upsetting this loop.
  for (const auto& tab : Tabs()) {
    if (std::find(openTabs.begin(), openTabs.end(), tab) == openTabs.end()) Remove(tab);
  }
  for (const auto& tab : openTabs) {
    if (Has(tab) || removed.contains(tab)) continue;
    order.push_back(tab);
    tabs[tab] = {};
    // Listed in the history (least recent) so that every open tab has a position.
    history.insert(history.begin(), tab);
    // Happens only when no tab was left. Later newcomers go in front of this one, so it stays last
    // in the history: windows [c, d] give history [d, c] with c current.
    if (current.empty()) current = tab;
  }
}

void TabRegistry::Clear() {
  order.clear();
  tabs.clear();
  history.clear();
  current.clear();
  // Forgetting the removed ids as well lets Reconcile take up any id again after a reset.
  removed.clear();
}

std::vector<std::string> TabRegistry::FramePath(const std::string& tab) const {
  auto found = tabs.find(tab);
  return found == tabs.end() ? std::vector<std::string>() : found->second;
}

void TabRegistry::EnterFrame(const std::string& tab, const std::string& selector) {
  auto found = tabs.find(tab);
  if (found != tabs.end()) found->second.push_back(selector);
}

void TabRegistry::LeaveFrames(const std::string& tab) {
  auto found = tabs.find(tab);
  if (found != tabs.end()) found->second.clear();
}

namespace {

// {id: value} for every open tab, in key order as every map of the system is written.
void writeTabMap(JsonWriter& writer, const TabRegistry& registry,
                 const std::map<std::string, std::string>& values) {
  // Tabs() comes in opening order, so the sorted map is what puts the keys in order. Entries in
  // `values` for tabs that are no longer open are dropped here.
  std::map<std::string, std::string> byTab;
  for (const auto& tab : registry.Tabs()) {
    auto value = values.find(tab);
    byTab[tab] = value == values.end() ? std::string() : value->second;
  }
  writer.BeginObject();
  for (const auto& [tab, value] : byTab) {
    writer.Key(tab);
    writer.String(value);
  }
  writer.EndObject();
}

}  // namespace

std::string BuildStatusReply(const TabRegistry& registry,
                             const std::map<std::string, std::string>& urls,
                             const std::map<std::string, std::string>& titles) {
  std::string out;
  JsonWriter writer(out);
  writer.BeginObject();
  writer.Key("success");
  writer.Bool(true);
  writer.Key("data");
  writer.BeginObject();
  writer.Key("tabs");
  writeTabMap(writer, registry, urls);
  if (!registry.Current().empty()) {
    writer.Key("current_tab");
    writer.String(registry.Current());
  }
  writer.Key("tab_history");
  writer.BeginArray();
  for (const auto& tab : registry.History()) writer.String(tab);
  writer.EndArray();
  writer.Key("titles");
  writeTabMap(writer, registry, titles);
  writer.EndObject();
  writer.EndObject();
  return out;
}

}  // namespace solvane::daemon
