// Telling typed text from keys pressed, and counting what was typed, for results and logs that
// must not repeat it.
#include "mcp/typed_text.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/utf8.h"

namespace solvane::mcp {
namespace {

// Key names of the daemon's press action (daemon/key_chord.cpp), lower case: a chord made of these
// types no text.
constexpr std::array<std::string_view, 41> kNamedKeys = {
    "enter",      "return", "escape",    "esc",       "tab",  "backspace", "delete",
    "del",        "insert", "space",     "arrowleft", "left", "arrowup",   "up",
    "arrowright", "right",  "arrowdown", "down",      "home", "end",       "pageup",
    "pagedown",   "shift",  "control",   "ctrl",      "alt",  "meta",      "command",
    "cmd",        "f1",     "f2",        "f3",        "f4",   "f5",        "f6",
    "f7",         "f8",     "f9",        "f10",       "f11",  "f12"};
constexpr std::array<std::string_view, 6> kShortcutModifiers = {"control", "ctrl",    "alt",
                                                                "meta",    "command", "cmd"};

}  // namespace

bool ChordTypesText(std::string_view chord) {
  bool shortcut = false;
  bool characters = false;
  std::size_t from = 0;
  while (from <= chord.size()) {
    std::size_t plus = chord.find('+', from + 1);  // "+" alone, or "Shift++", names the plus key
    if (plus == std::string::npos) plus = chord.size();
    std::string part(chord.substr(from, plus - from));
    for (char& c : part) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto named = [&](std::string_view name) { return part == name; };
    if (std::any_of(kShortcutModifiers.begin(), kShortcutModifiers.end(), named)) {
      shortcut = true;
    } else if (std::none_of(kNamedKeys.begin(), kNamedKeys.end(), named)) {
      characters = true;
    }
    from = plus + 1;
  }
  return characters && !shortcut;
}

std::int64_t CharacterCount(std::string_view text) {
  std::int64_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    at += std::max<std::size_t>(Utf8SequenceLength(text, at), 1);
  }
  return count;
}

}  // namespace solvane::mcp
