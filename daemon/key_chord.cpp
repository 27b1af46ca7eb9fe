/*
 * Turns a written chord into the JSON that presses and releases its keys. The text is split into
 * parts, each part is resolved to the string sent for its key, and the resolved list is walked
 * forwards for the presses and backwards for the releases. The first part that cannot be resolved
 * ends the work with an error, so a partial chord is never returned.
 */
#include "daemon/key_chord.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace solvane::daemon {

namespace {

// Lookup compares against lowered input, so an entry whose name holds a capital would never match.
// Aliases are separate entries with the same value.
struct NamedKey {
  std::string_view name;   // lower case
  std::string_view value;  // the WebDriver key value (UTF-8 of a private-use code point)
};

// W3C WebDriver's table of normalised key values for the keys a model presses.
constexpr std::array kNamedKeys = {
    NamedKey{"enter", "\xEE\x80\x87"},      NamedKey{"return", "\xEE\x80\x86"},
    NamedKey{"escape", "\xEE\x80\x8C"},     NamedKey{"esc", "\xEE\x80\x8C"},
    NamedKey{"tab", "\xEE\x80\x84"},        NamedKey{"backspace", "\xEE\x80\x83"},
    NamedKey{"delete", "\xEE\x80\x97"},     NamedKey{"del", "\xEE\x80\x97"},
    NamedKey{"insert", "\xEE\x80\x96"},     NamedKey{"space", " "},
    NamedKey{"arrowleft", "\xEE\x80\x92"},  NamedKey{"left", "\xEE\x80\x92"},
    NamedKey{"arrowup", "\xEE\x80\x93"},    NamedKey{"up", "\xEE\x80\x93"},
    NamedKey{"arrowright", "\xEE\x80\x94"}, NamedKey{"right", "\xEE\x80\x94"},
    NamedKey{"arrowdown", "\xEE\x80\x95"},  NamedKey{"down", "\xEE\x80\x95"},
    NamedKey{"home", "\xEE\x80\x91"},       NamedKey{"end", "\xEE\x80\x90"},
    NamedKey{"pageup", "\xEE\x80\x8E"},     NamedKey{"pagedown", "\xEE\x80\x8F"},
    NamedKey{"shift", "\xEE\x80\x88"},      NamedKey{"control", "\xEE\x80\x89"},
    NamedKey{"ctrl", "\xEE\x80\x89"},       NamedKey{"alt", "\xEE\x80\x8A"},
    NamedKey{"meta", "\xEE\x80\xBD"},       NamedKey{"command", "\xEE\x80\xBD"},
    NamedKey{"cmd", "\xEE\x80\xBD"},        NamedKey{"f1", "\xEE\x80\xB1"},
    NamedKey{"f2", "\xEE\x80\xB2"},         NamedKey{"f3", "\xEE\x80\xB3"},
    NamedKey{"f4", "\xEE\x80\xB4"},         NamedKey{"f5", "\xEE\x80\xB5"},
    NamedKey{"f6", "\xEE\x80\xB6"},         NamedKey{"f7", "\xEE\x80\xB7"},
    NamedKey{"f8", "\xEE\x80\xB8"},         NamedKey{"f9", "\xEE\x80\xB9"},
    NamedKey{"f10", "\xEE\x80\xBA"},        NamedKey{"f11", "\xEE\x80\xBB"},
    NamedKey{"f12", "\xEE\x80\xBC"},
};

// The number of bytes of the UTF-8 sequence that `lead` starts (1 for anything malformed, so
// that such text is never taken for one character).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  // 0xF5 to 0xFF fail the test above and arrive here too, hence the second upper bound.
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

Result<std::string> keyValue(std::string_view name) {
  if (name.empty()) return Fail("empty key name");
  // Tested before lowering, so a single character keeps its case: "A" stays "A", while "F5" has
  // two bytes but a one-byte lead and goes on to the table.
  if (sequenceLength(static_cast<unsigned char>(name[0])) == name.size()) {
    return std::string(name);
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& key : kNamedKeys) {
    if (key.name == lower) return std::string(key.value);
  }
  return Fail("unknown key \"" + std::string(name) + "\"");
}

// The chord's parts: split at '+', where a '+' right after a separator (or alone) is the key.
std::vector<std::string_view> chordParts(std::string_view chord) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= chord.size()) {
    // Searching from start + 1 lets a part begin with '+': "Control++" gives "Control" and "+". At
    // the end of the text the search stays at start, so "a+" gives "a" and an empty part, which
    // keyValue rejects; an empty chord likewise gives one empty part.
    std::size_t plus = chord.find('+', start == chord.size() ? start : start + 1);
    if (plus == std::string_view::npos) plus = chord.size();
    parts.push_back(chord.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

}  // namespace

Result<Json> KeyChordActions(std::string_view chord) {
  std::vector<std::string> keys;
  for (auto part : chordParts(chord)) {
    auto value = keyValue(part);
    if (!value) {
      return Fail("invalid key \"" + std::string(chord) + "\": " + value.error().Text());
    }
    keys.push_back(std::move(*value));
  }
  Json actions = Json::array();
  for (const auto& key : keys) actions.push_back({{"type", "keyDown"}, {"value", key}});
  // The index is unsigned, so it is tested before it is decremented: two keys give 1, then 0, and
  // the loop stops without wrapping.
  for (std::size_t i = keys.size(); i-- > 0;) {
    actions.push_back({{"type", "keyUp"}, {"value", keys[i]}});
  }
  return Json{
      {"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
}

}  // namespace solvane::daemon
