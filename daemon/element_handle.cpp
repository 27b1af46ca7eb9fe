/*
 * Keeps, for each tab, frame context and frame path, a two-way table between element references
 * and numbered handle parts. An outline calls Begin on a document before Name fills its table, and
 * Find later reads that table back. Numbers come from counters held apart from the documents, so
 * replacing a document empties its table without restarting its numbering.
 */
#include "daemon/element_handle.h"

namespace solvane::daemon {

namespace {

// Separates the parts of keys and entries; no tab id, selector or reference holds it.
constexpr char kSeparator = '\x1f';

}  // namespace

std::string ElementHandles::key(const Place& place) {
  std::string joined = place.tab;
  joined.append(1, kSeparator).append(place.context).append(1, kSeparator);
  return joined.append(place.framePath);
}

void ElementHandles::Begin(const Place& place, const std::string& root) {
  const std::string own = key(place);
  auto found = documents.find(own);
  // An empty root never counts as a match, so an unknown document starts afresh.
  if (found != documents.end() && !root.empty() && found->second.root == root) return;
  // The frames below a replaced document ("f1f2" below "f1", but not "f10") were its own.
  documents.erase(own);
  // Every deeper path continues with 'f', and the sorted map keeps those keys together: below "f1"
  // this takes "f1f2" but not "f10".
  const std::string below = own + 'f';
  for (auto it = documents.lower_bound(below);
       it != documents.end() && it->first.starts_with(below);) {
    it = documents.erase(it);
  }
  documents[own].root = root;
}

std::string ElementHandles::Name(const Place& place, char kind, const std::string& reference) {
  Document& document = documents[key(place)];
  if (auto known = document.byReference.find(reference); known != document.byReference.end()) {
    auto entry = document.byNumber.find(known->second);
    // A reference asked for again with the other kind gets a new number, and byReference then
    // points to that one.
    if (entry != document.byNumber.end() && entry->second.first == kind) {
      return kind + std::to_string(known->second);
    }
  }
  // The context slot stays empty, so contexts share one counter, while the leading tab still lets
  // ForgetTab find the key.
  const std::uint32_t number = ++lastNumbers[place.tab + kSeparator + kSeparator + place.framePath];
  document.byNumber[number] = {kind, reference};
  document.byReference[reference] = number;
  if (document.byNumber.size() > kMaxPerDocument) {
    auto oldest = document.byNumber.begin();
    auto back = document.byReference.find(oldest->second.second);
    // If a reference was e3 and later f7, dropping 3 must leave its mapping to 7.
    if (back != document.byReference.end() && back->second == oldest->first) {
      document.byReference.erase(back);
    }
    document.byNumber.erase(oldest);
  }
  return kind + std::to_string(number);
}

std::optional<std::string> ElementHandles::Find(const Place& place, std::string_view part) const {
  auto document = documents.find(key(place));
  if (document == documents.end() || part.size() < 2) return std::nullopt;
  std::uint32_t number = 0;
  for (char digit : part.substr(1)) {
    // Checked before multiplying, this caps the result at 999999999, which fits 32 bits.
    if (digit < '0' || digit > '9' || number > 99999999) return std::nullopt;
    number = number * 10 + static_cast<std::uint32_t>(digit - '0');
  }
  auto entry = document->second.byNumber.find(number);
  if (entry == document->second.byNumber.end() || entry->second.first != part[0]) {
    return std::nullopt;
  }
  return entry->second.second;
}

void ElementHandles::ForgetTab(const std::string& tab) {
  // The trailing separator keeps tab "t1" from matching "t10".
  const std::string own = tab + kSeparator;
  for (auto it = documents.lower_bound(own); it != documents.end() && it->first.starts_with(own);) {
    it = documents.erase(it);
  }
  for (auto it = lastNumbers.lower_bound(own);
       it != lastNumbers.end() && it->first.starts_with(own);) {
    it = lastNumbers.erase(it);
  }
}

std::string UnknownHandleMessage(std::string_view handle) {
  return "no element has the handle \"" + std::string(handle) +
         "\" in the current page (handles come from the latest snapshot of the page, and a page "
         "that changed needs a new one)";
}

std::string GoneHandleMessage(std::string_view handle) {
  return "the element of handle \"" + std::string(handle) +
         "\" is no longer in the page; a new snapshot gives the current handles";
}

std::string FrameEntry(std::string_view reference, std::string_view handle) {
  std::string entry(1, kSeparator);
  return entry.append(reference).append(1, kSeparator).append(handle);
}

std::optional<EnteredFrame> EnteredFrameOf(std::string_view entry) {
  // The leading separator is what tells an entered frame from a CSS selector.
  if (entry.empty() || entry[0] != kSeparator) return std::nullopt;
  const std::size_t split = entry.find(kSeparator, 1);
  if (split == std::string_view::npos) return std::nullopt;
  return EnteredFrame{std::string(entry.substr(1, split - 1)),
                      std::string(entry.substr(split + 1))};
}

}  // namespace solvane::daemon
