// Keys for the press action: a key or a chord as a person writes it ("Enter", "Control+A",
// "Shift+Tab", "a") turned into the W3C key actions that press and release it.
#pragma once

#include <string_view>

#include "common/error.h"
#include "common/json.h"

namespace solvane::daemon {

// The body of W3C "Perform Actions" for one key source: each modifier pressed in order, the
// last key pressed and released, the modifiers released in reverse. Key names are matched
// without regard to case ("enter", "ctrl", "esc", "arrowdown", "F5"); any single character
// stands for itself. An empty or unknown key name is an error naming it.
[[nodiscard]] Result<Json> KeyChordActions(std::string_view chord);

}  // namespace solvane::daemon
