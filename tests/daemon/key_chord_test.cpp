/*
 * Turns key chords into WebDriver key actions, written here as one line with v for a press and ^
 * for a release, and checks the order of the steps and the error texts.
 */
#include "daemon/key_chord.h"

#include <gtest/gtest.h>

namespace solvane::daemon {
namespace {

// The key values pressed, in order, then released; or the error text.
std::string pressed(std::string_view chord) {
  auto actions = KeyChordActions(chord);
  if (!actions) return actions.error().Text();
  std::string text;
  for (const auto& step : (*actions)["actions"][0]["actions"]) {
    text += (step["type"] == "keyDown" ? "v" : "^") + step["value"].get<std::string>() + " ";
  }
  return text;
}

TEST(KeyChordTest, KeysAndChordsBecomeKeyDownsAndUps) {
  // Modifiers are released in reverse order, after the key they apply to. A plus sign at the end
  // is the key itself if another plus precedes it, so Control++ presses +, while Control+ lacks a
  // key. A single character may take several bytes, but two letters must form a known name.
  const std::pair<std::string_view, std::string> cases[] = {
      {"Enter", "v\xEE\x80\x87 ^\xEE\x80\x87 "},
      {"escape", "v\xEE\x80\x8C ^\xEE\x80\x8C "},
      {"a", "va ^a "},
      {"\xC3\xA9", "v\xC3\xA9 ^\xC3\xA9 "},
      {"Control+A", "v\xEE\x80\x89 vA ^A ^\xEE\x80\x89 "},
      {"Shift+Tab", "v\xEE\x80\x88 v\xEE\x80\x84 ^\xEE\x80\x84 ^\xEE\x80\x88 "},
      {"ctrl+shift+ArrowDown",
       "v\xEE\x80\x89 v\xEE\x80\x88 v\xEE\x80\x95 ^\xEE\x80\x95 ^\xEE\x80\x88 ^\xEE\x80\x89 "},
      {"+", "v+ ^+ "},
      {"Control++", "v\xEE\x80\x89 v+ ^+ ^\xEE\x80\x89 "},
      {"", "invalid key \"\": empty key name"},
      {"Control+", "invalid key \"Control+\": empty key name"},
      {"Hyper+A", "invalid key \"Hyper+A\": unknown key \"Hyper\""},
      {"ab", "invalid key \"ab\": unknown key \"ab\""},
  };
  for (const auto& [chord, expected] : cases) {
    SCOPED_TRACE(chord);
    EXPECT_EQ(pressed(chord), expected);
  }
  EXPECT_EQ((*KeyChordActions("a"))["actions"][0]["type"], "key");
}

}  // namespace
}  // namespace solvane::daemon
