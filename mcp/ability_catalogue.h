// What the standard catalogue lists beyond the six tools of the system's own catalogue.
#pragma once

#include "common/json.h"

namespace solvane::mcp {

// Adds web_snapshot, web_wait and web_dialog to a catalogue ({"tools": [...]}) and gives
// web_interact its hover and press actions and web_navigate its back, forward and reload.
void AddAbilityTools(Json& catalogue);

}  // namespace solvane::mcp
