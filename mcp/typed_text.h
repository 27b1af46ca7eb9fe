// What was typed into a page, told apart from keys pressed and measured, so that results for
// the model and the debug log can say how much was typed without repeating it.
#pragma once

#include <cstdint>
#include <string_view>

namespace solvane::mcp {

// Whether pressing `chord` ("Enter", "Control+A", "a", "Shift+X") types text into the page: a
// part that is not a key name does, unless a shortcut modifier (Control, Alt, Meta) holds it.
[[nodiscard]] bool ChordTypesText(std::string_view chord);

// The characters of `text` (UTF-8 sequences; a stray byte counts as one).
[[nodiscard]] std::int64_t CharacterCount(std::string_view text);

}  // namespace solvane::mcp
